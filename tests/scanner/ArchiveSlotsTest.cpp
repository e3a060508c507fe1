// The archive slots: listings, refusals, slot reuse and single-member extraction.
#include "app/CommandRunner.h"
#include "app/Settings.h"
#include "app/WorkFolders.h"
#include "platform/archive/MemberNames.h"
#include "scanner/ArchiveSlots.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"

#include <QDirIterator>

#include <gtest/gtest.h>
#include <utime.h>

using namespace pelagor::test;

namespace {

// Joins the three parallel lists row by row into "name|crc|size", for instance
// "a\b\rom.bin|3610A686|5", so one comparison checks names, CRCs, sizes and row order together.
QStringList Rows(const TMemberListing &listing)
{
    QStringList rows;
    for (int i = 0; i < listing.Count(); ++i)
        rows << listing.Names[i] + "|" + listing.Crcs[i] + "|" + listing.Sizes[i];
    return rows;
}

// Gives a test its own copy of a RAR fixture, so its date can be changed without touching the
// shared file. QFile::copy carries the permissions over too, so a read-only fixture would give a
// read-only copy; they are set again for that reason. Only the one named file is copied, so this
// does not suit a volume set.
QString CopyFixture(const char *name, const QString &folder)
{
    const QString target = folder + "/" + QLatin1String(name);
    QFile::copy(RarFixture(name), target);
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

// GoogleTest builds a new fixture object for each test, so the slots, listings and folder start
// afresh. TArchiveSlots::TemporaryFolder() is static and does not belong to the object, which is
// why tests that depend on its contents plant or clear files there themselves.
class ArchiveSlotsTest : public ::testing::Test
{
protected:
    void SetUp() override { dir = NewTempDir(); }
    // Builds the zip bytes by hand instead of running a packer, which allows entries a packer
    // would not normally write, such as "../x". In the entries below the third value is 1 for the
    // encrypted one, and the last is 0x10 for folders. Returns the path of the written file.
    QString Zip(const QString &name, const QList<RawZipEntry> &entries)
    {
        return WriteFile(dir + "/" + name, BuildRawZip(entries));
    }
    TArchiveSlots shelf;
    QString dir;
};

TEST_F(ArchiveSlotsTest, ZipFileTwoFoldersDeepListsItsParents)
{
    // The archive holds a single entry and no folder entries; the two parent rows come from
    // splitting "a/b/rom.bin". Folder rows end in a backslash and carry a zero CRC and size.
    ASSERT_TRUE(shelf.OpenZipArchive(Zip("t.zip", {{"a/b/rom.bin", "hello", 0, 0, 0}}), shelf.Zip1));
    EXPECT_EQ(Rows(shelf.SourceListing),
              (QStringList{"a\\|00000000|0", "a\\b\\|00000000|0", "a\\b\\rom.bin|3610A686|5"}));
    // The count covers files only: three rows are listed, but two of them are folders.
    EXPECT_EQ(shelf.SourceMemberCount, 1);
    EXPECT_EQ(shelf.Zip1.ZipSlotState, 1);
}

// Names that differ only in case are both listed (in the archive's order): neither hides the other.
TEST_F(ArchiveSlotsTest, ZipListingIsSortedWithoutCaseAndKeepsEveryEntryOfEqualNames)
{
    // "A.bin" and "a.BIN" compare equal, so they keep their archive order and both come before
    // "b.bin". The parent of "dir/x.bin" adds no row of its own, because "Dir\" already stands for
    // it when case is ignored.
    ASSERT_TRUE(shelf.OpenZipArchive(Zip("t.zip", {{"b.bin", "b", 0, 0, 0}, {"A.bin", "a", 0, 0, 0},
                                                   {"a.BIN", "other", 0, 0, 0}, {"Dir/", "", 0, 0, 0x10},
                                                   {"dir/x.bin", "x", 0, 0, 0}}),
                                     shelf.Zip1));
    EXPECT_EQ(shelf.SourceMemberNames, (QStringList{"A.bin", "a.BIN", "b.bin", "Dir\\", "dir\\x.bin"}));
    // The CRCs show that each row moved as a whole when the names were sorted: row 0 must still
    // belong to the contents "a" and row 1 to "other".
    EXPECT_EQ(shelf.SourceMemberCrcs.at(0), CrcText(Crc("a")));
    EXPECT_EQ(shelf.SourceMemberCrcs.at(1), CrcText(Crc("other")));
    EXPECT_EQ(shelf.SourceMemberCount, 4);
}

TEST_F(ArchiveSlotsTest, ZipRefusals)
{
    // Only empty folders: still opened. No entries, an encrypted entry: refused, slot closed. A
    // stub in front: read, but never opened to be written into.
    EXPECT_TRUE(shelf.OpenZipArchive(Zip("folders.zip", {{"x/", "", 0, 0, 0x10}, {"x/y/", "", 0, 0, 0x10}}), shelf.Zip1));
    EXPECT_EQ(shelf.SourceMemberCount, 0);
    EXPECT_EQ(shelf.SourceMemberNames.size(), 2);
    // Only the second entry is encrypted; one such entry is enough to refuse the whole archive.
    const QString encrypted = Zip("enc.zip", {{"a.bin", "a", 0, 0, 0}, {"b.bin", "b", 1, 0, 0}});
    // Puts 66 bytes in front of the zip data ("MZ" and 64 zeros), so the first zip record no
    // longer lies at the start of the file.
    const QString stub = WriteFile(dir + "/sfx.zip", "MZ" + QByteArray(64, '\0') + BuildRawZip({{"a", "a", 0, 0, 0}}));
    EXPECT_TRUE(shelf.OpenZipArchive(stub, shelf.Zip1));
    EXPECT_EQ(shelf.SourceMemberNames, QStringList{"a"});
    // The same file that Zip1 has just accepted is refused by Zip2, because Zip2 is the
    // destination slot and would be written into.
    EXPECT_FALSE(shelf.OpenZipArchive(stub, shelf.Zip2));
    EXPECT_EQ(shelf.Zip2.ZipSlotState, 0);
    // Zip1 still holds the stub archive when the loop begins. The first refusal therefore also
    // shows that a failed open closes a slot that was in use and empties its old listing.
    for (const QString &path : {Zip("none.zip", {}), encrypted, dir + "/missing.zip",
                                WriteFile(dir + "/text.zip", "not a zip")}) {
        EXPECT_FALSE(shelf.OpenZipArchive(path, shelf.Zip1)) << qPrintable(path);
        EXPECT_TRUE(shelf.SourceMemberNames.isEmpty());
        EXPECT_EQ(shelf.Zip1.ZipSlotState, 0);
    }
}

TEST_F(ArchiveSlotsTest, DestinationZipIsKeptAndSourceOpenOfTheSameFileClosesIt)
{
    const QString path = Zip("t.zip", {{"a.bin", "a", 0, 0, 0}});
    ASSERT_TRUE(shelf.OpenZipArchive(path, shelf.Zip2));
    // A row planted by hand that is not in the archive. It survives the second open only if the
    // existing listing is kept, since listing the file again would drop it.
    shelf.DestListing.Add("marker", "00000000", "0");
    EXPECT_TRUE(shelf.OpenZipArchive(path, shelf.Zip2));
    EXPECT_GE(shelf.DestListing.IndexOf("marker"), 0); // not listed again
    // The same file reached by another path.
    ASSERT_TRUE(shelf.OpenZipArchive(dir + "/./t.zip", shelf.Zip1));
    // "dir/./t.zip" and "dir/t.zip" are different strings for one file, so comparing the path text
    // alone would leave the destination slot open here.
    EXPECT_EQ(shelf.Zip2.ZipSlotState, 0);
    EXPECT_EQ(shelf.Zip1.ZipSlotState, 1);
}

TEST_F(ArchiveSlotsTest, RarVolumesEncryptionAndStubs)
{
    ASSERT_TRUE(shelf.OpenRarArchive(RarFixture("rar_multivolume_single_file.part1.rar"), shelf.RAR1));
    EXPECT_TRUE(shelf.RAR1.MultiVolume);
    // The size and CRC are those of the complete member, not of the piece in the first volume. The
    // extraction test further down gets the same CRC from the bytes written out.
    EXPECT_EQ(Rows(shelf.SourceListing), QStringList{"LibarchiveAddingTest.html|5E05A663|20111"});

    // A later volume cannot be opened on its own. The slot's flags are filled in even though the
    // open fails, so a caller can tell from MultiVolume and FirstVolume what kind of file was
    // refused.
    EXPECT_FALSE(shelf.OpenRarArchive(RarFixture("rar_multivolume_single_file.part2.rar"), shelf.RAR1));
    EXPECT_TRUE(shelf.RAR1.MultiVolume);
    EXPECT_FALSE(shelf.RAR1.FirstVolume);
    // Every refusal has to leave two things behind for the caller: an empty source listing, so no
    // rows of an earlier archive remain, and a reason in LastError.
    for (const char *refused : {"read_format_rar5_multiarchive.part01.rar", "read_format_rar5_encrypted.rar",
                                "read_format_rar4_encrypted.rar", "read_format_rar5_encrypted_filenames.rar",
                                "read_format_rar5_sfx.exe"}) {
        EXPECT_FALSE(shelf.OpenRarArchive(RarFixture(refused), shelf.RAR1)) << refused;
        EXPECT_TRUE(shelf.SourceMemberNames.isEmpty()) << refused;
        EXPECT_FALSE(shelf.LastError.isEmpty()) << refused;
    }
    // The flags describe the file opened last, here the self-extracting one; either flag is
    // accepted as the mark of its refusal.
    EXPECT_TRUE(shelf.RAR1.EncryptedHeaders || shelf.RAR1.SelfExtracting);
}

TEST_F(ArchiveSlotsTest, RarListingFillsCrcsTheHeadersLack)
{
    // This archive's header holds a BLAKE2 hash in place of a CRC32, so the CRC in the row has to
    // be worked out from the member's contents.
    ASSERT_TRUE(shelf.OpenRarArchive(RarFixture("read_format_rar5_blake2.rar"), shelf.RAR1));
    EXPECT_EQ(Rows(shelf.SourceListing), QStringList{"cebula.txt|7E5EC49E|814"});
    ASSERT_TRUE(shelf.OpenRarArchive(RarFixture("read_format_rar.rar"), shelf.RAR1));
    EXPECT_EQ(shelf.SourceMemberNames,
              (QStringList{"test.txt", "testdir\\", "testdir\\test.txt", "testemptydir\\", "testlink"}));
    // Five rows less two folders leaves three. The link counts as a file here, although extracting
    // it is refused in a later test.
    EXPECT_EQ(shelf.SourceMemberCount, 3);
}

TEST_F(ArchiveSlotsTest, DestinationRarIsListedAgainOnlyWhenItsDateChanges)
{
    const QString path = CopyFixture("read_format_rar5_stored.rar", dir);
    ASSERT_TRUE(shelf.OpenRarArchive(path, shelf.RAR2));
    shelf.DestListing.Add("marker", "00000000", "0");
    ASSERT_TRUE(shelf.OpenRarArchive(path, shelf.RAR2));
    EXPECT_GE(shelf.DestListing.IndexOf("marker"), 0);
    // Sets access and modification time to one fixed value far from that of the fresh copy. The
    // path and contents stay the same, so the date alone has to trigger the new listing.
    struct utimbuf times {1000000000, 1000000000};
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
    ASSERT_TRUE(shelf.OpenRarArchive(path, shelf.RAR2));
    EXPECT_EQ(shelf.DestListing.IndexOf("marker"), -1);
    // A source open leaves the date at -1, so the next destination open lists again.
    ASSERT_TRUE(shelf.OpenRarArchive(path, shelf.RAR1));
    EXPECT_EQ(shelf.LastDestArchive.Date, -1);
}

// A destination open may only be skipped while the listing still belongs to that archive: after
// another archive was listed into the slot, a refusal or a cleared listing, it is listed again.
TEST_F(ArchiveSlotsTest, DestinationReuseNeverHandsOutAnotherArchivesListing)
{
    // RAR2, Zip2 and SevenZip2 all fill the one DestListing. An unchanged path and date therefore
    // do not prove that the rows in it still belong to the archive being opened.
    const QString rar = CopyFixture("read_format_rar5_stored.rar", dir);
    const QString zip = Zip("set.zip", {{"z.bin", "z", 0, 0, 0}});
    ASSERT_TRUE(shelf.OpenRarArchive(rar, shelf.RAR2));
    const QStringList rarRows = Rows(shelf.DestListing);
    ASSERT_FALSE(rarRows.isEmpty());
    ASSERT_TRUE(shelf.OpenZipArchive(zip, shelf.Zip2));
    const QStringList zipRows = Rows(shelf.DestListing);

    // The RAR file has not changed since its first open, but the listing now holds the zip's rows.
    // Skipping on path and date alone would hand those out as the RAR's members.
    ASSERT_TRUE(shelf.OpenRarArchive(rar, shelf.RAR2));
    EXPECT_EQ(Rows(shelf.DestListing), rarRows) << "after a zip was listed";
    ASSERT_TRUE(shelf.OpenZipArchive(zip, shelf.Zip2));
    EXPECT_EQ(Rows(shelf.DestListing), zipRows) << "zip still open, but a rar was listed since";

    ASSERT_TRUE(shelf.OpenRarArchive(rar, shelf.RAR2));
    // The refused file goes through a third slot, yet it affects the same DestListing, so the
    // RAR's rows have to be read again afterwards.
    EXPECT_FALSE(shelf.OpenSevenZipArchive(WriteFile(dir + "/bad.7z", "not a 7z"), shelf.SevenZip2));
    ASSERT_TRUE(shelf.OpenRarArchive(rar, shelf.RAR2));
    EXPECT_EQ(Rows(shelf.DestListing), rarRows) << "after a refused 7z";

    // Empties the listing directly, without going through any slot. The next open must notice that
    // the rows are gone even though the archive and its date are as before.
    shelf.DestListing.Clear();
    ASSERT_TRUE(shelf.OpenRarArchive(rar, shelf.RAR2));
    EXPECT_EQ(Rows(shelf.DestListing), rarRows) << "after the listing was cleared";
}

TEST_F(ArchiveSlotsTest, ZipMembersComeOutOneByOneStraightFromTheArchive)
{
    const QString path = Zip("set 100%.zip", {{"a.bin", "aaa", 0, 0, 0}, {"sub/b.bin", "bbb", 0, 0, 0}});
    const QString out = dir + "/out";
    QDir().mkpath(out);
    ASSERT_TRUE(shelf.OpenZipArchive(path, shelf.Zip1));
    // Nothing but the member asked for is written: the extraction folder is not used.
    const QString marker = TArchiveSlots::TemporaryFolder() + "1/marker";
    // If the extraction went through this folder, the marker would be cleared away or joined by
    // other files; the check further down expects it to be there alone.
    WriteFile(marker, "m");
    ASSERT_TRUE(shelf.ExtractFromZip(shelf.Zip1, "a.bin", 1, out)) << qPrintable(shelf.LastError);
    EXPECT_EQ(ReadFile(out + "/a.bin"), "aaa");
    EXPECT_FALSE(QFileInfo::exists(out + "/b.bin"));
    // Closes the zip before the next request. ExtractFromZip is given only the slot and must reach
    // the archive again from what the slot remembers.
    shelf.CloseSourceZip();
    ASSERT_TRUE(shelf.ExtractFromZip(shelf.Zip1, "sub\\b.bin", 0, out));
    // Only the last part of the member's name is used for the output: "sub\b.bin" is written as
    // "b.bin" directly in the target folder.
    EXPECT_EQ(ReadFile(out + "/b.bin"), "bbb");
    EXPECT_TRUE(QFileInfo::exists(marker));
    EXPECT_EQ(QDir(TArchiveSlots::TemporaryFolder() + "1").entryList(QDir::Files | QDir::Hidden), QStringList{"marker"});
    // An archive that changed since it was opened is read afresh.
    WriteFile(path, BuildRawZip({{"a.bin", "new contents", 0, 0, 0}}));
    ASSERT_TRUE(shelf.ExtractFromZip(shelf.Zip1, "a.bin", 1, out));
    // The target folder already held an "a.bin" with "aaa" from the first extraction, so this also
    // shows that an existing file is replaced.
    EXPECT_EQ(ReadFile(out + "/a.bin"), "new contents");
    shelf.ClearExtractFolders();
    EXPECT_FALSE(QFileInfo::exists(TArchiveSlots::TemporaryFolder() + "1"));
}

TEST_F(ArchiveSlotsTest, ClearingTheExtractFoldersLeavesTheUsersOwnFoldersAlone)
{
    // The temporary folder is the user's choice: folders named "1" and "2" in it are theirs.
    const QString saved = Deftempdir;
    const QString temp = NewTempDir(QStringLiteral("usertemp"));
    // Deftempdir outlives this test, so its old value is kept above and put back on the last line.
    // While it points here, TemporaryFolder() gives a path below "EXT" in this folder.
    Deftempdir = temp + "/";
    WriteFile(temp + "/1/photo.jpg", "mine");
    WriteFile(temp + "/2/notes.txt", "mine too");
    const QString out = dir + "/out";
    QDir().mkpath(out);
    ASSERT_TRUE(shelf.OpenZipArchive(Zip("t.zip", {{"a.bin", "aaa", 0, 0, 0}}), shelf.Zip1));
    ASSERT_TRUE(shelf.ExtractFromZip(shelf.Zip1, "a.bin", 1, out)) << qPrintable(shelf.LastError);
    EXPECT_TRUE(TArchiveSlots::TemporaryFolder().startsWith(temp + "/EXT/"));
    shelf.ClearExtractFolders();
    EXPECT_EQ(ReadFile(temp + "/1/photo.jpg"), "mine");
    EXPECT_EQ(ReadFile(temp + "/2/notes.txt"), "mine too");
    // The extraction folder "1" sits one level down, inside "EXT". That level keeps it apart from
    // the user's "1", and only the inner one is removed.
    EXPECT_FALSE(QFileInfo::exists(temp + "/EXT/1"));
    Deftempdir = saved;
}

TEST_F(ArchiveSlotsTest, ZipWithTraversingNamesIsNeverExtracted)
{
    const QString path = Zip("evil.zip", {{"good.bin", "ok", 0, 0, 0}, {"../x", "bad", 0, 0, 0}, {"/abs", "bad", 0, 0, 0}});
    const QString out = dir + "/out";
    QDir().mkpath(out);
    ASSERT_TRUE(shelf.OpenZipArchive(path, shelf.Zip1));
    // While SkipUnsafeNames is off, one unsafe name bars the whole archive, so even the harmless
    // "good.bin" is refused.
    EXPECT_FALSE(shelf.ExtractFromZip(shelf.Zip1, "good.bin", 1, out));
    EXPECT_FALSE(shelf.ExtractFromZip(shelf.Zip1, "..\\x", 1, out));
    EXPECT_TRUE(shelf.LastError.contains("unsafe")) << qPrintable(shelf.LastError);
    EXPECT_FALSE(QFileInfo::exists(out + "/good.bin"));
    // Unpacked in the extraction folder "1", "../x" would land at "1/../x", which is "x" directly
    // in the temporary folder.
    EXPECT_FALSE(QFileInfo::exists(TArchiveSlots::TemporaryFolder() + "x"));
    EXPECT_FALSE(QFileInfo::exists("/abs"));

    // In a scan or rebuild run only the unsafe members are passed over; nothing leaves the folder.
    shelf.SkipUnsafeNames = true;
    EXPECT_TRUE(shelf.ExtractFromZip(shelf.Zip1, "good.bin", 1, out)) << qPrintable(shelf.LastError);
    // The unsafe member still fails with its reason when it is asked for by name; the setting only
    // stops it from barring its neighbours.
    EXPECT_FALSE(shelf.ExtractFromZip(shelf.Zip1, "..\\x", 1, out));
    EXPECT_TRUE(shelf.LastError.contains("unsafe")) << qPrintable(shelf.LastError);
    EXPECT_EQ(ReadFile(out + "/good.bin"), "ok");
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"good.bin"});
    // Written relative to the target folder, "../x" would be "out/../x", which is "x" in the
    // test's own folder.
    EXPECT_FALSE(QFileInfo::exists(dir + "/x"));
    EXPECT_FALSE(QFileInfo::exists(TArchiveSlots::TemporaryFolder() + "x"));
    EXPECT_FALSE(QFileInfo::exists("/abs"));
}

TEST_F(ArchiveSlotsTest, RarMembersAreExtractedThroughLibarchive)
{
    const QString folder = dir + "/rars 100% $(x)";
    QDir().mkpath(folder);
    const QString path = CopyFixture("read_format_rar.rar", folder);
    const QString out = dir + "/out";
    QDir().mkpath(out);
    ASSERT_TRUE(shelf.OpenRarArchive(path, shelf.RAR1));
    ASSERT_TRUE(shelf.ExtractFromRar(shelf.RAR1, "testdir\\test.txt", 1, out)) << qPrintable(shelf.LastError);
    // Compares the written bytes with a fixed CRC instead of the listed one, so a wrong value in
    // the listing could not hide a wrong extraction.
    EXPECT_EQ(CrcText(Crc(ReadFile(out + "/test.txt"))), "BEC8A242");
    EXPECT_FALSE(shelf.ExtractFromRar(shelf.RAR1, "testlink", 1, out)); // links are never created

    // Opened where it lies and not through CopyFixture: the member continues in the later volumes,
    // which have to be found beside the first one.
    ASSERT_TRUE(shelf.OpenRarArchive(RarFixture("rar_multivolume_single_file.part1.rar"), shelf.RAR2));
    ASSERT_TRUE(shelf.ExtractFromRar(shelf.RAR2, "LibarchiveAddingTest.html", 0, out));
    EXPECT_EQ(CrcText(Crc(ReadFile(out + "/LibarchiveAddingTest.html"))), "5E05A663");
}

TEST_F(ArchiveSlotsTest, SevenZipWithHostileNamesInAHostileFolderExtractsExactly)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    // Each name means something to a shell or to the tool: quotes, command substitution, a command
    // separator, a percent variable, wildcards, or a leading dash that reads like a switch. A
    // command that did run would leave a file starting with "pwned".
    const QStringList names{"a\"b'c.bin", "$(touch pwned).bin", "`touch pwned2`.bin", "x;touch pwned3.bin",
                            "100% %PATH%.bin", "*.bin", "-rf.bin", "?.bin"};
    const QString source = dir + "/src";
    // Each file contains its own name, so a wildcard such as "*.bin" that fetched another member
    // would show up in the contents.
    for (const QString &name : names)
        WriteFile(source + "/" + name, name.toUtf8());
    const QString folder = dir + "/sets 100% $(touch pwned4); *";
    QDir().mkpath(folder);
    const QString archive = folder + "/a*b.7z";
    ASSERT_TRUE(RunSevenZip(source, {"a", "--", archive, "."}));
    // A decoy that the "*" in the archive's name would match if the tool expanded it.
    ASSERT_TRUE(RunSevenZip(source, {"a", "--", folder + "/aXb.7z", "-bd", "*.bin"}));

    ASSERT_TRUE(shelf.OpenSevenZipArchive(archive, shelf.SevenZip1)) << qPrintable(shelf.LastError);
    QStringList listed = shelf.SourceMemberNames;
    QStringList expected = names;
    // Sorts the expected names as the listing does, without regard to case; a plain sort would put
    // capitals first.
    std::sort(expected.begin(), expected.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    EXPECT_EQ(listed, expected);
    // The whole archive, and only the members asked for (named to the tool one by one).
    const QSet<QString> all(names.cbegin(), names.cend());
    // A null set asks for the whole archive, a filled one for just those members. The cast gives
    // both list items the same type, without which the loop's braced list would not compile.
    for (const QSet<QString> *needed : {static_cast<const QSet<QString> *>(nullptr), &all}) {
        SCOPED_TRACE(needed ? "needed members" : "whole archive");
        // Without this the second pass could be served from files the first pass had already taken
        // out, and the named request would go untested.
        shelf.ClearExtractFolders();
        const QString out = NewTempDir(QStringLiteral("out"));
        for (const QString &name : names) {
            ASSERT_TRUE(shelf.ExtractFromSevenZip(shelf.SevenZip1, name, 1, out, 0, needed))
                << qPrintable(name) << qPrintable(shelf.LastError);
            EXPECT_EQ(ReadFile(out + "/" + name), name.toUtf8());
        }
        // Looks for files beyond those asked for. Both lists are sorted the same way, so only
        // their contents matter.
        QStringList produced = QDir(out).entryList(QDir::Files | QDir::Hidden);
        produced.sort();
        QStringList sortedNames = names;
        sortedNames.sort();
        EXPECT_EQ(produced, sortedNames);
    }
    // Searches for "/pwned", with the slash, because the member names contain the word themselves:
    // "$(touch pwned).bin" has a space before it and does not match, while a file created by the
    // command would.
    QDirIterator it(TestRoot(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        EXPECT_FALSE(it.next().contains("/pwned")) << qPrintable(it.filePath());
    EXPECT_FALSE(QFileInfo::exists(WorkFolder() + "pwned"));
}

// An archive replaced under its name by another of the same size and date between two requests:
// the second member comes from the new archive, never from what was taken out of the old one.
TEST_F(ArchiveSlotsTest, SevenZipReplacedUnderItsNameIsTakenOutAgain)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "needed members" : "whole archive");
        const QString work = NewTempDir(QStringLiteral("replaced"));
        // The two archives must be equal in size. The texts differ in one digit only, the Copy
        // method stores them without compression, and the time switches keep timestamps out of the
        // header.
        for (const char *version : {"1", "2"}) {
            WriteFile(work + "/v" + version + "/a.bin", QByteArray("first member, version ") + version);
            WriteFile(work + "/v" + version + "/b.bin", QByteArray("second member, version ") + version);
            ASSERT_TRUE(RunSevenZip(work + "/v" + version, {"a", "-bso0", "-m0=Copy", "-mtm-", "-mtc-", "-mta-", "--",
                                                            work + "/" + version + ".7z", "a.bin", "b.bin"}));
        }
        ASSERT_EQ(QFileInfo(work + "/1.7z").size(), QFileInfo(work + "/2.7z").size());
        const QString archive = work + "/pack.7z";
        ASSERT_TRUE(QFile::copy(work + "/1.7z", archive));
        const struct utimbuf stamp{1000000000, 1000000000};
        ASSERT_EQ(::utime(QFile::encodeName(archive).constData(), &stamp), 0);
        ASSERT_EQ(::utime(QFile::encodeName(work + "/2.7z").constData(), &stamp), 0);

        shelf.ClearExtractFolders();
        ASSERT_TRUE(shelf.OpenSevenZipArchive(archive, shelf.SevenZip1)) << qPrintable(shelf.LastError);
        // "b.bin" is already in the set on the first request, so its old version may be taken out
        // together with "a.bin". That leftover is what the second request must not return.
        const QSet<QString> both{"a.bin", "b.bin"};
        const QSet<QString> *needed = named ? &both : nullptr;
        const QString out = NewTempDir(QStringLiteral("out"));
        ASSERT_TRUE(shelf.ExtractFromSevenZip(shelf.SevenZip1, "a.bin", 1, out, 0, needed)) << qPrintable(shelf.LastError);
        EXPECT_EQ(ReadFile(out + "/a.bin"), QByteArray("first member, version 1"));
        // Renaming keeps the size and date of "2.7z", so neither gives the swap away. rename
        // replaces an existing target, which QFile::rename would refuse. The slot is not opened
        // again before the next request.
        ASSERT_EQ(::rename(QFile::encodeName(work + "/2.7z").constData(), QFile::encodeName(archive).constData()), 0);
        ASSERT_TRUE(shelf.ExtractFromSevenZip(shelf.SevenZip1, "b.bin", 1, out, 0, needed)) << qPrintable(shelf.LastError);
        EXPECT_EQ(ReadFile(out + "/b.bin"), QByteArray("second member, version 2"));
    }
}

// The listing keeps both entries of one name; each is extracted as itself.
TEST_F(ArchiveSlotsTest, SevenZipDuplicateNameExtractsEachListedCopy)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    WriteFile(dir + "/src/d1/a.bin", "FIRST");
    WriteFile(dir + "/src/d2/a.bin", "SECOND");
    const QString archive = dir + "/dup.7z";
    ASSERT_TRUE(RunSevenZip(dir + "/src", {"a", "--", archive, "d1/a.bin", "d2/a.bin"}));
    // Two files on disk cannot share one path, so they are packed from separate folders and the
    // second is then renamed inside the archive.
    ASSERT_TRUE(RunSevenZip(dir, {"rn", "--", archive, "d2/a.bin", "d1/a.bin"}));

    ASSERT_TRUE(shelf.OpenSevenZipArchive(archive, shelf.SevenZip1)) << qPrintable(shelf.LastError);
    // Both copies are listed in archive order and can be told apart by CRC and size, 5 and 6
    // bytes. Their common parent appears once.
    EXPECT_EQ(Rows(shelf.SourceListing), (QStringList{"d1\\|00000000|0", "d1\\a.bin|" + CrcText(Crc("FIRST")) + "|5",
                                                      "d1\\a.bin|" + CrcText(Crc("SECOND")) + "|6"}));
    const QString out = NewTempDir();
    ASSERT_TRUE(shelf.ExtractFromSevenZip(shelf.SevenZip1, "d1\\a.bin", 1, out)) << qPrintable(shelf.LastError);
    EXPECT_EQ(ReadFile(out + "/a.bin"), QByteArray("FIRST"));
    const QString second = NewTempDir();
    // The fifth argument picks the copy among equal names, counted from 0: leaving it out gave
    // "FIRST" above, and 1 gives "SECOND". A separate target folder is used because both are
    // written as "a.bin".
    ASSERT_TRUE(shelf.ExtractFromSevenZip(shelf.SevenZip1, "d1\\a.bin", 1, second, 1)) << qPrintable(shelf.LastError);
    EXPECT_EQ(ReadFile(second + "/a.bin"), QByteArray("SECOND"));
}

// A 7z whose header our reader cannot decode (here: stored with the Copy coder) is listed by the
// tool; its names must still be checked before the tool writes anything.
TEST_F(ArchiveSlotsTest, SevenZipListedByTheToolStillRefusesUnsafeNames)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    WriteFile(dir + "/src/a.bin", "good");
    WriteFile(dir + "/src/b.bin", "evil");
    const QString plain = dir + "/plain.7z";
    // Keeps the header uncompressed, so that it can be cut out of the file and wrapped again
    // below.
    ASSERT_TRUE(RunSevenZip(dir + "/src", {"a", "-mhc=off", "-m0=Copy", "--", plain, "a.bin", "b.bin"}));
    ASSERT_TRUE(RunSevenZip(dir, {"rn", "-mhc=off", "--", plain, "b.bin", "../evil.bin"}));
    const QByteArray original = ReadFile(plain);
    // Reads the low two bytes of the little-endian header offset at byte 12, which counts from the
    // end of the 32-byte start block. Two members of 4 bytes stored as they are give 8, so the
    // header begins at byte 40.
    const qsizetype offset = qsizetype(quint8(original[12])) | (qsizetype(quint8(original[13])) << 8);
    const QByteArray header = original.mid(32 + offset);
    // A plain 7z header begins with 0x01 and an encoded one with 0x17, so this makes sure the
    // header is not wrapped already.
    ASSERT_EQ(header.at(0), '\x01');
    ASSERT_LT(offset, 0x4000);
    ASSERT_LT(header.size(), 0x4000);
    // Writes the two-byte form of a 7z number: a first byte with its top bit set and the high bits
    // below it, then the low byte. 300 (0x12C) becomes 0x81 0x2C. It has room for 14 bits, hence
    // the 0x4000 limits above.
    auto number = [](qsizetype value) {
        QByteArray bytes;
        bytes.append(char(0x80 | (value >> 8)));
        bytes.append(char(value & 0xff));
        return bytes;
    };
    // Encoded header: one packed stream (the plain header) through a single Copy coder.
    const QByteArray encoded = QByteArray("\x17\x06", 2) + number(offset) + QByteArray("\x01\x09", 2)
                               + number(header.size()) + QByteArray("\x00\x07\x0b\x01\x00\x01\x01\x00\x0c", 9)
                               + number(header.size()) + QByteArray("\x00\x00", 2);
    QByteArray tail;
    // The old header becomes packed data right behind the members, so the new header starts after
    // both. Offset, size and CRC make up 20 bytes.
    PutLe(tail, quint64(offset + header.size()), 8);
    PutLe(tail, quint64(encoded.size()), 8);
    PutLe(tail, Crc(encoded), 4);
    // The start block is rebuilt as 8 bytes of signature and version, 4 of CRC and the 20 of the
    // tail, 32 in all. The tail must be complete first, since this CRC covers it.
    QByteArray archive = original.left(8);
    PutLe(archive, Crc(tail), 4);
    archive += tail + original.mid(32, offset) + header + encoded;
    const QString path = WriteFile(dir + "/wrapped.7z", archive);

    ASSERT_TRUE(shelf.OpenSevenZipArchive(path, shelf.SevenZip1)) << qPrintable(shelf.LastError);
    ASSERT_GE(shelf.SourceListing.IndexOf("a.bin"), 0);
    const QString out = NewTempDir();
    // The member asked for is harmless, but the tool would be working on an archive that also
    // holds "../evil.bin", so the request is refused and the target folder stays empty.
    EXPECT_FALSE(shelf.ExtractFromSevenZip(shelf.SevenZip1, "a.bin", 1, out));
    EXPECT_TRUE(shelf.LastError.contains("unsafe")) << qPrintable(shelf.LastError);
    EXPECT_TRUE(QDir(out).isEmpty());

    // In a run: the tool never sees it; the plain member comes out through our own reader.
    shelf.SkipUnsafeNames = true;
    EXPECT_FALSE(shelf.ExtractFromSevenZip(shelf.SevenZip1, "..\\evil.bin", 1, out));
    EXPECT_TRUE(QDir(out).isEmpty());
    EXPECT_TRUE(shelf.ExtractFromSevenZip(shelf.SevenZip1, "a.bin", 1, out)) << qPrintable(shelf.LastError);
    EXPECT_EQ(ReadFile(out + "/a.bin"), "good");
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"a.bin"});
    // The two places "../evil.bin" could reach: above the "src" folder it was packed from, and
    // above the target folder.
    EXPECT_FALSE(QFileInfo::exists(dir + "/evil.bin"));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(out).absolutePath() + "/evil.bin"));
}

TEST_F(ArchiveSlotsTest, EncryptedSevenZipIsRefusedAndNeverPrompts)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    WriteFile(dir + "/src/a.bin", "secret");
    // The password covers the contents; without a further switch 7-Zip leaves the names readable.
    // The refusal must therefore come from the encrypted data, not from a header that cannot be
    // read.
    ASSERT_TRUE(RunSevenZip(dir + "/src", {"a", "-pX", "--", dir + "/enc.7z", "a.bin"}));
    EXPECT_FALSE(shelf.OpenSevenZipArchive(dir + "/enc.7z", shelf.SevenZip1));
    EXPECT_TRUE(shelf.SevenZip1.Encrypted);
    // Names the archive in the source slot by hand, so that the extraction has a file to work on
    // despite the refused open and has to turn it down by itself.
    shelf.SlotArchivePaths[TArchiveSlots::SourceSevenZip] = dir + "/enc.7z";
    EXPECT_FALSE(shelf.ExtractFromSevenZip(shelf.SevenZip1, "a.bin", 1, dir));
}

TEST(MemberListing, AddRemoveKeepTheOrder)
{
    TMemberListing listing;
    EXPECT_TRUE(listing.Add("b", "1", "1"));
    EXPECT_TRUE(listing.Add("A", "2", "2"));
    // "a" equals the existing "A" when case is ignored, so Add returns false and the row with CRC
    // "3" is not stored.
    EXPECT_FALSE(listing.Add("a", "3", "3"));
    EXPECT_TRUE(listing.Add("c\\", "00000000", "0"));
    EXPECT_EQ(listing.Names, (QStringList{"A", "b", "c\\"}));
    EXPECT_EQ(listing.IndexOf("B"), 1);
    EXPECT_TRUE(listing.Remove("B"));
    // Removing "B" takes out the row added as "b", and its CRC "1" goes with it, so the parallel
    // lists stay in step.
    EXPECT_EQ(listing.Crcs, (QStringList{"2", "00000000"}));
}

} // namespace
