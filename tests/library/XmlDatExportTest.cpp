// The XML DAT writer and the export of profiles: exact bytes for each split mode on a small
// profile with a BIOS, a parent, a clone and a disk; escaping, forbidden characters, attribute
// rules; fixDATs; targets never overwritten; every output parsed back by an XML parser.
#include <QDir>
#include <csignal>
#include <QFile>
#include <QXmlStreamReader>
#include <sys/resource.h>

#include "app/PathHelpers.h"
#include "app/TextHelpers.h"
#include "library/DatImport.h"
#include "library/HaveStatistics.h"
#include "library/ProfileMaintenance.h"
#include "library/XmlDatExport.h"
#include "library/XmlDatWriter.h"
#include "platform/FileNames.h"
#include "tests/library/ImportTestSupport.h"

using namespace pelagor::test;

namespace {

// Parses the whole document; the games and their entry counts, or a failure message.
struct ParsedDat
{
    // Stays empty when the document is well-formed. The other fields may be partly filled when it
    // is set, because they are collected while reading.
    QString error;
    QStringList games;
    // Counts rom, disk and sample elements together over all games, so a test can compare it with
    // a number of table rows.
    int entries = 0;
    QString headerName;
};

// Walks the tokens once with QXmlStreamReader. An error makes atEnd() true, so malformed or
// cut-off input ends the loop instead of spinning, and the cause is picked up afterwards.
ParsedDat Parse(const QByteArray &bytes)
{
    ParsedDat out;
    QXmlStreamReader xml(bytes);
    bool inHeaderName = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringView n = xml.name();
            if (n == u"game")
                out.games << xml.attributes().value(QStringLiteral("name")).toString();
            else if (n == u"rom" || n == u"disk" || n == u"sample")
                ++out.entries;
            // Looks at the element name only and not at its depth. That suffices here because the
            // DATs give game and ROM names as attributes, so the header holds the one name
            // element. Every other start tag clears the flag again.
            inHeaderName = n == u"name";
        } else if (xml.isCharacters() && inHeaderName && out.headerName.isEmpty()) {
            // Only the first non-empty text is kept, and entities are already resolved in it, so
            // the result compares with the plain name.
            out.headerName = xml.text().toString();
        } else if (xml.isEndElement()) {
            inHeaderName = false;
        }
    }
    if (xml.hasError())
        out.error = xml.errorString() + QStringLiteral(" at line ") + QString::number(xml.lineNumber());
    return out;
}

const QByteArray SmallDat = R"DAT(<?xml version="1.0"?>
<datafile>
	<header>
		<name>Golden</name>
		<description>Golden &amp; Co</description>
		<version>1.0</version>
		<date>2024-05-01</date>
		<author>Me</author>
		<homepage>http://example.org/</homepage>
	</header>
	<game name="bios" isbios="yes">
		<description>The BIOS</description>
		<rom name="bios.bin" size="4" crc="11111111"/>
	</game>
	<game name="parent" romof="bios">
		<description>Parent &amp; 1</description>
		<rom name="bios.bin" merge="bios.bin" size="4" crc="11111111"/>
		<rom name="p1.bin" size="8" crc="22222222" md5="0123456789abcdef0123456789abcdef" sha1="0123456789abcdef0123456789abcdef01234567"/>
		<disk name="pdisk" sha1="89abcdef0123456789abcdef0123456789abcdef"/>
	</game>
	<game name="clone" cloneof="parent" romof="parent">
		<description>Clone 'A'</description>
		<rom name="bios.bin" merge="bios.bin" size="4" crc="11111111"/>
		<rom name="p1.bin" merge="p1.bin" size="8" crc="22222222" md5="0123456789abcdef0123456789abcdef" sha1="0123456789abcdef0123456789abcdef01234567"/>
		<rom name="c1.bin" size="16" crc="33333333"/>
	</game>
</datafile>
)DAT";

// The expected texts are written with plain line feeds while the writer ends its lines with CR LF.
// The input must not contain CR LF already, or the carriage return would be doubled.
QByteArray Crlf(const char *text)
{
    QByteArray b(text);
    b.replace("\n", "\r\n");
    return b;
}

// Shared by all three modes and put in front of each body. Category and email are missing in
// SmallDat but are still expected as empty elements, whereas a headerfile line appears only when a
// header file is set, as the writer test shows.
const char *GoldenHeader = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE datafile PUBLIC "" "">
<datafile build="" debug="no">
	<header>
		<name>Golden</name>
		<description>Golden &amp; Co</description>
		<version>1.0</version>
		<date>2024-05-01</date>
		<author>Me</author>
		<category></category>
		<homepage>http://example.org/</homepage>
		<email></email>
	</header>
)";

// Mode 0: every row under its Setnamemaster (the clone's own ROM lands in the parent's game),
// Dupe rows left out, Merge rows written.
const char *GoldenMode0 = R"(	<game name="bios">
		<description>The BIOS</description>
		<rom name="bios.bin" size="4" crc="11111111"/>
	</game>
	<game name="parent">
		<description>Parent &amp; 1</description>
		<rom name="bios.bin" size="4" crc="11111111"/>
		<rom name="p1.bin" size="8" crc="22222222" md5="0123456789ABCDEF0123456789ABCDEF" sha1="0123456789ABCDEF0123456789ABCDEF01234567"/>
		<disk name="pdisk" size="0" sha1="89ABCDEF0123456789ABCDEF0123456789ABCDEF"/>
		<rom name="c1.bin" size="16" crc="33333333"/>
	</game>
</datafile>
)";

// Mode 1: rows under their own set, Merge rows left out (the BIOS ROM and the clone's p1.bin).
const char *GoldenMode1 = R"(	<game name="bios">
		<description>The BIOS</description>
		<rom name="bios.bin" size="4" crc="11111111"/>
	</game>
	<game name="parent">
		<description>Parent &amp; 1</description>
		<rom name="p1.bin" size="8" crc="22222222" md5="0123456789ABCDEF0123456789ABCDEF" sha1="0123456789ABCDEF0123456789ABCDEF01234567"/>
		<disk name="pdisk" size="0" sha1="89ABCDEF0123456789ABCDEF0123456789ABCDEF"/>
	</game>
	<game name="clone">
		<description>Clone &apos;A&apos;</description>
		<rom name="c1.bin" size="16" crc="33333333"/>
	</game>
</datafile>
)";

// Mode 2: every row under its own set.
const char *GoldenMode2 = R"(	<game name="bios">
		<description>The BIOS</description>
		<rom name="bios.bin" size="4" crc="11111111"/>
	</game>
	<game name="parent">
		<description>Parent &amp; 1</description>
		<rom name="bios.bin" size="4" crc="11111111"/>
		<rom name="p1.bin" size="8" crc="22222222" md5="0123456789ABCDEF0123456789ABCDEF" sha1="0123456789ABCDEF0123456789ABCDEF01234567"/>
		<disk name="pdisk" size="0" sha1="89ABCDEF0123456789ABCDEF0123456789ABCDEF"/>
	</game>
	<game name="clone">
		<description>Clone &apos;A&apos;</description>
		<rom name="bios.bin" size="4" crc="11111111"/>
		<rom name="p1.bin" size="8" crc="22222222" md5="0123456789ABCDEF0123456789ABCDEF" sha1="0123456789ABCDEF0123456789ABCDEF01234567"/>
		<rom name="c1.bin" size="16" crc="33333333"/>
	</game>
</datafile>
)";

// Adds a short way from a DAT to exported bytes: ImportSmall fills the database, Profile reads a
// profile row, and Export sets the split mode, writes the file and returns its content.
class XmlDatExportTest : public ImportDatabaseTest
{
protected:
    // Returns the highest profile ID, which is the one just imported. The check is an EXPECT
    // because the ASSERT macros cannot be used in a function that returns a value.
    qint64 ImportSmall()
    {
        EXPECT_EQ(ImportDatFile(db, Dat(QStringLiteral("small.xml"), SmallDat), 0), diImported);
        return Int(QStringLiteral("SELECT MAX(ID) FROM Profiles"));
    }
    // Reads the row anew at each call, so a change made by SQL shows only in an object fetched
    // after it.
    TProfileDatInfo Profile(qint64 id)
    {
        TProfileDatInfo p;
        EXPECT_TRUE(p.Read(db, id));
        return p;
    }
    // The output name carries the mode and the fixDAT flag, which keeps different exports of one
    // test in separate files.
    QByteArray Export(qint64 id, int mode, bool fixdat = false)
    {
        // The mode has to be stored before Profile reads the row: the export is handed no mode of
        // its own and takes it from the profile object.
        db.execSql(QStringLiteral("UPDATE Profiles SET Filemode = :f WHERE ID = :id"),
                   {{QStringLiteral("f"), QString::number(mode)}, {QStringLiteral("id"), id}});
        const TProfileDatInfo p = Profile(id);
        const QString out = dir + QStringLiteral("/out_%1_%2.xml").arg(mode).arg(fixdat);
        WriteProfileXmlDat(db, p, fixdat, fixdat ? FixDatHeader(p) : ExportDatHeader(p), out);
        return ReadFile(out);
    }
};

// The clone and BIOS relations of the input do not come back as cloneof, romof, merge or isbios
// attributes; a split mode shows only in which rows are written and under which game.
TEST_F(XmlDatExportTest, EachSplitModeWritesItsGoldenFile)
{
    const qint64 id = ImportSmall();
    // The entry counts follow from the seven imported rows. Mode 0 drops the clone's two repeated
    // rows, 7 - 2 = 5, and moves c1.bin to the parent, leaving two games. Mode 1 drops the three
    // merged rows, 7 - 3 = 4. Mode 2 keeps all seven.
    const struct
    {
        int mode;
        const char *body;
        int games, entries;
    } cases[] = {{0, GoldenMode0, 2, 5}, {1, GoldenMode1, 3, 4}, {2, GoldenMode2, 3, 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const QByteArray bytes = Export(id, c.mode);
        // Compares every byte, so indentation, attribute order and line ends are part of the
        // expected format. A deliberate change to the writer's layout needs the golden texts
        // changed with it.
        EXPECT_EQ(bytes.toStdString(), (Crlf(GoldenHeader) + Crlf(c.body)).toStdString());
        EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
        const ParsedDat parsed = Parse(bytes);
        EXPECT_TRUE(parsed.error.isEmpty()) << qPrintable(parsed.error);
        EXPECT_EQ(parsed.games.size(), c.games);
        EXPECT_EQ(parsed.entries, c.entries);
    }
}

// Drives the writer directly, without a database, so it can be fed values an import would not
// store, such as a checksum of the wrong length.
TEST_F(XmlDatExportTest, WriterEscapesDropsForbiddenCharactersAndChecksAttributeLengths)
{
    const QString out = dir + QStringLiteral("/writer.xml");
    TXmlDatWriter w;
    TXmlDatHeader h;
    // Holds all five characters that XML has predefined entities for.
    h.name = QStringLiteral("A&B <\"x\"> 'y'");
    // The bell, the lone surrogate and U+FFFE are not allowed in XML 1.0 and vanish without a
    // substitute; the tab is allowed and stays.
    h.description = QStringLiteral("bell\x07here tab\tkeeps") + QChar(0xD800) + QStringLiteral("lone") + QChar(0xFFFE);
    h.version = QString();
    h.headerFile = QStringLiteral("nes.xml");
    w.WriteHeader(out, h);
    // The emoji is a valid surrogate pair and comes out as one four-byte UTF-8 sequence, unlike
    // the lone surrogate above. The line feed in the description is dropped, giving "linebreak".
    w.WriteGame(QStringLiteral("Jeu \u00E9t\u00E9 \U0001F600"), QStringLiteral("line\nbreak"));
    // The arguments after the name are size, CRC, MD5, SHA1 and type. A CRC of seven digits and an
    // MD5 of three are left out rather than written short, and so are the empty values, which
    // leaves just the name.
    w.WriteRom(QStringLiteral("bare.bin"), QString(), QStringLiteral("1234567"), QStringLiteral("abc"), QString(), QStringLiteral("0"));
    // Type 2 becomes a disk element and loses its .CHD ending, whatever the case. A size of "0" is
    // a value like any other and is written.
    w.WriteRom(QStringLiteral("Disk.CHD"), QStringLiteral("0"), QString(), QString(), QString(40, u'A'), QStringLiteral("2"));
    // Type 1 becomes a sample element and, unlike a disk, keeps its file ending.
    w.WriteRom(QStringLiteral("boom.wav"), QStringLiteral("10"), QStringLiteral("ABCDEF01"), QString(32, u'B'), QString(), QStringLiteral("1"));
    // A row of an unknown type produces no element at all, as the expected text shows.
    w.WriteRom(QStringLiteral("unknown"), QStringLiteral("1"), QString(), QString(), QString(), QStringLiteral("7"));
    w.EndGame();
    EXPECT_FALSE(QFileInfo::exists(out)) << "nothing reaches the target before the close";
    // The file can be read only after this call, which leaves the complete document at the target,
    // closing datafile tag included.
    w.Close();
    const QByteArray bytes = ReadFile(out);
    const QByteArray expected = Crlf(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE datafile PUBLIC \"\" \"\">\n"
        "<datafile build=\"\" debug=\"no\">\n"
        "\t<header>\n"
        "\t\t<name>A&amp;B &lt;&quot;x&quot;&gt; &apos;y&apos;</name>\n"
        "\t\t<description>bellhere tab\tkeepslone</description>\n"
        "\t\t<version></version>\n"
        "\t\t<headerfile>nes.xml</headerfile>\n"
        "\t\t<date></date>\n"
        "\t\t<author></author>\n"
        "\t\t<category></category>\n"
        "\t\t<homepage></homepage>\n"
        "\t\t<email></email>\n"
        "\t</header>\n"
        "\t<game name=\"Jeu \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\">\n"
        "\t\t<description>linebreak</description>\n"
        "\t\t<rom name=\"bare.bin\"/>\n"
        "\t\t<disk name=\"Disk\" size=\"0\" sha1=\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"/>\n"
        "\t\t<sample name=\"boom.wav\" size=\"10\" crc=\"ABCDEF01\" md5=\"BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB\"/>\n"
        "\t</game>\n"
        "</datafile>\n");
    EXPECT_EQ(bytes, expected);
    const ParsedDat parsed = Parse(bytes);
    EXPECT_TRUE(parsed.error.isEmpty()) << qPrintable(parsed.error);
    // Reading the name back gives the original characters, which shows that they were escaped
    // exactly once.
    EXPECT_EQ(parsed.headerName, QStringLiteral("A&B <\"x\"> 'y'"));
    EXPECT_EQ(parsed.games, QStringList{QStringLiteral("Jeu \u00E9t\u00E9 \U0001F600")});
}

// Marks two of the seven rows as present and expects the other five. A game left with no missing
// row must disappear as a whole, not stay as an empty element.
TEST_F(XmlDatExportTest, FixDatListsOnlyMissingRomsAndLeavesOutCompleteGames)
{
    const qint64 id = ImportSmall();
    // Not passed to Export, so it must be set before the header is built there; it is cleared
    // again once the output has been checked.
    Homepage = QStringLiteral("https://home.example/");
    // The BIOS and the parent's p1.bin are present; in mode 2 the BIOS game is complete.
    db.execSql(QStringLiteral("UPDATE Z%1 SET Have = 1 WHERE Romname = 'bios.bin' AND Setname = 1").arg(id, 4, 10, QLatin1Char('0')));
    // The set number matters: the clone in set 3 has a p1.bin of its own, which must stay missing.
    // The table name is the profile ID padded to four digits, for example Z0001 for ID 1.
    db.execSql(QStringLiteral("UPDATE Z%1 SET Have = 1 WHERE Romname = 'p1.bin' AND Setname = 2").arg(id, 4, 10, QLatin1Char('0')));
    const QByteArray bytes = Export(id, 2, true);
    const ParsedDat parsed = Parse(bytes);
    ASSERT_TRUE(parsed.error.isEmpty()) << qPrintable(parsed.error);
    // The fixDAT header puts "fix_" before the profile name. Further down, the version is expected
    // empty although the profile has 1.0.
    EXPECT_EQ(parsed.headerName, QStringLiteral("fix_Golden & Co"));
    EXPECT_EQ(parsed.games, (QStringList{QStringLiteral("parent"), QStringLiteral("clone")}));
    EXPECT_EQ(parsed.entries, 5) << "parent: bios.bin, pdisk; clone: bios.bin, p1.bin, c1.bin";
    EXPECT_EQ(bytes.count("name=\"p1.bin\""), 1) << "the parent's p1.bin is present; only the clone's is listed";
    EXPECT_TRUE(bytes.contains("<category>FIXDATFILE</category>"));
    EXPECT_TRUE(bytes.contains("<author>Pelagor - Vur Evuduzu</author>"));
    EXPECT_TRUE(bytes.contains("<homepage>https://home.example/</homepage>"));
    EXPECT_TRUE(bytes.contains("<version></version>"));
    Homepage.clear();

    // Completeness as the fixDAT command sees it.
    TProfileDatInfo p = Profile(id);
    EXPECT_FALSE(p.IsComplete()) << "never scanned";
    // The counts are text fields, and only the local copy is changed, not the database. Equal
    // counts alone are not enough: 0 of 0 is still incomplete, while 8 of 8 is complete.
    p.Haveroms = p.Totalroms = QStringLiteral("0");
    EXPECT_FALSE(p.IsComplete()) << "an empty profile is not complete";
    p.Haveroms = p.Totalroms = QStringLiteral("8");
    EXPECT_TRUE(p.IsComplete());
}

// Follows a reserved name through both outcomes: the first reservation is filled by an export, the
// second is released after an export that fails.
TEST_F(XmlDatExportTest, TargetsAreNeverOverwrittenAndFailuresLeaveNothing)
{
    const qint64 id = ImportSmall();
    const QString folder = dir + QStringLiteral("/dats/");
    QDir().mkpath(folder);
    WriteFile(folder + QStringLiteral("Golden - Co.xml"), "user's own file");
    // The slash cannot stand in a file name and becomes "-", which gives the name of the file
    // already there; the number then goes before the extension.
    const QString first = ReserveDatFileName(folder, QStringLiteral("Golden / Co.xml"));
    EXPECT_EQ(first, folder + QStringLiteral("Golden - Co(1).xml"));
    // Nothing has been exported to the first name yet, so the reservation alone has to push this
    // call on to (2).
    const QString second = ReserveDatFileName(folder, QStringLiteral("Golden / Co.xml"));
    EXPECT_EQ(second, folder + QStringLiteral("Golden - Co(2).xml")) << "a reserved name is taken";
    const TProfileDatInfo p = Profile(id);
    // Writes to exactly the path it is given; the user's file is spared because that path came
    // from ReserveDatFileName.
    WriteProfileXmlDat(db, p, false, ExportDatHeader(p), first);
    EXPECT_TRUE(Parse(ReadFile(first)).error.isEmpty());
    EXPECT_EQ(ReadFile(folder + QStringLiteral("Golden - Co.xml")), QByteArray("user's own file"));

    // A profile whose ROM table names a set that does not exist fails; the reserved name is
    // given back and nothing else is left in the folder.
    db.execSql(QStringLiteral("UPDATE Z%1 SET Setname = 99, Setnamemaster = 99 WHERE Romname = 'c1.bin'")
                   .arg(id, 4, 10, QLatin1Char('0')));
    // The profile object was read before the rows were changed, yet the export fails, because the
    // ROM rows are read during the export. Set 99 does not exist, as the DAT has only sets 1 to 3.
    EXPECT_THROW(WriteProfileXmlDat(db, p, false, ExportDatHeader(p), second), DbError);
    // The failed export does not give the name back itself, so the caller has to release it.
    ReleaseDatFileName(second);
    ReleaseDatFileName(first); // not empty: stays
    // Hidden files are listed too, so a leftover temporary file with a leading dot would be
    // noticed. The numbered name sorts first because "(" comes before ".".
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("Golden - Co(1).xml"), QStringLiteral("Golden - Co.xml")}));
}

// Simulates the full disk with a limit on file size: the export needs more than 300 bytes, so a
// write fails partway.
TEST_F(XmlDatExportTest, AFullDiskKeepsTheExistingFile)
{
    const qint64 id = ImportSmall();
    const QString target = WriteFile(dir + QStringLiteral("/full/keep.xml"), "old content");
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 300;
    // By default, exceeding the limit raises a signal that ends the process. With the signal
    // ignored, the write returns an error instead, which the export can turn into a FileError.
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    const TProfileDatInfo p = Profile(id);
    // An EXPECT and not an ASSERT, so that a missing exception does not skip restoring the limit,
    // which applies to the whole process.
    EXPECT_THROW(WriteProfileXmlDat(db, p, false, ExportDatHeader(p), target), FileError);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(ReadFile(target), QByteArray("old content"));
    EXPECT_EQ(QDir(dir + QStringLiteral("/full")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("keep.xml")});
}

TEST_F(XmlDatExportTest, AnExportedDatReimportsIntoTheSameCounts)
{
    // A DAT with BIOS, parents, clones that detach, samples, disks and names that need escaping.
    const QByteArray dat = R"DAT(<?xml version="1.0"?>
<datafile>
	<header><name>Round &amp; trip</name><description>Round trip</description></header>
	<game name="neogeo" isbios="yes"><description>BIOS</description>
		<rom name="sp-s2.sp1" size="131072" crc="9036d879"/>
		<rom name="000-lo.lo" size="131072" crc="5a86cff2"/></game>
	<game name="mslug" romof="neogeo"><description>Metal Slug &lt;1&gt;</description>
		<rom name="sp-s2.sp1" merge="sp-s2.sp1" size="131072" crc="9036d879"/>
		<rom name="201-p1.p1" size="2097152" crc="08d8daa5"/>
		<sample name="shot"/>
		<disk name="mslug-hdd" sha1="0123456789abcdef0123456789abcdef01234567"/></game>
	<game name="mslugj" cloneof="mslug" romof="mslug"><description>Metal Slug 'J'</description>
		<rom name="201-p1.p1" merge="201-p1.p1" size="2097152" crc="08d8daa5"/>
		<rom name="201-p2j.p2" size="4096" crc="aaaa0001"/></game>
	<game name="mslugb" cloneof="mslug" romof="mslug"><description>Metal Slug &amp; bootleg</description>
		<rom name="201-p1.p1" size="2097152" crc="bbbb0001"/>
		<rom name="extra.bin" size="16" crc="bbbb0002"/></game>
	<game name="empty"><description>No files</description></game>
</datafile>
)DAT";
    // Gives four sets and ten rows, since the game without files adds no set. mslugb has a
    // 201-p1.p1 with a different CRC from its parent's, so its rows stay in its own set.
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("round.xml"), dat), 0), diImported);
    const qint64 id = Int(QStringLiteral("SELECT MAX(ID) FROM Profiles"));
    // By the rules of the golden files, mode 2 exports 10 rows in 4 games, mode 1 leaves out two
    // merged rows for 8 in 4, and mode 0 leaves out one repeated row for 9 in 3.
    for (int mode : {2, 1, 0}) {
        SCOPED_TRACE(mode);
        const QByteArray exported = Export(id, mode);
        ASSERT_TRUE(Parse(exported).error.isEmpty());
        // Counted on the first profile's tables in the mode just exported, and so independent of
        // the exported file the totals are checked against.
        const QString counts = ComputeHaveStatistics(db, ProfileTableName(u'Y', id), ProfileTableName(u'Z', id), mode);
        ResetImportChoices();
        UpdateChoice = 1; // a new profile beside the first
        ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("again_%1.xml").arg(mode), exported), 0), diImported);
        const qint64 again = Int(QStringLiteral("SELECT MAX(ID) FROM Profiles"));
        // The statistics text is separated by slashes and its fields count from 1: field 2 is the
        // total of sets and field 4 the total of ROMs. Mode 2 would give 4 and 10 here.
        EXPECT_EQ(Int(QStringLiteral("SELECT Totalsets FROM Profiles WHERE ID = %1").arg(again)),
                  NthField(counts, QStringLiteral("/"), 2).toLongLong());
        EXPECT_EQ(Int(QStringLiteral("SELECT Totalroms FROM Profiles WHERE ID = %1").arg(again)),
                  NthField(counts, QStringLiteral("/"), 4).toLongLong());
        // The exported DAT carries no clone data, so the new profile's table must hold exactly the
        // counted rows and nothing beyond them.
        EXPECT_EQ(Int(QStringLiteral("SELECT COUNT(*) FROM Z%1").arg(again, 4, 10, QLatin1Char('0'))),
                  NthField(counts, QStringLiteral("/"), 4).toLongLong());
        EXPECT_EQ(Text(QStringLiteral("SELECT Name FROM Profiles WHERE ID = %1").arg(again)), QStringLiteral("Round & trip"));
    }
}

} // namespace

namespace {

// A name whose bytes are not UTF-8 (a file name read from disk) is written marked, as valid UTF-8.
TEST(XmlDatText, MarksTheBytesOfNamesThatAreNotUtf8)
{
    // A lone E9, FF or FE byte is not valid UTF-8 and turns into the visible text \xE9, \xFF or
    // \xFE, while the ampersand in the same name is still escaped.
    EXPECT_EQ(XmlDatText(FileNameFromBytes("caf\xE9 & \xFF\xFE.bin")), "caf\\xE9 &amp; \\xFF\\xFE.bin");
    // A valid multi-byte character passes through unchanged, so only undecodable bytes are marked.
    EXPECT_EQ(XmlDatText(FileNameFromBytes("\xE3\x83\x9E.bin")), "\xE3\x83\x9E.bin");
}

} // namespace
