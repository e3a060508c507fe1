// File names are bytes: every name, UTF-8 or not, goes from bytes to the program's text and back
// unchanged; names that are UTF-8 read as Qt reads them; the marked form is valid UTF-8. Folders
// holding such names are removed, and a folder that cannot be emptied is replaced.
#include "platform/FileMoves.h"
#include "platform/FileNames.h"
#include "platform/archive/ArchiveExtractor.h"
#include "platform/archive/SevenZipReader.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelagor::test;

namespace {

struct TNameCase
{
    const char *what;
    QByteArray bytes;
    bool utf8;
    const char *marked; // the readable form, for names that are not UTF-8
};

const TNameCase kNames[] = {
    {"ASCII", "set/rom.bin", true, nullptr},
    {"Japanese", "\xE3\x83\x9E\xE3\x83\xAA\xE3\x82\xAA.bin", true, nullptr},
    {"leading byte-order mark", "\xEF\xBB\xBFrom.bin", true, nullptr},
    {"replacement character", "a\xEF\xBF\xBD.bin", true, nullptr},
    {"four-byte character", "\xF0\x9F\x98\x80.bin", true, nullptr},
    {"U+10080 (its low surrogate is DC80)", "\xF0\x90\x82\x80", true, nullptr},
    {"private use U+EFFF", "\xEE\xBF\xBF.bin", true, nullptr},
    {"Latin-1", "caf\xE9.bin", false, "caf\\xE9.bin"},
    {"Shift-JIS", "\x83\x7D\x83\x8A\x83\x49.bin", false, "\\x83}\\x83\\x8A\\x83I.bin"},
    {"FF FE", "\xFF\xFE.bin", false, "\\xFF\\xFE.bin"},
    {"surrogate written as UTF-8", "\xED\xB3\xBF", false, "\\xED\\xB3\\xBF"},
    {"overlong slash", "a\xC0\xAF" "b", false, "a\\xC0\\xAFb"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false, "\\xF4\\x90\\x80\\x80"},
    {"cut-off sequence at the end", "rom\xE3\x83", false, "rom\\xE3\\x83"},
    {"lone continuation between UTF-8", "\xC3\xA9\x80\xC3\xA9", false, "\xC3\xA9\\x80\xC3\xA9"},
};

TEST(FileNamesTest, EveryNameRoundTripsAndUtf8NamesReadAsText)
{
    for (const TNameCase &c : kNames) {
        SCOPED_TRACE(c.what);
        const QString name = FileNameFromBytes(c.bytes);
        EXPECT_EQ(FileNameBytes(name), c.bytes);
        EXPECT_EQ(HasRawNameBytes(name), !c.utf8);
        if (c.utf8) {
            // Qt drops a leading byte-order mark; a file name keeps it.
            QString expected = QString::fromUtf8(c.bytes);
            if (c.bytes.startsWith("\xEF\xBB\xBF"))
                expected.prepend(QChar(0xFEFF));
            EXPECT_EQ(name, expected);
            EXPECT_EQ(ReadableFileName(name), name);
        } else {
            const QString marked = ReadableFileName(name);
            EXPECT_EQ(marked, QString::fromUtf8(c.marked));
            EXPECT_FALSE(HasRawNameBytes(marked));
            EXPECT_TRUE(marked.toUtf8() == FileNameBytes(marked)) << "the marked form is plain UTF-8";
        }
        // What the program does with paths keeps the bytes: joining and cutting.
        const QString path = QStringLiteral("/roms/") + name + QStringLiteral("/x");
        EXPECT_EQ(FileNameBytes(path), "/roms/" + c.bytes + "/x");
        EXPECT_EQ(FileNameBytes(path.mid(6).chopped(2)), c.bytes);
    }
}

TEST(FileNamesTest, RemoveTreeRemovesNamesThatAreNotUtf8)
{
    const QString folder = NewTempDir() + QStringLiteral("/EXT/1");
    const QByteArray native = FileNameBytes(folder);
    ASSERT_TRUE(MakeFreshFolder(folder));
    ASSERT_EQ(::mkdir((native + "/sub\xFE").constData(), 0700), 0);
    for (const QByteArray &name : {QByteArray("/\xFF.bin"), QByteArray("/sub\xFE/\x83\x7D"), QByteArray("/ok.bin")}) {
        const int fd = ::open((native + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // A folder a tool left read-only is emptied too.
    ASSERT_EQ(::chmod((native + "/sub\xFE").constData(), 0500), 0);
    QString cause;
    EXPECT_TRUE(MakeFreshFolder(folder, &cause));
    EXPECT_TRUE(cause.isEmpty()) << qPrintable(cause);
    EXPECT_TRUE(PathTaken(folder));
    EXPECT_TRUE(RemoveTree(folder));
    EXPECT_FALSE(PathTaken(folder));
}

// A folder that cannot be emptied (here: a file the system will not delete) is set aside and
// replaced by a fresh one; the cause is told.
TEST(FileNamesTest, FolderThatCannotBeEmptiedIsReplaced)
{
    const QString folder = NewTempDir() + QStringLiteral("/1");
    ASSERT_TRUE(MakeFreshFolder(folder));
    for (const QByteArray &name : {QByteArray("/\xFF\xFE.bin"), QByteArray("/stuck")}) {
        const int fd = ::open((FileNameBytes(folder) + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    QProcess immutable;
    immutable.start(QStringLiteral("chattr"), {QStringLiteral("+i"), folder + QStringLiteral("/stuck")});
    if (!immutable.waitForFinished() || immutable.exitStatus() != QProcess::NormalExit || immutable.exitCode() != 0)
        GTEST_SKIP() << "no file here can be made undeletable (chattr +i needs root and ext4, xfs or btrfs)";
    QString cause;
    EXPECT_TRUE(MakeFreshFolder(folder, &cause));
    EXPECT_TRUE(cause.contains(QStringLiteral("stuck"))) << qPrintable(cause);
    EXPECT_TRUE(PathTaken(folder));
    EXPECT_TRUE(RemoveTree(folder)) << "the fresh folder is empty";
    // Clean up what was set aside.
    const QString aside = cause.section(QStringLiteral("(the old one is "), 1).chopped(1);
    QProcess undo;
    undo.start(QStringLiteral("chattr"), {QStringLiteral("-i"), aside + QStringLiteral("/stuck")});
    undo.waitForFinished();
    EXPECT_TRUE(RemoveTree(aside));
}

// 7zz keeps the bytes of a Linux name that is not UTF-8 in the archive and writes them back
// when it extracts: the listing names the member by the same bytes.
TEST(FileNamesTest, SevenZipListingKeepsTheBytesOfNamesThatAreNotUtf8)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is missing";
    const QString folder = NewTempDir();
    const QByteArray raw = "\xFF\xFEh.bin";
    const int fd = ::open((FileNameBytes(folder) + '/' + raw).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "hhh", 3), 3);
    ::close(fd);
    ASSERT_TRUE(RunSevenZip(folder, {QStringLiteral("a"), QStringLiteral("-bso0"), folder + QStringLiteral("/a.7z"), QStringLiteral(".")}));
    const ArchiveListing listing = ListSevenZipArchive(folder + QStringLiteral("/a.7z"));
    ASSERT_TRUE(listing.ok) << qPrintable(listing.error);
    ASSERT_EQ(listing.members.size(), 1);
    EXPECT_EQ(FileNameBytes(listing.members[0].name), raw);
    RemoveTree(folder);
}

} // namespace
