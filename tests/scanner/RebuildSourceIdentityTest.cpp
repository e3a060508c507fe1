// Rebuilds that meet a file by more than one way, or a file that another program changes while
// the run works: an entry of a set archive that differs from the ROM's name only in case, one
// source archive reached through two paths, a source replaced or rewritten right after the
// commit of the set archive its ROM went into. Archives are made with the tools users have
// (Python's zipfile, zip, 7zz). Whatever happens, every byte of the input is somewhere afterwards.
#include "platform/FileMoves.h"
#include "scanner/Rebuild.h"
#include "scanner/RebuildPipeline.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

enum class TTool { PythonZipfile, ZipCommand, SevenZip };

// An archive written by a user's tool, its entries in the order given (names may repeat).
bool MakeArchive(TTool tool, const QString &archive, const QList<QPair<QByteArray, QByteArray>> &entries)
{
    if (tool == TTool::PythonZipfile)
        return PythonZip(archive, entries);
    QTemporaryDir work;
    // zip and 7zz take files from a folder, added one run at a time so that the order holds.
    for (const auto &[name, bytes] : entries) {
        const QString folder = work.filePath(QString::number(qHash(name) ^ qHash(bytes)));
        WriteFile(folder + QLatin1Char('/') + QString::fromUtf8(name), bytes);
        const bool ok = tool == TTool::ZipCommand
                            ? QProcess::execute(QStringLiteral("sh"),
                                                {QStringLiteral("-c"), QStringLiteral("cd \"$1\" && zip -q -X \"$2\" \"$3\""),
                                                 QStringLiteral("sh"), folder, archive, QString::fromUtf8(name)})
                                  == 0
                            : RunSevenZip(folder, {"a", "-t7z", "-ssc", "--", archive, QString::fromUtf8(name)});
        if (!ok)
            return false;
    }
    return true;
}

bool HaveTool(TTool tool)
{
    const char *name = tool == TTool::PythonZipfile ? "python3" : tool == TTool::ZipCommand ? "zip" : "7zz";
    return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
}

class RebuildSourceIdentityTest : public RebuildFixture
{
protected:
    void TearDown() override
    {
        RebuildCommittedHook = nullptr;
        if (!mounted.isEmpty())
            ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
        RebuildFixture::TearDown();
    }

    QString mounted;
};

// ---- The entry a write replaces ----

struct TCaseTwinCase
{
    const char *name;
    TTool tool;
    int rootKind; // 1 zip, 3 7z
    bool torrentZip;
};

class CaseTwinTargetTest : public RebuildSourceIdentityTest, public ::testing::WithParamInterface<TCaseTwinCase>
{
};

// The set archive holds "R.BIN" (wrong bytes) before "r.bin" (someone's file); the ROM is "r.bin".
// The write replaces "r.bin": that entry is the one checked and put aside, and "R.BIN" keeps its
// bytes too.
TEST_P(CaseTwinTargetTest, TheReplacedEntryIsTheOneBackedUp)
{
    const TCaseTwinCase &c = GetParam();
    if (!HaveTool(c.tool))
        GTEST_SKIP() << "the archiver of this case is not installed";
    const QByteArray rom = "the r rom itself", wrong = "wrong bytes under R.BIN", theirs = "someone's own r.bin";
    Import({{"s", "r.bin", rom}});
    const QString set = roms + (c.rootKind == 3 ? "s.7z" : "s.zip");
    ASSERT_TRUE(MakeArchive(c.tool, set, {{"R.BIN", wrong}, {"r.bin", theirs}}));
    ASSERT_EQ(StoredMembers(set).size(), 2);
    WriteFile(source + "r.bin", rom);

    TScanRunParams p = RebuildParams(c.rootKind);
    p.TorrentZip = c.torrentZip;
    ScriptedHost host;
    Scan(p, host);

    EXPECT_TRUE(Have("s", "r.bin"));
    bool written = false;
    for (const auto &[name, bytes] : StoredMembers(set))
        written = written || (name == "r.bin" && bytes == rom);
    EXPECT_TRUE(written);
    ExpectAllPresent({rom, wrong, theirs});
}

INSTANTIATE_TEST_SUITE_P(Writers, CaseTwinTargetTest,
                         ::testing::Values(TCaseTwinCase{"PythonZipIntoZip", TTool::PythonZipfile, 1, false},
                                           TCaseTwinCase{"ZipCommandIntoTorrentZip", TTool::ZipCommand, 1, true},
                                           TCaseTwinCase{"SevenZipInto7z", TTool::SevenZip, 3, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A plain scan where the fix of that set archive is declined: the duplicates phase still writes
// into it, and must keep both case twins as well.
TEST_F(RebuildSourceIdentityTest, DuplicatesPhaseKeepsBothCaseTwins)
{
    if (!HaveTool(TTool::PythonZipfile))
        GTEST_SKIP() << "python3 is not installed";
    const QByteArray rom = "a rom two sets share", wrong = "wrong bytes under R.BIN", theirs = "someone's own r.bin";
    Import({{"s", "r.bin", rom}, {"t", "q.bin", rom}});
    ASSERT_TRUE(MakeArchive(TTool::PythonZipfile, roms + "t.zip", {{"q.bin", rom}}));
    const QString set = roms + "s.zip";
    ASSERT_TRUE(MakeArchive(TTool::PythonZipfile, set, {{"R.BIN", wrong}, {"r.bin", theirs}}));

    TScanRunParams p = Params(1);
    p.DecisionAnswers[dkFixFiles] = daNoToAll;
    p.DecisionAnswers[dkDuplicate] = daYesToAll;
    ScriptedHost host;
    Scan(p, host);

    EXPECT_TRUE(Have("s", "r.bin"));
    ExpectAllPresent({rom, wrong, theirs});
}

// ---- One file reached twice ----

struct TTwiceCase
{
    const char *name;
    bool bindMount;        // else two dropped paths (one through a linked folder)
    bool yesToAll;         // else every deletion is answered "yes" on its own
    bool repeatedRomName;  // the archive holds a stranger under the ROM's name after it
};

class SourceMetTwiceTest : public RebuildSourceIdentityTest, public ::testing::WithParamInterface<TTwiceCase>
{
};

// src/sub/pack.zip = {a.bin (a ROM), keep.txt}, reachable a second time: only the ROM's entry
// leaves, keep.txt (and a stranger named a.bin) stay in the archive.
TEST_P(SourceMetTwiceTest, OnlyTheUsedEntryLeaves)
{
    const TTwiceCase &c = GetParam();
    const TTool tool = c.repeatedRomName ? TTool::PythonZipfile : TTool::ZipCommand;
    if (!HaveTool(tool))
        GTEST_SKIP() << "the archiver of this case is not installed";
    const QByteArray rom = "the a rom", keep = "keep me, I am no rom", stranger = "a stranger named a.bin";
    Import({{"game", "a.bin", rom}});
    QList<QPair<QByteArray, QByteArray>> entries{{"a.bin", rom}};
    if (c.repeatedRomName)
        entries.append({"a.bin", stranger});
    entries.append({"keep.txt", keep});
    const QString pack = source + "sub/pack.zip";
    QDir().mkpath(source + "sub");
    ASSERT_TRUE(MakeArchive(tool, pack, entries));

    TScanRunParams p = RebuildParams(1);
    if (c.bindMount) {
        QDir().mkpath(source + "view");
        if (::mount(QFile::encodeName(source + "sub").constData(), QFile::encodeName(source + "view").constData(),
                    nullptr, MS_BIND, nullptr)
            != 0)
            GTEST_SKIP() << "mount --bind is not allowed here: " << std::strerror(errno);
        mounted = source + "view";
    } else {
        ASSERT_EQ(::symlink("sub", QFile::encodeName(source + "link").constData()), 0);
        p.RebuildSources.clear();
        p.DroppedFiles = {pack, source + "link/pack.zip"};
    }
    ScriptedHost host;
    if (!c.yesToAll) {
        p.DecisionAnswers[dkDeleteUnneeded] = daAsk;
        host.answers[dkDeleteUnneeded] = 1;
    }
    Scan(p, host);

    EXPECT_TRUE(Have("game", "a.bin"));
    ASSERT_TRUE(QFileInfo::exists(pack));
    QList<QPair<QString, QByteArray>> left{{"keep.txt", keep}};
    if (c.repeatedRomName)
        left.prepend({"a.bin", stranger});
    EXPECT_EQ(StoredMembers(pack), left);
    if (!mounted.isEmpty())
        ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
    mounted.clear();
    ExpectAllPresent(c.repeatedRomName ? QList<QByteArray>{rom, keep, stranger} : QList<QByteArray>{rom, keep});
}

INSTANTIATE_TEST_SUITE_P(Ways, SourceMetTwiceTest,
                         ::testing::Values(TTwiceCase{"BindMountYesToAll", true, true, false},
                                           TTwiceCase{"BindMountYesRepeatedName", true, false, true},
                                           TTwiceCase{"TwoDroppedPathsYesToAll", false, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The ROMs root named in another case ----

enum class TFolding {
    ExfatThroughFuse, // a real exFAT image: every spelling of a name gets its own inode
    SaidByTheProbe,   // two folders here, the probe told that their parent folds case
    ToldApart,        // two folders here, the file system tells case apart
};

struct TOtherCaseCase
{
    const char *name;
    TFolding folding;
};

class RootInAnotherCaseTest : public RebuildSourceIdentityTest, public ::testing::WithParamInterface<TOtherCaseCase>
{
protected:
    void TearDown() override
    {
        FolderFoldsCaseOverride = nullptr;
        RebuildSourceIdentityTest::TearDown();
    }
};

// The root is "roms"; the rebuild's source is "ROMS", which where the folder folds case is the
// root itself: every set archive's ROMs are found in place, and not one set archive may go as a
// used source. Where case is told apart, "ROMS" holds copies of their own, which may go.
TEST_P(RootInAnotherCaseTest, TheSetArchivesStay)
{
    const TOtherCaseCase &c = GetParam();
    if (!HaveTool(TTool::PythonZipfile))
        GTEST_SKIP() << "python3 is not installed";
    TExfatMount exfat;
    QString base = dir + "/case";
    if (c.folding == TFolding::ExfatThroughFuse) {
        QString why;
        if (!exfat.Mount(dir, 32 << 20, why))
            GTEST_SKIP() << "no exFAT through FUSE here: " << why.toStdString();
        base = exfat.Path();
    }
    const QByteArray a = "rom a of set g1", b = "rom b of set g2";
    Import({{"g1", "a.bin", a}, {"g2", "b.bin", b}});
    const QString root = base + "/roms/", other = base + "/ROMS/";
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(PythonZip(root + "g1.zip", {{"a.bin", a}}));
    ASSERT_TRUE(PythonZip(root + "g2.zip", {{"b.bin", b}}));
    if (c.folding == TFolding::ExfatThroughFuse) {
        ASSERT_TRUE(QFileInfo::exists(other + "g1.zip")) << "the image does not fold case";
        ASSERT_FALSE(IsSameFile(root + "g1.zip", other + "g1.zip")) << "no inode of its own per spelling";
    } else {
        ASSERT_TRUE(QDir().mkpath(other));
        ASSERT_TRUE(QFile::copy(root + "g1.zip", other + "g1.zip"));
        ASSERT_TRUE(QFile::copy(root + "g2.zip", other + "g2.zip"));
        if (c.folding == TFolding::SaidByTheProbe)
            FolderFoldsCaseOverride = [](const QString &) { return true; };
    }

    TScanRunParams p = RebuildParams(1);
    p.RomsPath = root;
    p.RebuildSources = {other};
    ScriptedHost host;
    Scan(p, host);

    EXPECT_EQ(Counts(), "2/2/2/2");
    EXPECT_EQ(StoredMembers(root + "g1.zip"), (QList<QPair<QString, QByteArray>>{{"a.bin", a}}));
    EXPECT_EQ(StoredMembers(root + "g2.zip"), (QList<QPair<QString, QByteArray>>{{"b.bin", b}}));
    if (c.folding == TFolding::ToldApart) {
        EXPECT_FALSE(QFileInfo::exists(other + "g1.zip"));
        EXPECT_FALSE(QFileInfo::exists(other + "g2.zip"));
        EXPECT_EQ(host.Count(318, lekDone), 2);
        return;
    }
    EXPECT_EQ(host.Count(318, lekDone), 0);
    // A deliberate keep: said, but no error.
    EXPECT_TRUE(host.Logged(318, lekWarning, other + "g1.zip"));
    EXPECT_EQ(host.Count(318, lekError), 0);
    TScanRunParams scan = Params(1);
    scan.RomsPath = root;
    ScriptedHost fresh;
    Scan(scan, fresh);
    EXPECT_EQ(Counts(), "2/2/2/2");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RootInAnotherCaseTest,
                         ::testing::Values(TOtherCaseCase{"ExfatThroughFuse", TFolding::ExfatThroughFuse},
                                           TOtherCaseCase{"FoldingSaidByTheProbe", TFolding::SaidByTheProbe},
                                           TOtherCaseCase{"CaseToldApart", TFolding::ToldApart}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- A source changed after the commit ----

enum class TChange {
    RenamedOver,
    RewrittenInPlace,
    ArchiveReplaced,
    // Other bytes of the same size written over the old ones (dd conv=notrunc), and the old
    // modification time put back to the ns (touch -r): only the change time tells.
    RewrittenSameSizeAndDate,
};

struct TChangeCase
{
    const char *name;
    int rootKind; // 1 zip, 3 7z
    bool torrentZip;
    const char *sourceName; // "a.bin", "pack.zip" or "pack.7z"
    TChange change;
};

class SourceChangedAfterCommitTest : public RebuildSourceIdentityTest,
                                     public ::testing::WithParamInterface<TChangeCase>
{
};

// Right after the set archive is committed, another program puts new bytes where the source
// was: the source (now someone else's file) is kept and the run says so.
TEST_P(SourceChangedAfterCommitTest, TheNewBytesAreKept)
{
    const TChangeCase &c = GetParam();
    const QString name = QString::fromLatin1(c.sourceName);
    const bool sevenZipSource = name.endsWith(".7z");
    if ((sevenZipSource || c.rootKind == 3) && !HaveTool(TTool::SevenZip))
        GTEST_SKIP() << "7zz is not installed";
    if (name.endsWith(".zip") && !HaveTool(TTool::PythonZipfile))
        GTEST_SKIP() << "python3 is not installed";
    const QByteArray rom = "the a rom",
                     newer = c.change == TChange::RewrittenSameSizeAndDate ? QByteArray("new bytes") : QByteArray("newer bytes someone put there");
    ASSERT_TRUE(c.change != TChange::RewrittenSameSizeAndDate || newer.size() == rom.size());
    Import({{"game", "a.bin", rom}});
    const QString path = source + name;
    const QString replacement = dir + "/elsewhere/" + name;
    const TTool tool = sevenZipSource ? TTool::SevenZip : TTool::PythonZipfile;
    QDir().mkpath(dir + "/elsewhere");
    if (name == "a.bin") {
        WriteFile(path, rom);
        WriteFile(replacement, newer);
    } else {
        ASSERT_TRUE(MakeArchive(tool, path, {{"a.bin", rom}}));
        ASSERT_TRUE(MakeArchive(tool, replacement, {{"a.bin", newer}}));
    }
    Touch(path, -100);

    std::atomic<int> changes{0};
    RebuildCommittedHook = [&](const QString &) {
        if (changes++ != 0)
            return;
        if (c.change == TChange::RewrittenSameSizeAndDate) {
            struct stat before {};
            if (::stat(QFile::encodeName(path).constData(), &before) != 0) {
                changes += 100;
                return;
            }
            // The change time's clock is coarse: a change must come after its next tick to show.
            if (!WaitForChangeTimeTick(path, dir + "/elsewhere/clock"))
                changes += 100;
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
            if (fd < 0 || ::write(fd, newer.constData(), size_t(newer.size())) != newer.size())
                changes += 100;
            if (fd >= 0)
                ::close(fd);
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
                changes += 100;
            struct stat after {};
            ::stat(QFile::encodeName(path).constData(), &after);
            if (after.st_ino != before.st_ino || after.st_size != before.st_size
                || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec || after.st_mtim.tv_sec != before.st_mtim.tv_sec)
                changes += 100;
        } else if (c.change == TChange::RewrittenInPlace) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC);
            if (fd >= 0) {
                if (::write(fd, newer.constData(), size_t(newer.size())) != newer.size())
                    changes += 100;
                ::close(fd);
            }
        } else {
            ::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData());
        }
    };
    TScanRunParams p = RebuildParams(c.rootKind);
    p.TorrentZip = c.torrentZip;
    ScriptedHost host;
    Scan(p, host);

    EXPECT_GE(changes.load(), 1) << "the source was changed right after the commit";
    EXPECT_LT(changes.load(), 100) << "the source could not be rewritten";
    EXPECT_TRUE(Have("game", "a.bin"));
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(host.Logged(318, lekWarning, path)) << "the kept source is logged";
    EXPECT_EQ(host.Count(318, lekDone), 0);
    ExpectAllPresent({rom, newer});
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SourceChangedAfterCommitTest,
    ::testing::Values(TChangeCase{"LooseFileRenamedOverIntoZip", 1, false, "a.bin", TChange::RenamedOver},
                      TChangeCase{"LooseFileRewrittenIntoTorrentZip", 1, true, "a.bin", TChange::RewrittenInPlace},
                      TChangeCase{"LooseFileRewrittenWithItsSizeAndDateIntoZip", 1, false, "a.bin",
                                  TChange::RewrittenSameSizeAndDate},
                      TChangeCase{"LooseFileRewrittenWithItsSizeAndDateInto7z", 3, false, "a.bin",
                                  TChange::RewrittenSameSizeAndDate},
                      TChangeCase{"ZipReplacedInto7z", 3, false, "pack.zip", TChange::ArchiveReplaced},
                      TChangeCase{"SevenZipReplacedIntoZip", 1, false, "pack.7z", TChange::ArchiveReplaced}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
