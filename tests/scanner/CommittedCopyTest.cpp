// A set archive the rebuild has just committed is the only copy of a source's ROM once the source
// goes. Another program that writes into the archive between the commit and the source's removal
// (bytes of its data changed, its size and date put back) leaves a listing that still names the
// entry with its CRC-32: the source must stay, since the archive no longer holds its bytes.
#include "platform/archive/StagedArchive.h"
#include "scanner/Rebuild.h"
#include "scanner/RebuildPipeline.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

// Turns one byte at offset over, in place, and puts the file's date back: name, inode, size and
// modification time stay as they were.
bool FlipByteWithDatePutBack(const QString &path, qint64 offset)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat before {};
    const int fd = ::open(name.constData(), O_RDWR);
    if (fd < 0 || ::fstat(fd, &before) != 0 || offset >= before.st_size) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    char byte = 0;
    bool ok = ::pread(fd, &byte, 1, offset) == 1;
    byte = char(byte ^ 0x5A);
    ok = ok && ::pwrite(fd, &byte, 1, offset) == 1;
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ok = ::futimens(fd, times) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

struct TCommittedCase
{
    const char *name;
    int rootKind; // 1 zip, 3 7z
    bool torrent;
    bool sevenZipSource; // the ROM comes as a member of a 7z source, else as a loose file
    bool rightAfterRename; // the write comes as soon as the archive took its name, else after the commit
};

class CommittedCopyFixture : public RebuildFixture
{
protected:
    void TearDown() override
    {
        RebuildCommittedHook = nullptr;
        StagedArchive::BeforeCommitHook = nullptr;
        StagedArchive::AfterPlaceHook = nullptr;
        RebuildFixture::TearDown();
    }
};

class CommittedCopyRewrittenTest : public CommittedCopyFixture, public ::testing::WithParamInterface<TCommittedCase>
{
};

TEST_P(CommittedCopyRewrittenTest, TheSourceStays)
{
    const TCommittedCase &c = GetParam();
    if ((c.rootKind == 3 || c.sevenZipSource) && QStandardPaths::findExecutable(QStringLiteral("7zz")).isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    // Bytes that do not compress: the archive's data region is about as long as the ROM.
    const QByteArray rom = Noise(20000, 67);
    Import({{"game", "a.bin", rom}});
    const QString path = source + (c.sevenZipSource ? "pack.7z" : "a.bin");
    if (c.sevenZipSource)
        ASSERT_TRUE(SevenZip(path, {{"a.bin", rom}}));
    else
        WriteFile(path, rom);
    const QString set = roms + (c.rootKind == 3 ? "game.7z" : "game.zip");

    std::atomic<int> rewrites{0}, failures{0};
    const auto rewrite = [&](const QString &archive) {
        if (QFileInfo(archive).absoluteFilePath() != QFileInfo(set).absoluteFilePath() || rewrites++ != 0)
            return;
        // Well inside the entry's data, far from either end's headers.
        if (!WaitForChangeTimeTick(set, dir + "/clock") || !FlipByteWithDatePutBack(set, QFileInfo(set).size() / 2))
            ++failures;
    };
    if (c.rightAfterRename)
        StagedArchive::AfterPlaceHook = rewrite;
    else
        RebuildCommittedHook = rewrite;
    TScanRunParams p = RebuildParams(c.rootKind);
    p.TorrentZip = c.torrent && c.rootKind == 1;
    p.Torrent7z = c.torrent && c.rootKind == 3;
    p.DecisionAnswers[dkDeleteUnneeded] = daYesToAll;
    ScriptedHost host;
    Scan(p, host);

    ASSERT_EQ(rewrites.load(), 1) << "the set archive was committed once";
    ASSERT_EQ(failures.load(), 0) << "the set archive could not be rewritten";
    EXPECT_TRUE(QFileInfo::exists(path)) << "the source went although its copy lost its bytes";
    EXPECT_EQ(host.Count(318, lekDone), 0);
    ExpectAllPresent({rom});
}

INSTANTIATE_TEST_SUITE_P(Targets, CommittedCopyRewrittenTest,
                         ::testing::Values(TCommittedCase{"LooseFileIntoZip", 1, false, false, false},
                                           TCommittedCase{"LooseFileIntoTorrentZip", 1, true, false, false},
                                           TCommittedCase{"LooseFileInto7z", 3, false, false, false},
                                           TCommittedCase{"LooseFileIntoTorrent7z", 3, true, false, false},
                                           TCommittedCase{"SevenZipMemberIntoZip", 1, false, true, false},
                                           TCommittedCase{"SevenZipMemberInto7z", 3, false, true, false},
                                           TCommittedCase{"LooseFileIntoZipRightAfterRename", 1, false, false, true},
                                           TCommittedCase{"LooseFileInto7zRightAfterRename", 3, false, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The ROM is one member of a source archive that holds another file too: the source is rewritten
// without it, and the set archive is written into while that rewrite is under way (after the
// gate's look at the copy, before the new version of the source takes its place).
struct TSourceRewriteCase
{
    const char *name;
    int rootKind;       // 1 zip, 3 7z
    bool sevenZipSource; // else a zip made by Python's zipfile
};

class CopyRewrittenDuringSourceRewriteTest : public CommittedCopyFixture,
                                             public ::testing::WithParamInterface<TSourceRewriteCase>
{
};

TEST_P(CopyRewrittenDuringSourceRewriteTest, TheMemberStays)
{
    const TSourceRewriteCase &c = GetParam();
    if ((c.rootKind == 3 || c.sevenZipSource) && QStandardPaths::findExecutable(QStringLiteral("7zz")).isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QByteArray rom = Noise(20000, 68), other = "a file of the user's that no set wants";
    Import({{"game", "a.bin", rom}});
    const QString name = c.sevenZipSource ? "pack.7z" : "pack.zip";
    const QString path = source + name;
    if (c.sevenZipSource)
        ASSERT_TRUE(SevenZip(path, {{"a.bin", rom}, {"other.bin", other}}));
    else
        ASSERT_TRUE(PythonZip(path, {{"a.bin", rom}, {"other.bin", other}}));
    const QString set = roms + (c.rootKind == 3 ? "game.7z" : "game.zip");

    std::atomic<int> rewrites{0}, failures{0};
    StagedArchive::BeforeCommitHook = [&](const QString &target) {
        if (QFileInfo(target).fileName() != name || rewrites++ != 0)
            return;
        if (!WaitForChangeTimeTick(set, dir + "/clock") || !FlipByteWithDatePutBack(set, QFileInfo(set).size() / 2))
            ++failures;
    };
    TScanRunParams p = RebuildParams(c.rootKind);
    p.DecisionAnswers[dkDeleteUnneeded] = daYesToAll;
    ScriptedHost host;
    Scan(p, host);

    ASSERT_EQ(rewrites.load(), 1) << "the source was rewritten without the member once";
    ASSERT_EQ(failures.load(), 0) << "the set archive could not be rewritten";
    bool kept = false;
    for (const auto &[member, bytes] : StoredMembers(path))
        kept = kept || (member == "a.bin" && bytes == rom);
    EXPECT_TRUE(kept) << "the member went although its copy lost its bytes";
    ExpectAllPresent({rom, other});
}

INSTANTIATE_TEST_SUITE_P(Sources, CopyRewrittenDuringSourceRewriteTest,
                         ::testing::Values(TSourceRewriteCase{"ZipMemberIntoZip", 1, false},
                                           TSourceRewriteCase{"ZipMemberInto7z", 3, false},
                                           TSourceRewriteCase{"SevenZipMemberInto7z", 3, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
