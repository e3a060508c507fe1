/*
 * Pins down how the path and file helpers behave on Linux, from text rules for names to moves,
 * copies, deletes and lookups on a real disk. The text tests send tables of input and expected
 * output through one helper. The disk tests derive from FileFixture, which gives each test its own
 * temporary folder and small probes for inode, mode and leftover entries, so that a test acts
 * through a helper and then looks at what really changed. Two derived fixtures need more
 * surroundings: one works on a second file system, the other redirects the XDG environment and
 * restores it afterwards.
 */
#include "app/PathHelpers.h"
#include "platform/FileNames.h"

#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

using namespace pelagor::test;

namespace {

std::string S(const QString &text)
{
    return text.toStdString();
}

struct TextCase
{
    const char16_t *in;
    const char16_t *out;
};

// No length is passed, so the text is read up to its closing zero and an embedded zero would cut
// it short.
QString Q(const char16_t *text)
{
    return QString::fromUtf16(text);
}

TEST(IncludeTrailingSlash, PicksTheSeparatorThePathUses)
{
    // The last separator in the path decides which one is added, so mixed\a/b gets a slash. A name
    // without any separator gets a backslash, and an empty path stays empty.
    const TextCase cases[] = {
        {u"", u""},
        {u"/home/roms", u"/home/roms/"},
        {u"/home/roms/", u"/home/roms/"},
        {u"sets\\neogeo", u"sets\\neogeo\\"},
        {u"sets\\neogeo\\", u"sets\\neogeo\\"},
        {u"mixed\\a/b", u"mixed\\a/b/"},
        {u"name", u"name\\"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S(IncludeTrailingSlash(Q(c.in))), S(Q(c.out))) << S(Q(c.in));
}

TEST(FileNameWithoutExt, DropsFolderAndLastExtension)
{
    // Both separators end the folder part, and only the text from the last dot on is dropped. A
    // dot in a folder name must not count: /roms.d/noext gives noext.
    const TextCase cases[] = {
        {u"/roms/pacman.zip", u"pacman"},
        {u"/roms/set.tar.gz", u"set.tar"},
        {u"sets\\rom.bin", u"rom"},
        {u"/roms.d/noext", u"noext"},
        {u"plain", u"plain"},
        {u"/roms/Game: Disc 1.7z", u"Game: Disc 1"}, // ":" is a name character here
    };
    for (const auto &c : cases)
        EXPECT_EQ(S(FileNameWithoutExt(Q(c.in))), S(Q(c.out))) << S(Q(c.in));
}

TEST(SanitizeFileName, MakesOneValidComponent)
{
    // Each forbidden character becomes one dash. Closing dots are removed only when a dot is the
    // very last character, and then the outer blanks go as well: " Name ." becomes Name, while "
    // Name . . " ends in a blank and comes back unchanged. A name made only of dots ends up empty,
    // which a caller has to expect.
    const struct
    {
        const char16_t *in;
        // When true, 100% stays as it is; when false, it becomes 100-.
        bool keepPercent;
        const char16_t *out;
    } cases[] = {
        {u"", false, u""},
        {u"a<b>c*d/e\\f:g?h\"i|j", false, u"a-b-c-d-e-f-g-h-i-j"},
        {u"tab\tlf\ncr\r", false, u"tab-lf-cr-"},
        {u"100%", false, u"100-"},
        {u"100%", true, u"100%"},
        {u"Name...", false, u"Name"},
        {u" Name . . ", false, u" Name . . "}, // ends in a blank: nothing to strip
        {u" Name .", false, u"Name"},
        {u"...", false, u""},
        {u"..", false, u""},
        {u"A \u2013 B", false, u"A - B"},
        {u"ends in blank ", false, u"ends in blank "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S(SanitizeFileName(Q(c.in), c.keepPercent)), S(Q(c.out))) << S(Q(c.in));
}

TEST(SanitizePath, CleansRelativePaths)
{
    // The path is split at both separators, each part loses its outer blanks and closing dots, and
    // empty parts vanish, so "/a / b//c." becomes a\b\c. A part made only of dots is reduced to
    // nothing, which is why ..\..\x shrinks to x. The separators that are kept come out as
    // backslashes.
    const struct
    {
        const char16_t *in;
        // When false, separators turn into dashes like forbidden characters and the path becomes
        // one name: a/b\c:d gives a-b-c-d.
        bool keepSeparators;
        const char16_t *out;
    } cases[] = {
        {u"", true, u""},
        {u"/a / b//c.", true, u"a\\b\\c"},
        {u"\\\\dir \\ sub\\\\file.bin", true, u"dir\\sub\\file.bin"},
        {u"..\\..\\x", true, u"x"},
        {u"../../etc/passwd", true, u"etc\\passwd"},
        {u"C:\\games\\a?b", true, u"C-\\games\\a-b"},
        {u" / ", true, u""},
        {u"a/b\\c:d", false, u"a-b-c-d"},
        {u"100%/x", true, u"100%\\x"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S(SanitizePath(Q(c.in), c.keepSeparators)), S(Q(c.out))) << S(Q(c.in));
}

TEST(ShortPathName, IsTheSamePath)
{
    EXPECT_EQ(S(ShortPathName(QStringLiteral("/home/u/Spi\u00e9le"))), S(QStringLiteral("/home/u/Spi\u00e9le")));
}

// ---- Fixtures on disk ----

class FileFixture : public ::testing::Test
{
protected:
    // gtest builds a new fixture object for every test, so this initialiser runs again each time
    // and files of one test cannot disturb the next.
    QString dir_ = NewTempDir(QStringLiteral("paths"));
    QString P(const QString &name) const { return dir_ + "/" + name; }
    QString Write(const QString &name, const QByteArray &bytes) { return WriteFile(P(name), bytes); }
    // Root passes permission checks whatever the mode bits say, so expectations built on a mode
    // have to ask this first.
    static bool IsRoot() { return ::geteuid() == 0; }
    // Tells whether a path still leads to the same file: an unchanged number means it was kept, a
    // new one that another file took the name. Links are followed, a failed lookup gives -1, and
    // numbers can be compared only within one file system.
    static qint64 Inode(const QString &path)
    {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_ino) : -1;
    }
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so the result
    // compares directly with a literal such as 0640. A failed lookup gives -1, which equals no
    // mode.
    static int Mode(const QString &path)
    {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }
    static void SetMode(const QString &path, int mode) { ::chmod(QFile::encodeName(path).constData(), mode); }
    // Entries other than the ones named: temporary files left behind by a copy or move.
    QStringList Leftovers(const QString &folder, const QStringList &expected) const
    {
        // Hidden entries are listed too, since a temporary file may begin with a dot and would
        // otherwise go unnoticed.
        QStringList extra = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &name : expected)
            extra.removeAll(name);
        return extra;
    }
};

class MakeUniqueFileNameTest : public FileFixture
{};

TEST_F(MakeUniqueFileNameTest, NumbersTakenNamesFilesAndFoldersAlike)
{
    EXPECT_EQ(S(MakeUniqueFileName(P("free.zip"))), S(P("free.zip")));
    // The forbidden character is replaced before the name is looked up, so the answer can differ
    // from the request even when nothing is taken.
    EXPECT_EQ(S(MakeUniqueFileName(P("what?.zip"))), S(P("what-.zip")));

    Write("game.zip", "x");
    EXPECT_EQ(S(MakeUniqueFileName(P("game.zip"))), S(P("game(1).zip")));
    Write("game(1).zip", "x");
    QDir().mkpath(P("game(2).zip"));
    EXPECT_EQ(S(MakeUniqueFileName(P("game.zip"))), S(P("game(3).zip")));

    // Without an extension the number goes to the very end; with one it goes before the last dot.
    QDir().mkpath(P("folder"));
    EXPECT_EQ(S(MakeUniqueFileName(P("folder"))), S(P("folder(1)")));

    // Case differs: another name on Linux.
    EXPECT_EQ(S(MakeUniqueFileName(P("GAME.zip"))), S(P("GAME.zip")));

    // A dangling link still holds its name.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(P("link.bin")).constData()), 0);
    // A check that follows the link would find nothing and call the name free.
    EXPECT_EQ(S(MakeUniqueFileName(P("link.bin"))), S(P("link(1).bin")));

    // The clash is looked for under the cleaned name: q?.txt turns into q-.txt, which exists, and
    // so becomes q-(1).txt.
    Write("q-.txt", "x");
    EXPECT_EQ(S(MakeUniqueFileName(P("q?.txt"))), S(P("q-(1).txt")));
}

// Meets two limits separately, the length of a whole path and the length of one name. Both count
// encoded bytes, and an empty result means that no name fits.
TEST_F(MakeUniqueFileNameTest, GivesUpOnlyAtLinuxLimits)
{
    // A deep folder: paths far beyond 256 characters are ordinary on Linux and still get their
    // numbered name (a set extracted or a DAT exported there must not fail on a name clash).
    QString deep = P("deep");
    while (deep.size() < 300)
        deep += QStringLiteral("/folder-of-a-long-collection-path");
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString clash = deep + QStringLiteral("/game.zip");
    WriteFile(clash, "x");
    ASSERT_GT(clash.size(), 256);
    EXPECT_EQ(S(MakeUniqueFileName(clash)), S(deep + QStringLiteral("/game(1).zip")));

    // A whole path at the system's limit (PATH_MAX bytes with the closing zero): the first
    // candidate fits, the numbered one no longer does.
    const QByteArray folderBytes = QFile::encodeName(deep);
    // PATH_MAX includes the closing zero, so a path has at most PATH_MAX - 1 bytes. With the usual
    // 4096, the first row starts at 4092 bytes and reaches 4095 with "(1)", which fits; the second
    // starts at 4093 and would need 4096.
    const struct
    {
        int pathBytes;
        bool numbered;
    } cases[] = {{PATH_MAX - 1 - 3, true}, {PATH_MAX - 1 - 2, false}};
    for (const auto &c : cases) {
        // folder + "/" + stem + ".x", then "(1)" makes three bytes more.
        const int stemBytes = c.pathBytes - int(folderBytes.size()) - 1 - 2;
        // Reach the length with folders of at most 200 bytes, so that no name passes NAME_MAX.
        QString stem(50, QLatin1Char('s'));
        QString folder = deep;
        int rest = stemBytes - int(stem.size());
        // Each folder uses up part bytes and one more for its slash. A single remaining byte
        // cannot hold a slash and a name, so part is 0 and the byte lengthens the stem instead.
        // With 202 bytes left, one folder of 200 letters takes 201 and the last byte goes to the
        // stem, so the sum always comes out at stemBytes.
        while (rest > 0) {
            const int part = std::min(rest - 1, 200);
            if (part <= 0) {
                stem += QString(rest, QLatin1Char('s'));
                break;
            }
            folder += QLatin1Char('/') + QString(part, QLatin1Char('f'));
            rest -= part + 1;
        }
        const QString path = folder + QLatin1Char('/') + stem + QStringLiteral(".x");
        // Checks the padding in encoded bytes, because a single byte off could put a row on the
        // other side of the limit.
        ASSERT_EQ(QFile::encodeName(path).size(), c.pathBytes);
        ASSERT_TRUE(QDir().mkpath(folder));
        WriteFile(path, "x");
        ASSERT_TRUE(QFileInfo::exists(path));
        const QString unique = MakeUniqueFileName(path);
        EXPECT_EQ(!unique.isEmpty(), c.numbered) << c.pathBytes;
        if (c.numbered)
            EXPECT_EQ(S(unique), S(folder + QLatin1Char('/') + stem + QStringLiteral("(1).x")));
    }

    // 255 bytes for one name: 124 two-byte letters and ".zip" fit, "(1)" does not.
    const QString wide = P(QString(124, QChar(0x00e9)) + "x.zip");
    // 124 letters of two bytes and the five bytes of x.zip make 253. Adding "(1)" gives 256, one
    // more than a name may have, although it would be only 132 characters long.
    ASSERT_EQ(QFileInfo(wide).fileName().toUtf8().size(), 253);
    WriteFile(wide, "x");
    ASSERT_TRUE(QFileInfo::exists(wide));
    EXPECT_EQ(S(MakeUniqueFileName(wide)), "");
    // One letter fewer gives 251 bytes, so the numbered name has 254 and fits.
    const QString fits = P(QString(123, QChar(0x00e9)) + "x.zip");
    WriteFile(fits, "x");
    EXPECT_EQ(QFileInfo(MakeUniqueFileName(fits)).fileName().toUtf8().size(), 254);
    // A first candidate no file system can hold is refused too.
    EXPECT_EQ(S(MakeUniqueFileName(P(QString(200, QChar(0x00e9)) + ".zip"))), "");
}

TEST_F(FileFixture, AbsolutePathResolvesAgainstTheCurrentFolder)
{
    // The current folder belongs to the whole process, so it is put back at the end for the tests
    // that follow.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_));
    // Read back instead of using dir_, because the system reports the folder with its links
    // resolved and dir_ may pass through one.
    const QString canonicalDir = QDir::currentPath();
    EXPECT_EQ(S(AbsolutePath(QString())), "");
    EXPECT_EQ(S(AbsolutePath("sub/file.zip")), S(canonicalDir + "/sub/file.zip"));
    // Dot steps are resolved in the text alone, as neither folder exists here, and a closing slash
    // survives.
    EXPECT_EQ(S(AbsolutePath("sub/../other/")), S(canonicalDir + "/other/"));
    EXPECT_EQ(S(AbsolutePath("/abs/./x")), "/abs/x");
    EXPECT_EQ(S(AbsolutePath("/")), "/");
    QDir::setCurrent(saved);
}

// The walk stops at the first part that is not an existing folder and returns what it has reached,
// with a closing slash. An empty or relative path has no root to start from, so the desktop folder
// is the answer.
TEST_F(FileFixture, DeepestExistingFolderWalksDownFromTheRoot)
{
    QDir().mkpath(P("a/b"));
    Write("a/file.txt", "x");
    const QString desktop = DesktopFolder();
    EXPECT_TRUE(desktop.endsWith('/'));
    EXPECT_TRUE(QFileInfo(desktop).isDir());

    EXPECT_EQ(S(DeepestExistingFolder(QString())), S(desktop));
    EXPECT_EQ(S(DeepestExistingFolder("relative/path")), S(desktop));
    EXPECT_EQ(S(DeepestExistingFolder(P("a/b/missing/deeper"))), S(P("a/b/")));
    EXPECT_EQ(S(DeepestExistingFolder(P("a//b"))), S(P("a/b/")));
    // A plain file ends the walk just as a missing part would.
    EXPECT_EQ(S(DeepestExistingFolder(P("a/file.txt/x"))), S(P("a/")));
    EXPECT_EQ(S(DeepestExistingFolder("/nonexistent-root-folder/x")), "/");
}

TEST(DriveExists, OnlyTheRootExists)
{
    EXPECT_TRUE(DriveExists(QLatin1Char('/')));
    EXPECT_FALSE(DriveExists(QLatin1Char('C')));
    EXPECT_FALSE(DriveExists(QLatin1Char('c')));
}

TEST_F(FileFixture, FileExistsWTakesNamesLiterally)
{
    Write("abc.txt", "x");
    // Star and question mark are ordinary characters in a Linux name. As patterns, a* and ab?.txt
    // would both match files written here, so their refusal below proves a literal lookup.
    Write("a*b?.txt", "x");
    QDir().mkpath(P("folder"));
    EXPECT_TRUE(FileExistsW(P("abc.txt")));
    EXPECT_TRUE(FileExistsW(P("a*b?.txt")));
    EXPECT_FALSE(FileExistsW(P("a*")));
    EXPECT_FALSE(FileExistsW(P("ab?.txt")));
    EXPECT_FALSE(FileExistsW(P("folder")));
    EXPECT_FALSE(FileExistsW(P("missing")));
    EXPECT_FALSE(FileExistsW(QString()));
}

TEST_F(FileFixture, SizesDatesAndLocks)
{
    const QString file = Write("data.bin", QByteArray(5000, 'x'));
    QDir().mkpath(P("folder"));
    EXPECT_EQ(FileSize64(file), 5000);
    // Zero is a valid size for an empty file, so failure has to be -1. A folder counts as failure
    // too.
    EXPECT_EQ(FileSize64(P("missing")), -1);
    EXPECT_EQ(FileSize64(P("folder")), -1);

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QDateTime when(QDate(2020, 2, 29), QTime(23, 59, 58), Qt::UTC);
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    f.close();
    EXPECT_EQ(FileDateUnix(file), when.toSecsSinceEpoch());
    EXPECT_EQ(FileDateUnix(P("missing")), -1);
    EXPECT_EQ(FileDateUnix(P("folder")), -1);
    // This date is 4102444800 seconds after 1970, more than the 2147483647 a signed 32-bit count
    // can hold.
    const QDateTime future(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC); // past 2038: 64 bits
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(future, QFileDevice::FileModificationTime));
    f.close();
    EXPECT_EQ(FileDateUnix(file), future.toSecsSinceEpoch());

    if (!IsRoot()) {
        // The system reports a size without any right to read the file, so -1 shows that the
        // helper treats an unreadable file as a failure of its own accord.
        SetMode(file, 0000);
        EXPECT_EQ(FileSize64(file), -1);
        SetMode(file, 0644);
    }
}

// Whether a file is in use depends on what the caller means to do with it, and asking never
// touches the file: its mode and its change time stay as they were.
TEST_F(FileFixture, FileIsLockedAnswersForTheUseAsked)
{
    const QString file = Write("f.bin", "abc");
    QDir().mkpath(P("folder"));
    // The change time moves with every change of mode, even one undone straight away, so it would
    // reveal a helper that opened up the file for a moment. Nanoseconds are needed because the
    // whole loop may pass within one second.
    const auto changeTime = [](const QString &path) {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        return std::pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    };
    struct Case
    {
        int mode;
        bool lockedForRead, lockedForWrite; // as a user other than root sees them
    };
    // Mode 0200 allows writing but not reading and still counts as locked for writing, so that use
    // needs both rights.
    const Case cases[] = {{0644, false, false}, {0444, false, true}, {0200, true, true}, {0000, true, true}};
    for (const Case &c : cases) {
        // The trace prints the mode in decimal: 0644 appears as 420 and 0444 as 292.
        SCOPED_TRACE(c.mode);
        SetMode(file, c.mode);
        // Taken after SetMode, which moves the change time itself.
        const auto before = changeTime(file);
        EXPECT_EQ(FileIsLocked(file, FileUse::Read), c.lockedForRead && !IsRoot());
        EXPECT_EQ(FileIsLocked(file, FileUse::Write), c.lockedForWrite && !IsRoot());
        EXPECT_EQ(Mode(file), c.mode);
        EXPECT_EQ(changeTime(file), before);
    }
    SetMode(file, 0644);
    for (const FileUse use : {FileUse::Read, FileUse::Write}) {
        // A missing file and a folder both count as not locked, so false alone does not tell a
        // caller that there is a file to use.
        EXPECT_FALSE(FileIsLocked(P("missing"), use));
        EXPECT_FALSE(FileIsLocked(P("folder"), use));
    }
}

TEST_F(FileFixture, DeleteFileForced)
{
    const QString readOnly = Write("ro.bin", "x");
    SetMode(readOnly, 0444);
    EXPECT_TRUE(DeleteFileForced(readOnly));
    EXPECT_FALSE(QFileInfo::exists(readOnly));
    // Nothing is left to delete the second time, and that is reported as a failure.
    EXPECT_FALSE(DeleteFileForced(readOnly));
    QDir().mkpath(P("folder"));
    EXPECT_FALSE(DeleteFileForced(P("folder")));
    EXPECT_TRUE(QFileInfo(P("folder")).isDir());
    ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(P("dangling")).constData()), 0);
    // The link itself is removed, whatever became of its target. The check that follows uses
    // isSymLink, since exists follows the link and would be false before the delete as well.
    EXPECT_TRUE(DeleteFileForced(P("dangling")));
    EXPECT_FALSE(QFileInfo(P("dangling")).isSymLink());
}

// ---- Moves and copies ----

class MoveCopyTest : public FileFixture
{};

TEST_F(MoveCopyTest, MoveReplacesTheTargetAndRemovesTheSource)
{
    const QString source = Write("new.zip", "new content");
    const QString target = Write("old.zip", "old content");
    EXPECT_TRUE(MoveFileReplacing(source, target));
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(ReadFile(target), QByteArray("new content"));

    EXPECT_TRUE(MoveFileReplacing(target, P("fresh.zip")));
    EXPECT_EQ(ReadFile(P("fresh.zip")), QByteArray("new content"));
    EXPECT_TRUE(Leftovers(dir_, {"fresh.zip"}).isEmpty());

    // Failures change nothing.
    EXPECT_FALSE(MoveFileReplacing(P("missing.zip"), P("fresh.zip")));
    EXPECT_EQ(ReadFile(P("fresh.zip")), QByteArray("new content"));
    EXPECT_FALSE(MoveFileReplacing(P("fresh.zip"), P("no/such/folder/x.zip")));
    EXPECT_EQ(ReadFile(P("fresh.zip")), QByteArray("new content"));
    QDir().mkpath(P("folder"));
    EXPECT_FALSE(MoveFileReplacing(P("fresh.zip"), P("folder")));
    EXPECT_EQ(ReadFile(P("fresh.zip")), QByteArray("new content"));
}

TEST_F(MoveCopyTest, SameFileIsLeftAlone)
{
    const QString file = Write("Game.zip", "content");
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(P("hardlink.zip")).constData()), 0);
    const qint64 inode = Inode(file);
    // Three spellings of one file: the same path, a hard link and a path with a dot step. Each
    // call has to succeed without doing anything. A copy that opened its target for writing would
    // empty its own source, and a move that then deleted the source would lose a name, so content,
    // inode and the second link are all checked.
    for (const QString &target : {file, P("hardlink.zip"), dir_ + "/./Game.zip"}) {
        EXPECT_TRUE(MoveFileReplacing(file, target)) << S(target);
        EXPECT_TRUE(CopyFileReplacing(file, target)) << S(target);
        EXPECT_EQ(ReadFile(file), QByteArray("content"));
        EXPECT_EQ(Inode(file), inode);
        EXPECT_TRUE(QFileInfo::exists(P("hardlink.zip")));
    }
    EXPECT_TRUE(Leftovers(dir_, {"Game.zip", "hardlink.zip"}).isEmpty());
}

TEST_F(MoveCopyTest, NamesThatDifferOnlyInCaseAreTwoFiles)
{
    const QString upper = Write("Game.zip", "upper");
    const QString lower = Write("game.zip", "lower");
    // Where case is ignored, the second write landed in the first file, so both paths lead to one
    // inode and there is nothing to test.
    if (Inode(upper) == Inode(lower))
        GTEST_SKIP() << "the test folder is on a case-insensitive file system";
    EXPECT_TRUE(CopyFileReplacing(upper, lower));
    EXPECT_EQ(ReadFile(lower), QByteArray("upper"));
    EXPECT_EQ(ReadFile(upper), QByteArray("upper"));
    // After the copy both files are equal, so the contents are made different again for the move
    // to prove something.
    Write("game.zip", "lower");
    EXPECT_TRUE(MoveFileReplacing(lower, upper));
    EXPECT_EQ(ReadFile(upper), QByteArray("lower"));
    EXPECT_FALSE(QFileInfo::exists(lower));
}

TEST_F(MoveCopyTest, CopyReplacesThroughATemporaryBesideTheTarget)
{
    // The extra 17 bytes leave a short last piece for a copy that works in power-of-two blocks.
    const QString source = Write("src.bin", QByteArray(3 * 1024 * 1024 + 17, 's'));
    SetMode(source, 0640);
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QDateTime when(QDate(2011, 5, 6), QTime(7, 8, 9), Qt::UTC);
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    f.close();

    QDir().mkpath(P("out"));
    const QString target = WriteFile(P("out/dst.bin"), "old");
    SetMode(target, 0444); // a read-only target is replaced as well
    // A file overwritten in place would keep this number, so it tells the two ways of replacing
    // apart.
    const qint64 oldInode = Inode(target);
    EXPECT_TRUE(CopyFileReplacing(source, target));
    EXPECT_EQ(ReadFile(target), ReadFile(source));
    EXPECT_NE(Inode(target), oldInode); // a new file was renamed into place
    EXPECT_EQ(Mode(target), 0640);
    EXPECT_EQ(FileDateUnix(target), when.toSecsSinceEpoch());
    EXPECT_TRUE(QFileInfo::exists(source));
    EXPECT_TRUE(Leftovers(P("out"), {"dst.bin"}).isEmpty());

    EXPECT_FALSE(CopyFileReplacing(P("missing"), P("out/x")));
    // A failed copy must not leave an empty target behind.
    EXPECT_FALSE(QFileInfo::exists(P("out/x")));
    EXPECT_FALSE(CopyFileReplacing(P("out"), P("copy-of-folder")));
    QDir().mkpath(P("out/sub"));
    EXPECT_FALSE(CopyFileReplacing(source, P("out/sub")));
    EXPECT_TRUE(QFileInfo(P("out/sub")).isDir());
    EXPECT_FALSE(CopyFileReplacing(source, P("no/such/folder/x")));
}

TEST_F(MoveCopyTest, CopyIntoAReadOnlyFolderFailsAndKeepsTheTarget)
{
    const QString source = Write("src.bin", "new");
    QDir().mkpath(P("locked"));
    const QString target = WriteFile(P("locked/dst.bin"), "old");
    {
        // The object lives only for this block, so the folder is released before its content is
        // examined, and also when the test is skipped.
        ReadOnlyFolder readOnly(P("locked"));
        if (!readOnly.ready)
            GTEST_SKIP() << "cannot make a read-only folder here (" << qPrintable(readOnly.why) << ")";
        // The copy needs a new entry beside the target, which a read-only folder refuses. The old
        // content found below shows that it does not fall back to overwriting in place.
        EXPECT_FALSE(CopyFileReplacing(source, target));
        EXPECT_FALSE(MoveFileReplacing(source, target));
    }
    EXPECT_EQ(ReadFile(target), QByteArray("old"));
    EXPECT_EQ(ReadFile(source), QByteArray("new"));
    EXPECT_EQ(QDir(P("locked")).entryList(QDir::Files | QDir::Hidden), QStringList{"dst.bin"});
}

// /dev/shm is a tmpfs on most machines, another file system than the test's TMPDIR.
class CrossFileSystemTest : public FileFixture
{
protected:
    // Lets the tests run only where the two folders have different device numbers, since a rename
    // within one file system would never reach the copying path. The conditions stop at the first
    // failure, so the numbers are compared only after both lookups have filled their structures.
    void SetUp() override
    {
        struct stat a, b;
        if (::stat("/dev/shm", &a) != 0 || ::access("/dev/shm", W_OK) != 0
            || ::stat(QFile::encodeName(dir_).constData(), &b) != 0 || a.st_dev == b.st_dev)
            GTEST_SKIP() << "/dev/shm is not a separate, writable file system here";
        shm_ = QStringLiteral("/dev/shm/pelagor-test-%1-%2").arg(::getpid()).arg(QDateTime::currentMSecsSinceEpoch());
        ASSERT_TRUE(QDir().mkpath(shm_));
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp. With shm_ still empty, QDir would mean the
        // current folder, and its content would be deleted.
        if (!shm_.isEmpty())
            QDir(shm_).removeRecursively();
    }
    QString shm_;
};

TEST_F(CrossFileSystemTest, MoveCopiesRenamesThenDeletesTheSource)
{
    const QString source = WriteFile(shm_ + "/rom.bin", QByteArray(2 * 1024 * 1024, 'r'));
    SetMode(source, 0600);
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QDateTime when(QDate(1999, 12, 31), QTime(23, 0), Qt::UTC);
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    f.close();
    const QString target = Write("rom.bin", "old");

    // A rename cannot cross file systems, so the content has to be copied, and the mode and date
    // set above must be carried over explicitly.
    EXPECT_TRUE(MoveFileReplacing(source, target));
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(ReadFile(target), QByteArray(2 * 1024 * 1024, 'r'));
    EXPECT_EQ(Mode(target), 0600);
    EXPECT_EQ(FileDateUnix(target), when.toSecsSinceEpoch());
    EXPECT_TRUE(Leftovers(dir_, {"rom.bin"}).isEmpty());

    // And back the other way, onto a new name.
    EXPECT_TRUE(MoveFileReplacing(target, shm_ + "/back.bin"));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(FileSize64(shm_ + "/back.bin"), 2 * 1024 * 1024);
    EXPECT_TRUE(Leftovers(shm_, {"back.bin"}).isEmpty());

    EXPECT_TRUE(CopyFileReplacing(shm_ + "/back.bin", P("copy.bin")));
    EXPECT_EQ(FileSize64(P("copy.bin")), 2 * 1024 * 1024);
    EXPECT_TRUE(QFileInfo::exists(shm_ + "/back.bin"));
}

TEST_F(CrossFileSystemTest, FailedMoveKeepsBothFiles)
{
    const QString source = WriteFile(shm_ + "/rom.bin", "new");
    EXPECT_FALSE(MoveFileReplacing(source, P("no/such/folder/rom.bin")));
    EXPECT_EQ(ReadFile(source), QByteArray("new"));
}

// ---- Stream copy and placeholder files ----

TEST_F(FileFixture, CopyFileByStream)
{
    QByteArray content;
    // As 7 and 256 share no factor, the byte runs through all 256 values before it repeats, so
    // zeros, line ends and bytes above 127 all occur.
    for (int i = 0; i < 70000; ++i)
        content += char(i * 7);
    const QString source = Write("src.bin", content);
    const QString target = Write("dst.bin", "old and longer than nothing");
    CopyFileByStream(source, target);
    EXPECT_EQ(ReadFile(target), content);
    // An empty source has to cut the target down to nothing; writing no bytes without shortening
    // the file would leave the old content.
    CopyFileByStream(Write("empty.bin", QByteArray()), target);
    EXPECT_EQ(ReadFile(target), QByteArray());

    // Failure is an exception here, unlike the false of the replacing copy, and a missing source
    // must not leave an empty new.bin.
    EXPECT_THROW(CopyFileByStream(P("missing"), P("new.bin")), FileError);
    EXPECT_FALSE(QFileInfo::exists(P("new.bin")));
    EXPECT_THROW(CopyFileByStream(source, P("no/such/folder/x")), FileError);
}

TEST_F(FileFixture, CreateZeroFile)
{
    // The filling is the digit 0, byte 48, and not a zero byte.
    EXPECT_TRUE(CreateZeroFile(P("five"), 5));
    EXPECT_EQ(ReadFile(P("five")), QByteArray("00000"));
    // An existing file is replaced, so a size of 0 empties it but keeps its entry.
    EXPECT_TRUE(CreateZeroFile(P("five"), 0));
    EXPECT_TRUE(QFileInfo::exists(P("five")));
    EXPECT_EQ(FileSize64(P("five")), 0);
    EXPECT_TRUE(CreateZeroFile(P("big"), 200001));
    EXPECT_EQ(ReadFile(P("big")), QByteArray(200001, '0'));
    EXPECT_FALSE(CreateZeroFile(P("no/such/folder/x"), 3));
}

// ---- Folders, file systems, programs ----

TEST_F(FileFixture, FolderIsEmpty)
{
    QDir().mkpath(P("empty"));
    QDir().mkpath(P("withfile"));
    QDir().mkpath(P("withhidden"));
    QDir().mkpath(P("withfolder/sub"));
    Write("withfile/a", "x");
    Write("withhidden/.h", "x");
    EXPECT_TRUE(FolderIsEmpty(P("empty")));
    EXPECT_TRUE(FolderIsEmpty(P("empty/")));
    EXPECT_FALSE(FolderIsEmpty(P("withfile")));
    EXPECT_FALSE(FolderIsEmpty(P("withhidden")));
    EXPECT_FALSE(FolderIsEmpty(P("withfolder")));
    // False covers more than a folder with entries: a missing path and a plain file give it too,
    // so a caller cannot conclude that something is inside.
    EXPECT_FALSE(FolderIsEmpty(P("missing")));
    EXPECT_FALSE(FolderIsEmpty(P("withfile/a")));
}

TEST_F(FileFixture, LargeFilesFitOutsideFat)
{
    EXPECT_TRUE(IsNtfsOrExfatDrive(dir_)); // test folders are never on FAT
    EXPECT_TRUE(IsNtfsOrExfatDrive("/"));
    EXPECT_FALSE(IsNtfsOrExfatDrive(P("missing/folder")));
    EXPECT_FALSE(IsNtfsOrExfatDrive(QString()));
}

TEST_F(FileFixture, IsExecutableFile)
{
    const QString script = Write("run.sh", "#!/bin/sh\necho hi\n");
    SetMode(script, 0755);
    const QString text = Write("notes.txt", "plain text\n");
    // This file has the execute bit but neither a #! line nor an ELF header, and the next one has
    // the line without the bit. Both are refused, so mode and content have to agree.
    SetMode(text, 0755);
    const QString notExecutable = Write("tool.sh", "#!/bin/sh\n");
    EXPECT_TRUE(IsExecutableFile(script));
    EXPECT_TRUE(IsExecutableFile(QCoreApplication::applicationFilePath())); // an ELF binary
    EXPECT_FALSE(IsExecutableFile(text));
    EXPECT_FALSE(IsExecutableFile(notExecutable));
    EXPECT_FALSE(IsExecutableFile(dir_));
    EXPECT_FALSE(IsExecutableFile(P("missing")));
}

// A private desktop: XDG folders with one mimeapps.list and two applications.
class FindExecutableTest : public FileFixture
{
protected:
    void SetUp() override
    {
        // Saved before the first change. Whether a variable was set is kept apart from its value,
        // because qgetenv returns an empty array for an unset variable and for an empty one.
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                                 "XDG_CURRENT_DESKTOP"})
            saved_.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(P("config")));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(P("sysconfig")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(P("data")));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(P("sysdata")));
        // The name selects the desktop's own list in lower case, here test-mimeapps.list.
        qputenv("XDG_CURRENT_DESKTOP", "Test");

        // The MIME database itself stays the system's.
        QDir().mkpath(P("sysdata"));
        QFile::link(QStringLiteral("/usr/share/mime"), P("sysdata/mime"));
        viewer_ = Write("bin/viewer", "#!/bin/sh\n");
        SetMode(viewer_, 0755);
        Write("data/applications/viewer.desktop",
              "[Desktop Entry]\nName=Viewer\nExec=\"" + QFile::encodeName(viewer_) + "\" %f\nType=Application\n");
        // The subfolder becomes part of the id, with a dash for the slash: kde-shell.desktop. On
        // its Exec line, env and the variable setting have to be passed over to reach sh.
        Write("sysdata/applications/kde/shell.desktop", "[Desktop Entry]\nExec=env LANG=C sh -c true %u\n");
        // The first default for text/plain names a desktop file that does not exist, so the search
        // has to go on to the second.
        Write("config/mimeapps.list",
              "[Added Associations]\napplication/x-shellscript=viewer.desktop;\n"
              "[Default Applications]\ntext/plain=missing.desktop;viewer.desktop;\n");
        Write("config/test-mimeapps.list", "[Default Applications]\ntext/html=kde-shell.desktop\n");
    }
    void TearDown() override
    {
        for (const auto &v : saved_) {
            if (v.set)
                qputenv(v.name, v.value);
            else
                qunsetenv(v.name);
        }
    }
    struct SavedVariable
    {
        const char *name;
        QByteArray value;
        bool set;
    };
    QList<SavedVariable> saved_;
    QString viewer_;
};

TEST_F(FindExecutableTest, UsesTheDesktopsDefaultApplication)
{
    EXPECT_EQ(S(FindExecutableFor(Write("readme.txt", "hello\n"))), S(viewer_));
    // A C source is a kind of plain text.
    EXPECT_EQ(S(FindExecutableFor(Write("main.c", "int main(){}\n"))), S(viewer_));
    // Desktop-specific list, a nested desktop-file id and an "env" prefix.
    EXPECT_EQ(S(FindExecutableFor(Write("page.html", "<html></html>\n"))),
              S(QStandardPaths::findExecutable("sh")));
    // Only an added association.
    EXPECT_EQ(S(FindExecutableFor(Write("job.sh", "#!/bin/sh\n"))), S(viewer_));
    // No list above names an application for this type, and the answer is then an empty text, as
    // it is for a missing file.
    EXPECT_EQ(S(FindExecutableFor(Write("image.png", "\x89PNG\r\n\x1a\n"))), "");
    EXPECT_EQ(S(FindExecutableFor(P("missing.txt"))), "");
}

} // namespace

namespace {

// Names that are not UTF-8 (from old zips and other systems) are files like any other: found,
// measured, copied, moved and deleted by their bytes.
TEST_F(FileFixture, FilesWhoseNamesAreNotUtf8)
{
    // The bytes 0xFF and 0xFE never occur in UTF-8, so an ordinary conversion would lose them.
    // FileNameFromBytes has to give a name from which they can be recovered.
    const QByteArray raw = "\xFF\xFE-\x83\x7D.bin";
    const QString name = FileNameFromBytes(raw);
    // Joined as bytes and opened by the system call directly, so the name on disk is known without
    // relying on the helpers being tested.
    const QByteArray native = QFile::encodeName(dir_) + '/' + raw;
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "12345", 5), 5);
    ::close(fd);
    const QString file = P(name);
    EXPECT_TRUE(FileExistsW(file));
    EXPECT_EQ(FileSize64(file), 5);
    EXPECT_FALSE(FolderIsEmpty(dir_));
    EXPECT_TRUE(CopyFileReplacing(file, P(name + ".copy")));
    CopyFileByStream(file, P("streamed.bin"));
    EXPECT_EQ(ReadFile(P("streamed.bin")), "12345");
    EXPECT_TRUE(MoveFileReplacing(P(name + ".copy"), P(name + ".moved")));
    // Looks for the raw bytes, because helpers that garbled the name in the same way each time
    // would still find their own file.
    struct stat st;
    EXPECT_EQ(::stat((native + ".moved").constData(), &st), 0) << "the moved file keeps the bytes of its name";
    EXPECT_TRUE(DeleteFileForced(P(name + ".moved")));
    EXPECT_TRUE(DeleteFileForced(file));
    EXPECT_TRUE(DeleteFileForced(P("streamed.bin")));
    EXPECT_FALSE(FileExistsW(file));
    EXPECT_TRUE(FolderIsEmpty(dir_));
    const QString folder = P(FileNameFromBytes("sub\xE9"));
    ASSERT_EQ(::mkdir(FileNameBytes(folder).constData(), 0700), 0);
    EXPECT_TRUE(FolderExistsW(folder));
    EXPECT_TRUE(FolderIsEmpty(folder));
    EXPECT_FALSE(FileExistsW(folder));
    ::rmdir(FileNameBytes(folder).constData());
}

} // namespace
