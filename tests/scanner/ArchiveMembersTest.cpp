// Adding and deleting archive members through the shelf: zip through libzip, 7z through 7zz, RAR
// refused; listings kept in step with the archives; nothing written before the commit.
#include "app/Settings.h"
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/ZipReader.h"
#include "scanner/ArchiveMembers.h"
#include "scanner/SevenZipUpdate.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelagor::test;

namespace {

QStringList Rows(const TMemberListing &listing)
{
    QStringList rows;
    for (int i = 0; i < listing.Count(); ++i)
        rows << listing.Names[i] + "|" + listing.Crcs[i] + "|" + listing.Sizes[i];
    return rows;
}

QStringList Members(const ArchiveListing &listing)
{
    QStringList names;
    for (const ArchiveMember &m : listing.members)
        if (!m.isFolder)
            names << m.name;
    names.sort();
    return names;
}

QStringList FilesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

class ArchiveMembersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = NewTempDir();
        base = dir + "/base";
        out = dir + "/out";
        QDir().mkpath(out);
    }
    TArchiveSlots shelf;
    QString dir, base, out;
};

} // namespace

TEST_F(ArchiveMembersTest, AddToZipCreatesTheArchiveStoresSubFoldersAndKeepsTheListing)
{
    const QString a = WriteFile(base + "/a.bin", "aaaa");
    const QString b = WriteFile(base + "/sub/b.bin", "bbbbbbbb");
    const QString zip = out + "/set.zip";
    ASSERT_TRUE(AddToZip(shelf, base, a, zip, 0, "AD98E545", "4")) << shelf.LastError.toStdString();
    ASSERT_TRUE(AddToZip(shelf, base, b, zip, 9, "12345678", "8")) << shelf.LastError.toStdString();
    EXPECT_EQ(Members(ListZipArchive(zip)), (QStringList{"a.bin", "sub/b.bin"}));
    EXPECT_EQ(Rows(shelf.DestListing), (QStringList{"a.bin|AD98E545|4", "sub\\|00000000|0", "sub\\b.bin|12345678|8"}));
    EXPECT_EQ(FilesIn(out), QStringList{"set.zip"});
    // The slot keeps its listing for the next open of the same archive.
    ASSERT_TRUE(shelf.OpenZipArchive(zip, shelf.Zip2));
    EXPECT_EQ(shelf.DestListing.Count(), 3);

    // A file outside the base folder, a missing file, and an archive that is no zip all fail
    // without touching anything.
    EXPECT_FALSE(AddToZip(shelf, base + "/sub", a, zip, 9, "", ""));
    EXPECT_FALSE(AddToZip(shelf, base, base + "/gone.bin", zip, 9, "", ""));
    const QString notZip = WriteFile(out + "/bad.zip", "not a zip");
    EXPECT_FALSE(AddToZip(shelf, base, a, notZip, 9, "", ""));
    EXPECT_FALSE(shelf.LastError.isEmpty());
    EXPECT_EQ(ReadFile(notZip), QByteArray("not a zip"));
}

TEST_F(ArchiveMembersTest, DeleteFromZipRemovesOneMemberByExactNameAndTheLastOneOnlyThroughTheRemover)
{
    const QString zip = WriteFile(dir + "/src.zip", BuildRawZip({{"rom.bin", "1", 0, 0, 0}, {"ROM.BIN", "2", 0, 0, 0},
                                                                 {"d/x*.bin", "3", 0, 0, 0}}));
    ASSERT_TRUE(shelf.OpenZipArchive(zip, shelf.Zip1));
    EXPECT_EQ(shelf.SourceMemberCount, 3); // every entry, also names that differ only in case
    ASSERT_TRUE(DeleteFromZip(shelf, shelf.Zip1, "d\\x*.bin")) << shelf.LastError.toStdString();
    EXPECT_EQ(Members(ListZipArchive(zip)), (QStringList{"ROM.BIN", "rom.bin"}));
    EXPECT_EQ(shelf.SourceMemberCount, 2);

    // Of two names that differ only in case only the one named goes: rewritten, never removed.
    int removals = 0;
    auto remover = [&](const QString &) { ++removals; return true; };
    ASSERT_TRUE(DeleteFromZip(shelf, shelf.Zip1, "rom.bin", remover));
    EXPECT_EQ(removals, 0);
    EXPECT_EQ(Members(ListZipArchive(zip)), QStringList{"ROM.BIN"});

    // Now the last file: without a remover nothing happens; with one, it decides.
    ASSERT_TRUE(shelf.OpenZipArchive(zip, shelf.Zip1));
    EXPECT_FALSE(DeleteFromZip(shelf, shelf.Zip1, "ROM.BIN"));
    EXPECT_TRUE(QFileInfo::exists(zip));
    QString removed;
    ASSERT_TRUE(DeleteFromZip(shelf, shelf.Zip1, "ROM.BIN", [&](const QString &path) {
        removed = path;
        return QFile::rename(path, dir + "/backup.zip");
    }));
    EXPECT_EQ(removed, zip);
    EXPECT_EQ(Members(ListZipArchive(dir + "/backup.zip")), QStringList{"ROM.BIN"});
    EXPECT_EQ(shelf.SourceMemberCount, 0);
    EXPECT_EQ(shelf.SourceListing.Count(), 0);
}

TEST_F(ArchiveMembersTest, AMultiVolumeZipIsNeverChanged)
{
    const QByteArray bytes = BuildRawZip({{"a.bin", "1", 0, 0, 0}, {"b.bin", "2", 0, 0, 0}});
    const QString zip = WriteFile(dir + "/src.zip", bytes);
    ASSERT_TRUE(shelf.OpenZipArchive(zip, shelf.Zip1));
    shelf.Zip1.MultiVolume = true;
    EXPECT_FALSE(DeleteFromZip(shelf, shelf.Zip1, "a.bin"));
    EXPECT_EQ(ReadFile(zip), bytes);
    EXPECT_EQ(shelf.Zip1.ZipSlotState, 0);
}

TEST_F(ArchiveMembersTest, RarArchivesAreNeverWrittenAndSaySo)
{
    const QString file = WriteFile(base + "/a.bin", "a");
    EXPECT_FALSE(AddToRar(shelf, base, file, out + "/set.rar", 5, "", ""));
    EXPECT_TRUE(shelf.LastError.contains("RAR"));
    EXPECT_FALSE(DeleteFromRar(shelf, shelf.RAR1, "a.bin"));
    EXPECT_TRUE(shelf.LastError.contains("RAR"));
    EXPECT_TRUE(FilesIn(out).isEmpty());
}

TEST_F(ArchiveMembersTest, SevenZipAddsAndDeletesThroughTheToolAndKeepTheListing)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QString a = WriteFile(base + "/-a.bin", "aaaa");
    const QString b = WriteFile(base + "/sub/@b.bin", "bbbbbbbb");
    const QString c = WriteFile(base + "/c?.bin", "cc");
    const QString archive = out + "/set.7z";
    ASSERT_TRUE(AddToSevenZip(shelf, base, a, archive, 5, "AD98E545", "4")) << shelf.LastError.toStdString();
    ASSERT_TRUE(AddToSevenZip(shelf, base, b, archive, 9, "63008688", "8")) << shelf.LastError.toStdString();
    ASSERT_TRUE(AddToSevenZip(shelf, base, c, archive, 0, "DBB21A79", "2")) << shelf.LastError.toStdString();
    EXPECT_EQ(Members(ListSevenZipArchive(archive)), (QStringList{"-a.bin", "c?.bin", "sub/@b.bin"}));
    EXPECT_EQ(Rows(shelf.DestListing), (QStringList{"-a.bin|AD98E545|4", "c?.bin|DBB21A79|2", "sub\\|00000000|0",
                                                    "sub\\@b.bin|63008688|8"}));
    EXPECT_EQ(shelf.LastDestArchive.Path, archive);
    EXPECT_EQ(FilesIn(out), QStringList{"set.7z"});

    // Deleting from the source slot: exact names, no wildcard meaning, case counts.
    ASSERT_TRUE(shelf.OpenSevenZipArchive(archive, shelf.SevenZip1));
    EXPECT_EQ(shelf.SourceMemberCount, 3);
    EXPECT_FALSE(DeleteFromSevenZip(shelf, shelf.SevenZip1, "C?.bin"));
    ASSERT_TRUE(DeleteFromSevenZip(shelf, shelf.SevenZip1, "c?.bin")) << shelf.LastError.toStdString();
    ASSERT_TRUE(DeleteFromSevenZip(shelf, shelf.SevenZip1, "sub\\@b.bin")) << shelf.LastError.toStdString();
    EXPECT_EQ(Members(ListSevenZipArchive(archive)), QStringList{"-a.bin"});
    EXPECT_EQ(shelf.SourceMemberCount, 1);
    // The last member: the archive stays unless the caller's remover takes it.
    EXPECT_FALSE(DeleteFromSevenZip(shelf, shelf.SevenZip1, "-a.bin"));
    EXPECT_EQ(Members(ListSevenZipArchive(archive)), QStringList{"-a.bin"});
    ASSERT_TRUE(DeleteFromSevenZip(shelf, shelf.SevenZip1, "-a.bin", [](const QString &p) { return QFile::remove(p); }));
    EXPECT_TRUE(FilesIn(out).isEmpty());
}

// A member goes only while it still holds the bytes that were read (its CRC-32); an empty member
// (which a 7z stores without a CRC-32) holds the CRC-32 of nothing.
TEST_F(ArchiveMembersTest, AMemberGoesOnlyWhileItHoldsTheBytesThatWereRead)
{
    if (SevenZipTool().isEmpty() || !pelagor::test::Installed("python3"))
        GTEST_SKIP() << "7zz and python3 are needed";
    for (const bool sevenZip : {false, true}) {
        SCOPED_TRACE(sevenZip ? "7z" : "zip");
        const QString archive = out + (sevenZip ? "/pack.7z" : "/pack.zip");
        if (sevenZip) {
            WriteFile(base + "/7z/a.bin", "aaaa");
            WriteFile(base + "/7z/b.bin", "bbbbbbbb");
            WriteFile(base + "/7z/e.bin", "");
            ASSERT_TRUE(RunSevenZipTool({"a", "-t7z", "--", archive, "a.bin", "b.bin", "e.bin"}, base + "/7z").ok);
        } else {
            ASSERT_TRUE(scanrun_test::PythonZip(archive, {{"a.bin", "aaaa"}, {"b.bin", "bbbbbbbb"}, {"e.bin", ""}}));
        }
        const QByteArray before = ReadFile(archive);
        auto del = [&](const char *name, const QString &crc) {
            if (sevenZip) {
                EXPECT_TRUE(shelf.OpenSevenZipArchive(archive, shelf.SevenZip1));
                return DeleteFromSevenZip(shelf, shelf.SevenZip1, name, {}, 0, nullptr, crc);
            }
            EXPECT_TRUE(shelf.OpenZipArchive(archive, shelf.Zip1));
            const bool done = DeleteFromZip(shelf, shelf.Zip1, name, {}, 0, nullptr, crc);
            shelf.CloseSourceZip();
            return done;
        };
        EXPECT_FALSE(del("a.bin", "12345678")) << "a.bin holds other bytes than were read";
        EXPECT_TRUE(shelf.LastError.contains("changed")) << shelf.LastError.toStdString();
        EXPECT_EQ(ReadFile(archive), before);
        EXPECT_TRUE(del("a.bin", "AD98E545")) << shelf.LastError.toStdString();
        EXPECT_TRUE(del("e.bin", "00000000")) << shelf.LastError.toStdString();
        EXPECT_EQ(Members(sevenZip ? ListSevenZipArchive(archive) : ListZipArchive(archive)), QStringList{"b.bin"});
    }
}

TEST_F(ArchiveMembersTest, SevenZipUpdateNeverChangesTheArchiveUntilItsCommitSucceeds)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    WriteFile(base + "/a.bin", "aaaa");
    WriteFile(base + "/b.bin", "bbbb");
    const QString archive = out + "/set.7z";
    SevenZipArchiveUpdate first(archive);
    first.AddFile(base, "a.bin");
    first.AddFile(base, "b.bin");
    ASSERT_EQ(first.Commit(), SevenZipArchiveUpdate::Result::Written) << first.Error().toStdString();
    const QByteArray before = ReadFile(archive);
    struct stat st {};
    ::stat(QFile::encodeName(archive).constData(), &st);

    // A delete of a missing member, and an add of a missing file, fail before anything runs.
    SevenZipArchiveUpdate missing(archive);
    missing.DeleteMember("nothere.bin");
    EXPECT_EQ(missing.Commit(), SevenZipArchiveUpdate::Result::Failed);
    SevenZipArchiveUpdate gone(archive);
    gone.AddFile(base, "gone.bin");
    EXPECT_EQ(gone.Commit(), SevenZipArchiveUpdate::Result::Failed);

    // A delete and an add in one commit. The staged copy starts as a second link to the
    // archive: the tool must replace that name, never write through it into the user's file.
    const QString witness = dir + "/witness.7z";
    ASSERT_EQ(::link(QFile::encodeName(archive).constData(), QFile::encodeName(witness).constData()), 0);
    SevenZipArchiveUpdate update(archive);
    update.DeleteMember("a.bin");
    update.AddFile(base, "b.bin");
    ASSERT_EQ(update.Commit(), SevenZipArchiveUpdate::Result::Written);
    EXPECT_EQ(Members(ListSevenZipArchive(archive)), QStringList{"b.bin"});
    struct stat after {};
    ::stat(QFile::encodeName(archive).constData(), &after);
    EXPECT_NE(after.st_ino, st.st_ino);
    EXPECT_EQ(FilesIn(out), QStringList{"set.7z"});
    EXPECT_NE(ReadFile(archive), before);
    EXPECT_EQ(ReadFile(witness), before);

    SevenZipArchiveUpdate all(archive);
    all.DeleteMember("b.bin");
    EXPECT_EQ(all.Commit(), SevenZipArchiveUpdate::Result::Emptied);
    EXPECT_EQ(Members(ListSevenZipArchive(archive)), QStringList{"b.bin"});
}

TEST_F(ArchiveMembersTest, ABatchWritesSeveralFilesIntoOneArchiveWithOneCommit)
{
    const QString a = WriteFile(base + "/a.bin", "aaaa");
    const QString b = WriteFile(base + "/sub/b.bin", "bb");
    const QString zip = WriteFile(out + "/set.zip", BuildRawZip({{"old.bin", "old", 0, 0, 0}}));
    ASSERT_TRUE(shelf.OpenZipArchive(zip, shelf.Zip2));
    const QByteArray before = ReadFile(zip);
    {
        TDestArchiveBatch batch(shelf, zip, 19);
        ASSERT_TRUE(batch.Add(base, a, "AD98E545", "4"));
        ASSERT_TRUE(batch.Add(base, b, "B5AE1BAE", "2"));
        EXPECT_FALSE(batch.Add(base, base + "/missing.bin", "", ""));
        EXPECT_EQ(batch.Pending(), 2);
        EXPECT_EQ(ReadFile(zip), before); // nothing counts before the commit
        ASSERT_TRUE(batch.Commit()) << shelf.LastError.toStdString();
    }
    EXPECT_EQ(Members(ListZipArchive(zip)), (QStringList{"a.bin", "old.bin", "sub/b.bin"}));
    EXPECT_EQ(Rows(shelf.DestListing), (QStringList{"a.bin|AD98E545|4", "old.bin|3F5DD4E5|3", "sub\\|00000000|0",
                                                    "sub\\b.bin|B5AE1BAE|2"}));

    // A batch whose file disappears before the commit writes nothing.
    const QString c = WriteFile(base + "/c.bin", "c");
    const QByteArray current = ReadFile(zip);
    TDestArchiveBatch failing(shelf, zip, 19);
    ASSERT_TRUE(failing.Add(base, c, "", "1"));
    QFile::remove(c);
    EXPECT_FALSE(failing.Commit());
    EXPECT_EQ(ReadFile(zip), current);
    EXPECT_EQ(FilesIn(out), QStringList{"set.zip"});

    TDestArchiveBatch rar(shelf, out + "/set.rar", 25);
    EXPECT_FALSE(rar.Add(base, a, "", ""));
    EXPECT_TRUE(shelf.LastError.contains("RAR"));

    if (SevenZipTool().isEmpty())
        return;
    TDestArchiveBatch seven(shelf, out + "/set.7z", 39);
    ASSERT_TRUE(seven.Add(base, a, "AD98E545", "4"));
    ASSERT_TRUE(seven.Add(base, b, "B5AE1BAE", "2"));
    EXPECT_FALSE(QFileInfo::exists(out + "/set.7z"));
    ASSERT_TRUE(seven.Commit()) << shelf.LastError.toStdString();
    EXPECT_EQ(Members(ListSevenZipArchive(out + "/set.7z")), (QStringList{"a.bin", "sub/b.bin"}));
    EXPECT_EQ(shelf.DestListing.IndexOf("sub\\b.bin") >= 0, true);
    EXPECT_EQ(shelf.LastDestArchive.Path, out + "/set.7z");
}
