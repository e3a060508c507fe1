// ClrMamePro, RomCenter, hashfile, DOSCenter and OfflineList DATs imported into a fresh main
// database: the profile row, the set and ROM tables and the OfflineList table.
#include "app/LangTexts.h"
#include "library/DatImport.h"
#include "library/ImportAnswers.h"
#include "library/LineDatReaders.h"
#include "library/XmlDatReader.h"
#include "tests/library/ImportTestSupport.h"

using namespace pelagor::test;

namespace {

// Each test starts with an empty main database and the base's default choices. The first import of
// a test therefore lands in the tables numbered 0001, which is why most tests can name Y0001,
// Z0001 and O0001 outright.
class LineDatImportTest : public ImportDatabaseTest
{
protected:
    void SetUp() override
    {
        // The base comes first because it opens the database and resets the global import choices.
        // The readers are installed again before each test, so repeated calls within one process
        // have to be harmless.
        ImportDatabaseTest::SetUp();
        InstallLineDatReaders();
    }
};

// Three tests share this DAT, and the first of them relies on the order of its entries. The ROM
// rows get the IDs 1 to 3 for the parent's two files and its disk, then 4 and 5 for the clone's
// file and sample. It mixes quoted and bare names, and CRCs with and without the 0x prefix.
const QByteArray ClrMameProDat = R"DAT(clrmamepro (
	name "Test CMP"
	description "Test CMP (20240101)"
	version 20240101
	date 2024-01-01
	author "Some One"
	homeweb "http://example.com"
	email a@b.c
	header "nes.xml"
)

game (
	name "Parent Game"
	description "Parent Game (World)"
	rom ( name "a file.bin" size 1024 crc 0x1234abcd )
	rom ( name b.bin size 2048 crc deadbeef )
	disk ( name hdd1 sha1 89abcdef0123456789abcdef0123456789abcdef )
)

game (
	name clone
	cloneof "Parent Game"
	rom ( name b.bin merge b.bin size 2048 crc deadbeef )
	sample bang
)
)DAT";

} // namespace

TEST_F(LineDatImportTest, ClrMameProWithHeader)
{
    // Tree 7 is the "Arcade\" row inserted by CreateImportMainTables.
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("cmp.dat"), ClrMameProDat), 7), diImported);
    EXPECT_EQ(Text("SELECT Name FROM Profiles"), "Test CMP");
    EXPECT_EQ(Text("SELECT Description FROM Profiles"), "Test CMP (20240101)");
    EXPECT_EQ(Text("SELECT Version FROM Profiles"), "20240101");
    EXPECT_EQ(Text("SELECT Date FROM Profiles"), "2024-01-01");
    EXPECT_EQ(Text("SELECT Author FROM Profiles"), "Some One");
    EXPECT_EQ(Text("SELECT Homeweb FROM Profiles"), "http://example.com");
    EXPECT_EQ(Text("SELECT Email FROM Profiles"), "a@b.c");
    EXPECT_EQ(Text("SELECT Header FROM Profiles"), "nes.xml");
    // Original holds one letter for the kind of DAT. The tests below expect R for RomCenter, H for
    // hashfiles, D for DOSCenter and O for OfflineList.
    EXPECT_EQ(Text("SELECT Original FROM Profiles"), "C");
    EXPECT_EQ(Int("SELECT Tree FROM Profiles"), 7);
    EXPECT_EQ(Int("SELECT Totalsets FROM Profiles"), 2);
    EXPECT_EQ(Int("SELECT splitmerge FROM Profiles"), 1); // clone data
    EXPECT_EQ(Int("SELECT Haschds FROM Profiles"), 1);
    EXPECT_EQ(Int("SELECT Hassamples FROM Profiles"), 1);

    EXPECT_EQ(Column("SELECT Gamename FROM Y0001 ORDER BY ID"), (QStringList{"Parent Game", "clone"}));
    // The clone gives no description, so its name is stored in that place.
    EXPECT_EQ(Column("SELECT Description FROM Y0001 ORDER BY ID"), (QStringList{"Parent Game (World)", "clone"}));
    EXPECT_EQ(Column("SELECT Romname FROM Z0001 ORDER BY ID"),
              (QStringList{"a file.bin", "b.bin", "hdd1.chd", "b.bin", "bang.wav"}));
    // Types follow the kind of entry: 0 for a rom, 2 for a disk, 1 for a sample. The type also
    // decides the added extension, so hdd1 became hdd1.chd and bang became bang.wav.
    EXPECT_EQ(Column("SELECT Type FROM Z0001 ORDER BY ID"), (QStringList{"0", "0", "2", "0", "1"}));
    // The DAT writes 0x1234abcd: the prefix is dropped and the digits are upper-cased, so equal
    // checksums compare equal however a DAT spells them.
    EXPECT_EQ(Text("SELECT CRC FROM Z0001 WHERE ID = 1"), "1234ABCD");
    EXPECT_EQ(Int("SELECT Space FROM Z0001 WHERE ID = 1"), 1024);
    EXPECT_EQ(Text("SELECT SHA1 FROM Z0001 WHERE ID = 3"), "89ABCDEF0123456789ABCDEF0123456789ABCDEF");
    // The clone's b.bin equals its parent's: held by the parent's archive.
    EXPECT_EQ(Int("SELECT Setnamemaster FROM Z0001 WHERE ID = 4"), 1);
    // Setnamemaster is the ID of a set in Y0001, here 1 for "Parent Game". Merge 1 goes with it.
    // The RomCenter test below shows the opposite case, with the clone's own ID and Merge 0.
    EXPECT_EQ(Int("SELECT Merge FROM Z0001 WHERE ID = 4"), 1);
}

TEST_F(LineDatImportTest, ClrMameProWithoutHeaderIsNamedAfterTheFile)
{
    // Without a clrmamepro block the file name, less its extension, supplies both the name and the
    // description. The blank inside "My Games" has to survive.
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("My Games.dat"),
                                    "game (\n\tname g1\n\trom ( name r1 size 1 crc 00000001 )\n)\n"),
                            0),
              diImported);
    EXPECT_EQ(Text("SELECT Name FROM Profiles"), "My Games");
    EXPECT_EQ(Text("SELECT Description FROM Profiles"), "My Games");
    EXPECT_EQ(Column("SELECT Gamename FROM Y0001"), QStringList{"g1"});
    EXPECT_EQ(Column("SELECT Romname FROM Z0001"), QStringList{"r1"});
}

TEST_F(LineDatImportTest, DatWithoutRomsImportsNothing)
{
    // The two results differ by what is lacking. A named header followed by a game without ROMs
    // gives diNothing, while a header without a name gives diFailed.
    EXPECT_EQ(ImportDatFile(db, Dat(QStringLiteral("e.dat"), "clrmamepro (\n\tname E\n)\ngame (\n\tname g\n)\n"), 0),
              diNothing);
    EXPECT_EQ(ImportDatFile(db, Dat(QStringLiteral("n.dat"), "clrmamepro (\n\tversion 1\n)\n"), 0), diFailed);
    // Counting just the rows with Totalsets filled means the check looks for finished profiles; a
    // row without that value would not be noticed here.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles WHERE Totalsets IS NOT NULL"), 0);
}

// A DAT that gives no profile says what it lacked and on which line the reader found out.
TEST_F(LineDatImportTest, FailedDatsSayWhatTheyLackedAndWhere)
{
    // Expected texts come from the language table, so these cases follow a change of wording. The
    // literal check after the loop is the one that pins the English text.
    const QString noName = GetLangText(txHeaderHasNoName);
    const QString notClosed = GetLangText(txHeaderNotClosed);
    const struct
    {
        const char *file;
        QByteArray text;
        int result;
        QString why;
    } cases[] = {
        {"cmp-noname.dat", "clrmamepro (\n\tversion 1\n\tauthor me\n)\ngame (\n)\n", diFailed, AtLine(4, noName)},
        {"cmp-open.dat", "\nclrmamepro (\n\tname x\n\tversion 1\n", diFailed, AtLine(4, notClosed)},
        {"rc-nogames.dat", "[CREDITS]\r\nauthor=Me\r\n[DAT]\r\nversion=1\r\n[EMULATOR]\r\nrefname=x\r\n",
         diFailed, AtLine(6, GetLangText(txNoGamesSection))},
        {"dc-noname.dat", "DOSCenter (\n\tVersion: 1\n)\ngame (\n", diFailed, AtLine(3, noName)},
        {"dc-open.dat", "DOSCenter (\n\tName: x\n", diFailed, AtLine(2, notClosed)},
        {"cmp-nosets.dat", "clrmamepro (\n\tname E\n)\n", diNothing, AtLine(3, GetLangText(txNoSetFound))},
        {"cmp-emptygame.dat", "clrmamepro (\n\tname E\n)\ngame (\n\tname g\n)\n", diNothing,
         AtLine(6, GetLangText(txNoSetFound))},
        {"empty.hsi", "<hashfile>\n<hash crc32=\"00000001\"/>\n</hashfile>\n", diNothing,
         AtLine(3, GetLangText(txNoSetFound))},
        {"ol-nogames.xml", "<dat>\n<configuration>\n<datName>x</datName>\n</configuration>\n</dat>\n", diFailed,
         AtLine(5, GetLangText(txNoGamesElement))},
        {"ol-nogame.xml", "<dat>\n<configuration>\n<datName>x</datName>\n</configuration>\n<games>\n</games>\n</dat>\n",
         diNothing, AtLine(7, GetLangText(txNoGameFound))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // The old text must be replaced by the import. Without it, a call that never touched the
        // reason could pass for one that cleared it.
        QString why = QStringLiteral("left over");
        EXPECT_EQ(ImportDatFile(db, Dat(QString::fromLatin1(c.file), c.text), 0, &why), c.result);
        EXPECT_EQ(why, c.why);
    }
    // Pins how AtLine joins the number and the reason, which the table above cannot do because it
    // builds its expectations with AtLine itself.
    EXPECT_EQ(AtLine(4, noName), QStringLiteral("line 4: the header has no name"));
    // An imported DAT has nothing to explain.
    QString why = QStringLiteral("left over");
    EXPECT_EQ(ImportDatFile(db, Dat(QStringLiteral("cmp.dat"), ClrMameProDat), 0, &why), diImported);
    EXPECT_TRUE(why.isEmpty());
}

TEST_F(LineDatImportTest, RomCenterWithScatteredGameLines)
{
    // The tilde stands for the separator byte until the replace below. Written in place, a hex
    // escape would swallow the digits after it, as before 11111111. The game lines are scattered
    // on purpose: pac, puck, pac, PAC, puck.
    QByteArray text = "[CREDITS]\r\nauthor=Me\r\nversion=1.0\r\nurl=http://rc.example\r\n"
                      "[EMULATOR]\r\nrefname=RC Test\r\nversion=RC Test Description\r\n[GAMES]\r\n"
                      "~~~pac~Pac Man~pac.1~11111111~4096~~~\r\n"
                      "~pac~Pac Man~puck~Puck M\xE9n~puck.1~22222222~4096~~pac.1~\r\n"
                      "~~~pac~Pac Man~pac.2~33333333~4096~~~\r\n"
                      "~~~PAC~Pac again~pac.1~44444444~4096~~~\r\n"
                      "~pac~Pac Man~puck~Puck M\xE9n~puck.2~55555555~16~~~\r\n";
    text.replace('~', '\xAC');
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("rc.dat"), text), 0), diImported);
    // The key "version" occurs in two sections and means something different in each: under
    // CREDITS it fills Version, under EMULATOR it fills Description. Name comes from refname.
    EXPECT_EQ(Text("SELECT Name FROM Profiles"), "RC Test");
    EXPECT_EQ(Text("SELECT Version FROM Profiles"), "1.0");
    EXPECT_EQ(Text("SELECT Description FROM Profiles"), "RC Test Description");
    EXPECT_EQ(Text("SELECT Homeweb FROM Profiles"), "http://rc.example");
    EXPECT_EQ(Text("SELECT Original FROM Profiles"), "R");

    // Five game lines make two sets, numbered by first appearance. PAC joins pac because set names
    // are matched without regard to case. Its pac.1 has the CRC 44444444 instead of 11111111, so
    // it is kept as pac_0.1, with the number before the extension.
    EXPECT_EQ(Column("SELECT Gamename FROM Y0001 ORDER BY ID"), (QStringList{"pac", "puck"}));
    // The DAT holds the accented letter as the single byte E9, which is not valid UTF-8 there, so
    // the text has to be read in a one-byte encoding.
    EXPECT_EQ(Text("SELECT Description FROM Y0001 WHERE ID = 2"), QString::fromUtf8("Puck Mén"));
    // A later line of pac is checked against pac's earlier ROMs.
    EXPECT_EQ(Column("SELECT Romname FROM Z0001 WHERE Setname = 1 ORDER BY ID"),
              (QStringList{"pac.1", "pac.2", "pac_0.1"}));
    // puck's merge ROM differs from pac.1: the whole clone stays in its own set.
    EXPECT_EQ(Column("SELECT Romname FROM Z0001 WHERE Setname = 2 ORDER BY ID"), (QStringList{"puck.1", "puck.2"}));
    // puck.1 names pac.1 as its merge ROM, but their CRCs are 22222222 and 11111111. Both ROMs of
    // puck therefore point to set 2, their own, and neither is marked as merged.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Z0001 WHERE Setname = 2 AND Setnamemaster = 2 AND Merge = 0"), 2);
}

TEST_F(LineDatImportTest, HashfileGivesOneSetPerHash)
{
    // The three entries cover an element with a separate end tag, a self-closed one, and one
    // without a CRC. Each still has to give a set of its own.
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("nes.hsi"),
                                    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<hashfile>\n"
                                    "\t<hash name=\"one.bin\" size=\"10\" crc32=\"aaaaaaaa\">\n\t</hash>\n"
                                    "\t<hash name=\"two.bin\" size=\"20\" crc32=\"bbbbbbbb\"/>\n"
                                    "\t<hash name=\"three.bin\" size=\"30\"/>\n</hashfile>\n"),
                            0),
              diImported);
    EXPECT_EQ(Text("SELECT Name FROM Profiles"), "nes");
    EXPECT_EQ(Text("SELECT Original FROM Profiles"), "H");
    // The set takes the full hash name with its extension, unlike DOSCenter games, which lose an
    // archive extension.
    EXPECT_EQ(Column("SELECT Gamename FROM Y0001 ORDER BY ID"), (QStringList{"one.bin", "two.bin", "three.bin"}));
    EXPECT_EQ(Column("SELECT Setname FROM Z0001 ORDER BY ID"), (QStringList{"1", "2", "3"}));
    // three.bin has no checksum and must be stored as NULL. An empty string would pass the filter
    // and appear as a third value.
    EXPECT_EQ(Column("SELECT CRC FROM Z0001 WHERE CRC IS NOT NULL ORDER BY ID"), (QStringList{"AAAAAAAA", "BBBBBBBB"}));
}

TEST_F(LineDatImportTest, DosCenterGamesLoseTheirArchiveExtension)
{
    // The file name READ ME.TXT is not quoted, so it has to run on to the next keyword, size. The
    // date after it contains a blank as well and must not upset the CRC that follows.
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("dc.dat"),
                                    "DOSCenter (\n\tName: DC Test\n\tVersion: 1\n\tDate: 2024\n)\n"
                                    "game (\n\tname \"demo.zip\"\n"
                                    "\tfile ( name READ ME.TXT size 10 date 1990/01/01 00:00:00 crc 0000000a )\n)\n"
                                    "game (\n\tname \"Game v1.1\"\n\tfile ( name A.BIN size 1 crc 00000001 )\n)\n"),
                            0),
              diImported);
    EXPECT_EQ(Text("SELECT Name FROM Profiles"), "DC Test");
    EXPECT_EQ(Text("SELECT Date FROM Profiles"), "2024");
    EXPECT_EQ(Text("SELECT Original FROM Profiles"), "D");
    // Just the archive extension is cut: "demo.zip" becomes "demo", while the ".1" of "Game v1.1"
    // is part of the name and stays.
    EXPECT_EQ(Column("SELECT Gamename FROM Y0001 ORDER BY ID"), (QStringList{"demo", "Game v1.1"}));
    EXPECT_EQ(Column("SELECT Romname FROM Z0001 ORDER BY ID"), (QStringList{"READ ME.TXT", "A.BIN"}));
    EXPECT_EQ(Text("SELECT CRC FROM Z0001 WHERE ID = 1"), "0000000A");
}

namespace {
// The first game fills every field the information row is checked for. The second leaves several
// out, has a location that is no number and a title that contains a mask placeholder. Other tests
// search this text for exact pieces such as the language 3, the location x and the closing games
// tag, so a change to those must be carried over to them.
QByteArray OfflineListDat()
{
    QByteArray text = R"DAT(<?xml version="1.0" encoding="UTF-8"?>
<dat>
	<configuration>
		<datName>OL Test</datName>
		<datVersion>42</datVersion>
		<system>NES</system>
		<newDat>
			<datVersionURL>http://ol.example/v.txt</datVersionURL>
			<datURL fileName="x.zip">http://ol.example/x.zip</datURL>
			<imURL>file:///etc/</imURL>
		</newDat>
		<romTitle>no placeholder</romTitle>
	</configuration>
	<games>
		<game>
			<imageNumber>1</imageNumber>
			<releaseNumber>12</releaseNumber>
			<title>T</title>
			<saveType>None</saveType>
			<romSize>1~048~576</romSize>
			<publisher>Pub</publisher>
			<location>1</location>
			<sourceRom>Src</sourceRom>
			<language>3</language>
			<files>
				<romCRC extension=".NES">abcd1234</romCRC>
			</files>
			<im1CRC>11111111</im1CRC>
			<im2CRC>22222222</im2CRC>
			<comment>C</comment>
		</game>
		<game>
			<imageNumber>2</imageNumber>
			<releaseNumber>13</releaseNumber>
			<title>100%o Fun</title>
			<romSize>2048</romSize>
			<location>x</location>
			<language>16386</language>
			<files>
				<romCRC extension=".nes">00002222</romCRC>
			</files>
		</game>
	</games>
</dat>
)DAT";
    // Turns the tildes of romSize into UTF-8 no-break spaces, used there to group digits. The size
    // 1 048 576 must still be read as 1048576.
    text.replace('~', "\xC2\xA0");
    return text;
}
}

TEST_F(LineDatImportTest, OfflineListProfileWithMasksAndInformationRows)
{
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("ol.xml"), OfflineListDat()), 0), diImported);
    EXPECT_EQ(Text("SELECT Name FROM Profiles"), "OL Test");
    EXPECT_EQ(Text("SELECT Description FROM Profiles"), "OL Test");
    EXPECT_EQ(Text("SELECT Version FROM Profiles"), "42");
    EXPECT_EQ(Text("SELECT Category FROM Profiles"), "NES");
    EXPECT_EQ(Text("SELECT Original FROM Profiles"), "O");
    // A mask without placeholders falls back to the default.
    EXPECT_EQ(Text("SELECT Date FROM Profiles"), "%u - %n %o");
    // Both masks are defaults. For release 12, title T and location 1, "%u - %n %o" gives "0012 -
    // T (US)", and "%u %n %o %m" gives "0012 T (US) (M2)". OfflineList profiles keep the name mask
    // in Date and their three addresses in Author, Homeweb and Email.
    EXPECT_EQ(Text("SELECT Descmask FROM Profiles"), "%u %n %o %m");
    // Addresses are kept exactly as the DAT gives them.
    EXPECT_EQ(Text("SELECT Author FROM Profiles"), "http://ol.example/v.txt");
    EXPECT_EQ(Text("SELECT Homeweb FROM Profiles"), "http://ol.example/x.zip");
    EXPECT_EQ(Text("SELECT Email FROM Profiles"), "file:///etc/");

    // The second title contains "%o" itself. It must come through untouched: a replacement that
    // also went over inserted text would turn "100%o Fun" into "100(UNK) Fun".
    EXPECT_EQ(Column("SELECT Gamename FROM Y0001 ORDER BY ID"),
              (QStringList{"0012 - T (US)", "0013 - 100%o Fun (UNK)"}));
    EXPECT_EQ(Column("SELECT Description FROM Y0001 ORDER BY ID"),
              (QStringList{"0012 T (US) (M2)", "0013 100%o Fun (UNK) (M2)"}));
    // The ROM is named after its set plus the extension from the DAT, lower-cased: ".NES" becomes
    // ".nes".
    EXPECT_EQ(Column("SELECT Romname FROM Z0001 ORDER BY ID"),
              (QStringList{"0012 - T (US).nes", "0013 - 100%o Fun (UNK).nes"}));
    EXPECT_EQ(Int("SELECT Space FROM Z0001 WHERE ID = 1"), 1048576);
    EXPECT_EQ(Text("SELECT CRC FROM Z0001 WHERE ID = 1"), "ABCD1234");
    EXPECT_EQ(Text("SELECT MD5 FROM Z0001 WHERE ID = 1"), "1");
    // For OfflineList the hash columns carry other data. SHA1 holds the two image CRCs joined by a
    // dash, and MD5 above holds a plain "1" instead of a digest.
    EXPECT_EQ(Text("SELECT SHA1 FROM Z0001 WHERE ID = 1"), "11111111-22222222");

    EXPECT_EQ(Column("SELECT Description FROM O0001 ORDER BY ID"), (QStringList{"T", "100%o Fun"}));
    // Setid ties each information row to its set in Y0001.
    EXPECT_EQ(Column("SELECT Setid FROM O0001 ORDER BY ID"), (QStringList{"1", "2"}));
    // The location "x" is no number. It is stored as -1 and shown as (UNK), and the game is still
    // imported.
    EXPECT_EQ(Column("SELECT Locationnum FROM O0001 ORDER BY ID"), (QStringList{"1", "-1"}));
    EXPECT_EQ(Column("SELECT Location FROM O0001 ORDER BY ID"), (QStringList{"(US)", "(UNK)"}));
    EXPECT_EQ(Column("SELECT Language FROM O0001 ORDER BY ID"),
              (QStringList{"English - French", "English (UK) - English (US)"}));
    // The language value is a bit mask and Langnum counts its bits: 3 is 1 + 2 and 16386 is 16384
    // + 2, so both games show (M2).
    EXPECT_EQ(Column("SELECT Langnum FROM O0001 ORDER BY ID"), (QStringList{"(M2)", "(M2)"}));
    EXPECT_EQ(Text("SELECT Relnum FROM O0001 WHERE ID = 1"), "0012");
    EXPECT_EQ(Text("SELECT Publisher FROM O0001 WHERE ID = 1"), "Pub");
    EXPECT_EQ(Text("SELECT Savetype FROM O0001 WHERE ID = 1"), "None");
    EXPECT_EQ(Text("SELECT Sourcerom FROM O0001 WHERE ID = 1"), "Src");
    EXPECT_EQ(Text("SELECT Comment FROM O0001 WHERE ID = 1"), "C");
}

TEST_F(LineDatImportTest, OfflineListWithABareXmlDeclarationIsImported)
{
    QByteArray text = OfflineListDat();
    text.replace("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\"?>");
    // A replace that finds nothing leaves the text as it was without any sign. This check makes
    // sure the import below really meets a declaration without an encoding.
    ASSERT_TRUE(text.startsWith("<?xml version=\"1.0\"?>\n<dat>"));
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("ol.xml"), text), 0), diImported);
    EXPECT_EQ(Text("SELECT Original FROM Profiles"), "O");
    EXPECT_EQ(Int("SELECT Totalsets FROM Profiles"), 2);
}

TEST_F(LineDatImportTest, OfflineListWithBadLanguageLeavesNothing)
{
    QByteArray text = OfflineListDat();
    // A language that is no number fails the whole DAT, whereas a location that is no number just
    // falls back to -1. The second game is sound, yet nothing of it may remain either.
    text.replace("<language>3</language>", "<language>three</language>");
    EXPECT_EQ(ImportDatFile(db, Dat(QStringLiteral("ol.xml"), text), 0), diFailed);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles WHERE Totalsets IS NOT NULL"), 0);
}

namespace {
// Remembers every status line the import shows.
class TStatusRecorder : public TImportAnswerer
{
public:
    // The callback passes no text. The line is in the global ImportStatusText, which later steps
    // change, so it is copied on each call.
    void StatusChanged() override { lines << ImportStatusText; }
    QStringList lines;
};
}

TEST_F(LineDatImportTest, StatusLineWhileReadingTheSets)
{
    // The OfflineList reader joins its detail with a blank, the other readers with " - ".
    const QString action = GetLangText(61) + QStringLiteral(" : ") + GetLangText(71);
    // Each expected line ends with a blank. It is part of the text and must match exactly.
    const struct
    {
        const char *file;
        QByteArray text;
        QString expected;
    } cases[] = {
        {"cmp.dat", ClrMameProDat, action + QStringLiteral(" - ") + GetLangText(425) + u' '},
        {"ol.xml", OfflineListDat(), action + u' ' + GetLangText(425) + u' '},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        TStatusRecorder recorder;
        SetImportAnswerer(&recorder);
        ASSERT_EQ(ImportDatFile(db, Dat(QString::fromLatin1(c.file), c.text), 0), diImported);
        // The recorder lives for one turn of the loop, so the global pointer to it must be cleared
        // before it goes. TearDown clears it too, which covers the early return of a failed
        // ASSERT.
        SetImportAnswerer(nullptr);
        // The import shows other status lines as well, so the test asks whether this one is among
        // them, not whether it is the sole or the last one.
        EXPECT_TRUE(recorder.lines.contains(c.expected)) << recorder.lines.join(u'|').toStdString();
    }
}

// A DAT that ends before what it opened is closed is imported as far as it goes, with a warning
// that names the last line it holds; a complete one has nothing to say.
TEST_F(LineDatImportTest, DatsCutShortSayWhereTheyEnd)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<datafile>\n<header>\n<name>Cut</name>\n</header>\n";
    for (int i = 1; i <= 100; ++i)
        xml += QStringLiteral("<game name=\"g%1\">\n<rom name=\"r%1.bin\" size=\"1\" crc=\"%2\"/>\n</game>\n")
                   .arg(i)
                   .arg(i, 8, 16, QLatin1Char('0'))
                   .toUtf8();
    xml += "</datafile>\n";
    // Cut inside the fiftieth game's ROM line: 49 whole sets.
    const QByteArray xmlCut = xml.left(xml.indexOf("<rom name=\"r50.bin\"") + 20);
    // A comment follows the closing tag, so the whole file shows that text after the root element
    // does not count as a cut.
    QByteArray hashfile = "<?xml version=\"1.0\"?>\n<hashfile>\n<hash name=\"a.bin\" size=\"1\" crc32=\"00000001\"/>\n"
                          "<hash name=\"b.bin\" size=\"1\" crc32=\"00000002\"/>\n</hashfile>\n<!-- end -->\n";
    const QByteArray cmp = "clrmamepro (\n\tname Cut\n)\ngame (\n\tname a\n\trom ( name a.bin size 1 crc 00000001 )\n)\n"
                           "game (\n\tname b\n\trom ( name b.bin size 1 crc 00000002 )\n)\n";
    const QByteArray dos = "DOSCenter (\n\tName: Cut\n)\ngame (\n\tname a.zip\n\tfile ( name a.bin size 1 crc 00000001 )\n)\n"
                           "game (\n\tname b.zip\n\tfile ( name b.bin size 1 crc 00000002 )\n)\n";
    const QByteArray offline = OfflineListDat();
    // The warning for a text cut short: the number of its last line that holds something.
    const auto ends = [](const QByteArray &text, const char *what) {
        // Blank bytes at the end are passed over, so the number is that of the last line with
        // content. The cast matters where char is signed: bytes from 0x80 up would be negative and
        // count as blank.
        qsizetype e = text.size();
        while (e > 0 && static_cast<unsigned char>(text[e - 1]) <= 0x20)
            --e;
        return AtLine(text.left(e).count('\n') + 1, GetLangText(txFileEndsBeforeClosed).arg(QLatin1String(what)));
    };
    // Cuts in front of the first occurrence of the marker, which has to exist in the text.
    const auto cut = [](const QByteArray &text, const char *before) { return text.left(text.indexOf(before)); };
    // What survives depends on the format. The XML readers drop a game that is cut inside, so 49
    // of 100 sets remain, or 1 of 2 for OfflineList; the bracket formats keep the ROMs read so
    // far. The two line breaks appended in cut.dat are left out of its expected warning, so
    // trailing blank lines must not move the reported line.
    const struct
    {
        const char *file;
        QByteArray text;
        qint64 sets;
        QString warning; // empty: none
    } cases[] = {
        {"whole.xml", xml, 100, {}},
        {"cut.xml", xmlCut, 49, ends(xmlCut, "<datafile>")},
        {"cut-between-sets.xml", cut(xml, "<game name=\"g51\""), 50, ends(cut(xml, "<game name=\"g51\""), "<datafile>")},
        {"whole.hsi", hashfile, 2, {}},
        {"cut.hsi", cut(hashfile, "</hashfile>"), 2, ends(cut(hashfile, "</hashfile>"), "<hashfile>")},
        {"whole.dat", cmp, 2, {}},
        {"cut.dat", cmp.left(cmp.lastIndexOf(')')) + "\n\n", 2, ends(cmp.left(cmp.lastIndexOf(')')), "game (")},
        {"whole-dc.dat", dos, 2, {}},
        {"cut-dc.dat", dos.left(dos.lastIndexOf(')')), 2, ends(dos.left(dos.lastIndexOf(')')), "game (")},
        {"whole-ol.xml", offline, 2, {}},
        {"cut-ol.xml", cut(offline, "</games>"), 2, ends(cut(offline, "</games>"), "<games>")},
        {"cut-ol-in-game.xml", cut(offline, "<location>x"), 1, ends(cut(offline, "<location>x"), "<games>")},
    };
    // The results must not depend on the size of the pieces the XML body is read in. At about 7
    // KB, the text of 100 games is far longer than 512 bytes.
    for (const qint64 pieceBytes : {qint64(0), qint64(512)}) {
        const qint64 before = SetXmlBodyPieceBytes(pieceBytes);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.file) + " pieces " + std::to_string(pieceBytes));
            // Leaves one profile after each import, so the query for Totalsets can need no
            // condition.
            db.execSql(QStringLiteral("DELETE FROM Profiles"));
            QString why;
            // As with the reason, the old entry must vanish even when the DAT has nothing to warn
            // about.
            QStringList warnings{QStringLiteral("left over")};
            ASSERT_EQ(ImportDatFile(db, Dat(QString::fromLatin1(c.file), c.text), 0, &why, &warnings), diImported) << qPrintable(why);
            EXPECT_EQ(Int("SELECT Totalsets FROM Profiles"), c.sets);
            EXPECT_EQ(warnings, c.warning.isEmpty() ? QStringList() : QStringList{c.warning});
        }
        // The piece size is global and outlives this test, so the value returned by the first call
        // is put back.
        SetXmlBodyPieceBytes(before);
    }
}

TEST_F(LineDatImportTest, HashfilesAfterABareDeclarationAreRecognised)
{
    // The internal DTD names hashfile and contains several closing angle brackets before the root
    // element appears. Recognising the format means getting past all of it to the real start tag.
    const QByteArray dtd = "<!DOCTYPE hashfile [\n<!ELEMENT hashfile (hash*)>\n<!ELEMENT hash (#PCDATA)>\n"
                           "<!ATTLIST hash name CDATA #REQUIRED>\n]>\n\n";
    const QByteArray body = "<hashfile>\n\t<hash name=\"a.bin\" size=\"1\" crc32=\"00000001\">\n\t\t<!-- a -->\n\t</hash>\n"
                            "\t<hash name=\"b.bin\" size=\"2\" crc32=\"00000002\"/>\n</hashfile>\n";
    const struct
    {
        const char *what;
        QByteArray text;
    } cases[] = {
        {"bare declaration", "<?xml version=\"1.0\"?>\n" + body},
        {"bare declaration and internal DTD", "<?xml version=\"1.0\"?>\n" + dtd + body},
        {"bare declaration, comment and DTD", "<?xml version=\"1.0\"?>\n<!-- list\nof hashes -->\n" + dtd + body},
        {"declaration with an encoding and internal DTD", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + dtd + body},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        db.execSql(QStringLiteral("DELETE FROM Profiles"));
        ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("nes.hsi"), c.text), 0), diImported);
        EXPECT_EQ(Text("SELECT Original FROM Profiles"), "H");
        EXPECT_EQ(Int("SELECT Totalsets FROM Profiles"), 2);
        // The table number is the profile's ID padded to four digits, so ID 12 gives Z0012. It is
        // looked up because several DATs are imported into this database.
        const QString z = QStringLiteral("Z%1").arg(Int("SELECT MAX(ID) FROM Profiles"), 4, 10, QLatin1Char('0'));
        EXPECT_EQ(Column(QStringLiteral("SELECT Romname FROM %1 ORDER BY ID").arg(z)), (QStringList{"a.bin", "b.bin"}));
    }
}

// A NUL inside a set or ROM name can never be part of a file name: that set or ROM is skipped
// with its reason, the rest is imported.
TEST_F(LineDatImportTest, NamesHoldingNulAreSkippedWithTheirReason)
{
    // The length has to be given: built from the literal alone, the array would end at the NUL and
    // be empty.
    const QByteArray nul("\0", 1);
    // Game a is lost with its ROM because its own name is bad, c loses one ROM of two, and d is
    // untouched. The second text holds the same three games in ClrMamePro form and must give the
    // same result.
    const QByteArray xml = "<datafile>\n<header>\n<name>N</name>\n</header>\n"
                           "<game name=\"a" + nul + "b\">\n<rom name=\"x.bin\" size=\"1\" crc=\"00000001\"/>\n</game>\n"
                           "<game name=\"c\">\n<rom name=\"y" + nul + ".bin\" size=\"1\" crc=\"00000002\"/>\n"
                           "<rom name=\"z.bin\" size=\"1\" crc=\"00000003\"/>\n</game>\n"
                           "<game name=\"d\">\n<rom name=\"w.bin\" size=\"1\" crc=\"00000004\"/>\n</game>\n</datafile>\n";
    const QByteArray cmp = "clrmamepro (\n\tname N\n)\n"
                           "game (\n\tname a" + nul + "b\n\trom ( name x.bin size 1 crc 00000001 )\n)\n"
                           "game (\n\tname c\n\trom ( name y" + nul + ".bin size 1 crc 00000002 )\n"
                           "\trom ( name z.bin size 1 crc 00000003 )\n)\n"
                           "game (\n\tname d\n\trom ( name w.bin size 1 crc 00000004 )\n)\n";
    // Builds the expected warning: the name, then the reason in brackets. A NUL is shown as a
    // backslash and a zero, and a ROM is given with its set in front, as in c\y\0.bin.
    const auto skipped = [](const char *name) {
        return GetLangText(txSkippedName).arg(QLatin1String(name)) + QStringLiteral(" (") + GetLangText(txUnsafeName) + u')';
    };
    const QStringList expected{skipped("a\\0b"), skipped("c\\y\\0.bin")};
    // Pieces of 64 bytes are shorter than a single game here, so sets are spread over several
    // pieces.
    for (const qint64 pieceBytes : {qint64(0), qint64(64)}) {
        const qint64 before = SetXmlBodyPieceBytes(pieceBytes);
        for (const auto &[file, text] : {std::pair{"n.xml", xml}, std::pair{"n.dat", cmp}}) {
            SCOPED_TRACE(std::string(file) + " pieces " + std::to_string(pieceBytes));
            db.execSql(QStringLiteral("DELETE FROM Profiles"));
            QStringList warnings;
            ASSERT_EQ(ImportDatFile(db, Dat(QString::fromLatin1(file), text), 0, nullptr, &warnings), diImported);
            const QString id = QStringLiteral("%1").arg(Int("SELECT MAX(ID) FROM Profiles"), 4, 10, QLatin1Char('0'));
            EXPECT_EQ(Column(QStringLiteral("SELECT Gamename FROM Y%1 ORDER BY ID").arg(id)), (QStringList{"c", "d"}));
            // The skipped set uses up no ID: c becomes set 1 and d set 2, and the ROMs refer to
            // those numbers.
            EXPECT_EQ(Column(QStringLiteral("SELECT Romname || '@' || Setname FROM Z%1 ORDER BY ID").arg(id)),
                      (QStringList{"z.bin@1", "w.bin@2"}));
            // The whole list is compared, so the order counts as well, and x.bin gets no warning
            // of its own when its set is skipped.
            EXPECT_EQ(warnings, expected);
        }
        SetXmlBodyPieceBytes(before);
    }
}
