// The folder walk: what each mode does, links never followed, the current folder never changed.
#include "app/CommandRunner.h"
#include "app/SharedAnswer.h"
#include "scanner/ArchiveSlots.h"
#include "scanner/FolderWalk.h"
#include "platform/FileNames.h"
#include "platform/archive/ArchiveExtractor.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"

#include <QTextStream>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelagor::test;

namespace {

// Gives each test a fresh tree of four files and three folders, plus a link to a folder and a link
// to a file that both lead into a second tree outside it. A walk that followed either link would
// list secret.bin or reach it with a delete.
class FolderWalkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = NewTempDir();
        outside = NewTempDir();
        WriteFile(root + "/a.bin", "a");
        WriteFile(root + "/B.xml", "b");
        WriteFile(root + "/sub/c.bin", "c");
        WriteFile(root + "/sub/deep/d.xml", "d");
        QDir().mkpath(root + "/empty");
        WriteFile(outside + "/secret.bin", "s");
        QFile::link(outside, root + "/linkdir");
        QFile::link(outside + "/secret.bin", root + "/link.bin");
        cwd = QDir::currentPath();
    }
    // Runs after each test, so a walk in any mode that left the current folder changed fails here
    // without a check of its own.
    void TearDown() override { EXPECT_EQ(QDir::currentPath(), cwd); }

    QStringList ListLines(int mode, bool recursive, const QString &mask = "*.*")
    {
        QString text;
        QTextStream stream(&text);
        // The walk writes through a pointer to this local stream, which is good only until the
        // return; each call sets it again before walking.
        walk.ListFile = &stream;
        walk.WalkFolder(root + "/", mask, mode, recursive);
        stream.flush();
        QStringList lines = text.split('\n', Qt::SkipEmptyParts);
        lines.replaceInStrings(root + "/", "");
        return lines;
    }

    TFolderWalk walk;
    QString root, outside, cwd;
};

TEST_F(FolderWalkTest, ListModeWritesFilesAndFoldersWithoutFollowingLinks)
{
    const QStringList lines = ListLines(wmListFiles, true);
    // Files and folders share one order by name that ignores case. A folder ends in a slash and
    // comes before its contents.
    EXPECT_EQ(lines, (QStringList{"a.bin", "B.xml", "empty/", "sub/", "sub/c.bin", "sub/deep/", "sub/deep/d.xml"}));
    // Four files and three folders, checked before the next walk can change the count.
    EXPECT_EQ(walk.ListedFileCount, 7);
    EXPECT_EQ(ListLines(wmListFiles, false), (QStringList{"a.bin", "B.xml"}));
}

// A list file keeps the bytes of names that are not UTF-8, between names that are.
TEST_F(FolderWalkTest, ListFileKeepsNamesThatAreNotUtf8)
{
    const QByteArray base = FileNameBytes(root);
    // A lone byte E9 is not valid UTF-8, so system calls make this folder and its file from raw
    // bytes.
    ASSERT_EQ(::mkdir((base + "/sub/d\xE9").constData(), 0700), 0);
    const int fd = ::open((base + "/sub/d\xE9/\xFF\xFE.bin").constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    WriteFile(root + "/z\u00E9.bin", "z");
    QFile file(NewTempDir() + "/list.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    {
        // The inner block ends the stream's life: its destructor writes out what is still
        // buffered, which must happen before the file is closed and read again.
        QTextStream stream(&file);
        walk.ListFile = &stream;
        walk.WalkFolder(root + "/", "*.*", wmListFiles, true);
    }
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeAll(QByteArray());
    // Takes each line back to a file name and then to its bytes, so the names are compared and not
    // their form in the list. The cut counts bytes as well: base and the slash after it.
    for (QByteArray &line : lines)
        line = FileNameBytes(FileNameFromBytes(line)).mid(base.size() + 1);
    EXPECT_EQ(lines, (QList<QByteArray>{"a.bin", "B.xml", "empty/", "sub/", "sub/c.bin", "sub/deep/", "sub/deep/d.xml",
                                        "sub/d\xE9/", "sub/d\xE9/\xFF\xFE.bin", "z\xC3\xA9.bin"}));
    RemoveTree(FileNameFromBytes(base + "/sub/d\xE9")); // Qt cannot remove what it cannot name
}

TEST_F(FolderWalkTest, FolderModeWritesFoldersOnlyAndOneLevelWhenNotRecursive)
{
    // Without recursion this mode still names the folders directly under the root, which the file
    // list leaves out in that case.
    EXPECT_EQ(ListLines(wmListFolders, false), (QStringList{"empty/", "sub/"}));
    EXPECT_EQ(ListLines(wmListFolders, true), (QStringList{"empty/", "sub/", "sub/deep/"}));
}

TEST_F(FolderWalkTest, StopEndsTheListEarly)
{
    int checks = 0;
    // Checks 1 to 3 let the walk go on and the fourth stops it, so three lines mean one check per
    // line; an extra check before one of them would shorten the list.
    walk.StopRequested = [&] { return ++checks > 3; };
    const QStringList lines = ListLines(wmListFiles, true);
    EXPECT_EQ(lines.size(), 3);
}

TEST_F(FolderWalkTest, DeleteModeRemovesEverythingButNeverALinkTarget)
{
    EXPECT_TRUE(walk.WalkFolder(root, "*.*", wmDelete, true));
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_EQ(ReadFile(outside + "/secret.bin"), "s");
}

TEST_F(FolderWalkTest, HeaderModeWithAMaskNeverAsksWhenNotRecursive)
{
    QStringList names;
    int questions = 0;
    walk.AddHeaderFile = [&](const QString &name) { names << name; };
    walk.AskRecurse = [&](const QString &) { ++questions; return 1; };
    walk.WalkFolder(root, "*.xml", wmHeaderFiles, false);
    // sub/deep/d.xml fits the mask too, so a walk that went down would add a second name.
    EXPECT_EQ(names, QStringList{"B.xml"});
    EXPECT_EQ(questions, 0);
}

TEST_F(FolderWalkTest, RecurseQuestionAndSharedAnswer)
{
    QStringList dats;
    QStringList asked;
    walk.AddDatFile = [&](const QString &path) { dats << path.mid(root.size() + 1); };
    walk.AskRecurse = [&](const QString &folder) { asked << folder.mid(root.size() + 1); return 0; };
    // SharedAnswer is a global: an answer kept from an earlier walk could suppress the question
    // this part waits for.
    SharedAnswer = 0;
    walk.WalkFolder(root, "*.*", wmImportDats, true);
    EXPECT_EQ(asked, QStringList{"empty/"}); // "no" ends recursion for the rest of this folder
    EXPECT_EQ(dats, (QStringList{"a.bin", "B.xml"}));

    dats.clear();
    asked.clear();
    SharedAnswer = 2; // yes to all: no question at all
    walk.WalkFolder(root, "*.*", wmImportDats, true);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(dats, (QStringList{"a.bin", "B.xml", "sub/c.bin", "sub/deep/d.xml"}));
}

TEST_F(FolderWalkTest, SevenZipModeCollectsArchivesThatOpen)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    ASSERT_TRUE(RunSevenZip(root, {"a", "--", root + "/set.7z", "a.bin"}));
    WriteFile(root + "/fake.7z", "not an archive");
    TArchiveSlots shelf;
    walk.Slots = &shelf;
    // ToolLines is a global too, emptied before the walk so that it holds this walk's finds alone,
    // and after it so that none reach a later test.
    ToolLines.clear();
    walk.WalkFolder(root, "*.7z", wmSevenZipList, false);
    EXPECT_EQ(ToolLines, QStringList{root + "/set.7z"});
    ToolLines.clear();
}

TEST(WalkMask, WindowsStyleMasks)
{
    EXPECT_TRUE(WalkMaskMatches("*.*", "noextension"));
    EXPECT_TRUE(WalkMaskMatches("*.XML", "rules.xml"));
    EXPECT_FALSE(WalkMaskMatches("*.xml", "rules.xml.bak"));
    // Square brackets stand for themselves; read as a character class, [1] would match a plain 1
    // and this name would fail.
    EXPECT_TRUE(WalkMaskMatches("a?c.[1]", "abc.[1]"));
    EXPECT_FALSE(WalkMaskMatches("a?c", "abbc"));
}

} // namespace
