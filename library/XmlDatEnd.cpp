#include "library/XmlDatEnd.h"

#include "library/DatReaderSupport.h"
#include "library/DatTextFile.h"

#include <QFile>
#include <QStringDecoder>
#include <cstring>

namespace {

constexpr qint64 HeadBytes = 1024 * 1024; // room for a long internal DTD before the root
constexpr qint64 TailBytes = 64 * 1024;

// Bytes per character unit, and the decoder of the code page's markup: the markup is ASCII, so
// the 8-bit pages are read as Latin-1 (one character per byte, the same at both ends).
int UnitSize(int codePage)
{
    switch (codePage) {
    case cpUtf16LE:
    case cpUtf16BE: return 2;
    case cpUtf32LE:
    case cpUtf32BE: return 4;
    default: return 1;
    }
}

QStringDecoder DecoderFor(int codePage)
{
    switch (codePage) {
    case cpUtf16LE: return QStringDecoder(QStringDecoder::Utf16LE);
    case cpUtf16BE: return QStringDecoder(QStringDecoder::Utf16BE);
    case cpUtf32LE: return QStringDecoder(QStringDecoder::Utf32LE);
    case cpUtf32BE: return QStringDecoder(QStringDecoder::Utf32BE);
    default: return QStringDecoder(QStringDecoder::Latin1);
    }
}

bool IsBlank(QChar c)
{
    return c.unicode() <= 0x20 || c.unicode() == 0xFEFF;
}

// The root element's name and whether it closes itself ("<x/>"); empty when the head does not
// reach it or holds text before it.
QString RootName(const QString &h, bool &selfClosed)
{
    selfClosed = false;
    qsizetype i = 0;
    for (;;) {
        while (i < h.size() && IsBlank(h[i]))
            ++i;
        if (i >= h.size() || h[i] != u'<')
            return {};
        const QStringView rest = QStringView(h).mid(i);
        if (rest.startsWith(QLatin1String("<?")) || rest.startsWith(QLatin1String("<!--"))) {
            const bool pi = rest.startsWith(QLatin1String("<?"));
            const qsizetype end = h.indexOf(pi ? QLatin1String("?>") : QLatin1String("-->"), i + 2);
            if (end < 0)
                return {};
            i = end + (pi ? 2 : 3);
            continue;
        }
        if (rest.startsWith(QLatin1String("<!"))) {
            // A DOCTYPE: up to the ">" outside its internal subset and outside quotes.
            int depth = 0;
            qsizetype k = i + 2;
            for (; k < h.size(); ++k) {
                const QChar c = h[k];
                if (c == u'"' || c == u'\'') {
                    const qsizetype q = h.indexOf(c, k + 1);
                    if (q < 0)
                        return {};
                    k = q;
                } else if (c == u'[') {
                    ++depth;
                } else if (c == u']') {
                    --depth;
                } else if (c == u'>' && depth <= 0) {
                    break;
                }
            }
            if (k >= h.size())
                return {};
            i = k + 1;
            continue;
        }
        qsizetype e = i + 1;
        while (e < h.size() && !IsBlank(h[e]) && h[e] != u'>' && h[e] != u'/')
            ++e;
        const QString name = h.mid(i + 1, e - i - 1);
        const qsizetype gt = h.indexOf(u'>', e);
        selfClosed = gt > 0 && h[gt - 1] == u'/';
        return name;
    }
}

// Whether the text ends with the root's end tag, once trailing blanks, comments and processing
// instructions are set aside.
bool EndsWithEndTag(QString tail, const QString &root)
{
    for (;;) {
        qsizetype e = tail.size();
        while (e > 0 && IsBlank(tail[e - 1]))
            --e;
        tail.truncate(e);
        if (tail.endsWith(QLatin1String("-->"))) {
            const qsizetype open = tail.lastIndexOf(QLatin1String("<!--"));
            if (open < 0)
                return false;
            tail.truncate(open);
        } else if (tail.endsWith(QLatin1String("?>"))) {
            const qsizetype open = tail.lastIndexOf(QLatin1String("<?"));
            if (open < 0)
                return false;
            tail.truncate(open);
        } else {
            break;
        }
    }
    if (!tail.endsWith(u'>'))
        return false;
    const qsizetype open = tail.lastIndexOf(QLatin1String("</"));
    if (open < 0)
        return false;
    const QStringView name = QStringView(tail).mid(open + 2, tail.size() - open - 3).trimmed();
    return name.compare(root, Qt::CaseInsensitive) == 0;
}

// The number of the last line holding something other than blanks (line ends: LF, CR LF, CR).
qint64 LastFilledLine(QFile &file, qint64 start, int codePage)
{
    file.seek(start);
    QStringDecoder decoder = DecoderFor(codePage);
    qint64 line = 1, lastFilled = 1;
    bool afterCr = false;
    while (!file.atEnd()) {
        const QByteArray block = file.read(1024 * 1024);
        if (block.isEmpty())
            break;
        const QString text = decoder.decode(block);
        for (const QChar c : text) {
            if (c == u'\n') {
                if (!afterCr)
                    ++line;
                afterCr = false;
            } else if (c == u'\r') {
                ++line;
                afterCr = true;
            } else {
                afterCr = false;
                if (!IsBlank(c))
                    lastFilled = line;
            }
        }
    }
    return lastFilled;
}

// Follows comments and character sections through a stream of bytes (an 8-bit file, or a
// wider one brought down to one byte per character, every character above ASCII as 0x80).
class TSectionScan
{
public:
    enum TSection { None, Comment, CharacterData };

    // Room for the stream's next bytes after those not decided on yet; Fed(size, got, last) then
    // looks at the got bytes written there (last: nothing follows them).
    char *Room(qsizetype size)
    {
        const qsizetype kept = buffer.size();
        buffer.resize(kept + size);
        return buffer.data() + kept;
    }
    void Fed(qsizetype size, qsizetype got, bool last)
    {
        buffer.resize(buffer.size() - (size - got));
        Scan(last);
    }
    TSection Open() const { return section; }
    qint64 OpenedAt() const { return openedAt; }

private:
    void Scan(bool last)
    {
        const char *d = buffer.constData();
        const qsizetype n = buffer.size();
        qsizetype i = 0;
        for (;;) {
            if (section == None) {
                // The next "<!": a "!" looked for first, as it is rare in a DAT.
                const void *bang = i + 1 < n ? std::memchr(d + i + 1, '!', size_t(n - i - 1)) : nullptr;
                if (!bang) {
                    i = std::max(i, n - 1); // a "<" at the very end may open one
                    break;
                }
                const qsizetype k = static_cast<const char *>(bang) - d;
                if (d[k - 1] != '<') {
                    i = k;
                    continue;
                }
                const qsizetype lt = k - 1;
                if (n - lt < 9 && !last) {
                    i = lt; // what it opens is told by the next bytes
                    break;
                }
                const auto opens = [&](const char *text) {
                    const size_t length = std::strlen(text);
                    return size_t(n - lt) >= length && std::memcmp(d + lt, text, length) == 0;
                };
                if (opens("<!--")) {
                    section = Comment;
                    openedAt = base + lt;
                    i = lt + 4;
                } else if (opens("<![CDATA[")) {
                    section = CharacterData;
                    openedAt = base + lt;
                    i = lt + 9;
                } else {
                    i = k + 1;
                }
                continue;
            }
            const char *close = section == Comment ? "-->" : "]]>";
            const void *end = n - i >= 3 ? memmem(d + i, size_t(n - i), close, 3) : nullptr;
            if (!end) {
                i = std::max(i, n - 2); // a close may be cut by the block's end
                break;
            }
            i = static_cast<const char *>(end) - d + 3;
            section = None;
        }
        i = std::clamp<qsizetype>(i, 0, n);
        base += i;
        buffer.remove(0, i);
    }

    QByteArray buffer; // bytes not yet decided on; buffer[0] is at stream offset base
    qint64 base = 0;
    TSection section = None;
    qint64 openedAt = -1;
};

} // namespace

QString XmlSectionNeverClosed(const QString &path, int codePage)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    constexpr qsizetype Block = 1024 * 1024;
    const int unit = UnitSize(codePage);
    TSectionScan scan;
    if (unit == 1) {
        for (;;) {
            char *room = scan.Room(Block);
            const qint64 got = std::max<qint64>(file.read(room, Block), 0);
            const bool last = got < Block;
            scan.Fed(Block, qsizetype(got), last);
            if (last)
                break;
        }
    } else {
        // One byte per character: the offsets count characters, which the line count turns back
        // into bytes (a UTF-32 character that UTF-16 holds as a pair is counted once).
        file.seek(unit);
        QStringDecoder decoder = DecoderFor(codePage);
        for (;;) {
            const QByteArray bytes = file.read(Block);
            const bool last = bytes.size() < Block;
            const QString text = decoder.decode(bytes);
            char *room = scan.Room(text.size());
            qsizetype got = 0;
            for (const QChar c : text) {
                if (unit == 4 && c.isLowSurrogate())
                    continue;
                room[got++] = c.unicode() < 0x80 ? char(c.unicode()) : char(0x80);
            }
            scan.Fed(text.size(), got, last);
            if (last)
                break;
        }
    }
    if (scan.Open() == TSectionScan::None)
        return {};
    const qint64 at = unit == 1 ? scan.OpenedAt() : unit + scan.OpenedAt() * unit;
    return EndsBeforeClosed(LineAtOffset(path, codePage, at),
                            scan.Open() == TSectionScan::Comment ? QStringLiteral("<!--") : QStringLiteral("<![CDATA["));
}

QString XmlEndsEarly(const QString &path, int codePage, bool endsInSection)
{
    const QString open = endsInSection ? XmlSectionNeverClosed(path, codePage) : QString();
    return open.isEmpty() ? XmlEndsBeforeClosed(path, codePage) : open;
}

QString XmlEndsBeforeClosed(const QString &path, int codePage)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    const int unit = UnitSize(codePage);
    QByteArray head = file.read(HeadBytes);
    qint64 start = unit; // after the byte-order mark of a wide file
    if (unit == 1)
        start = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    head.remove(0, start);
    head.truncate(head.size() / unit * unit);
    bool selfClosed = false;
    const QString root = RootName(DecoderFor(codePage).decode(head), selfClosed);
    if (root.isEmpty() || selfClosed)
        return {};
    qint64 from = std::max(start, size - TailBytes);
    from = start + (from - start + unit - 1) / unit * unit;
    if (!file.seek(from))
        return {};
    QByteArray tail = file.readAll();
    tail.truncate(tail.size() / unit * unit);
    if (EndsWithEndTag(DecoderFor(codePage).decode(tail), root))
        return {};
    return EndsBeforeClosed(LastFilledLine(file, start, codePage), u'<' + root + u'>');
}
