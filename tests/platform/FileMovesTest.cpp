#include "platform/FileMoves.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace pelagor::test;

namespace {

// A folder on another file system than the test root, or "" (the cross-device cases then skip).
QString OtherFileSystemFolder()
{
    struct stat a, b;
    if (::stat(QFile::encodeName(TestRoot()).constData(), &a) != 0)
        return QString();
    for (const char *candidate : {"/dev/shm", "/run/user"}) {
        if (::stat(candidate, &b) == 0 && b.st_dev != a.st_dev && QFileInfo(QString::fromLatin1(candidate)).isWritable()) {
            const QString folder = QString::fromLatin1(candidate) + QStringLiteral("/pelagor-moves-")
                                   + QString::number(::getpid()) + QLatin1Char('-') + QFileInfo(NewTempDir()).fileName();
            if (QDir().mkpath(folder))
                return folder;
        }
    }
    return QString();
}

qint64 MTime(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_mtim.tv_sec) : -1;
}

} // namespace

TEST(FileMoves, SameFileIsDeviceAndInodeNotName)
{
    const QString dir = NewTempDir();
    const QString upper = WriteFile(dir + "/game.ZIP", "upper");
    const QString lower = WriteFile(dir + "/game.zip", "lower");
    EXPECT_FALSE(IsSameFile(upper, lower));
    EXPECT_TRUE(IsSameFile(upper, dir + "/./game.ZIP"));
    ASSERT_EQ(::link(QFile::encodeName(lower).constData(), QFile::encodeName(dir + "/hard").constData()), 0);
    EXPECT_TRUE(IsSameFile(lower, dir + "/hard"));
    EXPECT_FALSE(IsSameFile(lower, dir + "/missing"));
}

// Sameness where the file system folds case: the two spellings stand for one entry only when
// the folder says it folds case (here the seam says so; a real exFAT is in the rebuild tests), and
// then only for names equal but for case, in folders that are themselves one.
TEST(FileMoves, SameFileFoldedOnlyWhereTheFolderFoldsCase)
{
    const QString dir = NewTempDir();
    const QString lower = WriteFile(dir + "/roms/g1.zip", "one");
    const QString upper = WriteFile(dir + "/ROMS/g1.zip", "one");
    WriteFile(dir + "/roms/g2.zip", "two");
    WriteFile(dir + "/ROMS/G2.ZIP", "two");
    WriteFile(dir + "/other/g1.zip", "one");
    ASSERT_EQ(::symlink("ROMS", QFile::encodeName(dir + "/link").constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(lower).constData(), QFile::encodeName(dir + "/hard.zip").constData()), 0);
    struct TCase
    {
        const char *a, *b;
        bool toldApart, folded; // the answer where the folder tells case apart, and where it folds
    };
    const TCase cases[] = {
        {"/roms/g1.zip", "/hard.zip", true, true},        // one inode
        {"/roms/g1.zip", "/ROMS/g1.zip", false, true},    // folders named in two cases
        {"/roms/g2.zip", "/ROMS/G2.ZIP", false, true},    // and names too
        {"/roms/g1.zip", "/link/g1.zip", false, true},    // through a link to the other spelling
        {"/roms/g1.zip", "/roms/g2.zip", false, false},   // other names
        {"/roms/g1.zip", "/other/g1.zip", false, false},  // other folders
        {"/roms/g1.zip", "/ROMS/missing.zip", false, false},
    };
    for (const bool folds : {false, true}) {
        FolderFoldsCaseOverride = nullptr;
        if (folds)
            FolderFoldsCaseOverride = [](const QString &) { return true; };
        for (const TCase &c : cases) {
            SCOPED_TRACE(std::string(c.a) + " " + c.b + (folds ? " folding" : " telling apart"));
            EXPECT_EQ(IsSameFileFolded(dir + c.a, dir + c.b), folds ? c.folded : c.toldApart);
            EXPECT_EQ(IsSameFileFolded(dir + c.b, dir + c.a), folds ? c.folded : c.toldApart);
        }
        EXPECT_EQ(IsSameFolderFolded(dir + "/roms", dir + "/ROMS/"), folds);
        EXPECT_EQ(IsSameFolderFolded(dir + "/roms", dir + "/link"), folds);
        EXPECT_TRUE(IsSameFolderFolded(dir + "/ROMS", dir + "/link"));
        EXPECT_FALSE(IsSameFolderFolded(dir + "/roms", dir + "/other"));
    }
    FolderFoldsCaseOverride = nullptr;
    // Without the seam this folder's listing holds both spellings: it tells them apart.
    EXPECT_FALSE(IsSameFileFolded(lower, upper));
}

TEST(FileMoves, RenameNeverReplacesAnotherFile)
{
    const QString dir = NewTempDir();
    const QString upper = WriteFile(dir + "/game.ZIP", "upper");
    const QString lower = WriteFile(dir + "/game.zip", "lower");
    QString error;
    EXPECT_FALSE(RenameNoReplace(upper, lower, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadFile(upper), "upper");
    EXPECT_EQ(ReadFile(lower), "lower");
    // A folder in the way, too.
    QDir().mkpath(dir + "/taken");
    EXPECT_FALSE(RenameNoReplace(upper, dir + "/taken"));
    EXPECT_EQ(ReadFile(upper), "upper");
    // A free name works, for files and folders.
    EXPECT_TRUE(RenameNoReplace(upper, dir + "/Game.zip"));
    EXPECT_FALSE(QFileInfo::exists(upper));
    EXPECT_EQ(ReadFile(dir + "/Game.zip"), "upper");
    EXPECT_TRUE(RenameNoReplace(dir + "/taken", dir + "/Taken"));
    EXPECT_TRUE(QFileInfo(dir + "/Taken").isDir());
    EXPECT_FALSE(RenameNoReplace(dir + "/missing", dir + "/other"));
}

TEST(FileMoves, MoveAcrossFileSystemsKeepsBytesAndDate)
{
    const QString other = OtherFileSystemFolder();
    if (other.isEmpty())
        GTEST_SKIP() << "no second writable file system (tmpfs) to move across";
    const QString dir = NewTempDir();
    QByteArray bytes(3 * 1024 * 1024 + 17, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    const QString source = WriteFile(dir + "/rom.bin", bytes);
    const qint64 mtime = MTime(source) - 1000;
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0);

    EXPECT_TRUE(MoveFileNoReplace(source, other + "/rom.bin"));
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(ReadFile(other + "/rom.bin"), bytes);
    EXPECT_EQ(MTime(other + "/rom.bin"), mtime);

    // Back again onto a taken name: refused, both stay.
    WriteFile(dir + "/rom.bin", "other");
    EXPECT_FALSE(MoveFileNoReplace(other + "/rom.bin", dir + "/rom.bin"));
    EXPECT_EQ(ReadFile(dir + "/rom.bin"), "other");
    EXPECT_EQ(ReadFile(other + "/rom.bin"), bytes);
    QDir(other).removeRecursively();
}

TEST(FileMoves, FailedCrossDeviceCopyLeavesSourceAndNoLeftovers)
{
    const QString other = OtherFileSystemFolder();
    if (other.isEmpty())
        GTEST_SKIP() << "no second writable file system (tmpfs) to move across";
    const QString dir = NewTempDir();
    const QString source = WriteFile(dir + "/rom.bin", "precious");
    static QString seenCopy;
    FileMovesCopyCheckpoint = [](const QString &copy) {
        seenCopy = copy;
        return false; // as if the process died right after the copy
    };
    QString error;
    const QString moved = MoveFileToBackup(source, other + "/backup", &error);
    FileMovesCopyCheckpoint = nullptr;
    EXPECT_TRUE(moved.isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadFile(source), "precious");
    EXPECT_FALSE(seenCopy.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(seenCopy));
    EXPECT_TRUE(QDir(other + "/backup").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    QDir(other).removeRecursively();
}

// A file written to or replaced while it is copied to another file system is not the file the
// copy holds: deleting it would lose the new bytes.
TEST(FileMoves, FileChangedDuringCrossDeviceCopyIsKept)
{
    const QString other = OtherFileSystemFolder();
    if (other.isEmpty())
        GTEST_SKIP() << "no second writable file system (tmpfs) to move across";
    struct Case {
        const char *name;
        bool replaceByRename; // else rewritten in place
    };
    for (const Case &c : {Case{"in place, date put back", false}, Case{"replaced by rename", true}}) {
        SCOPED_TRACE(c.name);
        const QString dir = NewTempDir();
        static QString source;
        static bool byRename;
        source = WriteFile(dir + "/rom.bin", "AAAAAAAA");
        byRename = c.replaceByRename;
        struct timespec times[2] = {{981173106, 0}, {981173106, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0);
        FileMovesCopyCheckpoint = [](const QString &) {
            const QString written = byRename ? source + ".new" : source;
            QFile f(written);
            if (!f.open(byRename ? QIODevice::WriteOnly : QIODevice::ReadWrite))
                return true;
            f.write("BBBBBBBB");
            f.close();
            struct timespec back[2] = {{981173106, 0}, {981173106, 0}};
            ::utimensat(AT_FDCWD, QFile::encodeName(written).constData(), back, 0);
            if (byRename)
                ::rename(QFile::encodeName(written).constData(), QFile::encodeName(source).constData());
            return true;
        };
        QString error;
        const QString moved = MoveFileToBackup(source, other + "/backup", &error);
        FileMovesCopyCheckpoint = nullptr;
        EXPECT_TRUE(moved.isEmpty());
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(ReadFile(source), "BBBBBBBB");
        EXPECT_EQ(ReadFile(other + "/backup/rom.bin"), "AAAAAAAA");
        QDir(other + "/backup").removeRecursively();
    }
    QDir(other).removeRecursively();
}

TEST(FileMoves, BackupTakesAFreeNameAndNeverOverwrites)
{
    const QString dir = NewTempDir();
    const QString backup = dir + "/backup";
    WriteFile(backup + "/a.zip", "old backup");
    WriteFile(backup + "/a(1).zip", "older backup");
    const QString source = WriteFile(dir + "/roms/a.zip", "new");
    const QString moved = MoveFileToBackup(source, backup);
    EXPECT_EQ(moved, backup + "/a(2).zip");
    EXPECT_EQ(ReadFile(moved), "new");
    EXPECT_EQ(ReadFile(backup + "/a.zip"), "old backup");
    EXPECT_EQ(ReadFile(backup + "/a(1).zip"), "older backup");
    EXPECT_FALSE(QFileInfo::exists(source));

    // Names without extension and a backup folder made on demand.
    const QString plain = WriteFile(dir + "/roms/README", "x");
    EXPECT_EQ(MoveFileToBackup(plain, dir + "/new/backup"), dir + "/new/backup/README");
}

TEST(FileMoves, FailedBackupLeavesTheFile)
{
    const QString dir = NewTempDir();
    const QString source = WriteFile(dir + "/roms/a.zip", "keep me");
    // The backup folder cannot be made: a file stands where its parent should be.
    WriteFile(dir + "/blocker", "file");
    QString error;
    EXPECT_TRUE(MoveFileToBackup(source, dir + "/blocker/backup", &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadFile(source), "keep me");
    // Missing files and folders are not moved.
    EXPECT_TRUE(MoveFileToBackup(dir + "/roms/none", dir + "/backup").isEmpty());
    EXPECT_TRUE(MoveFileToBackup(dir + "/roms", dir + "/backup").isEmpty());
    EXPECT_TRUE(QFileInfo(dir + "/roms").isDir());
}
