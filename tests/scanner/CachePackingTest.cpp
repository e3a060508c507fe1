// Packing the scan cache and the zip update transaction underneath it.
#include "app/WorkFolders.h"
#include "platform/archive/ZipReader.h"
#include "platform/archive/ZipUpdate.h"
#include "scanner/CachePacking.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

using namespace pelagor::test;

namespace {

// name -> (method, content) of every entry.
struct Entry
{
    QString name;
    int method = -1;
    QByteArray data;
};

// Entries come back in the archive's index order, which lets callers check entries[0] and
// entries[1] by position. An archive that can't be opened gives an empty list, so a size check in
// the caller fails instead of the helper.
QList<Entry> ReadZip(const QString &path)
{
    QList<Entry> out;
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!za)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        Entry e{QString::fromUtf8(st.name), int(st.comp_method), {}};
        // zip_stat gives the uncompressed size, so the buffer fits the whole content that
        // zip_fread unpacks into it.
        e.data.resize(qsizetype(st.size));
        zip_file_t *f = zip_fopen_index(za, zip_uint64_t(i), 0);
        if (f) {
            zip_fread(f, e.data.data(), st.size);
            zip_fclose(f);
        }
        out << e;
    }
    // Closes the handle without writing anything back to the archive.
    zip_discard(za);
    return out;
}

QStringList FilesIn(const QString &dir)
{
    // Hidden and System are included so that a leftover temporary file with a dot name shows up
    // too. Folders are left out and the walk is not recursive, so tests can keep their input in
    // subfolders such as base, in or x without it counting.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

TEST(CachePacking, PacksTheWorkFileAsTheOnlyMemberAtMaximumCompressionAndDeletesIt)
{
    const QString dir = NewTempDir();
    // PackCacheFile is given only the target; the input is this fixed path in the cache folder,
    // and its file name becomes the entry's name.
    const QString work = CacheFolder() + "cache";
    const QByteArray lines = QByteArray("line of cache text\n").repeated(500);
    WriteFile(work, lines);
    const QString target = dir + "/1.zip";
    // The target already holds a member named "old", so finding one entry afterwards shows that
    // packing replaces the archive's content and does not add to it.
    WriteFile(target, BuildRawZip({{"old", "old content", 0, 0, 0}}));

    ASSERT_TRUE(PackCacheFile(target));
    EXPECT_FALSE(QFileInfo::exists(work));
    const QList<Entry> entries = ReadZip(target);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].name, "cache");
    EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
    EXPECT_EQ(entries[0].data, lines);
    EXPECT_EQ(FilesIn(dir), QStringList{"1.zip"}); // no temporary file left behind
}

TEST(CachePacking, TenBytesOrLessOnlyDeletesTheWorkFile)
{
    const QString dir = NewTempDir();
    const QString work = CacheFolder() + "cache";
    // Exactly ten bytes is the upper edge of what is not packed, and the empty file the lower one.
    for (const QByteArray &content : {QByteArray("0123456789"), QByteArray()}) {
        WriteFile(work, content);
        EXPECT_FALSE(PackCacheFile(dir + "/c.zip"));
        EXPECT_FALSE(QFileInfo::exists(work));
        EXPECT_TRUE(FilesIn(dir).isEmpty());
    }
    // A missing work file is no error worth more than false.
    EXPECT_FALSE(PackCacheFile(dir + "/c.zip"));
}

TEST(CachePacking, AWriteCutShortKeepsTheOldArchiveAndStillDeletesTheWorkFile)
{
    const QString dir = NewTempDir();
    const QString target = dir + "/1.zip";
    const QByteArray old = BuildRawZip({{"cache", "old cache lines", 0, 0, 0}});
    WriteFile(target, old);
    // Incompressible content larger than the file-size limit below: the write fails as on a full disk.
    QByteArray noise(200 * 1024, Qt::Uninitialized);
    // A fixed nonzero seed makes the noise the same in each run. This xorshift generator would
    // stay at zero if it started there.
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (char &c : noise) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = char(x);
    }
    // Written before the limit is lowered, because at 204800 bytes the work file itself would run
    // into it.
    WriteFile(CacheFolder() + "cache", noise);
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
    // limit fails with an error that the packing code can handle.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit drops, to 65536 bytes. The hard limit stays, so the old value can be set
    // again without privileges.
    small.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept and checked later because the limit and the signal handling apply to the
    // whole process and must be restored before anything else writes.
    const bool packed = PackCacheFile(target);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(packed);
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_FALSE(QFileInfo::exists(CacheFolder() + "cache"));
    EXPECT_EQ(FilesIn(dir), QStringList{"1.zip"});
}

TEST(ZipArchiveUpdate, AddsSeveralFilesWithTheirLevelsAndCommitsOnce)
{
    const QString dir = NewTempDir();
    const QString base = dir + "/base";
    // 32768 bytes of repeating text, which deflate shrinks well.
    const QByteArray text = QByteArray("abcdefgh").repeated(4096);
    WriteFile(base + "/a.bin", text);
    WriteFile(base + "/sub/b.bin", text);
    const QString target = dir + "/set.zip";

    ZipArchiveUpdate update(target);
    ASSERT_TRUE(update.Open());
    // Level 0 has to end up as a stored entry and level 9 as a deflated one, so one transaction
    // carries both methods.
    ASSERT_TRUE(update.AddFile(base + "/a.bin", "a.bin", 0));
    ASSERT_TRUE(update.AddFile(base + "/sub/b.bin", "sub/b.bin", 9));
    EXPECT_FALSE(QFileInfo::exists(target)); // nothing counts before the commit
    ASSERT_EQ(update.Commit(), ZipArchiveUpdate::Result::Written) << update.Error().toStdString();
    const QList<Entry> entries = ReadZip(target);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].name, "a.bin");
    EXPECT_EQ(entries[0].method, ZIP_CM_STORE);
    EXPECT_EQ(entries[1].name, "sub/b.bin");
    EXPECT_EQ(entries[1].method, ZIP_CM_DEFLATE);
    EXPECT_EQ(entries[1].data, text);
    EXPECT_EQ(FilesIn(dir), QStringList{"set.zip"});
}

TEST(ZipArchiveUpdate, LevelMappingFollowsTheTable)
{
    // The index is the requested level and the value the deflate level used: 5 gives 1, 7 gives 6,
    // and 9 stays 9. Levels above the table are held at 9, as 12 shows below.
    const int expected[10] = {0, 1, 1, 1, 1, 1, 6, 6, 6, 9};
    for (int level = 0; level <= 9; ++level)
        EXPECT_EQ(ZipDeflateLevel(level), expected[level]) << level;
    EXPECT_EQ(ZipDeflateLevel(12), 9);
}

TEST(ZipArchiveUpdate, ReplacesAndDeletesByExactNameKeepingOtherEntriesUntouched)
{
    const QString dir = NewTempDir();
    const QString target = dir + "/set.zip";
    // Two names that differ only in case are separate entries, so a lookup that ignored case would
    // hit the wrong one.
    WriteFile(target, BuildRawZip({{"rom.bin", "one", 0, 0, 0}, {"ROM.BIN", "two", 0, 0, 0},
                                   {"keep.bin", "keep", 0, 0, 0}}));
    struct stat before {};
    ::stat(QFile::encodeName(target).constData(), &before);
    const QString file = WriteFile(dir + "/in/rom.bin", "new");

    ZipArchiveUpdate update(target);
    ASSERT_TRUE(update.Open());
    // Neither a different case nor a wildcard matches an entry. Both calls return false, and the
    // update stays usable for the calls that follow.
    EXPECT_FALSE(update.DeleteMember("Keep.bin"));
    EXPECT_FALSE(update.DeleteMember("*.bin"));
    ASSERT_TRUE(update.DeleteMember("ROM.BIN"));
    ASSERT_TRUE(update.AddFile(file, "rom.bin", 6));
    // The count reflects the pending state: three entries less ROM.BIN, while rom.bin is replaced
    // under its name and adds none.
    EXPECT_EQ(update.FileCount(), 2);
    ASSERT_EQ(update.Commit(), ZipArchiveUpdate::Result::Written);
    QStringList rows;
    for (const Entry &e : ReadZip(target))
        rows << e.name + "=" + QString::fromLatin1(e.data);
    // Sorted so that the check does not depend on where the replaced entry lands in the archive.
    rows.sort();
    EXPECT_EQ(rows, (QStringList{"keep.bin=keep", "rom.bin=new"}));
    struct stat after {};
    ::stat(QFile::encodeName(target).constData(), &after);
    EXPECT_NE(before.st_ino, after.st_ino); // a new file renamed into place, not a rewrite
    // The new file has to take over the permission bits of the one it replaces.
    EXPECT_EQ(after.st_mode & 0777, before.st_mode & 0777);
}

TEST(ZipArchiveUpdate, DeletingEveryEntryWritesNothingAndReportsEmptied)
{
    const QString dir = NewTempDir();
    const QString target = dir + "/set.zip";
    const QByteArray old = BuildRawZip({{"only.bin", "x", 0, 0, 0}});
    WriteFile(target, old);
    ZipArchiveUpdate update(target);
    ASSERT_TRUE(update.Open());
    ASSERT_TRUE(update.DeleteMember("only.bin"));
    // Emptied is a result of its own, apart from Written and Failed: the old archive stays on disk
    // with its entry, and the caller learns that nothing would be left in it.
    EXPECT_EQ(update.Commit(), ZipArchiveUpdate::Result::Emptied);
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(FilesIn(dir), QStringList{"set.zip"});
}

TEST(ZipArchiveUpdate, AFileThatIsNoZipIsRefusedAndLeftAlone)
{
    const QString dir = NewTempDir();
    const QString target = WriteFile(dir + "/bad.zip", "this is not a zip archive at all");
    const QString file = WriteFile(dir + "/rom.bin", "rom");
    ZipArchiveUpdate update(target);
    EXPECT_FALSE(update.Open());
    // After a failed Open the later calls are refused as well, so a caller that goes on regardless
    // still can't overwrite the file.
    EXPECT_FALSE(update.AddFile(file, "rom.bin", 9));
    EXPECT_EQ(update.Commit(), ZipArchiveUpdate::Result::Failed);
    EXPECT_EQ(ReadFile(target), QByteArray("this is not a zip archive at all"));
    EXPECT_EQ(FilesIn(dir), (QStringList{"bad.zip", "rom.bin"}));
}

TEST(ZipArchiveUpdate, AnUncommittedUpdateLeavesNoTraceAndAMissingSourceFailsTheCommit)
{
    const QString dir = NewTempDir();
    const QString target = dir + "/set.zip";
    const QByteArray old = BuildRawZip({{"a.bin", "a", 0, 0, 0}});
    WriteFile(target, old);
    {
        // The inner scope destroys the update with a deletion and an addition pending; without
        // Commit neither may reach the disk.
        ZipArchiveUpdate update(target);
        ASSERT_TRUE(update.Open());
        ASSERT_TRUE(update.DeleteMember("a.bin"));
        ASSERT_TRUE(update.AddFile(WriteFile(dir + "/x/b.bin", "b"), "b.bin", 1));
    }
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(FilesIn(dir), QStringList{"set.zip"});

    ZipArchiveUpdate update(target);
    ASSERT_TRUE(update.Open());
    ASSERT_TRUE(update.AddFile(WriteFile(dir + "/x/c.bin", "c"), "c.bin", 1));
    QFile::remove(dir + "/x/c.bin"); // gone before the commit reads it
    // One unreadable source fails the whole commit, and the old archive keeps its bytes.
    EXPECT_EQ(update.Commit(), ZipArchiveUpdate::Result::Failed);
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(FilesIn(dir), QStringList{"set.zip"});
}
