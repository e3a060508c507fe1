// Listing zip, rar and 7z archives from their headers.
#include "platform/archive/MemberNames.h"
#include "platform/archive/RarHeaderReader.h"
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/ZipReader.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"

#include <gtest/gtest.h>

using namespace pelagor::test;

namespace {

// Turns a bare sample name into its path in the rar folder under the fixtures root, so that the
// case table can hold plain file names.
QString Rar(const char *name)
{
    return RarFixture(name);
}

// "name|crc|size" for files, "name/" for folders, "name@" for links: compact to compare.
QStringList Summary(const ArchiveListing &listing)
{
    // A member flagged as both folder and link is summed up as a folder, since that test comes
    // first. The order of the listing is kept, so tests that do not care about order sort the
    // result before comparing.
    QStringList out;
    for (const ArchiveMember &m : listing.members) {
        if (m.isFolder)
            out << m.name + QLatin1Char('/');
        else if (m.isLink)
            out << m.name + QLatin1Char('@');
        else
            out << QStringLiteral("%1|%2|%3").arg(m.name, m.hasCrc ? CrcText(m.crc) : QStringLiteral("-"))
                       .arg(m.size);
    }
    return out;
}

struct RarCase
{
    const char *file;
    // The cases fill these flags by position and all six share one type, so a changed order here
    // would still compile while giving each row a different meaning.
    bool ok, multiVolume, firstVolume, selfExtracting, encryptedData, encryptedHeaders;
    QStringList members;
};

class RarListingTest : public ::testing::TestWithParam<RarCase>
{
};

// Runs once per RarCase. The checks are EXPECT, not ASSERT, so a sample that goes wrong reports
// each differing flag and the member list in one run. Flags and members are compared for failed
// listings too.
TEST_P(RarListingTest, ListsMembersAndFlags)
{
    const RarCase &c = GetParam();
    const ArchiveListing listing = ListRarArchive(Rar(c.file));
    EXPECT_EQ(listing.ok, c.ok) << qPrintable(listing.error) << qPrintable(Rar(c.file));
    EXPECT_EQ(listing.multiVolume, c.multiVolume);
    EXPECT_EQ(listing.firstVolume, c.firstVolume);
    EXPECT_EQ(listing.selfExtracting, c.selfExtracting);
    EXPECT_EQ(listing.encryptedData, c.encryptedData);
    EXPECT_EQ(listing.encryptedHeaders, c.encryptedHeaders);
    EXPECT_EQ(Summary(listing), c.members);
}

// Top folder of five of the six entries in the Unicode case; the last entry lies outside it.
const QString kTexts = QStringLiteral("表だよ");

// The flags follow RarCase: ok, multiVolume, firstVolume, selfExtracting, encryptedData,
// encryptedHeaders. A plain single archive counts as a first volume, so it reads true, false,
// true. Encrypted headers are no failure: ok stays true and the member list is empty. A later
// volume opened by itself is also ok, with firstVolume false and no members.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, RarListingTest,
    ::testing::Values(
        RarCase{"read_format_rar.rar", true, false, true, false, false, false,
                {"test.txt|BEC8A242|20", "testlink@", "testdir/test.txt|BEC8A242|20", "testdir/", "testemptydir/"}},
        RarCase{"read_format_rar_unicode.rar", true, false, true, false, false, false,
                {kTexts + QStringLiteral("/新しいフォルダ/新規テキスト ドキュメント.txt|00000000|0"),
                 kTexts + QStringLiteral("/漢字長いファイル名long-filename-in-漢字.txt|426F9DDC|5"),
                 kTexts + QStringLiteral("/新しいフォルダ/"), kTexts + QStringLiteral("/"),
                 kTexts + QStringLiteral("/ファイル@"), QStringLiteral("abcdefghijklmnopqrsテスト.txt|15B6D005|16")}},
        RarCase{"read_format_rar4_encrypted.rar", true, false, true, false, true, false,
                {"a.txt|EE5A6E55|18", "b.txt|A9FA1485|18", "c.txt|949A3D35|18", "d.txt|26BAE125|18"}},
        RarCase{"read_format_rar5_stored.rar", true, false, true, false, false, false, {"helloworld.txt|95A043B4|29"}},
        RarCase{"read_format_rar5_compressed.rar", true, false, true, false, false, false, {"test.bin|7CCA70CD|1200"}},
        // BLAKE2 hashes instead of CRCs: the headers give none (the slot reads the data).
        RarCase{"read_format_rar5_blake2.rar", true, false, true, false, false, false, {"cebula.txt|-|814"}},
        RarCase{"read_format_rar5_multiple_files_solid.rar", true, false, true, false, false, false,
                {"test1.bin|7E13B2C6|4096", "test2.bin|F166AFCB|4096", "test3.bin|9FB123D9|4096", "test4.bin|10C43ED4|4096"}},
        RarCase{"read_format_rar5_unicode.rar", true, false, true, false, false, false,
                {QStringLiteral("👋🌎.txt|EBE6C6E6|13"), QStringLiteral("Ⓗⓐⓡⓓ Ⓛⓘⓝⓚ.txt@"),
                 QStringLiteral("𝒮𝓎𝓂𝒷𝑜𝓁𝒾𝒸 𝐿𝒾𝓃𝓀.txt@")}},
        RarCase{"read_format_rar5_encrypted.rar", true, false, true, false, true, false,
                {"a.txt|EE5A6E55|18", "b.txt|02A34518|18", "c.txt|949A3D35|18", "d.txt|1263DFC3|18"}},
        RarCase{"read_format_rar5_encrypted_filenames.rar", true, false, true, false, false, true, {}},
        RarCase{"read_format_rar5_sfx.exe", true, false, true, true, false, false, {"test.txt.txt|884863D2|3"}},
        // The CRC of a file split over volumes is the one the last part's header holds.
        RarCase{"rar_multivolume_single_file.part1.rar", true, true, true, false, false, false,
                {"LibarchiveAddingTest.html|5E05A663|20111"}},
        RarCase{"rar_multivolume_single_file.part2.rar", true, true, false, false, false, false, {}},
        RarCase{"read_format_rar5_multiarchive.part02.rar", true, true, false, false, false, false, {}},
        RarCase{"read_format_rar5_dirdata.rar", false, false, true, false, false, false, {}}));

TEST(RarListing, IncompleteVolumeSetFailsNamingTheMissingVolume)
{
    // Parts 1 and 2 are among the samples and the set goes on after them. The two paths found
    // before the gap stay in volumePaths, although the listing as a whole fails.
    const ArchiveListing listing = ListRarArchive(Rar("read_format_rar5_multiarchive.part01.rar"));
    EXPECT_FALSE(listing.ok);
    EXPECT_TRUE(listing.multiVolume);
    EXPECT_TRUE(listing.firstVolume);
    EXPECT_TRUE(listing.error.contains(QLatin1String("part03.rar"))) << qPrintable(listing.error);
    EXPECT_EQ(listing.volumePaths.size(), 2);
}

TEST(RarListing, FollowsEveryVolumeOfACompleteSet)
{
    const ArchiveListing listing = ListRarArchive(Rar("rar_multivolume_single_file.part1.rar"));
    // The list counts the volume the listing started from, so index 2 is part 3. The ASSERT keeps
    // at(2) within range.
    ASSERT_EQ(listing.volumePaths.size(), 3);
    EXPECT_TRUE(listing.volumePaths.at(2).endsWith(QLatin1String("part3.rar")));
}

TEST(RarListing, NotAnArchiveAndTruncatedArchiveFailCleanly)
{
    const QString dir = NewTempDir();
    EXPECT_FALSE(ListRarArchive(WriteFile(dir + "/text.rar", "just some text")).ok);
    const QByteArray whole = ReadFile(Rar("read_format_rar5_multiple_files.rar"));
    // The cuts go from 8 bytes, the length of a RAR5 signature, to the whole file less its last 30
    // bytes.
    for (int cut : {8, 20, 60, int(whole.size()) - 30}) {
        const ArchiveListing listing = ListRarArchive(WriteFile(dir + "/cut.rar", whole.left(cut)));
        // A cut archive may fail or list fewer members. What it must not do is report success
        // together with all four.
        EXPECT_FALSE(listing.ok && listing.members.size() == 4) << cut;
    }
}

TEST(RarVolumeNames, NewAndOldStyles)
{
    // With true the number after "part" goes up by one and keeps its width: 1 gives 2 and 09 gives
    // 10. 99 has no room left, so it grows to 100. The letter case of the name is kept.
    EXPECT_EQ(NextRarVolumeName("/a/x.part1.rar", true), "/a/x.part2.rar");
    EXPECT_EQ(NextRarVolumeName("/a/x.part09.rar", true), "/a/x.part10.rar");
    EXPECT_EQ(NextRarVolumeName("/a/x.PART99.RAR", true), "/a/x.PART100.RAR");
    // With false the extension itself counts: .rar is followed by .r00, and after .r99 the letter
    // moves on to give .s00. An upper-case extension gives an upper-case successor.
    EXPECT_EQ(NextRarVolumeName("/a/x.rar", false), "/a/x.r00");
    EXPECT_EQ(NextRarVolumeName("/a/x.r00", false), "/a/x.r01");
    EXPECT_EQ(NextRarVolumeName("/a/x.r99", false), "/a/x.s00");
    EXPECT_EQ(NextRarVolumeName("/a/x.RAR", false), "/a/x.R00");
}

TEST(ZipListing, NamesCrcsSizesFoldersAndEncryption)
{
    const QString dir = NewTempDir();
    // Values are in RawZipEntry order: name, data, flags, system, external attributes. 0x0800
    // marks the name as UTF-8, and 0x10 is the MS-DOS folder attribute. For Unix the mode sits in
    // the upper 16 bits: 0xA1FF is octal 120777, a symbolic link with full permissions.
    const QString path = WriteFile(dir + "/t.zip", BuildRawZip({
        {"a/b/rom.bin", "hello", 0x0800, 0, 0},
        {"dir/", "", 0, 0, 0x10},
        {"caf\x82.bin", "x", 0, 0, 0},           // CP437 name: é
        {"secret.bin", "data", 0x0001, 0, 0},    // encrypted flag
        {"link", "target", 0, 3, 0xA1FF0000u},   // Unix symbolic link
    }));
    const ArchiveListing listing = ListZipArchive(path);
    ASSERT_TRUE(listing.ok) << qPrintable(listing.error);
    // One encrypted entry out of five is enough to set the flag for the whole archive.
    EXPECT_TRUE(listing.encryptedData);
    EXPECT_FALSE(listing.selfExtracting);
    // The folder's name keeps its own slash in a zip listing and Summary adds another, hence
    // dir//. BuildRawZip sets the encrypted flag without changing the data, so the expected CRC is
    // that of the plain text.
    EXPECT_EQ(Summary(listing), (QStringList{QStringLiteral("a/b/rom.bin|3610A686|5"), "dir//",
                                             QStringLiteral("café.bin|8CDC1683|1"),
                                             "secret.bin|" + CrcText(Crc("data")) + "|4", "link@"}));
    EXPECT_TRUE(listing.members.at(3).encrypted);
}

TEST(ZipListing, ExecutableStubIsSelfExtractingAndGarbageFails)
{
    const QString dir = NewTempDir();
    const QByteArray zip = BuildRawZip({{"a.bin", "abc", 0, 0, 0}});
    // BuildRawZip counts its offsets from the start of the zip, so behind this 102-byte stub they
    // are all 102 too small for the file as a whole. The program in front must be noticed even so.
    EXPECT_TRUE(ListZipArchive(WriteFile(dir + "/sfx.zip", "MZ" + QByteArray(100, '\0') + zip)).selfExtracting);
    const ArchiveListing garbage = ListZipArchive(WriteFile(dir + "/bad.zip", "not a zip at all"));
    EXPECT_FALSE(garbage.ok);
    EXPECT_FALSE(garbage.error.isEmpty());
}

// A stored zip whose offsets count from the start of the file, behind an optional stub: the
// directory is read from the tail, and the first bytes tell a program in front of it.
QByteArray ZipBehind(const QByteArray &stub, const QByteArray &data)
{
    // Appends the low bytes of value, lowest first, as zip fields need: 0x04034b50 in four bytes
    // becomes 50 4b 03 04, which starts with the letters PK.
    const auto le = [](QByteArray &out, quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.append(char((value >> (8 * i)) & 0xff));
    };
    const QByteArray name = "a.bin";
    const quint32 crc = Crc(data);
    // Starting out with the stub makes every later out.size() an offset from the start of the
    // file.
    QByteArray out = stub, central;
    le(out, 0x04034b50, 4);
    // Version needed (2.0), flags, method 0 for stored, time and date.
    for (const quint32 v : {20u, 0u, 0u, 0u, 0u})
        le(out, v, 2);
    le(out, crc, 4);
    // The data is stored, so compressed and uncompressed size are the same number.
    le(out, quint32(data.size()), 4);
    le(out, quint32(data.size()), 4);
    le(out, quint32(name.size()), 2);
    le(out, 0, 2);
    out += name + data;
    le(central, 0x02014b50, 4);
    // The directory entry has one field more than the local header here: the version that made the
    // archive comes before the version needed.
    for (const quint32 v : {20u, 20u, 0u, 0u, 0u, 0u})
        le(central, v, 2);
    le(central, crc, 4);
    le(central, quint32(data.size()), 4);
    le(central, quint32(data.size()), 4);
    le(central, quint32(name.size()), 2);
    // Extra length, comment length, disk number and internal attributes, all zero; the four-byte
    // external attributes follow.
    for (int i = 0; i < 4; ++i)
        le(central, 0, 2);
    le(central, 0, 4);
    // Offset of the local header, which begins right after the stub: 0 without one, 64 behind the
    // 64-byte program.
    le(central, quint32(stub.size()), 4);
    central += name;
    // Must be taken before the directory is appended. With a 64-byte stub and 100 bytes of data it
    // is 64 + 30 + 5 + 100 = 199.
    const quint32 centralAt = quint32(out.size());
    out += central;
    le(out, 0x06054b50, 4);
    // This disk, the disk where the directory starts, entries on this disk and entries in total.
    for (const quint32 v : {0u, 0u, 1u, 1u})
        le(out, v, 2);
    le(out, quint32(central.size()), 4);
    le(out, centralAt, 4);
    le(out, 0, 2);
    return out;
}

TEST(ZipListing, ProgramInFrontIsToldWhetherTheTailReachesTheStartOrNot)
{
    struct Case
    {
        const char *what;
        QByteArray stub;
        int dataSize;
        bool selfExtracting;
    };
    const QByteArray program = "MZ" + QByteArray(62, '\x90');
    // With 100 bytes of data the zip takes 208 bytes, with 20000 it takes 20108. The one-byte stub
    // is too short to hold the MZ mark, so the flag has to come from something standing in front
    // of the archive and not from that mark.
    const Case cases[] = {
        {"small zip", {}, 100, false},
        {"zip larger than the first tail read", {}, 20000, false},
        {"small zip behind a program", program, 100, true},
        {"large zip behind a program", program, 20000, true},
        {"a stub of one byte", "M", 100, true},
    };
    const QString dir = NewTempDir();
    int n = 0;
    for (const Case &c : cases) {
        const QByteArray data(c.dataSize, 'd');
        // The counter gives each case a file of its own.
        const QString path = WriteFile(dir + QStringLiteral("/z%1.zip").arg(n++), ZipBehind(c.stub, data));
        const ArchiveListing listing = ListZipArchive(path);
        ASSERT_TRUE(listing.ok) << c.what << ": " << qPrintable(listing.error);
        EXPECT_EQ(listing.selfExtracting, c.selfExtracting) << c.what;
        // Stops before members[0] is read from an empty list.
        ASSERT_EQ(listing.members.size(), 1) << c.what;
        EXPECT_EQ(listing.members[0].crc, Crc(data)) << c.what;
        EXPECT_EQ(listing.members[0].size, quint64(c.dataSize)) << c.what;
    }
}

// Builds a small source tree for each test and packs it with the real 7zz. A skip in SetUp also
// skips the test body, so the tests can count on the tool and the tree being there.
class SevenZipListingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (SevenZipTool().isEmpty())
            GTEST_SKIP() << "7zz is not installed";
        dir = NewTempDir();
        source = dir + "/src";
        WriteFile(source + "/a.txt", "hello\n");
        WriteFile(source + "/d/e/b.txt", "x\n");
        // An empty file and an empty folder have no packed data, so they have to be listed from
        // the header alone.
        WriteFile(source + "/zero.bin", "");
        QDir().mkpath(source + "/empty");
        QByteArray big(100000, '\0');
        quint32 state = 12345; // incompressible, so that a 30 KiB split makes several volumes
        for (char &c : big) {
            state = state * 1664525u + 1013904223u;
            // The arithmetic wraps at 32 bits, and the low bits of such a generator repeat
            // quickly, so the top byte is used. The fixed seed gives the same file on each run.
            c = char(state >> 24);
        }
        WriteFile(source + "/big.bin", big);
        bigCrc = CrcText(Crc(big));
    }
    // Packs the whole tree and lists the result. The archive goes to dir, beside src, so that it
    // does not pack itself. EXPECT is needed here because ASSERT cannot be used in a function that
    // returns a value.
    ArchiveListing Make(const QStringList &switches, const QString &name = QStringLiteral("t.7z"))
    {
        QStringList args{"a", dir + "/" + name};
        args += switches;
        args << ".";
        EXPECT_TRUE(RunSevenZip(source, args));
        return ListSevenZipArchive(dir + "/" + name);
    }
    QString dir, source, bigCrc;
};

TEST_F(SevenZipListingTest, HeaderVariantsListTheSameMembers)
{
    // Compressed headers (LZMA2 by default, LZMA with -m0=lzma), plain headers, solid or not,
    // and coders the header reader never decodes (bzip2, BCJ2 filters) for the data.
    const QList<QStringList> variants{{}, {"-m0=lzma"}, {"-mhc=off"}, {"-ms=off"}, {"-m0=bzip2"}, {"-mf=BCJ2"}};
    int n = 0;
    for (const QStringList &switches : variants) {
        // A new name per variant, because the 7zz command "a" would add to an archive that already
        // exists.
        const ArchiveListing listing = Make(switches, QStringLiteral("v%1.7z").arg(n++));
        ASSERT_TRUE(listing.ok) << qPrintable(switches.join(' ')) << qPrintable(listing.error);
        QStringList summary = Summary(listing);
        // Only the set of members is compared; their order is left open.
        summary.sort();
        EXPECT_EQ(summary, (QStringList{"a.txt|363A3020|6", "big.bin|" + bigCrc + "|100000", "d/", "d/e/",
                                        "d/e/b.txt|46EA081F|2", "empty/", "zero.bin|00000000|0"}))
            << qPrintable(switches.join(' '));
        EXPECT_FALSE(listing.encryptedData);
    }
}

TEST_F(SevenZipListingTest, EncryptedDataAndEncryptedHeaders)
{
    // A password alone encrypts the file data and leaves the names readable. With -mhe=on the
    // headers are encrypted as well, so the listing succeeds but has no members to show.
    const ArchiveListing data = Make({"-psecret"}, "enc.7z");
    EXPECT_TRUE(data.ok);
    EXPECT_TRUE(data.encryptedData);
    EXPECT_FALSE(data.encryptedHeaders);
    const ArchiveListing headers = Make({"-psecret", "-mhe=on"}, "ench.7z");
    EXPECT_TRUE(headers.ok);
    EXPECT_TRUE(headers.encryptedHeaders);
    EXPECT_TRUE(headers.members.isEmpty());
}

TEST_F(SevenZipListingTest, SplitArchiveIsReadAcrossItsVolumes)
{
    // Only the numbered volumes matter here, so the listing Make returns for the plain name is
    // dropped.
    Make({"-v30k"}, "split.7z");
    const ArchiveListing first = ListSevenZipArchive(dir + "/split.7z.001");
    ASSERT_TRUE(first.ok) << qPrintable(first.error);
    EXPECT_TRUE(first.multiVolume);
    // big.bin hardly shrinks, and three volumes of 30720 bytes hold 92160, less than its 100000,
    // so there must be at least four.
    EXPECT_GE(first.volumePaths.size(), 4);
    EXPECT_EQ(first.members.size(), 7);
    const ArchiveListing second = ListSevenZipArchive(dir + "/split.7z.002");
    EXPECT_FALSE(second.ok);
    EXPECT_FALSE(second.firstVolume);
    // Without its last volume the header cannot be reached.
    QFile::remove(first.volumePaths.last());
    EXPECT_FALSE(ListSevenZipArchive(dir + "/split.7z.001").ok);
}

TEST_F(SevenZipListingTest, DamagedHeaderAndStubbedArchive)
{
    Make({}, "good.7z");
    QByteArray bytes = ReadFile(dir + "/good.7z");
    QByteArray damaged = bytes;
    // A 7z archive keeps its header behind the packed data, so a byte this near the end hits the
    // header and not a file's content. XOR with a nonzero value is sure to change it.
    damaged[damaged.size() - 10] = char(damaged[damaged.size() - 10] ^ 0x55);
    EXPECT_FALSE(ListSevenZipArchive(WriteFile(dir + "/damaged.7z", damaged)).ok);
    // The 7z signature now starts at offset 5002, so a look at the first bytes of the file is not
    // enough to find it.
    const ArchiveListing stubbed = ListSevenZipArchive(WriteFile(dir + "/sfx.exe", "MZ" + QByteArray(5000, 'x') + bytes));
    EXPECT_TRUE(stubbed.selfExtracting);
    EXPECT_FALSE(ListSevenZipArchive(WriteFile(dir + "/text.7z", "not 7z")).ok);
}

TEST_F(SevenZipListingTest, ToolListingParsesLikeTheReader)
{
    Make({}, "tool.7z");
    QProcess process;
    // If the tool asks for input it meets the end of the file at once and does not wait for an
    // answer.
    process.setStandardInputFile(QProcess::nullDevice());
    // -slt prints the properties of each member on lines of their own, and -- ends the switches,
    // so the path cannot be taken for one.
    process.start(SevenZipTool(), {"l", "-slt", "--", dir + "/tool.7z"});
    ASSERT_TRUE(process.waitForFinished(60000));
    const ArchiveListing parsed = ParseSevenZipToolListing(process.readAllStandardOutput());
    ASSERT_TRUE(parsed.ok);
    QStringList a = Summary(parsed), b = Summary(ListSevenZipArchive(dir + "/tool.7z"));
    a.sort();
    b.sort();
    // The tool prints no CRC for empty files; everything else agrees.
    a.replaceInStrings("zero.bin|-|0", "zero.bin|00000000|0");
    EXPECT_EQ(a, b);
}

TEST(MemberNames, SafeRelativePaths)
{
    // Both kinds of slash separate folders, and empty or "." parts drop out. An empty result means
    // refusal: for an absolute path, a drive letter, an empty name, or ".." as any part, even
    // where a/.. would stay inside the folder.
    EXPECT_EQ(SafeRelativePath("a/b/c.bin"), "a/b/c.bin");
    EXPECT_EQ(SafeRelativePath("a\\b\\c.bin"), "a/b/c.bin");
    EXPECT_EQ(SafeRelativePath("./a//b"), "a/b");
    for (const char *bad : {"../x", "a/../../x", "/abs", "\\abs", "C:x", "c:/x", "", "..", "a/.."})
        EXPECT_TRUE(SafeRelativePath(QString::fromUtf8(bad)).isEmpty()) << bad;
    // Padded with zeros to eight upper-case digits, the form the summaries above compare.
    EXPECT_EQ(CrcText(0x1a2b), "00001A2B");
}

} // namespace
