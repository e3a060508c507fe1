#include "platform/FileNames.h"

#include <QFile>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Why lone low surrogates: U+DC80..U+DCFF can never come out of decoding valid UTF-8 (UTF-8 has
// no encoding of a surrogate; the bytes ED B2 80.. are themselves invalid and so are escaped
// byte by byte), so every valid UTF-8 name maps to itself and every escaped byte maps back to
// exactly one byte. A Private Use code point would clash with names that really hold it (7-Zip
// itself stores such bytes as U+EF80..U+EFFF). QString keeps lone surrogates through what paths
// go through on their way to the system (+, mid, left, section, split, indexOf, compare), but
// not through toUpper/toLower, which may turn them into U+FFFD: an upper-cased name is a key for
// comparing, never a path. Only invalid bytes, always 0x80 or above, are escaped.

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool IsEscape(char16_t c)
{
    return c >= 0xDC80 && c <= 0xDCFF;
}

bool IsHigh(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLow(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

bool Continuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at p (Unicode table 3-7), 0 when there is none; the
// code point is stored in cp.
int SequenceAt(const unsigned char *p, qsizetype left, char32_t &cp)
{
    const unsigned char b = p[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        if (left < 2 || !Continuation(p[1]))
            return 0;
        cp = char32_t(b & 0x1F) << 6 | (p[1] & 0x3F);
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        if (left < 3 || !Continuation(p[1]) || !Continuation(p[2]))
            return 0;
        if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] > 0x9F))
            return 0; // overlong, or a surrogate
        cp = char32_t(b & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (left < 4 || !Continuation(p[1]) || !Continuation(p[2]) || !Continuation(p[3]))
            return 0;
        if ((b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] > 0x8F))
            return 0; // overlong, or above U+10FFFF
        cp = char32_t(b & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6
            | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

QString DecodeEscaping(const unsigned char *p, qsizetype size)
{
    QString out;
    out.reserve(size);
    for (qsizetype i = 0; i < size;) {
        char32_t cp = 0;
        const int n = SequenceAt(p + i, size - i, cp);
        if (n == 0) {
            out.append(QChar(char16_t(kEscapeBase + p[i])));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += n;
    }
    return out;
}

void AppendUtf8(QByteArray &out, char32_t cp)
{
    if (cp < 0x80) {
        out.append(char(cp));
    } else if (cp < 0x800) {
        out.append(char(0xC0 | cp >> 6));
        out.append(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.append(char(0xE0 | cp >> 12));
        out.append(char(0x80 | (cp >> 6 & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else {
        out.append(char(0xF0 | cp >> 18));
        out.append(char(0x80 | (cp >> 12 & 0x3F)));
        out.append(char(0x80 | (cp >> 6 & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    }
}

bool HasSurrogate(const QString &name)
{
    for (const QChar c : name) {
        if (c.isSurrogate())
            return true;
    }
    return false;
}

} // namespace

QByteArray FileNameBytes(const QString &name)
{
    if (!HasSurrogate(name))
        return name.toUtf8();
    QByteArray out;
    out.reserve(name.size() * 3);
    const auto *u = reinterpret_cast<const char16_t *>(name.utf16());
    const qsizetype size = name.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = u[i];
        if (IsHigh(c) && i + 1 < size && IsLow(u[i + 1])) {
            AppendUtf8(out, QChar::surrogateToUcs4(c, u[i + 1]));
            ++i;
        } else if (IsEscape(c)) {
            out.append(char(c - kEscapeBase));
        } else if (QChar::isSurrogate(c)) {
            AppendUtf8(out, 0xFFFD); // a lone surrogate that no name read from disk holds
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

QString FileNameFromBytes(const char *bytes, qsizetype size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    qsizetype i = 0;
    while (i < size && p[i] < 0x80)
        ++i;
    if (i == size)
        return QString::fromLatin1(bytes, size);
    // Qt's decoder is strict but drops a leading byte-order mark and gives U+FFFD for bad bytes:
    // only a result without U+FFFD from a name without a leading mark is taken as it is.
    const bool leadingMark = size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
    if (!leadingMark) {
        QString text = QString::fromUtf8(bytes, size);
        if (!text.contains(QChar(QChar::ReplacementCharacter)))
            return text;
    }
    return DecodeEscaping(p, size);
}

bool HasRawNameBytes(const QString &name)
{
    const auto *u = reinterpret_cast<const char16_t *>(name.utf16());
    const qsizetype size = name.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (IsEscape(u[i]) && (i == 0 || !IsHigh(u[i - 1])))
            return true;
    }
    return false;
}

QString ReadableFileName(const QString &name)
{
    if (!HasRawNameBytes(name))
        return name;
    QString out;
    out.reserve(name.size() + 16);
    const auto *u = reinterpret_cast<const char16_t *>(name.utf16());
    const qsizetype size = name.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = u[i];
        if (IsEscape(c) && (i == 0 || !IsHigh(u[i - 1])))
            out += QStringLiteral("\\x")
                + QStringLiteral("%1").arg(unsigned(c - kEscapeBase), 2, 16, QLatin1Char('0')).toUpper();
        else
            out.append(QChar(c));
    }
    return out;
}

bool OpenFileForReading(QFile &file, const QString &path)
{
    const int fd = ::open(FileNameBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

bool IsFileByName(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(FileNameBytes(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

qint64 FileSizeByName(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(FileNameBytes(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return qint64(st.st_size);
}

QString CanonicalPathByName(const QString &path)
{
    if (path.isEmpty())
        return QString();
    char *resolved = ::realpath(FileNameBytes(path).constData(), nullptr);
    if (!resolved)
        return QString();
    const QString out = FileNameFromBytes(resolved);
    ::free(resolved);
    return out;
}
