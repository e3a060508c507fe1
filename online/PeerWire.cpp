/*
 * Turns the values of the peer dialogue into bytes and back, and refuses what does not fit.
 * Lengths are packed and read by hand, sizes are parsed digit by digit, and texts pass through
 * UTF-8 and the session key in either direction. The name reader works in stages, replacing,
 * trimming, cutting and trimming again, and an empty result at its end means refusal. The
 * functions keep no state of their own between calls.
 */
#include "online/PeerWire.h"

#include "app/PathHelpers.h"
#include "online/LineScrambler.h"

QByteArray PeerBlockHeader(quint32 length)
{
    QByteArray header(4, '\0');
    // Shifting instead of copying memory keeps the order the same on every host: 32768
    // (0x00008000) becomes 00 00 80 00.
    header[0] = char((length >> 24) & 0xFF);
    header[1] = char((length >> 16) & 0xFF);
    header[2] = char((length >> 8) & 0xFF);
    header[3] = char(length & 0xFF);
    return header;
}

quint32 ReadPeerBlockHeader(const char *bytes)
{
    // Plain char may be signed; a byte such as 0x80 would then widen to a negative number and
    // spoil the higher bytes.
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

qint64 PeerBlockCount(qint64 size)
{
    // Rounds up: 32768 bytes give 65535 / 32768 = 1 block, 32769 bytes give 65536 / 32768 = 2.
    return size <= 0 ? 0 : (size + PeerBlockSize - 1) / PeerBlockSize;
}

std::optional<qint64> ParsePeerSize(const QByteArray &text)
{
    // The largest qint64 has 19 digits. Leading zeros count towards the limit too.
    if (text.isEmpty() || text.size() > 19)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying, because signed overflow is undefined. With 922337203685477580
        // read so far, a 7 still fits and an 8 is refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

QString PeerIPv4Text(const QHostAddress &address)
{
    bool ok = false;
    const quint32 value = address.toIPv4Address(&ok);
    return ok ? QHostAddress(value).toString() : QString();
}

std::optional<QByteArray> ScramblePeerText(const QString &text)
{
    return ScrambleWithSessionKey(text.toUtf8());
}

std::optional<QString> UnscramblePeerText(const QByteArray &line)
{
    const auto plain = UnscrambleWithSessionKey(line);
    if (!plain)
        return std::nullopt;
    return QString::fromUtf8(*plain);
}

namespace {

// Cuts the text so its UTF-8 form fits the byte count, never inside a character.
QString CutToUtf8Bytes(const QString &text, int bytes)
{
    QString result;
    int used = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is measured and copied as one character, so a cut cannot leave half of
        // it.
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size();
        const QString character = text.mid(i, pair ? 2 : 1);
        const int size = int(character.toUtf8().size());
        if (used + size > bytes)
            break;
        result += character;
        used += size;
        if (pair)
            ++i;
    }
    return result;
}

} // namespace

QString ReceivedFileName(const QString &name)
{
    QString result = SanitizeFileName(name, true);
    for (QChar &c : result) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control
            || c.category() == QChar::Other_Format || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph)
            c = QLatin1Char('-');
    }
    // Trailing dots first and then again after cutting, so nothing of "." or ".." survives;
    // leading dots too, so that nothing arrives as a hidden file the user never sees.
    while (result.endsWith(QLatin1Char('.')))
        result.chop(1);
    while (result.startsWith(QLatin1Char('.')))
        result.remove(0, 1);
    if (result.trimmed().isEmpty())
        return QString();
    if (result.toUtf8().size() > PeerMaxNameBytes) {
        const qsizetype dot = result.lastIndexOf(QLatin1Char('.'));
        QString extension = dot > 0 ? result.mid(dot) : QString();
        // An overlong extension, dot included, is treated as part of the stem, so it cannot use up
        // the room.
        if (extension.toUtf8().size() > 32)
            extension.clear();
        const QString stem = extension.isEmpty() ? result : result.left(dot);
        // 300 ASCII letters plus ".zip" keep 251 letters and the 4 bytes of the extension, 255 in
        // all.
        result = CutToUtf8Bytes(stem, PeerMaxNameBytes - int(extension.toUtf8().size())) + extension;
        while (result.endsWith(QLatin1Char('.')))
            result.chop(1);
    }
    if (result.trimmed().isEmpty() || result == QLatin1String(".") || result == QLatin1String(".."))
        return QString();
    return result;
}
