#include "library/DatLineReader.h"
#include "library/DatTextFile.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

using namespace pelagor::test;

namespace {

QString TempFile(const QByteArray &bytes)
{
    return WriteFile(NewTempDir() + QStringLiteral("/f.dat"), bytes);
}

QStringList ReadAll(const QString &path, int forcePage = 0)
{
    TDatTextFile f;
    EXPECT_TRUE(f.Open(path));
    if (forcePage)
        f.SetCodePage(forcePage);
    QStringList lines;
    QString line;
    while (ReadDatLine(f, line))
        lines << line;
    return lines;
}

QByteArray Utf16(const QString &text, bool bigEndian)
{
    QByteArray out;
    for (const QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        out += bigEndian ? QByteArray{&hi, 1} + QByteArray{&lo, 1} : QByteArray{&lo, 1} + QByteArray{&hi, 1};
    }
    return out;
}

QByteArray Utf32(const QString &text, bool bigEndian)
{
    QByteArray out;
    for (const char32_t c : text.toUcs4()) {
        char b[4] = {char(c & 0xFF), char((c >> 8) & 0xFF), char((c >> 16) & 0xFF), char(c >> 24)};
        if (bigEndian)
            std::reverse(b, b + 4);
        out += QByteArray(b, 4);
    }
    return out;
}

} // namespace

TEST(DatTextFile, DetectsByteOrderMarksAndDecodesEveryLine)
{
    const QString text = QStringLiteral("<name>Caf\u00e9 \u20ac</name>\r\nsecond\nthird");
    struct Case
    {
        const char *what;
        QByteArray bytes;
        int page;
    };
    const Case cases[] = {
        {"utf-8", QByteArray("\xEF\xBB\xBF") + text.toUtf8(), cpUtf8},
        {"utf-16le", QByteArray("\xFF\xFE") + Utf16(text, false), cpUtf16LE},
        {"utf-16be", QByteArray("\xFE\xFF") + Utf16(text, true), cpUtf16BE},
        {"utf-32le", QByteArray("\xFF\xFE\0\0", 4) + Utf32(text, false), cpUtf32LE},
        {"utf-32be", QByteArray("\0\0\xFE\xFF", 4) + Utf32(text, true), cpUtf32BE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = TempFile(c.bytes);
        TDatTextFile f;
        ASSERT_TRUE(f.Open(path));
        EXPECT_EQ(f.CodePage(), c.page);
        f.Close();
        EXPECT_EQ(ReadAll(path), (QStringList{QStringLiteral("<name>Caf\u00e9 \u20ac</name>"),
                                              QStringLiteral("second"), QStringLiteral("third")}));
    }
}

TEST(DatTextFile, EightBitFileIsWindows1252WithPerLineUtf8Repair)
{
    // A 1252 line (0xE9, 0x80) and a UTF-8 line in the same file, no byte-order mark.
    const QString path = TempFile(QByteArray("caf\xE9 \x80\r\n") + QStringLiteral("caf\u00e9").toUtf8() + "\n");
    TDatTextFile f;
    ASSERT_TRUE(f.Open(path));
    EXPECT_EQ(f.CodePage(), cpWindows1252);
    f.Close();
    EXPECT_EQ(ReadAll(path), (QStringList{QStringLiteral("caf\u00e9 \u20ac"), QStringLiteral("caf\u00e9")}));
}

TEST(DatTextFile, LineEndsAcrossBlockBordersAndLoneCarriageReturns)
{
    // A CR LF pair split over the 4 MiB read block, then a lone CR and a last line without end.
    QByteArray bytes(4 * 1024 * 1024 - 1, 'a');
    bytes += "\r\nb\rc\n\nd";
    const QStringList lines = ReadAll(TempFile(bytes));
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0].size(), 4 * 1024 * 1024 - 1);
    EXPECT_EQ(lines.mid(1), (QStringList{"b", "c", "", "d"}));
}

TEST(DatTextFile, RewindAndTrimming)
{
    const QString path = TempFile("  \t first \x01\n\xC2\xA0kept\xC2\xA0\n");
    TDatTextFile f;
    ASSERT_TRUE(f.Open(path));
    f.SetCodePage(cpUtf8);
    QString line;
    ASSERT_TRUE(ReadDatLine(f, line));
    EXPECT_EQ(line, "first");
    ASSERT_TRUE(ReadDatLine(f, line));
    EXPECT_EQ(line, QStringLiteral("\u00a0kept\u00a0")); // only blanks and controls are trimmed
    EXPECT_FALSE(ReadDatLine(f, line));
    EXPECT_TRUE(line.isEmpty());
    f.Rewind();
    ASSERT_TRUE(ReadDatLine(f, line));
    EXPECT_EQ(line, "first");
}

namespace {

// The non-empty lines of an XML file read with lines cut at element borders.
QStringList ElementLines(const QString &path, bool fromOffset = false)
{
    TDatTextFile f;
    // OpenAt reads in the smallest blocks it takes, so that borders fall in every place.
    EXPECT_TRUE(fromOffset ? f.OpenAt(path, cpUtf8, 0, 1) : f.Open(path));
    f.SetElementLines(true);
    QStringList lines;
    QString line;
    while (ReadDatLine(f, line))
        if (!line.isEmpty())
            lines << line;
    return lines;
}

} // namespace

// XML read as it stands comes one element per line, whatever its layout: a file on one line, a
// tag over several lines, quoted ">", comments, character sections, an internal subset, an
// element written as a start and an end tag; and a file laid out one element per line keeps its
// lines. Read in one block and in blocks whose borders fall everywhere, 8-bit and UTF-16.
TEST(DatTextFile, ElementLinesWhateverTheLayout)
{
    struct Case
    {
        const char *what;
        QByteArray text;
        QStringList lines;
    };
    const Case cases[] = {
        {"one line",
         "<?xml version=\"1.0\"?><datafile><header><name>N</name><description>A &amp; B</description></header>"
         "<game name=\"g\"><rom name=\"r\" size=\"1\"/></game></datafile>",
         {"<?xml version=\"1.0\"?>", "<datafile>", "<header>", "<name>N</name>", "<description>A &amp; B</description>",
          "</header>", "<game name=\"g\">", "<rom name=\"r\" size=\"1\"/>", "</game>", "</datafile>"}},
        {"one element per line", "<datafile>\r\n\t<game name=\"g\">\r\n\t\t<description>G</description>\r\n"
                                 "\t\t<rom name=\"r\"/>\r\n\t</game>\r\n</datafile>\r\n",
         {"<datafile>", "<game name=\"g\">", "<description>G</description>", "<rom name=\"r\"/>", "</game>", "</datafile>"}},
        {"blanks between elements", "<a>  <b/>\t<c/> </a>", {"<a>", "<b/>", "<c/>", "</a>"}},
        {"start and end tag together", "<a><b></b><c x=\"1\"> </c><d/></a>", {"<a>", "<b></b>", "<c x=\"1\"> </c>", "<d/>", "</a>"}},
        {"quoted >", "<r n=\"a><\" m='x>y'/><s/>", {"<r n=\"a><\" m='x>y'/>", "<s/>"}},
        {"tag over lines", "<game\n  name=\"g\"\n  cloneof=\"p\"><rom\tname=\"r\"\n size=\"1\"/></game>",
         {"<game\n  name=\"g\"\n  cloneof=\"p\">", "<rom\tname=\"r\"\n size=\"1\"/>", "</game>"}},
        {"comments stay with what they follow", "<rom n=\"1\"/><!-- a > b <c> --><rom n=\"2\"/><!--x-->",
         {"<rom n=\"1\"/><!-- a > b <c> -->", "<rom n=\"2\"/><!--x-->"}},
        {"character section", "<d><![CDATA[<x>]]></d><e/>", {"<d><![CDATA[<x>]]></d>", "<e/>"}},
        {"internal subset", "<!DOCTYPE m [<!ELEMENT m (x)><!ATTLIST m b CDATA #IMPLIED>]><m b=\"1\"><x/></m>",
         {"<!DOCTYPE m [", "<!ELEMENT m (x)>", "<!ATTLIST m b CDATA #IMPLIED>", "]>", "<m b=\"1\">", "<x/>", "</m>"}},
        {"text with > and brackets", "<d>a > b [c] ></d><e/>", {"<d>a > b [c] ></d>", "<e/>"}},
        {"text running over lines", "<d>Big\nGame</d><e/>", {"<d>Big", "Game</d>", "<e/>"}},
    };
    const QString dir = NewTempDir();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = WriteFile(dir + QStringLiteral("/e.xml"), c.text);
        EXPECT_EQ(ElementLines(path), c.lines);
        EXPECT_EQ(ElementLines(path, true), c.lines);
        QByteArray wide("\xFF\xFE", 2);
        wide += Utf16(QString::fromUtf8(c.text), false);
        EXPECT_EQ(ElementLines(WriteFile(dir + QStringLiteral("/w.xml"), wide)), c.lines);
        // Each border falling inside the text, at the end of a 4096-byte block.
        for (int shift = 0; shift <= int(c.text.size()); ++shift) {
            const QByteArray padded = QByteArray(4096 - shift - 1, ' ') + '\n' + c.text;
            const QString at = WriteFile(dir + QStringLiteral("/p.xml"), padded);
            ASSERT_EQ(ElementLines(at, true), c.lines) << shift;
        }
    }
}

// A file on one line that never closes what it opens is handed out in parts, never held whole.
TEST(DatTextFile, ElementLinesOfAnUnclosedTagAreBounded)
{
    QByteArray text = "<rom name=\"";
    text += QByteArray(40 * 1024 * 1024, 'x');
    const QString path = WriteFile(NewTempDir() + QStringLiteral("/open.xml"), text);
    TDatTextFile f;
    ASSERT_TRUE(f.Open(path));
    f.SetElementLines(true);
    // Handed out in parts, the tag would lose what it holds in silence: the file refuses it where
    // it starts, having held no more than the limit.
    QString line;
    try {
        while (f.ReadLine(line)) {
        }
        ADD_FAILURE() << "the unclosed tag was read";
    } catch (const TDatLineTooLong &e) {
        EXPECT_EQ(e.Offset, 0);
        EXPECT_EQ(e.Line, 1);
    }
}

TEST(DatTextFile, MissingFileDoesNotOpen)
{
    TDatTextFile f;
    EXPECT_FALSE(f.Open(NewTempDir() + QStringLiteral("/none.dat")));
    QString line;
    EXPECT_FALSE(ReadDatLine(f, line));
}

namespace {

struct SplitResult
{
    QString line, tag, closing, value;
    QString next; // the line read after the split (what was left in the file)
};

SplitResult Split(const QByteArray &fileText, const QString &previousValue = QString())
{
    TDatTextFile f;
    EXPECT_TRUE(f.Open(TempFile(fileText)));
    SplitResult r;
    r.value = previousValue;
    ReadDatLine(f, r.line);
    SplitXmlLine(f, r.line, r.tag, r.closing, r.value);
    ReadDatLine(f, r.next);
    return r;
}

} // namespace

TEST(SplitXmlLine, ShapesOfLines)
{
    struct Case
    {
        const char *text;
        const char *tag, *closing, *value, *next;
    };
    const Case cases[] = {
        {"<description>Pac-Man</description>\nx", "DESCRIPTION", "/DESCRIPTION", "Pac-Man", "x"},
        {"<rom name=\"a.bin\" size=\"1\"/>\nx", "ROM NAME=\"A.BIN\" SIZE=\"1\"/", "", "", "x"},
        {"<machine name=\"pacman\">\nx", "MACHINE NAME=\"PACMAN\"", "", "", "x"},
        // The text of an element that runs over lines is joined without separator.
        {"<description>Big\nGame</description>\nx", "DESCRIPTION", "/DESCRIPTION", "BigGame", "x"},
        {"<description>A<!-- note -->B</description>\nx", "DESCRIPTION", "/DESCRIPTION", "AB", "x"},
        // A comment over several lines is removed with the lines it covers.
        {"<!-- one\ntwo\nthree --><name>N</name>\nx", "NAME", "/NAME", "N", "x"},
        {"]>\nx", "]", "", "", "x"},
        {"</machine>\nx", "/MACHINE", "", "", "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const SplitResult r = Split(c.text);
        EXPECT_EQ(r.tag, QString::fromUtf8(c.tag));
        EXPECT_EQ(r.closing, QString::fromUtf8(c.closing));
        EXPECT_EQ(r.value, QString::fromUtf8(c.value));
        EXPECT_EQ(r.next, QString::fromUtf8(c.next));
    }
}

// Text that closes up around a removed comment is searched again, and a comment left open
// swallows lines up to its end.
TEST(SplitXmlLine, CommentsFormedByRemovingOthersGoToo)
{
    struct Case
    {
        const char *text;
        const char *line, *next;
    };
    const Case cases[] = {
        {"a<!<!--x-->--y-->b\nz", "ab", "z"},
        {"<!--a--><!--b-->c<!---->\nz", "c", "z"},
        {"x<!-<!---->->y\nq-->w\nz", "xw", "z"},
        {"<<!--1-->!<!--2-->-<!--3-->-x-->y\nz", "y", "z"},
        {"a<!--b\nc\nd-->e<!--f-->g\nz", "aeg", "z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const SplitResult r = Split(c.text);
        EXPECT_EQ(r.line, QString::fromUtf8(c.line));
        EXPECT_EQ(r.next, QString::fromUtf8(c.next));
    }
}

TEST(SplitXmlLine, LineWithoutElementKeepsThePreviousValue)
{
    const SplitResult r = Split("just text\n", QStringLiteral("old"));
    EXPECT_TRUE(r.tag.isEmpty());
    EXPECT_EQ(r.value, "old");
}

TEST(SplitXmlLine, StopsAtEndOfFileInsideACommentOrAValue)
{
    const SplitResult comment = Split("<name>N</name><!-- never closed\nmore\n");
    EXPECT_EQ(comment.line, "<name>N</name>");
    EXPECT_EQ(comment.tag, "NAME");
    EXPECT_EQ(comment.value, "N");

    const SplitResult value = Split("<description>cut\noff");
    EXPECT_EQ(value.tag, "DESCRIPTION");
    EXPECT_EQ(value.value, "cutoff");
    EXPECT_TRUE(value.closing.isEmpty());
}

TEST(XmlAttributeScanner, NamesValuesAndEntities)
{
    TXmlAttributeScanner s(QStringLiteral(
        "<rom name=\" A &amp; B.bin \" size=\"12\"  Crc=\"abcd1234\" status=\"baddump\"/>"));
    QString name, value;
    QStringList seen;
    while (s.Next(name, value))
        seen << name + u'=' + value;
    EXPECT_EQ(seen, (QStringList{"NAME=A & B.bin", "SIZE=12", "CRC=abcd1234", "STATUS=baddump"}));
}

TEST(XmlAttributeScanner, UnterminatedValueRunsToTheEnd)
{
    TXmlAttributeScanner s(QStringLiteral("<rom name=\"open"));
    QString name, value;
    ASSERT_TRUE(s.Next(name, value));
    EXPECT_EQ(value, "open");
    EXPECT_FALSE(s.Next(name, value));
}
