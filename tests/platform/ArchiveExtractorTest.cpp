// Extracting whole archives: nothing outside the target folder, no links, no questions, and
// failures that leave nothing behind.
#include "platform/archive/ArchiveExtractor.h"
#include "platform/archive/ArchiveEvents.h"
#include "platform/archive/MemberNames.h"
#include "platform/archive/MemberStreams.h"
#include "platform/archive/RarHeaderReader.h"
#include "platform/archive/ZipReader.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"

#include <QDirIterator>

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace pelagor::test;

namespace {

// Every entry below folder: "path" for files with "|CRC", "path/" for folders, "path@" for links.
QStringList Tree(const QString &folder)
{
    QStringList out;
    // Hidden and System bring dot files, broken links and special files into the list, so a
    // leftover of those kinds cannot go unseen. Links to folders are listed but not entered. A
    // folder that does not exist gives an empty list, which the "nothing left behind" checks count
    // on.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // Cuts the folder and the slash after it, so folder must come without a trailing slash:
        // with "/t/out", the path "/t/out/a/b" loses 7 characters and becomes "a/b".
        const QString relative = path.mid(folder.size() + 1);
        // The link test has to come first: isDir() follows links, so a link to a folder would
        // otherwise be listed as a folder.
        if (info.isSymLink())
            out << relative + "@";
        else if (info.isDir())
            out << relative + "/";
        else
            out << relative + "|" + CrcText(Crc(ReadFile(path)));
    }
    // The iterator promises no order. Expected lists must be written in this sorted order, by
    // character code: "test.bin" comes before "test1.bin" because '.' is below '1'.
    out.sort();
    return out;
}

QString Rar(const char *name)
{
    return RarFixture(name);
}

ExtractResult ExtractZip(const QString &zipPath, const QString &folder)
{
    ZipReader reader;
    // An ASSERT cannot be used in a function that returns a value, so a failed open is only
    // recorded here and the extraction is still called.
    EXPECT_TRUE(reader.Open(zipPath)) << qPrintable(reader.Error());
    return ExtractZipEntries(reader.Handle(), folder);
}

TEST(ZipExtraction, PathTraversalRefusesTheWholeArchive)
{
    const QString dir = NewTempDir();
    const QString out = dir + "/out";
    for (const QByteArray &evil : {QByteArray("../x"), QByteArray("/abs"), QByteArray("a/../../y"),
                                   QByteArray("..\\w"), QByteArray("C:\\v")}) {
        // The harmless member stands first, so an extractor that checked each name only when its
        // turn came would leave good.bin behind and fail the empty-tree check.
        const QString zip = WriteFile(dir + "/evil.zip", BuildRawZip({{"good.bin", "ok", 0, 0, 0}, {evil, "bad", 0, 0, 0}}));
        const ExtractResult result = ExtractZip(zip, out);
        EXPECT_FALSE(result.ok) << evil.constData();
        EXPECT_TRUE(result.refused);
        EXPECT_TRUE(Tree(out).isEmpty()) << qPrintable(Tree(out).join(','));
    }
    // Tree() sees only what is below out, so the places the names lead to are checked by
    // themselves: from out, "../x" is dir/x, and "a/../../y" enters a, climbs two levels and ends
    // at dir/y.
    EXPECT_FALSE(QFileInfo::exists(dir + "/x"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/y"));
    EXPECT_FALSE(QFileInfo::exists("/abs"));
}

TEST(ZipExtraction, FilesAndFoldersAreWrittenLinksAreNot)
{
    const QString dir = NewTempDir();
    const QString zip = WriteFile(dir + "/t.zip", BuildRawZip({
        {"a/b/rom.bin", "hello", 0, 0, 0},
        {"empty/", "", 0, 0, 0x10},
        {"link", "/etc/passwd", 0, 3, 0xA1FF0000u},
        {"a/b/rom.bin", "second copy", 0, 0, 0}, // a repeated name: the first one stays
    }));
    const ExtractResult result = ExtractZip(zip, dir + "/out");
    ASSERT_TRUE(result.ok) << qPrintable(result.error);
    // The link is reported but does not fail the archive. The second a/b/rom.bin is not reported
    // at all, and the CRC below is that of "hello", the first copy.
    EXPECT_EQ(result.skipped, QStringList{"link"});
    EXPECT_EQ(Tree(dir + "/out"), (QStringList{"a/", "a/b/", "a/b/rom.bin|3610A686", "empty/"}));
}

// What a Unix mode in the central directory makes of an entry: the type bits decide; a mode
// without any (0600, as Python's zipfile writes) is a regular file.
TEST(ZipExtraction, UnixModesWithoutTypeBitsAreRegularFiles)
{
    // The octal digits above the last four hold the type: 0100644 is a regular file, 0120777 a
    // link, 0010644 a fifo, 0060644 a block device and 0140644 a socket. 0600 and 0644 have none.
    const struct
    {
        const char *name;
        quint32 mode;
        bool written;
    } cases[] = {
        {"bare0600.bin", 0600, true},       {"bare0644.bin", 0644, true},   {"regular.bin", 0100644, true},
        {"link.bin", 0120777, false},       {"fifo.bin", 0010644, false},   {"device.bin", 0060644, false},
        {"socket.bin", 0140644, false},
    };
    const QString dir = NewTempDir();
    QList<RawZipEntry> entries;
    // Host 3 is Unix, whose mode sits in the upper 16 bits of the external attributes: 0120777 <<
    // 16 gives 0xA1FF0000, the value the link has in the test above.
    for (const auto &c : cases)
        entries.append({c.name, QByteArray("data of ") + c.name, 0, 3, c.mode << 16});
    const ExtractResult result = ExtractZip(WriteFile(dir + "/modes.zip", BuildRawZip(entries)), dir + "/out");
    ASSERT_TRUE(result.ok) << qPrintable(result.error);
    for (const auto &c : cases) {
        const QString path = dir + "/out/" + c.name;
        // isFile() follows links, so a link to a regular file would pass without the second test.
        EXPECT_EQ(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink(), c.written) << c.name;
        EXPECT_EQ(result.skipped.contains(c.name), !c.written) << c.name;
        if (c.written)
            EXPECT_EQ(ReadFile(path), QByteArray("data of ") + c.name);
    }
}

// Asked to pass over unsafe names, the extraction writes every other member and none of those.
TEST(ZipExtraction, UnsafeNamesCanBePassedOverOneByOne)
{
    const QString dir = NewTempDir();
    const QString out = dir + "/deep/out";
    const QString zip = WriteFile(dir + "/evil.zip", BuildRawZip({{"good.bin", "ok", 0, 0, 0}, {"../x", "bad", 0, 0, 0},
                                                                  {"a/../../y", "bad", 0, 0, 0}, {"/abs", "bad", 0, 0, 0},
                                                                  {"sub/fine.bin", "fine", 0, 0, 0}}));
    ZipReader reader;
    ASSERT_TRUE(reader.Open(zip));
    // With Skip the result stays ok and the passed-over names are returned in unsafe, in archive
    // order. sub/fine.bin comes after all three of them, which shows that the extraction carries
    // on to the end.
    const ExtractResult result = ExtractZipEntries(reader.Handle(), out, UnsafeNames::Skip);
    ASSERT_TRUE(result.ok) << qPrintable(result.error);
    EXPECT_EQ(result.unsafe, (QStringList{"../x", "a/../../y", "/abs"}));
    EXPECT_EQ(Tree(out), (QStringList{"good.bin|" + CrcText(Crc("ok")), "sub/", "sub/fine.bin|" + CrcText(Crc("fine"))}));
    EXPECT_FALSE(QFileInfo::exists(dir + "/deep/x"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/y"));
    EXPECT_FALSE(QFileInfo::exists("/abs"));
}

TEST(ZipExtraction, EncryptedMemberFailsCleanly)
{
    const QString dir = NewTempDir();
    // The 1 is the zip flag bit for an encrypted member. It is set on the second member only, yet
    // the plain a.bin before it must not be left on disk either.
    const QString zip = WriteFile(dir + "/t.zip", BuildRawZip({{"a.bin", "abc", 0, 0, 0}, {"b.bin", "secret", 1, 0, 0}}));
    const ExtractResult result = ExtractZip(zip, dir + "/out");
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.refused);
    EXPECT_TRUE(Tree(dir + "/out").isEmpty());
}

TEST(ZipExtraction, WriteFailureLikeAFullDiskFailsAndRemovesPartialFiles)
{
    const QString dir = NewTempDir();
    const QString zip = WriteFile(dir + "/t.zip", BuildRawZip({{"small.bin", "abc", 0, 0, 0},
                                                               {"big.bin", QByteArray(200000, 'z'), 0, 0, 0}}));
    // A file-size limit makes write() fail the way a full disk does.
    std::signal(SIGXFSZ, SIG_IGN);
    // The archive is already written at this point, because the limit applies to every file the
    // process writes. With SIGXFSZ at its default action, the first write past the limit would end
    // the test program instead of returning an error.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit limit = old;
    // Only the soft limit is lowered, so the old value can be put back without privileges. 100000
    // lies between the two members: small.bin (3 bytes) fits, big.bin (200000 bytes) fails part
    // way.
    limit.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const ExtractResult result = ExtractZip(zip, dir + "/out");
    // Restored before the checks, so that neither a failed check nor a later test runs under the
    // limit.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(result.ok);
    // A failed write is not the archive's fault, so unlike a bad name or an encrypted member it
    // must not count as a refusal. small.bin was within the limit and still has to be gone.
    EXPECT_FALSE(result.refused);
    EXPECT_TRUE(Tree(dir + "/out").isEmpty());
}

// A member whose deflate stream inflates to far more than its header declares (made so to fill
// the disk) stops before the first byte past the declared size reaches the disk, through both
// ways a zip member is written out, and says why; no other extractor may try it.
TEST(ZipExtraction, AMemberThatInflatesPastItsDeclaredSizeWritesNoMore)
{
    if (!Installed("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const QString dir = NewTempDir();
    const QString zip = WriteLyingZip(dir + "/lying.zip", "list.txt", "line of text\n", 8 << 20, 1000, 0x12345678);
    ASSERT_FALSE(zip.isEmpty());
    // The member inflates to 8 << 20 = 8388608 bytes, so a zip below 1 << 20 = 1048576 bytes shows
    // that the data really is compressed.
    ASSERT_LT(QFileInfo(zip).size(), 1 << 20);
    const QString out = dir + "/out";
    qint64 peak = 0;
    // Notes the largest size any file below out has at each progress call. The final checks alone
    // would miss a file that grew too far and was then deleted.
    ArchiveProgressHook = [&] {
        QDirIterator it(out, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            peak = std::max(peak, QFileInfo(it.next()).size());
    };
    const ExtractResult whole = ExtractZip(zip, out);
    EXPECT_FALSE(whole.ok);
    EXPECT_TRUE(whole.refused);
    EXPECT_EQ(whole.error, "list.txt holds more data than its header declares (1000 bytes)");
    EXPECT_TRUE(Tree(out).isEmpty());

    ZipReader reader;
    ASSERT_TRUE(reader.Open(zip));
    // The folder is made first so that a missing target cannot be the reason for the failure; the
    // message checked below confirms the cause.
    QDir().mkpath(out);
    QString error;
    EXPECT_FALSE(ExtractZipEntryTo(reader.Handle(), 0, out + "/one.txt", error));
    EXPECT_EQ(error, "list.txt holds more data than its header declares (1000 bytes)");
    EXPECT_FALSE(QFileInfo::exists(out + "/one.txt"));
    // The hook is global and holds references to out and peak, which end with this test. It stays
    // set until here so that peak covers both extractions.
    ArchiveProgressHook = nullptr;
    EXPECT_LE(peak, 1000);
}

struct RarExtractCase
{
    const char *file;
    // Expected result in the format and sort order of Tree().
    QStringList tree;
};

class RarExtractionTest : public ::testing::TestWithParam<RarExtractCase>
{
};

TEST_P(RarExtractionTest, ExtractsWithTheListedCrcs)
{
    const QString out = NewTempDir() + "/out";
    const ArchiveListing listing = ListRarArchive(Rar(GetParam().file));
    ASSERT_TRUE(listing.ok);
    // The volumes come from the listing, not from the test: for the multivolume fixture only part1
    // is named, and the other parts have to be found by ListRarArchive.
    const ExtractResult result = ExtractWithLibarchive(listing.volumePaths, out);
    ASSERT_TRUE(result.ok) << qPrintable(result.error);
    EXPECT_EQ(Tree(out), GetParam().tree);
}

// A CRC of 00000000 is that of an empty file, so the entry ending in it must exist with no data.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, RarExtractionTest,
    ::testing::Values(
        RarExtractCase{"read_format_rar.rar",
                       {"test.txt|BEC8A242", "testdir/", "testdir/test.txt|BEC8A242", "testemptydir/"}},
        RarExtractCase{"read_format_rar5_stored.rar", {"helloworld.txt|95A043B4"}},
        RarExtractCase{"read_format_rar5_solid.rar",
                       {"test.bin|7CCA70CD", "test1.bin|7E13B2C6", "test2.bin|F166AFCB", "test3.bin|9FB123D9",
                        "test4.bin|10C43ED4", "test5.bin|B9D155F2", "test6.bin|36A448FF"}},
        RarExtractCase{"read_format_rar_unicode.rar",
                       {QStringLiteral("abcdefghijklmnopqrsテスト.txt|15B6D005"), QStringLiteral("表だよ/"),
                        QStringLiteral("表だよ/新しいフォルダ/"),
                        QStringLiteral("表だよ/新しいフォルダ/新規テキスト ドキュメント.txt|00000000"),
                        QStringLiteral("表だよ/漢字長いファイル名long-filename-in-漢字.txt|426F9DDC")}},
        RarExtractCase{"rar_multivolume_single_file.part1.rar", {"LibarchiveAddingTest.html|5E05A663"}}));

TEST(RarExtraction, EncryptedAndIncompleteSetsFailLeavingNothing)
{
    const QString out = NewTempDir() + "/out";
    for (const char *file : {"read_format_rar4_encrypted.rar", "read_format_rar5_encrypted.rar"}) {
        // The file is passed straight to the extraction, without a listing that could fail first.
        // All the cases share out, so whatever one leaves behind also fails the next.
        const ExtractResult result = ExtractWithLibarchive({Rar(file)}, out);
        EXPECT_FALSE(result.ok) << file;
        EXPECT_TRUE(Tree(out).isEmpty()) << file;
    }
    // Two of eight volumes: the data ends early.
    const ExtractResult partial = ExtractWithLibarchive(
        {Rar("read_format_rar5_multiarchive.part01.rar"), Rar("read_format_rar5_multiarchive.part02.rar")}, out);
    EXPECT_FALSE(partial.ok);
    EXPECT_TRUE(Tree(out).isEmpty());
}

TEST(ExtractedTree, LinksAndSpecialFilesAreRemoved)
{
    const QString dir = NewTempDir();
    WriteFile(dir + "/keep/a.bin", "a");
    QFile::link("/etc/passwd", dir + "/keep/link");
    // This link points to a folder inside the same tree. The check must remove the link itself and
    // not follow it, or keep/a.bin would be lost.
    QFile::link(dir + "/keep", dir + "/dirlink");
    const ExtractResult result = CheckExtractedTree(dir);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.skipped.size(), 2);
    EXPECT_EQ(Tree(dir), (QStringList{"keep/", "keep/a.bin|" + CrcText(Crc("a"))}));
    EXPECT_TRUE(QFileInfo::exists("/etc/passwd"));
}

TEST(MissingCrcs, AreReadFromTheDataWithoutWritingFiles)
{
    ArchiveListing listing = ListRarArchive(Rar("read_format_rar5_multiple_files.rar"));
    ASSERT_TRUE(listing.ok);
    // Makes every member look as if its header had stored no CRC, so the value checked below can
    // only come from reading the data.
    for (ArchiveMember &m : listing.members)
        m.hasCrc = false, m.crc = 0;
    ASSERT_TRUE(FillMissingCrcs(listing));
    EXPECT_EQ(CrcText(listing.members.at(1).crc), "F166AFCB");
}

} // namespace

// Some of libarchive's outer filters run a program found by name. A file that starts like such
// a compressed stream must be refused without starting anything: a stand-in of each program on
// PATH writes a note when it runs.
TEST(LibarchiveReading, FilesNeedingAnOutsideProgramStartNothing)
{
    const QString dir = NewTempDir();
    const QString bin = dir + "/bin";
    const QString notes = dir + "/started.txt";
    struct Case
    {
        const char *program;
        QByteArray start;
    };
    // The lengths are given because the strings contain zero bytes, at which a plain literal would
    // be cut off.
    const Case cases[] = {
        {"lrzip", QByteArray("LRZI\x00\x06", 6) + QByteArray(64, '\1')},
        {"grzip", QByteArray("GRZipII\x00\x02\x04:)", 12) + QByteArray(64, '\1')},
        {"lzop", QByteArray("\x89LZO\x00\r\n\x1a\n\x10\x30\x20\xa0\x09\x40\x01\x05\x03\x00\x00\x01\x00\x00\x81\xa4", 25)
                     + QByteArray(64, '\0')},
    };
    for (const Case &c : cases) {
        // Each script appends its own path and arguments to the notes, then reads its input to the
        // end so that a process feeding it does not meet a closed pipe.
        const QString program = WriteFile(bin + "/" + c.program, "#!/bin/sh\necho \"$0 $*\" >> '" + notes.toUtf8()
                                                                   + "'\ncat > /dev/null\n");
        // Without the execute permission the search along PATH would pass over the script, and the
        // test would succeed without proving anything.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    // bin goes in front so that the scripts are found before any real program of the same name.
    qputenv("PATH", bin.toUtf8() + ":" + path);
    for (const Case &c : cases) {
        // libarchive picks by content: the name says nothing.
        const QString file = WriteFile(dir + "/" + c.program + ".rar", c.start);
        int members = 0;
        QString error;
        // The callback counts a member and returns true, so a stream wrongly accepted would show
        // up in members as well as in the return value.
        EXPECT_FALSE(StreamLibarchiveMembers(
            {file}, [&](const TStreamedMember &, TByteSource &) { return ++members, true; }, error))
            << c.program;
        EXPECT_EQ(members, 0);
        EXPECT_FALSE(ExtractWithLibarchive({file}, dir + "/out").ok) << c.program;
    }
    qputenv("PATH", path);
    // One check covers both the streaming and the extraction of every case; on failure the notes
    // tell which program was started and with what arguments.
    EXPECT_FALSE(QFile::exists(notes)) << ReadFile(notes).toStdString();
}
