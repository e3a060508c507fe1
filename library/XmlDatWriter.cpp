/*
 * Builds an XML DAT line by line in a buffer and passes it to an AtomicFileWriter, which receives
 * the final commit or cancel. The order of calls is WriteHeader, then for each game WriteGame, its
 * WriteRom calls and EndGame, and lastly Close. Names and descriptions are filtered and escaped on
 * the way in, while sizes and checksums are checked and left out if unfit. The free functions at
 * the end drive one shared writer, so they can have only one DAT in progress at a time.
 */
#include "library/XmlDatWriter.h"
#include "platform/FileNames.h"

#include "app/PathHelpers.h"
#include "app/TextHelpers.h"
#include "platform/AtomicFile.h"

namespace {

// Tested after a whole line is added, so the buffer can pass 65536 bytes by part of a line.
constexpr qsizetype FlushSize = 1 << 16;

bool AllowedInXml(char32_t c)
{
    // Line feed and carriage return go too, although XML permits them: a value must not split its
    // line, since DATs are read line by line.
    if (c < 0x20)
        return c == u'\t';
    // The caller copies valid pairs itself, so a surrogate that gets here stands alone.
    if (c >= 0xD800 && c <= 0xDFFF)
        return false;
    return c != 0xFFFE && c != 0xFFFF;
}

// The text without the characters XML 1.0 does not allow; pairs of surrogates stay.
QString WithoutForbiddenCharacters(const QString &text)
{
    bool clean = true;
    for (qsizetype i = 0; i < text.size() && clean; ++i) {
        const char16_t c = text.at(i).unicode();
        // Wider than the real filter: a tab or a valid surrogate pair also leads to the slow path,
        // which keeps both.
        if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE)
            clean = false;
    }
    if (clean)
        return text;
    // A file name's bytes that are not UTF-8 are written marked (\xFF), not dropped.
    const QString marked = ReadableFileName(text);
    QString out;
    out.reserve(marked.size());
    for (qsizetype i = 0; i < marked.size(); ++i) {
        const QChar c = marked.at(i);
        // Both halves are copied together and the index skips the second. U+1F600 is stored as
        // D83D DE00, and testing each half alone would lose it.
        if (c.isHighSurrogate() && i + 1 < marked.size() && marked.at(i + 1).isLowSurrogate()) {
            out.append(c);
            out.append(marked.at(++i));
            continue;
        }
        if (AllowedInXml(c.unicode()))
            out.append(c);
    }
    return out;
}

bool NeedsEscape(const QString &text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'&' || u == u'<' || u == u'>' || u == u'\'' || u == u'"')
            return true;
    }
    return false;
}

// A checksum or size attribute holds only its own characters: anything else would break the line.
bool PlainAttribute(QByteArrayView value)
{
    // An empty value passes, so WriteRomUtf8 checks for emptiness or exact length itself.
    for (char c : value)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

TXmlDatWriter *SharedWriter()
{
    // Created on first use and kept until the program exits, so an open DAT carries over from one
    // free function call to the next.
    static TXmlDatWriter writer;
    return &writer;
}

} // namespace

QByteArray XmlDatText(const QString &text)
{
    const QString clean = WithoutForbiddenCharacters(text);
    return (NeedsEscape(clean) ? XmlEscape(clean) : clean).toUtf8();
}

void AppendXmlDatText(QByteArray &out, QByteArrayView utf8)
{
    // Plain printable ASCII, the common case, goes through as it is.
    for (char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        // One such byte sends the whole value through XmlDatText. Nothing has been appended by
        // then, so no part is written twice.
        if (c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '\'' || c == '"') {
            out.append(XmlDatText(QString::fromUtf8(utf8)));
            return;
        }
    }
    out.append(utf8.data(), utf8.size());
}

QString DiskNameWithoutChd(const QString &name)
{
    if (name.endsWith(QLatin1String(".chd"), Qt::CaseInsensitive))
        return name.left(name.size() - 4);
    return name;
}

TXmlDatWriter::TXmlDatWriter() = default;

// A DAT that was never closed is abandoned, not committed.
TXmlDatWriter::~TXmlDatWriter()
{
    Cancel();
}

void TXmlDatWriter::Line(const QByteArray &bytes)
{
    pending.append(bytes);
    pending.append("\r\n", 2);
    if (pending.size() >= FlushSize)
        Flush();
}

void TXmlDatWriter::Flush()
{
    if (!out)
        throw FileError("no XML DAT is open");
    // The buffer is emptied even when the write fails, so the same bytes are not tried again. The
    // writer stays open after the error until Cancel or the next WriteHeader drops it.
    if (!pending.isEmpty() && !out->write(pending)) {
        const QString why = out->errorString();
        pending.clear();
        throw FileError(why.toStdString());
    }
    pending.clear();
}

void TXmlDatWriter::WriteHeader(const QString &target, const TXmlDatHeader &header)
{
    // Drops an unfinished DAT and any leftover buffered lines, which would otherwise land before
    // the XML declaration.
    Cancel();
    out = std::make_unique<AtomicFileWriter>(target);
    if (!out->open()) {
        // The message is copied first because reset destroys the object that supplies it.
        const QString why = out->errorString();
        out.reset();
        throw FileError(why.toStdString());
    }
    const auto element = [this](const char *tag, const QString &value) {
        QByteArray line("\t\t<");
        line += tag;
        line += '>';
        line += XmlDatText(value);
        line += "</";
        line += tag;
        line += '>';
        Line(line);
    };
    Line(QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    Line(QByteArrayLiteral("<!DOCTYPE datafile PUBLIC \"\" \"\">"));
    Line(QByteArrayLiteral("<datafile build=\"\" debug=\"no\">"));
    Line(QByteArrayLiteral("\t<header>"));
    element("name", header.name);
    element("description", header.description);
    element("version", header.version);
    // The other header elements are written even when empty, as in <version></version>; this one
    // is left out.
    if (!header.headerFile.isEmpty())
        element("headerfile", header.headerFile);
    element("date", header.date);
    element("author", header.author);
    element("category", header.category);
    element("homepage", header.homepage);
    element("email", header.email);
    Line(QByteArrayLiteral("\t</header>"));
    // Pushes the short header out at once, so a failed write is reported here and not only after
    // 65536 bytes have gathered.
    Flush();
}

void TXmlDatWriter::EndLine()
{
    pending.append("\r\n", 2);
    if (pending.size() >= FlushSize)
        Flush();
}

void TXmlDatWriter::WriteGame(const QString &setName, const QString &setDescription)
{
    WriteGameUtf8(setName.toUtf8(), setDescription.toUtf8());
}

// Leaves the game element open: the WriteRom lines follow, and EndGame must close it.
void TXmlDatWriter::WriteGameUtf8(QByteArrayView setName, QByteArrayView setDescription)
{
    pending.append("\t<game name=\"");
    AppendXmlDatText(pending, setName);
    pending.append("\">");
    EndLine();
    pending.append("\t\t<description>");
    AppendXmlDatText(pending, setDescription);
    pending.append("</description>");
    EndLine();
}

void TXmlDatWriter::WriteRom(const QString &name, const QString &size, const QString &crc,
                             const QString &md5, const QString &sha1, const QString &type)
{
    WriteRomUtf8(name.toUtf8(), size.toUtf8(), crc.toUtf8(), md5.toUtf8(), sha1.toUtf8(), type.toUtf8());
}

void TXmlDatWriter::WriteRomUtf8(QByteArrayView name, QByteArrayView size, QByteArrayView crc,
                                 QByteArrayView md5, QByteArrayView sha1, QByteArrayView type)
{
    if (type == "0") {
        pending.append("\t\t<rom name=\"");
        AppendXmlDatText(pending, name);
    } else if (type == "1") {
        pending.append("\t\t<sample name=\"");
        AppendXmlDatText(pending, name);
    } else if (type == "2") {
        pending.append("\t\t<disk name=\"");
        // Does on bytes what DiskNameWithoutChd does on a QString: "disk1.CHD" becomes "disk1".
        // The length test keeps the pointer from moving before the start of the name.
        if (name.size() >= 4 && QByteArrayView(name.data() + name.size() - 4, 4).compare(".chd", Qt::CaseInsensitive) == 0)
            name = QByteArrayView(name.data(), name.size() - 4);
        AppendXmlDatText(pending, name);
    } else {
        // Nothing has been appended yet, so another type leaves no partial line behind.
        return;
    }
    pending.append('"');
    const auto attribute = [this](const char *key, QByteArrayView value) {
        pending.append(' ');
        pending.append(key);
        pending.append("=\"");
        // Written without escaping, which is why each value must pass PlainAttribute first.
        pending.append(value.data(), value.size());
        pending.append('"');
    };
    if (!size.isEmpty() && PlainAttribute(size))
        attribute("size", size);
    // A checksum of the wrong length costs only its own attribute: with a crc of 7 characters the
    // line is still written, without crc.
    if (crc.size() == 8 && PlainAttribute(crc))
        attribute("crc", crc);
    if (md5.size() == 32 && PlainAttribute(md5))
        attribute("md5", md5);
    if (sha1.size() == 40 && PlainAttribute(sha1))
        attribute("sha1", sha1);
    pending.append("/>");
    EndLine();
}

void TXmlDatWriter::EndGame()
{
    Line(QByteArrayLiteral("\t</game>"));
}

void TXmlDatWriter::Close()
{
    if (!out)
        throw FileError("no XML DAT is open");
    Line(QByteArrayLiteral("</datafile>"));
    Flush();
    const bool ok = out->commit();
    const QString why = out->errorString();
    // Released whether or not the commit worked, so after a failed commit a new WriteHeader can
    // start afresh.
    out.reset();
    if (!ok)
        throw FileError(why.toStdString());
}

// May be called with nothing open or twice in a row; WriteHeader and the destructor rely on that.
void TXmlDatWriter::Cancel()
{
    pending.clear();
    if (out) {
        out->cancel();
        out.reset();
    }
}

void XmlDatWriteHeader(const QString &target, const QString &name, const QString &description,
                       const QString &version, const QString &date, const QString &author,
                       const QString &category, const QString &homepage, const QString &email,
                       const QString &headerFile)
{
    // The braces fill TXmlDatHeader by position. All the values are QStrings, so a changed field
    // order would still compile and put texts in the wrong elements.
    SharedWriter()->WriteHeader(target, {name, description, version, date, author, category, homepage,
                                         email, headerFile});
}

void XmlDatWriteGame(const QString &setName, const QString &setDescription)
{
    SharedWriter()->WriteGame(setName, setDescription);
}

void XmlDatWriteRom(const QString &name, const QString &size, const QString &crc, const QString &md5,
                    const QString &sha1, const QString &type)
{
    SharedWriter()->WriteRom(name, size, crc, md5, sha1, type);
}

void XmlDatEndGame()
{
    SharedWriter()->EndGame();
}

void XmlDatClose()
{
    SharedWriter()->Close();
}

// Lets a caller give up after a FileError, leaving the shared writer empty for the next header.
void XmlDatCancel()
{
    SharedWriter()->Cancel();
}
