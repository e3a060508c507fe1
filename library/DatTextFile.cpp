#include "library/DatTextFile.h"

#include <algorithm>
#include <cstring>

namespace {


// 0x80..0x9F of Windows-1252; the rest of the upper half is Latin-1.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Returns the index of the first CR or LF at or after from, or -1.
qsizetype FindLineEnd(const char *data, qsizetype from, qsizetype size)
{
    const char *p = data + from;
    const char *end = data + size;
    // memchr for LF is fast; a CR before it (CR LF or a lone CR) is looked for only in that span.
    const void *lf = std::memchr(p, '\n', size_t(end - p));
    const char *limit = lf ? static_cast<const char *>(lf) : end;
    const void *cr = std::memchr(p, '\r', size_t(limit - p));
    if (cr)
        return static_cast<const char *>(cr) - data;
    if (lf)
        return static_cast<const char *>(lf) - data;
    return -1;
}

// The longest element when no other limit is set: a file that never closes a tag or a comment
// must not be read into memory whole.
constexpr qsizetype LongestElementLine = 16 * 1024 * 1024;

template <typename C>
bool Is(C c, char ascii)
{
    return c == C(ascii);
}

template <typename C>
bool StartsWith(const C *d, qsizetype at, qsizetype size, const char *text)
{
    for (qsizetype i = 0; text[i]; ++i)
        if (at + i >= size || !Is(d[at + i], text[i]))
            return false;
    return true;
}

// The first position at or after from where text starts, or -1.
template <typename C>
qsizetype Find(const C *d, qsizetype from, qsizetype size, const char *text)
{
    for (qsizetype i = from; i < size; ++i)
        if (Is(d[i], text[0]) && StartsWith(d, i, size, text))
            return i;
    return -1;
}

template <typename C>
bool IsBlank(C c)
{
    return Is(c, ' ') || Is(c, '\t');
}

// The next line of d[from, size) when lines are also cut at element borders (see
// TDatTextFile::SetElementLines): its text ends at end, the line after it starts at next. False
// when the buffer ends before the line can be told and more may come (atEof false). unclosed is
// set when the line runs to the end of the file inside a comment or character section.
template <typename C>
bool FindElementLine(const C *d, qsizetype from, qsizetype size, bool atEof, qsizetype &end, qsizetype &next,
                     bool &unclosed)
{
    const auto toTheEnd = [&] {
        if (!atEof)
            return false;
        end = next = size;
        return true;
    };
    bool afterDeclaration = false; // the last tag was a declaration of an internal subset
    for (qsizetype i = from;;) {
        // Outside a tag: the next "<", the end of an internal subset ("]>" at the start of a
        // line or right after a declaration) or the line's end.
        qsizetype lt = i, gt = -1;
        bool startTag = false;
        bool blanksOnly = i == from || afterDeclaration;
        for (; lt < size && gt < 0; ++lt) {
            if (Is(d[lt], '<') || Is(d[lt], '\n') || Is(d[lt], '\r'))
                break;
            if (!Is(d[lt], ']') || !blanksOnly) {
                blanksOnly = blanksOnly && IsBlank(d[lt]);
                continue;
            }
            qsizetype r = lt + 1;
            while (r < size && IsBlank(d[r]))
                ++r;
            if (r == size && !atEof)
                return false;
            if (r == size || !Is(d[r], '>')) {
                blanksOnly = false;
                continue;
            }
            // "]>" stands on a line of its own.
            for (qsizetype t = from; t < lt; ++t) {
                if (!IsBlank(d[t])) {
                    end = next = lt;
                    return true;
                }
            }
            gt = r;
        }
        if (gt < 0) {
            if (lt == size)
                return toTheEnd();
            if (!Is(d[lt], '<')) {
                if (Is(d[lt], '\r') && lt + 1 == size && !atEof)
                    return false; // a CR LF may be cut by the buffer's end
                end = lt;
                next = lt + 1 + (Is(d[lt], '\r') && lt + 1 < size && Is(d[lt + 1], '\n') ? 1 : 0);
                return true;
            }
            // A tag, a comment or a character section: up to its closing ">", over line ends.
            if (size - lt < 9 && !atEof)
                return false; // what it opens cannot be told yet
            if (StartsWith(d, lt, size, "<!--")) {
                const qsizetype close = Find(d, lt + 4, size, "-->");
                if (close < 0) {
                    unclosed = atEof;
                    return toTheEnd();
                }
                gt = close + 2;
            } else if (StartsWith(d, lt, size, "<![CDATA[")) {
                // Text of the element around it: never a line of its own.
                const qsizetype close = Find(d, lt + 9, size, "]]>");
                if (close < 0) {
                    unclosed = atEof;
                    return toTheEnd();
                }
                i = close + 3;
                continue;
            } else {
                // A declaration's internal subset ("<!DOCTYPE x [") ends its line at the "[":
                // the declarations inside come on lines of their own.
                const bool declaration = lt + 1 < size && Is(d[lt + 1], '!');
                afterDeclaration = declaration;
                startTag = lt + 1 < size && !declaration && !Is(d[lt + 1], '/') && !Is(d[lt + 1], '?');
                for (qsizetype k = lt + 1; k < size; ++k) {
                    if (Is(d[k], '>') || (declaration && Is(d[k], '['))) {
                        gt = k;
                        break;
                    }
                    if (Is(d[k], '"') || Is(d[k], '\'')) {
                        // A quoted value may hold ">"; a quote left open on its line is taken as a
                        // plain character, so that one broken value does not swallow the lines
                        // after it.
                        qsizetype q = k + 1;
                        while (q < size && d[q] != d[k] && !Is(d[q], '\n') && !Is(d[q], '\r'))
                            ++q;
                        if (q == size && !atEof)
                            return false;
                        if (q < size && d[q] == d[k])
                            k = q;
                    }
                }
                if (gt >= 0 && Is(d[gt - 1], '/'))
                    startTag = false; // an empty element
            }
            if (gt < 0)
                return toTheEnd();
        }
        // Only blanks up to the next "<": the line ends here, unless a start tag is followed by
        // its end tag, or a comment follows (it stays with what it annotates, as the readers drop
        // comments from within a line).
        qsizetype b = gt + 1;
        while (b < size && IsBlank(d[b]))
            ++b;
        if (size - b < 9 && !atEof)
            return false;
        if (b < size && Is(d[b], '<') && !(startTag && b + 1 < size && Is(d[b + 1], '/'))
            && !StartsWith(d, b, size, "<!--") && !StartsWith(d, b, size, "<![CDATA[")) {
            end = next = gt + 1;
            return true;
        }
        i = gt + 1;
    }
}

// Whether the bytes of a whole line (its end found) are one element and nothing else: no other
// "<" after the first, ">" last. Such a line needs no cutting; most lines of a list are such.
bool SingleElementLine(const char *d, qsizetype size)
{
    qsizetype b = 0, e = size;
    while (b < e && (d[b] == ' ' || d[b] == '\t'))
        ++b;
    while (e > b && (d[e - 1] == ' ' || d[e - 1] == '\t'))
        --e;
    if (e - b < 2 || d[b] != '<' || d[e - 1] != '>' || d[b + 1] == '!')
        return false;
    return std::memchr(d + b + 1, '<', size_t(e - b - 1)) == nullptr;
}

// The decoder of a 16- or 32-bit code page; none for the 8-bit ones.
std::unique_ptr<QStringDecoder> WideDecoder(int codePage)
{
    switch (codePage) {
    case cpUtf16LE: return std::make_unique<QStringDecoder>(QStringDecoder::Utf16LE);
    case cpUtf16BE: return std::make_unique<QStringDecoder>(QStringDecoder::Utf16BE);
    case cpUtf32LE: return std::make_unique<QStringDecoder>(QStringDecoder::Utf32LE);
    case cpUtf32BE: return std::make_unique<QStringDecoder>(QStringDecoder::Utf32BE);
    default: return nullptr;
    }
}

} // namespace

QString DecodeWindows1252(const char *data, qsizetype size)
{
    QString out(size, Qt::Uninitialized);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        dst[i] = (c >= 0x80 && c < 0xA0) ? Cp1252High[c - 0x80] : char16_t(c);
    }
    return out;
}

int DeclaredCodePage(QByteArrayView head)
{
    qsizetype at = 0;
    while (at < head.size() && static_cast<unsigned char>(head[at]) <= 0x20)
        ++at;
    if (!head.sliced(at).startsWith("<?xml"))
        return 0;
    const qsizetype end = head.indexOf("?>", at);
    const QByteArray declaration = head.sliced(at, end < 0 ? head.size() - at : end - at).toByteArray();
    qsizetype p = declaration.indexOf("encoding");
    if (p < 0)
        return 0;
    p += 8;
    while (p < declaration.size() && (declaration[p] == ' ' || declaration[p] == '\t'))
        ++p;
    if (p >= declaration.size() || declaration[p] != '=')
        return 0;
    ++p;
    while (p < declaration.size() && (declaration[p] == ' ' || declaration[p] == '\t'))
        ++p;
    if (p >= declaration.size() || (declaration[p] != '"' && declaration[p] != '\''))
        return 0;
    const qsizetype close = declaration.indexOf(declaration[p], p + 1);
    if (close < 0)
        return 0;
    const QByteArray name = declaration.mid(p + 1, close - p - 1).trimmed().toLower();
    static const char *const latin1[] = {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1",
                                         "l1", "cp819", "ibm819", "iso-ir-100", "windows-1252",
                                         "cp1252", "x-cp1252"};
    for (const char *n : latin1)
        if (name == n)
            return cpLatin1;
    return 0;
}

bool IsValidUtf8(const char *data, qsizetype size)
{
    const auto *s = reinterpret_cast<const unsigned char *>(data);
    qsizetype i = 0;
    while (i < size) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= size)
                return false;
            const unsigned char d = s[i + k];
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

TDatTextFile::~TDatTextFile()
{
    Close();
}

bool TDatTextFile::Open(const QString &path)
{
    Close();
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    fileSize = file.size();
    blockSize = DefaultBlockSize;
    elementLines = false;
    const QByteArray head = file.read(4);
    const auto b = [&](int i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : -1; };
    codePage = cpWindows1252;
    bomLength = 0;
    if (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) {
        codePage = cpUtf32LE;
        bomLength = 4;
    } else if (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) {
        codePage = cpUtf32BE;
        bomLength = 4;
    } else if (b(0) == 0xFF && b(1) == 0xFE) {
        codePage = cpUtf16LE;
        bomLength = 2;
    } else if (b(0) == 0xFE && b(1) == 0xFF) {
        codePage = cpUtf16BE;
        bomLength = 2;
    } else if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
        codePage = cpUtf8;
        bomLength = 3;
    }
    Rewind();
    return true;
}

bool TDatTextFile::OpenAt(const QString &path, int page, qint64 offset, qsizetype size)
{
    Close();
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    fileSize = file.size();
    codePage = page == cpUtf8 || page == cpLatin1 ? page : cpWindows1252;
    elementLines = false;
    bomLength = std::clamp<qint64>(offset, 0, fileSize);
    blockSize = std::max<qsizetype>(size, 4096);
    Rewind();
    return true;
}

void TDatTextFile::Close()
{
    if (file.isOpen())
        file.close();
    buffer.clear();
    wideBuffer.clear();
    decoder.reset();
    bufferPos = widePos = 0;
    consumed = 0;
    lineNumber = 0;
    eofReached = false;
}

bool TDatTextFile::IsWide() const
{
    return codePage == cpUtf16LE || codePage == cpUtf16BE || codePage == cpUtf32LE
        || codePage == cpUtf32BE;
}

void TDatTextFile::SetCodePage(int page)
{
    codePage = page;
    Rewind();
}

void TDatTextFile::Rewind()
{
    if (!file.isOpen())
        return;
    file.seek(bomLength);
    buffer.clear();
    bufferPos = 0;
    wideBuffer.clear();
    widePos = 0;
    consumed = bomLength;
    lineNumber = 0;
    eofReached = false;
    endsInSection = false;
    decoder = WideDecoder(codePage);
}

bool TDatTextFile::FillBuffer()
{
    if (eofReached)
        return false;
    // The unread rest moves to the front of the same storage: the buffer keeps its memory from
    // block to block instead of taking fresh pages for every one.
    if (bufferPos > 0) {
        const qsizetype rest = buffer.size() - bufferPos;
        char *d = buffer.data();
        std::memmove(d, d + bufferPos, size_t(rest));
        buffer.resize(rest);
        bufferPos = 0;
    }
    const qsizetype old = buffer.size();
    if (buffer.capacity() < old + blockSize)
        buffer.reserve(std::max(2 * blockSize, old + blockSize));
    buffer.resize(old + blockSize);
    const qint64 got = file.read(buffer.data() + old, blockSize);
    if (got <= 0) {
        buffer.resize(old);
        eofReached = true;
        return false;
    }
    buffer.resize(old + got);
    if (got < blockSize && file.atEnd())
        eofReached = true;
    return true;
}

bool TDatTextFile::AtEnd()
{
    if (!file.isOpen())
        return true;
    if (IsWide()) {
        while (widePos >= wideBuffer.size()) {
            if (!FillBuffer())
                return true;
            wideBuffer.remove(0, widePos);
            widePos = 0;
            wideBuffer += decoder->decode(QByteArrayView(buffer).sliced(bufferPos));
            bufferPos = buffer.size();
        }
        return false;
    }
    while (bufferPos >= buffer.size()) {
        if (!FillBuffer())
            return true;
    }
    return false;
}

bool TDatTextFile::NextByteSpan(const char *&data, qsizetype &size)
{
    if (AtEnd())
        return false;
    while (elementLines) {
        const char *d = buffer.constData();
        // A line end looked for only near: a file written on one line has none for megabytes.
        const qsizetype lineEnd = FindLineEnd(d, bufferPos, std::min(buffer.size(), bufferPos + 4096));
        qsizetype end = -1, next = -1;
        if (lineEnd >= 0 && SingleElementLine(d + bufferPos, lineEnd - bufferPos)
            && !(d[lineEnd] == '\r' && lineEnd + 1 >= buffer.size() && !eofReached)) {
            end = lineEnd;
            next = lineEnd + 1 + (d[lineEnd] == '\r' && lineEnd + 1 < buffer.size() && d[lineEnd + 1] == '\n' ? 1 : 0);
        } else if (!FindElementLine(d, bufferPos, buffer.size(), eofReached, end, next, endsInSection)) {
            if (buffer.size() - bufferPos > (longestLine > 0 ? longestLine : LongestElementLine))
                throw TDatLineTooLong(consumed, lineNumber + 1);
            FillBuffer(); // sets eofReached when nothing more comes
            continue;
        }
        lastLineStart = consumed;
        data = d + bufferPos;
        size = end - bufferPos;
        consumed += next - bufferPos;
        bufferPos = next;
        return true;
    }
    for (;;) {
        const qsizetype end = FindLineEnd(buffer.constData(), bufferPos, buffer.size());
        const bool crAtEdge = end >= 0 && buffer[end] == '\r' && end + 1 >= buffer.size() && !eofReached;
        if (end >= 0 && !crAtEdge) {
            lastLineStart = consumed;
            lastLineEnded = true;
            data = buffer.constData() + bufferPos;
            size = end - bufferPos;
            qsizetype next = end + 1;
            if (buffer[end] == '\r' && next < buffer.size() && buffer[next] == '\n')
                ++next;
            consumed += next - bufferPos;
            bufferPos = next;
            return true;
        }
        if (end < 0 && eofReached) {
            lastLineStart = consumed;
            lastLineEnded = false;
            data = buffer.constData() + bufferPos;
            size = buffer.size() - bufferPos;
            consumed += size;
            bufferPos = buffer.size();
            return true;
        }
        if (longestLine > 0 && buffer.size() - bufferPos > longestLine)
            throw TDatLineTooLong(consumed, lineNumber + 1);
        FillBuffer(); // sets eofReached when nothing more comes
    }
}

bool TDatTextFile::ReadWideLine(QString &out)
{
    if (AtEnd())
        return false;
    while (elementLines) {
        qsizetype end = -1, next = -1;
        const char16_t *d = reinterpret_cast<const char16_t *>(wideBuffer.constData());
        if (FindElementLine(d, widePos, wideBuffer.size(), eofReached, end, next, endsInSection)) {
            out = wideBuffer.mid(widePos, end - widePos);
            widePos = next;
            consumed = file.pos();
            return true;
        }
        if (wideBuffer.size() - widePos > (longestLine > 0 ? longestLine : LongestElementLine))
            throw TDatLineTooLong(-1, lineNumber + 1);
        if (!FillBuffer()) {
            FindElementLine(d, widePos, wideBuffer.size(), true, end, next, endsInSection);
            out = wideBuffer.mid(widePos, end - widePos);
            widePos = next;
            consumed = file.pos();
            return true;
        }
        wideBuffer.remove(0, widePos);
        widePos = 0;
        wideBuffer += decoder->decode(QByteArrayView(buffer).sliced(bufferPos));
        bufferPos = buffer.size();
    }
    for (;;) {
        qsizetype end = -1;
        const QChar *d = wideBuffer.constData();
        for (qsizetype i = widePos; i < wideBuffer.size(); ++i) {
            if (d[i] == u'\n' || d[i] == u'\r') {
                end = i;
                break;
            }
        }
        const bool crAtEdge = end >= 0 && d[end] == u'\r' && end + 1 >= wideBuffer.size() && !eofReached;
        if (end >= 0 && !crAtEdge) {
            lastLineEnded = true;
            out = wideBuffer.mid(widePos, end - widePos);
            qsizetype next = end + 1;
            if (d[end] == u'\r' && next < wideBuffer.size() && d[next] == u'\n')
                ++next;
            widePos = next;
            consumed = file.pos();
            return true;
        }
        if (longestLine > 0 && wideBuffer.size() - widePos > longestLine)
            throw TDatLineTooLong(-1, lineNumber + 1);
        if (!FillBuffer()) {
            lastLineEnded = end >= 0;
            if (end >= 0) { // a CR at the very end of the file
                out = wideBuffer.mid(widePos, end - widePos);
                widePos = end + 1;
            } else {
                out = wideBuffer.mid(widePos);
                widePos = wideBuffer.size();
            }
            consumed = file.pos();
            return true;
        }
        wideBuffer.remove(0, widePos);
        widePos = 0;
        wideBuffer += decoder->decode(QByteArrayView(buffer).sliced(bufferPos));
        bufferPos = buffer.size();
    }
}

void TDatTextFile::DecodeInto(QString &out, const char *data, qsizetype size, bool repair) const
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    bool ascii = true;
    for (qsizetype i = 0; i < size; ++i) {
        if (bytes[i] >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        // The common case: widen in place, reusing the caller's buffer.
        out.resize(size);
        char16_t *dst = reinterpret_cast<char16_t *>(out.data());
        for (qsizetype i = 0; i < size; ++i)
            dst[i] = bytes[i];
        return;
    }
    // A line of an 8-bit file whose bytes are well-formed UTF-8 is UTF-8, unless the file
    // declares its code page. A file taken for UTF-8 (by its byte-order mark, its declaration or
    // its bytes) may still hold lines that are not: a byte such as 0xE9 before plain ASCII is a
    // Latin-1 letter, and decoding it as UTF-8 would lose it to U+FFFD.
    if (codePage == cpUtf8) {
        out = QString::fromUtf8(data, size);
        if (out.contains(QChar::ReplacementCharacter) && !IsValidUtf8(data, size))
            out = DecodeWindows1252(data, size);
    } else if (repair && codePage == cpWindows1252 && IsValidUtf8(data, size)) {
        out = QString::fromUtf8(data, size);
    } else {
        out = DecodeWindows1252(data, size);
    }
}

bool TDatTextFile::ReadLine(QString &line)
{
    if (!file.isOpen())
        return false;
    if (IsWide()) {
        if (!ReadWideLine(line))
            return false;
        ++lineNumber;
        return true;
    }
    const char *data = nullptr;
    qsizetype size = 0;
    if (!NextByteSpan(data, size))
        return false;
    ++lineNumber;
    DecodeInto(line, data, size, false);
    return true;
}

bool TDatTextFile::ReadTrimmedLine(QString &line)
{
    return ReadTrimmedLine(line, nullptr);
}

bool TDatTextFile::ReadTrimmedLine(QString &line, TByteFilter wanted)
{
    if (!file.isOpen())
        return false;
    if (IsWide()) {
        if (!ReadWideLine(line))
            return false;
        ++lineNumber;
        qsizetype b = 0, e = line.size();
        while (b < e && line[b].unicode() <= 0x20)
            ++b;
        while (e > b && line[e - 1].unicode() <= 0x20)
            --e;
        if (b > 0 || e < line.size())
            line = line.mid(b, e - b);
        return true;
    }
    const char *data = nullptr;
    qsizetype size = 0;
    if (!NextByteSpan(data, size))
        return false;
    ++lineNumber;
    // Blanks and control characters are single bytes in every 8-bit code page and in UTF-8.
    qsizetype b = 0, e = size;
    while (b < e && static_cast<unsigned char>(data[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(data[e - 1]) <= 0x20)
        --e;
    if (wanted && !wanted(data + b, e - b)) {
        line.resize(0);
        return true;
    }
    DecodeInto(line, data + b, e - b, true);
    return true;
}

qint64 LineAtOffset(const QString &path, int codePage, qint64 offset)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    qint64 line = 1;
    bool afterCr = false;
    const auto count = [&](auto c) {
        if (c == '\n') {
            if (!afterCr)
                ++line;
            afterCr = false;
        } else {
            afterCr = c == '\r';
            if (afterCr)
                ++line;
        }
    };
    const std::unique_ptr<QStringDecoder> decoder = WideDecoder(codePage);
    for (qint64 left = offset; left > 0;) {
        const QByteArray block = file.read(std::min<qint64>(left, 1024 * 1024));
        if (block.isEmpty())
            break;
        left -= block.size();
        if (decoder) {
            const QString text = decoder->decode(block);
            for (const QChar c : text)
                count(c.unicode());
        } else {
            for (const char c : block)
                count(c);
        }
    }
    return line;
}
