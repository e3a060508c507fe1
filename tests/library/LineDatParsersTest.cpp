// The line-based DAT readers on small fixture files, up to what they hand to the import store.
#include "app/TextHelpers.h"
#include "library/ClrMameProReader.h"
#include "library/DatImport.h"
#include "library/DatRecognition.h"
#include "library/DatTextFile.h"
#include "library/DosCenterReader.h"
#include "library/HashfileReader.h"
#include "library/OfflineListReader.h"
#include "library/RomCenterReader.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>
#include <vector>

using namespace pelagor::test;

namespace {

// Runs the line-based DAT readers over small fixtures and compares what comes out with values
// worked out by hand. In a test that needs a file, TOpenedDat writes the text to disk, settles the
// code page and recognises the format. The header is then filled, and where a body is read, the
// reader reports its sets, ROMs and game information to a TRecordingSink. Header and body readers
// work on the same open file, so the body has to be read after the header. The readers number the
// sets from 1, which makes set n the entry sets[n - 1] of the sink. Two helpers that take a plain
// string are tested without any file.
struct TRecordedRom
{
    int set;
    TDatRom rom;
};

// Records what a reader hands over; set names come back unchanged.
class TRecordingSink : public TOfflineListSink
{
public:
    // A sink may answer with another name than the one it was offered. Handing the same one back
    // keeps the expected names readable straight from the fixture.
    QString AddSet(const QString &description, const QString &name) override
    {
        sets.push_back({description, name});
        return name;
    }
    // The set number is stored unchecked, so a ROM reported under a wrong number shows up only
    // where a test compares it.
    void AddRom(int setNumber, const TDatRom &rom) override { roms.push_back({setNumber, rom}); }
    void AddOfflineInfo(const TOfflineGameInfo &game, int locationNumber) override
    {
        infos.push_back({game, locationNumber});
    }

    std::vector<std::pair<QString, QString>> sets; // description, name
    std::vector<TRecordedRom> roms;
    // The int is the location number as the reader passed it, kept beside the game because the
    // game itself carries only the text code, such as "(US)" for 1.
    std::vector<std::pair<TOfflineGameInfo, int>> infos;
};

// Opens a fixture as the import does and recognises it; the file then stands where the
// format's reader goes on.
class TOpenedDat
{
public:
    // Every file gets a temporary directory of its own, so tests can reuse a name like "cmp.dat".
    // The name matters, because headers take their file field, and sometimes their title, from it.
    TOpenedDat(const QString &name, const QByteArray &bytes)
    {
        path = WriteFile(NewTempDir() + QStringLiteral("/") + name, bytes);
        // A constructor cannot use the ASSERT macros, which return from the function. A failed
        // open is therefore recorded and the code runs on; the tests that assert on the format
        // stop there.
        EXPECT_TRUE(file.Open(path));
        // The code page must be settled before the format is recognised, since recognition already
        // reads text. Only a file that Open left at Windows-1252 is looked at again, so a code
        // page found by Open is not overridden. The RomCenter fixture with its single bytes 0xAC
        // and 0xE9 is no valid UTF-8 and has to stay Windows-1252.
        if (file.CodePage() == cpWindows1252 && LooksLikeUtf8File(path))
            file.SetCodePage(cpUtf8);
        format = RecognizeDatFormat(file).Format;
    }
    QString path;
    TDatTextFile file;
    int format = dfUnknown;
};

// Five blocks: the header and four with a name. The parent has three ROMs and a disk, the clone a
// ROM, a sample and a disk, the resource one ROM and the last block nothing, which gives 4 + 3 + 1
// = 8 files in three sets. Changing a block shifts the indexes used in the body test.
const char *ClrMameProWithHeader = R"DAT(clrmamepro (
	name "Test CMP"
	description "Test CMP (20240101)"
	version 20240101
	date 2024-01-01
	author "Some One"
	category Consoles
	homeweb "http://example.com"
	email a@b.c
	header "nes.xml"
)

game (
	name "Parent Game"
	description "Parent Game (World)"
	rom ( name "a file.bin" size 1024 crc 0x1234ABCD md5 0123456789abcdef0123456789abcdef sha1 0123456789abcdef0123456789abcdef01234567 )
	rom ( name b.bin size 2048 crc deadbeef )
	rom ( name plain name.bin size 1 crc 00000001 )
	disk ( name hdd1 sha1 89abcdef0123456789abcdef0123456789abcdef )
)

game (
	name clone
	cloneof "Parent Game"
	romof "Parent Game"
	sampleof clone
	rom ( name b.bin merge "b b.bin" size 2048 crc deadbeef )
	sample bang
	disk ( name hdd2 merge hdd1 sha1 89abcdef0123456789abcdef0123456789abcdef )
)

resource (
	name neogeo
	description "Neo Geo BIOS"
	rom ( name bios.rom size junk crc 11111111 )
)

game (
	name empty
	description "No files"
)
)DAT";

} // namespace

// Two keys change their name on the way: "homeweb" lands in homepage and "header" in headerFile.
// The file field holds the bare file name, without the directory.
TEST(ClrMameProReader, HeaderBlockFillsTheDialogFields)
{
    TOpenedDat dat(QStringLiteral("cmp.dat"), ClrMameProWithHeader);
    ASSERT_EQ(dat.format, dfClrMamePro);
    TDatFileLines lines(dat.file);
    TDatHeader header;
    ASSERT_TRUE(ReadClrMameProHeader(lines, dat.path, header));
    EXPECT_EQ(header.file, QStringLiteral("cmp.dat"));
    EXPECT_EQ(header.name, QStringLiteral("Test CMP"));
    EXPECT_EQ(header.description, QStringLiteral("Test CMP (20240101)"));
    EXPECT_EQ(header.version, QStringLiteral("20240101"));
    EXPECT_EQ(header.date, QStringLiteral("2024-01-01"));
    EXPECT_EQ(header.author, QStringLiteral("Some One"));
    EXPECT_EQ(header.category, QStringLiteral("Consoles"));
    EXPECT_EQ(header.homepage, QStringLiteral("http://example.com"));
    EXPECT_EQ(header.email, QStringLiteral("a@b.c"));
    EXPECT_EQ(header.headerFile, QStringLiteral("nes.xml"));
}

// The header is read first only to bring the lines to the first game; its fields are checked in
// the test above.
TEST(ClrMameProReader, BodyBlocksRomsDisksAndSamples)
{
    TOpenedDat dat(QStringLiteral("cmp.dat"), ClrMameProWithHeader);
    TDatFileLines lines(dat.file);
    TDatHeader header;
    ASSERT_TRUE(ReadClrMameProHeader(lines, dat.path, header));
    TRecordingSink sink;
    ReadClrMameProBody(lines, sink);

    ASSERT_EQ(sink.sets.size(), 3u); // a block without files adds no set
    EXPECT_EQ(sink.sets[0], std::make_pair(QStringLiteral("Parent Game (World)"), QStringLiteral("Parent Game")));
    // The clone block has no description, and the reader passes an empty one on instead of
    // repeating the name.
    EXPECT_EQ(sink.sets[1], std::make_pair(QString(), QStringLiteral("clone")));
    EXPECT_EQ(sink.sets[2], std::make_pair(QStringLiteral("Neo Geo BIOS"), QStringLiteral("neogeo")));

    ASSERT_EQ(sink.roms.size(), 8u);
    const TDatRom &quoted = sink.roms[0].rom;
    EXPECT_EQ(sink.roms[0].set, 1);
    EXPECT_EQ(quoted.name, QStringLiteral("a file.bin"));
    EXPECT_EQ(quoted.size, QStringLiteral("1024"));
    EXPECT_EQ(quoted.crc, QStringLiteral("1234ABCD")); // "0x" prefix dropped
    EXPECT_EQ(quoted.md5, QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(quoted.sha1, QStringLiteral("0123456789abcdef0123456789abcdef01234567"));
    EXPECT_EQ(quoted.type, 0);
    EXPECT_EQ(sink.roms[2].rom.name, QStringLiteral("plain")); // unquoted: the first word only
    const TDatRom &disk = sink.roms[3].rom;
    // The line says only "hdd1"; the reader adds ".chd" to disk names. As the checks here show,
    // type 0 is a ROM, 1 a sample and 2 a disk.
    EXPECT_EQ(disk.name, QStringLiteral("hdd1.chd"));
    EXPECT_EQ(disk.type, 2);
    // A disk line has no size, and the reader reports "0" for it. A sample, further down, keeps an
    // empty size instead.
    EXPECT_EQ(disk.size, QStringLiteral("0"));
    EXPECT_TRUE(disk.parent.isEmpty());

    // Index 4 is the first file of the clone, after the three ROMs and the disk of the parent. The
    // block's cloneof, romof and sampleof are copied into each of its files, as there is no call
    // that reports them for the set.
    const TDatRom &cloneRom = sink.roms[4].rom;
    EXPECT_EQ(sink.roms[4].set, 2);
    EXPECT_EQ(cloneRom.merge, QStringLiteral("b b.bin")); // a quoted merge name is kept whole
    EXPECT_EQ(cloneRom.parent, QStringLiteral("Parent Game"));
    EXPECT_EQ(cloneRom.romof, QStringLiteral("Parent Game"));
    EXPECT_EQ(cloneRom.sampleof, QStringLiteral("clone"));
    const TDatRom &sample = sink.roms[5].rom;
    // The line "sample bang" has neither brackets nor an extension; the reader adds ".wav".
    EXPECT_EQ(sample.name, QStringLiteral("bang.wav"));
    EXPECT_EQ(sample.type, 1);
    EXPECT_TRUE(sample.size.isEmpty());
    EXPECT_EQ(sample.parent, QStringLiteral("Parent Game"));
    // Merge names of disks get the ".chd" too, so they match the disk name reported for the
    // parent.
    EXPECT_EQ(sink.roms[6].rom.merge, QStringLiteral("hdd1.chd"));

    const TDatRom &bios = sink.roms[7].rom;
    EXPECT_EQ(sink.roms[7].set, 3);
    EXPECT_EQ(bios.size, QStringLiteral("0")); // not a number
    EXPECT_TRUE(bios.parent.isEmpty());        // references end with their block
}

// Looking for a header must not use up the first game. If the lines were not back at the start
// afterwards, g1 would be missing or incomplete and r2 would not be in set 2. Name and description
// both fall back to the file name without its extension.
TEST(ClrMameProReader, FileWithoutHeaderIsNamedAfterItselfAndReadFromTheStart)
{
    TOpenedDat dat(QStringLiteral("No Header.dat"),
                   "game (\n\tname g1\n\trom ( name r1 size 1 crc 00000001 )\n)\n"
                   "game (\n\tname g2\n\trom ( name r2 size 2 crc 00000002 )\n)\n");
    ASSERT_EQ(dat.format, dfClrMamePro);
    TDatFileLines lines(dat.file);
    TDatHeader header;
    ASSERT_TRUE(ReadClrMameProHeader(lines, dat.path, header));
    EXPECT_EQ(header.file, QStringLiteral("No Header.dat"));
    EXPECT_EQ(header.name, QStringLiteral("No Header"));
    EXPECT_EQ(header.description, QStringLiteral("No Header"));
    TRecordingSink sink;
    ReadClrMameProBody(lines, sink);
    ASSERT_EQ(sink.sets.size(), 2u);
    EXPECT_EQ(sink.sets[0].second, QStringLiteral("g1"));
    EXPECT_EQ(sink.roms[1].rom.name, QStringLiteral("r2"));
    EXPECT_EQ(sink.roms[1].set, 2);
}

TEST(ClrMameProReader, HeaderWithoutNameOrEndIsRefused)
{
    // The first text closes its block but has no name; the second has a name but never closes.
    // Both are still recognised as ClrMamePro, so the refusal comes from the header reader and not
    // from recognition.
    for (const char *text : {"clrmamepro (\n\tdescription x\n)\n", "clrmamepro (\n\tname x\n"}) {
        TOpenedDat dat(QStringLiteral("bad.dat"), text);
        ASSERT_EQ(dat.format, dfClrMamePro);
        TDatFileLines lines(dat.file);
        TDatHeader header;
        EXPECT_FALSE(ReadClrMameProHeader(lines, dat.path, header)) << text;
    }
}

// Calls the line parser directly, with the disk flag given by the caller, so odd lines need no
// fixture file.
TEST(ClrMameProReader, FileLineTokens)
{
    struct Case
    {
        const char *line;
        bool disk;
        const char *name, *size, *crc, *merge;
    };
    // What the rows pin down: a negative size becomes "0", a short CRC is kept without padding,
    // "/" turns into a backslash, and ":" and "?" turn into "-". A disk without a name keeps an
    // empty one and does not become ".chd".
    const Case cases[] = {
        {"rom ( name \"x y.bin\" size 12 crc 0xABCD1234 )", false, "x y.bin", "12", "ABCD1234", ""},
        {"rom ( name x size -5 crc 123 )", false, "x", "0", "123", ""},
        {"rom ( name dir/sub\\x.bin size 1 )", false, "dir\\sub\\x.bin", "1", "", ""},
        {"rom ( name a:b.bin merge c?d.bin )", false, "a-b.bin", "0", "", "c-d.bin"},
        {"disk ( name hdd merge \"old hdd\" )", true, "hdd.chd", "0", "", "old hdd.chd"},
        {"disk ( sha1 0123 )", true, "", "0", "", ""},
    };
    for (const Case &c : cases) {
        const TDatRom rom = ParseClrMameProFileLine(QString::fromUtf8(c.line), c.disk);
        EXPECT_EQ(rom.name, QString::fromUtf8(c.name)) << c.line;
        EXPECT_EQ(rom.size, QString::fromUtf8(c.size)) << c.line;
        EXPECT_EQ(rom.crc, QString::fromUtf8(c.crc)) << c.line;
        EXPECT_EQ(rom.merge, QString::fromUtf8(c.merge)) << c.line;
    }
}

namespace {
// A Windows-1252 RomCenter DAT: "¬" is byte 0xAC and "é" byte 0xE9.
QByteArray RomCenterFixture()
{
    // The fields are separated by "~" here and the real byte is put in at the end. Written in
    // place, an escape such as \xAC followed by 4096 would take the digits as part of the hex
    // number; \xE9 can stand directly because "n" is no hex digit.
    QByteArray text = "[CREDITS]\r\n"
                      "author=Me\r\n"
                      "version=1.0\r\n"
                      "email=me@example.com\r\n"
                      "url=http://rc.example\r\n"
                      "[DAT]\r\n"
                      "plugin=arcade.dll\r\n"
                      "[EMULATOR]\r\n"
                      "refname=RC Test\r\n"
                      "version=RC Test Description\r\n"
                      "[GAMES]\r\n"
                      "~~~pac~Pac Man~pac.1~11111111~4096~~~\r\n"
                      "~pac~Pac Man~puck~Puck M\xE9n~puck.1~22222222~4096~~pac.1~\r\n"
                      "~~~pac~Pac Man~pac.2~33333333~4096~~~\r\n"
                      "~~~PAC~Pac again~pac.1~44444444~4096~~~\r\n"
                      "~puck~~puck~Puck~self.1~55555555~junk~~~\r\n"
                      "~too~few~fields~\r\n";
    // Replaces every "~" in the text, so no name or value in the fixture may contain one of its
    // own.
    text.replace('~', '\xAC');
    return text;
}
}

// The key "version" means two things: under [CREDITS] it is the version of the DAT, under
// [EMULATOR] it fills the description. The reader has to keep track of the section it is in.
TEST(RomCenterReader, HeaderWithTwoVersionKeys)
{
    TOpenedDat dat(QStringLiteral("rc.dat"), RomCenterFixture());
    ASSERT_EQ(dat.format, dfRomCenter);
    TDatFileLines lines(dat.file);
    TDatHeader header;
    ASSERT_TRUE(ReadRomCenterHeader(lines, dat.path, header));
    EXPECT_EQ(header.file, QStringLiteral("rc.dat"));
    EXPECT_EQ(header.name, QStringLiteral("RC Test"));
    EXPECT_EQ(header.version, QStringLiteral("1.0"));
    EXPECT_EQ(header.description, QStringLiteral("RC Test Description"));
    EXPECT_EQ(header.author, QStringLiteral("Me"));
    EXPECT_EQ(header.email, QStringLiteral("me@example.com"));
    EXPECT_EQ(header.homepage, QStringLiteral("http://rc.example"));
}

// The game lines are deliberately mixed: pac, puck, pac, PAC, puck. The sixth has too few fields
// and is dropped, which leaves five ROMs.
TEST(RomCenterReader, LinesOfOneGameLandInItsSetTogether)
{
    TOpenedDat dat(QStringLiteral("rc.dat"), RomCenterFixture());
    TDatFileLines lines(dat.file);
    TDatHeader header;
    ASSERT_TRUE(ReadRomCenterHeader(lines, dat.path, header));
    TRecordingSink sink;
    ReadRomCenterBody(lines, sink);

    // "PAC" differs from "pac" only in case and opens no third set. The set keeps the description
    // of its first line, so "Pac again" appears nowhere.
    ASSERT_EQ(sink.sets.size(), 2u);
    EXPECT_EQ(sink.sets[0], std::make_pair(QStringLiteral("Pac Man"), QStringLiteral("pac")));
    EXPECT_EQ(sink.sets[1], std::make_pair(QString::fromUtf8("Puck Mén"), QStringLiteral("puck")));

    ASSERT_EQ(sink.roms.size(), 5u);
    // ROMs arrive grouped by set and not in file order: pac.2 stands after puck.1 in the file but
    // is reported before it. Within a set the file order is kept.
    const int expectedSets[] = {1, 1, 1, 2, 2};
    const char *expectedNames[] = {"pac.1", "pac.2", "pac.1", "puck.1", "self.1"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(sink.roms[i].set, expectedSets[i]) << i;
        EXPECT_EQ(sink.roms[i].rom.name, QString::fromLatin1(expectedNames[i])) << i;
    }
    // The second pac.1 has the same name as the first but another CRC; both are handed over, and
    // duplicates are not merged here.
    EXPECT_EQ(sink.roms[2].rom.crc, QStringLiteral("44444444"));
    const TDatRom &clone = sink.roms[3].rom;
    EXPECT_EQ(clone.parent, QStringLiteral("pac"));
    EXPECT_EQ(clone.merge, QStringLiteral("pac.1"));
    EXPECT_EQ(clone.size, QStringLiteral("4096"));
    EXPECT_TRUE(clone.romof.isEmpty());
    const TDatRom &self = sink.roms[4].rom;
    EXPECT_TRUE(self.parent.isEmpty()); // its parent is its own game
    // The size field of this line reads "junk", which is reported as "0".
    EXPECT_EQ(self.size, QStringLiteral("0"));
}

// The file is recognised by its sections, but it ends without a [GAMES] line, so the header reader
// returns false and there is no body to go on to.
TEST(RomCenterReader, FileEndingBeforeGamesHasNoHeader)
{
    TOpenedDat dat(QStringLiteral("rc.dat"), "[CREDITS]\nauthor=x\n[DAT]\nversion=1\n");
    ASSERT_EQ(dat.format, dfRomCenter);
    TDatFileLines lines(dat.file);
    TDatHeader header;
    EXPECT_FALSE(ReadRomCenterHeader(lines, dat.path, header));
}

// Four hash elements give three sets: the one without a name is skipped and takes no number, so
// three.bin is in set 3. A missing size stays empty, while a size that is no number becomes "0".
TEST(HashfileReader, EveryHashIsASetOfOneRom)
{
    TOpenedDat dat(QStringLiteral("nes.hsi"),
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                   "<hashfile>\n"
                   "\t<hash name=\"one.bin\" size=\"10\" crc32=\"aaaaaaaa\" md5=\"0123456789abcdef0123456789abcdef\" "
                   "sha1=\"0123456789abcdef0123456789abcdef01234567\">\n"
                   "\t\t<year>1990</year>\n"
                   "\t</hash>\n"
                   "\t<hash name=\"Tom &amp; Jerry.bin\" crc32=\"bbbbbbbb\"/>\n"
                   "\t<hash size=\"4\" crc32=\"cccccccc\"/>\n"
                   "\t<hash name=\"three.bin\" size=\"x\"/>\n"
                   "</hashfile>\n");
    ASSERT_EQ(dat.format, dfHashfile);
    TDatHeader header;
    // Only the path is passed in, so name and description can come from nothing but the file name,
    // here "nes.hsi" without its extension.
    FillHashfileHeader(dat.path, header);
    EXPECT_EQ(header.file, QStringLiteral("nes.hsi"));
    EXPECT_EQ(header.name, QStringLiteral("nes"));
    EXPECT_EQ(header.description, QStringLiteral("nes"));
    TRecordingSink sink;
    ReadHashfileBody(dat.file, sink);

    ASSERT_EQ(sink.sets.size(), 3u);
    ASSERT_EQ(sink.roms.size(), 3u);
    // The ROM name serves as both description and name of its set, extension included.
    EXPECT_EQ(sink.sets[0], std::make_pair(QStringLiteral("one.bin"), QStringLiteral("one.bin")));
    EXPECT_EQ(sink.roms[0].rom.size, QStringLiteral("10"));
    EXPECT_EQ(sink.roms[0].rom.crc, QStringLiteral("aaaaaaaa"));
    EXPECT_EQ(sink.roms[0].rom.md5, QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(sink.roms[0].rom.sha1, QStringLiteral("0123456789abcdef0123456789abcdef01234567"));
    // The file has "&amp;" in the attribute; names must arrive with entities resolved.
    EXPECT_EQ(sink.sets[1].second, QStringLiteral("Tom & Jerry.bin"));
    EXPECT_TRUE(sink.roms[1].rom.size.isEmpty()); // no size given
    EXPECT_EQ(sink.roms[2].set, 3);
    EXPECT_EQ(sink.roms[2].rom.name, QStringLiteral("three.bin"));
    EXPECT_TRUE(sink.roms[2].rom.crc.isEmpty()); // nothing left over from the element before
    EXPECT_EQ(sink.roms[2].rom.size, QStringLiteral("0"));
}

namespace {
// Names here may hold blanks without being quoted, and a date with blanks and colons can stand
// between size and CRC. The second game has a file with a name only, and the third an archive
// extension in mixed case.
const char *DosCenterFixture = R"DAT(DOSCenter (
	Name: DC Test
	Description: DOSCenter test
	Version: 20240101
	Date: 2024-01-01
	Author: Me
	Homepage: http://dc.example
	Email: dc@example.com
)
game (
	name "demo.zip"
	file ( name DEMO.EXE size 1234 date 1990/01/01 00:00:00 crc 12345678 )
	file ( name READ ME.TXT size 10 date 1990/01/01 00:00:00 crc 0xAABBCCDD )
	file ( name "quoted name.dat" size 5 crc 11223344 )
)
game (
	name "Game v1.1"
	file ( name A.BIN )
)
game (
	name "Other.7Z"
	file ( name B.BIN size 2 crc 00000002 )
)
)DAT";
}

// Unlike the ClrMamePro header, this one has "Key: value" lines, and the value runs to the end of
// the line, as in "DC Test". An address keeps the colon inside it.
TEST(DosCenterReader, HeaderAndGames)
{
    TOpenedDat dat(QStringLiteral("dc.dat"), DosCenterFixture);
    ASSERT_EQ(dat.format, dfDosCenter);
    TDatFileLines lines(dat.file);
    TDatHeader header;
    ASSERT_TRUE(ReadDosCenterHeader(lines, dat.path, header));
    EXPECT_EQ(header.file, QStringLiteral("dc.dat"));
    EXPECT_EQ(header.name, QStringLiteral("DC Test"));
    EXPECT_EQ(header.description, QStringLiteral("DOSCenter test"));
    EXPECT_EQ(header.version, QStringLiteral("20240101"));
    EXPECT_EQ(header.date, QStringLiteral("2024-01-01"));
    EXPECT_EQ(header.author, QStringLiteral("Me"));
    EXPECT_EQ(header.homepage, QStringLiteral("http://dc.example"));
    EXPECT_EQ(header.email, QStringLiteral("dc@example.com"));

    TRecordingSink sink;
    ReadDosCenterBody(lines, sink);
    ASSERT_EQ(sink.sets.size(), 3u);
    EXPECT_EQ(sink.sets[0].second, QStringLiteral("demo"));
    EXPECT_EQ(sink.sets[1].second, QStringLiteral("Game v1.1")); // no archive extension to drop
    EXPECT_EQ(sink.sets[2].second, QStringLiteral("Other"));
    ASSERT_EQ(sink.roms.size(), 5u);
    EXPECT_EQ(sink.roms[0].rom.name, QStringLiteral("DEMO.EXE"));
    EXPECT_EQ(sink.roms[0].rom.size, QStringLiteral("1234"));
    EXPECT_EQ(sink.roms[0].rom.crc, QStringLiteral("12345678"));
    EXPECT_EQ(sink.roms[1].rom.name, QStringLiteral("READ ME.TXT")); // blanks up to " size "
    // The "0x" prefix is dropped as in the ClrMamePro reader; the case of the digits stays.
    EXPECT_EQ(sink.roms[1].rom.crc, QStringLiteral("AABBCCDD"));
    EXPECT_EQ(sink.roms[2].rom.name, QStringLiteral("quoted name.dat"));
    EXPECT_EQ(sink.roms[3].set, 2);
    // Without a " size " to end it, the name stops before the closing bracket, and the missing
    // size becomes "0".
    EXPECT_EQ(sink.roms[3].rom.name, QStringLiteral("A.BIN"));
    EXPECT_EQ(sink.roms[3].rom.size, QStringLiteral("0"));
}

// Archive extensions are dropped whatever their case, and ":" becomes "-". A name that is nothing
// but ".zip" stays whole, since dropping it would leave the set without a name.
TEST(DosCenterReader, SetNames)
{
    EXPECT_EQ(DosCenterSetName(QStringLiteral("demo.zip")), QStringLiteral("demo"));
    EXPECT_EQ(DosCenterSetName(QStringLiteral("demo.RAR")), QStringLiteral("demo"));
    EXPECT_EQ(DosCenterSetName(QStringLiteral("demo")), QStringLiteral("demo"));
    EXPECT_EQ(DosCenterSetName(QStringLiteral("a:b.zip")), QStringLiteral("a-b"));
    EXPECT_EQ(DosCenterSetName(QStringLiteral(".zip")), QStringLiteral(".zip"));
}

namespace {
// The first game fills nearly every element and the second leaves many out, so a value carried
// over from one game to the next would be noticed.
QByteArray OfflineListFixture()
{
    QByteArray text = R"DAT(<?xml version="1.0" encoding="UTF-8"?>
<dat xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:noNamespaceSchemaLocation="datas.xsd">
	<configuration>
		<datName>OL Test</datName>
		<imFolder>OL</imFolder>
		<datVersion>42</datVersion>
		<system>Nintendo NES</system>
		<newDat>
			<datVersionURL>http://ol.example/v.txt</datVersionURL>
			<datURL fileName="x.zip">http://ol.example/x.zip?a=1&amp;b=2</datURL>
			<imURL>javascript:alert(1)</imURL>
		</newDat>
		<romTitle>%u - %n %o</romTitle>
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
			<duplicateID>0</duplicateID>
		</game>
		<game>
			<imageNumber>2</imageNumber>
			<releaseNumber>13</releaseNumber>
			<title>100%o Fun</title>
			<romSize>2048</romSize>
			<location>26</location>
			<language>16386</language>
			<files>
				<romCRC extension=".nes">00002222</romCRC>
			</files>
		</game>
	</games>
</dat>
)DAT";
    // A raw string does not process escapes, so the two UTF-8 bytes of the no-break space are put
    // in afterwards. This too replaces every "~" in the text.
    text.replace('~', "\xC2\xA0"); // digit groups written with no-break spaces
    return text;
}
}

// Addresses are taken over as text whatever their scheme; only the entity "&amp;" is resolved to
// "&". The fixture has no description mask, so the header ends up with the default one, and
// datName serves as both name and description.
TEST(OfflineListReader, ConfigurationFillsHeaderAndKeepsAddressesAsGiven)
{
    TOpenedDat dat(QStringLiteral("ol.xml"), OfflineListFixture());
    ASSERT_EQ(dat.format, dfOfflineList);
    TDatHeader header;
    ASSERT_TRUE(ReadOfflineListHeader(dat.file, dat.path, header));
    EXPECT_EQ(header.file, QStringLiteral("ol.xml"));
    EXPECT_EQ(header.name, QStringLiteral("OL Test"));
    EXPECT_EQ(header.description, QStringLiteral("OL Test"));
    EXPECT_EQ(header.version, QStringLiteral("42"));
    EXPECT_EQ(header.category, QStringLiteral("Nintendo NES"));
    EXPECT_EQ(header.versionAddress, QStringLiteral("http://ol.example/v.txt"));
    EXPECT_EQ(header.datAddress, QStringLiteral("http://ol.example/x.zip?a=1&b=2"));
    EXPECT_EQ(header.imageAddress, QStringLiteral("javascript:alert(1)"));
    EXPECT_EQ(header.romNamingMask, QStringLiteral("%u - %n %o"));
    EXPECT_EQ(header.descriptionMask, QStringLiteral("%u %n %o %m"));
}

TEST(OfflineListReader, GamesBecomeNamedSetsWithTheirInformation)
{
    TOpenedDat dat(QStringLiteral("ol.xml"), OfflineListFixture());
    TDatHeader header;
    ASSERT_TRUE(ReadOfflineListHeader(dat.file, dat.path, header));
    TRecordingSink sink;
    // The masks are arguments, so the caller decides whether to use those of the header. An empty
    // description mask is replaced by the default one.
    ReadOfflineListBody(dat.file, DefaultRomNamingMask(), DescMaskOrDefault(QString()), sink);

    ASSERT_EQ(sink.sets.size(), 2u);
    // In the masks, %u is the release number filled up to four digits (12 gives "0012"), %n the
    // title, %o the location code and %m the language count. "%u %n %o %m" therefore gives "0012 T
    // (US) (M2)" for the first game.
    EXPECT_EQ(sink.sets[0], std::make_pair(QStringLiteral("0012 T (US) (M2)"), QStringLiteral("0012 - T (US)")));
    // The title itself contains "%o". It must not be expanded once it has been put into the mask,
    // or the name would read "0013 - 100(UNK) Fun (UNK)". Location 26 gives the code "(UNK)".
    EXPECT_EQ(sink.sets[1].second, QStringLiteral("0013 - 100%o Fun (UNK)"));
    EXPECT_EQ(sink.sets[1].first, QStringLiteral("0013 100%o Fun (UNK) (M2)"));

    ASSERT_EQ(sink.roms.size(), 2u);
    const TDatRom &rom = sink.roms[0].rom;
    // The ROM is named after its set, with the extension from the file in lower case: ".NES" gives
    // ".nes".
    EXPECT_EQ(rom.name, QStringLiteral("0012 - T (US).nes"));
    // The no-break spaces between the digit groups are removed before the size is taken as a
    // number.
    EXPECT_EQ(rom.size, QStringLiteral("1048576"));
    EXPECT_EQ(rom.crc, QStringLiteral("abcd1234"));
    EXPECT_EQ(rom.md5, QStringLiteral("1"));
    // For this format the field holds no SHA-1 but the two image CRCs, joined by "-".
    EXPECT_EQ(rom.sha1, QStringLiteral("11111111-22222222"));
    EXPECT_EQ(sink.roms[1].set, 2);
    EXPECT_EQ(sink.roms[1].rom.sha1, QStringLiteral("-")); // no image CRCs: nothing left over

    ASSERT_EQ(sink.infos.size(), 2u);
    const TOfflineGameInfo &info = sink.infos[0].first;
    EXPECT_EQ(info.title, QStringLiteral("T"));
    EXPECT_EQ(info.publisher, QStringLiteral("Pub"));
    EXPECT_EQ(info.saveType, QStringLiteral("None"));
    EXPECT_EQ(info.releaseNumber, QStringLiteral("0012"));
    EXPECT_EQ(info.comment, QStringLiteral("C"));
    // Languages are a bit mask: 3 is 1 + 2, and two bits give "(M2)". The bit 2 reads plain
    // "English" here; in the second game, 16386 is 16384 + 2, and with both English bits set the
    // names become "English (UK)" and "English (US)".
    EXPECT_EQ(info.languageNames, QStringLiteral("English - French"));
    EXPECT_EQ(info.multiLanguage, QStringLiteral("(M2)"));
    EXPECT_EQ(info.locationCode, QStringLiteral("(US)"));
    EXPECT_EQ(info.sourceRom, QStringLiteral("Src"));
    EXPECT_EQ(sink.infos[0].second, 1);
    EXPECT_EQ(sink.infos[1].first.languageNames, QStringLiteral("English (UK) - English (US)"));
    EXPECT_EQ(sink.infos[1].second, 26);
    EXPECT_TRUE(sink.infos[1].first.publisher.isEmpty());
}

// The configuration is complete, so the header is read without trouble and the exception can come
// only from the body. Where a bad size elsewhere becomes "0", a bad language throws, and a caller
// of the body reader must be ready for ConvertError.
TEST(OfflineListReader, LanguageThatIsNotANumberStopsTheImport)
{
    TOpenedDat dat(QStringLiteral("ol.xml"),
                   "<dat>\n<configuration>\n<datName>X</datName>\n</configuration>\n<games>\n<game>\n"
                   "<language>two</language>\n</game>\n</games>\n</dat>\n");
    TDatHeader header;
    ASSERT_TRUE(ReadOfflineListHeader(dat.file, dat.path, header));
    TRecordingSink sink;
    EXPECT_THROW(ReadOfflineListBody(dat.file, DefaultRomNamingMask(), DefaultDescriptionMask(), sink),
                 ConvertError);
}

// The configuration alone is enough to recognise the format, but not for a header: without a games
// element the reader returns false, even though datName was present.
TEST(OfflineListReader, NoGamesTagMeansNoHeader)
{
    TOpenedDat dat(QStringLiteral("ol.xml"), "<dat>\n<configuration>\n<datName>X</datName>\n</configuration>\n</dat>\n");
    ASSERT_EQ(dat.format, dfOfflineList);
    TDatHeader header;
    EXPECT_FALSE(ReadOfflineListHeader(dat.file, dat.path, header));
}
