/*
 * Turns bytes into hexadecimal pairs and back, with each pair depending on the one before it and
 * on one key byte. The first pair holds the start value, so n bytes become 2 + 2n characters.
 * Scramble and Unscramble index the key without a test, so ScrambleText and ScrambleTextWithStart
 * refuse an empty one first. The session key is a single global behind a mutex, copied out once
 * per call.
 */
#include "online/LineScrambler.h"

#include "app/Settings.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

namespace {

QMutex g_sessionKeyLock;
QByteArray g_sessionKey;

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendPair(QByteArray &out, int value)
{
    out.append(kHexDigits[(value >> 4) & 0x0F]);
    out.append(kHexDigits[value & 0x0F]);
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One or two characters read as a hexadecimal number; -1 when empty or not hexadecimal.
int HexValue(const char *chars, qsizetype count)
{
    if (count <= 0)
        return -1;
    int value = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const int digit = HexDigitValue(chars[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

QByteArray Scramble(const QByteArray &text, const QByteArray &key, int start)
{
    QByteArray out;
    out.reserve(2 + 2 * text.size());
    int r = start & 0xFF;
    AppendPair(out, r);
    const qsizetype keyLength = key.size();
    qsizetype p = 0;
    for (const char byte : text) {
        // p counts from 1 and wraps: a three-byte key is used as 1, 2, 3, 1.
        p = p < keyLength ? p + 1 : 1;
        const int k = static_cast<unsigned char>(key.at(p - 1));
        // With key 0x41, start 0x10 and the letter B (0x42), (16 + 66) % 255 = 82, and 0x52 ^ 0x41
        // = 0x13, so the line is 1013.
        r = ((r + static_cast<unsigned char>(byte)) % 255) ^ k;
        AppendPair(out, r);
    }
    return out;
}

std::optional<QByteArray> Unscramble(const QByteArray &text, const QByteArray &key)
{
    const qsizetype m = text.size();
    const char *s = text.constData();
    int r = HexValue(s, std::min<qsizetype>(2, m));
    if (r < 0)
        return std::nullopt;
    const qsizetype keyLength = key.size();
    QByteArray out;
    out.reserve(m / 2);
    qsizetype p = 0;
    qsizetype q = 2; // 0-based index of the pair being read
    do {
        // Reads up to two characters: a text of three characters ends on a one-digit value.
        const qsizetype available = std::max<qsizetype>(0, std::min<qsizetype>(2, m - q));
        // The offset is held to the text's end, since a one-character text would otherwise put the
        // pointer past it. The loop body runs at least once, so a text with only a start value
        // fails here.
        const int c = HexValue(s + std::min(q, m), available);
        if (c < 0)
            return std::nullopt;
        p = p < keyLength ? p + 1 : 1;
        const int d = c ^ static_cast<unsigned char>(key.at(p - 1));
        // Undoes the modulo: in 1013, d = 82 and r = 16 give 66. When the sum had passed 255, as
        // 200 + 100 leaving 45, r is the larger and 45 + 255 - 200 gives 100 back.
        const int plain = r >= d ? d + 255 - r : d - r;
        out.append(static_cast<char>(plain & 0xFF));
        r = c;
        q += 2;
    } while (q + 1 < m);
    return out;
}

} // namespace

std::optional<QByteArray> ScrambleText(int mode, const QByteArray &text, const QByteArray &key)
{
    if (text.isEmpty())
        return QByteArray();
    if (mode == ScrambleMode::Scramble) {
        if (key.isEmpty())
            return std::nullopt;
        return Scramble(text, key, static_cast<int>(QRandomGenerator::global()->bounded(256)));
    }
    if (mode == ScrambleMode::Unscramble) {
        if (key.isEmpty())
            return std::nullopt;
        return Unscramble(text, key);
    }
    return QByteArray();
}

std::optional<QByteArray> ScrambleTextWithStart(const QByteArray &text, const QByteArray &key,
                                                int start)
{
    if (text.isEmpty())
        return QByteArray();
    if (key.isEmpty())
        return std::nullopt;
    return Scramble(text, key, start);
}

void SetSessionKey(const QByteArray &key)
{
    QMutexLocker lock(&g_sessionKeyLock);
    g_sessionKey = key;
}

QByteArray SessionKey()
{
    QMutexLocker lock(&g_sessionKeyLock);
    // The copy is made while the lock is held, so a reader keeps its key even if another thread
    // replaces the global.
    return g_sessionKey;
}

void ClearSessionKey()
{
    SetSessionKey(QByteArray());
}

std::optional<QByteArray> ScrambleWithSessionKey(const QByteArray &text)
{
    return ScrambleText(ScrambleMode::Scramble, text, SessionKey());
}

std::optional<QByteArray> UnscrambleWithSessionKey(const QByteArray &text)
{
    return ScrambleText(ScrambleMode::Unscramble, text, SessionKey());
}

std::optional<QByteArray> UnscrambleWithProgramKey(const QByteArray &text)
{
    return ScrambleText(ScrambleMode::Unscramble, text, Programkey.toUtf8());
}
