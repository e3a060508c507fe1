// A source whose identity changed after it was read is proven again by the hash that proved it,
// not by its CRC-32: another program writes over src/a.bin (the ROM, whose row gives a SHA-1) a
// dump of the same size and CRC-32 and puts its date back. At every instant, on ext4 and on
// exFAT (which keeps no change time of its own), that dump stays. The twins are made by appending
// four chosen bytes.
#include "platform/FileMoves.h"
#include "scanner/Rebuild.h"
#include "scanner/RebuildPipeline.h"
#include "scanner/RemovalGate.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

bool Installed(const char *tool)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty();
}

enum class TInstant {
    BeforeTheCommitReadsIt, // the set archive's commit then writes the twin
    AfterTheCommit,         // before the source is offered for deletion
    AtTheLastLook,          // after the gate's last look, before the removal itself
};

struct TTwinCase
{
    const char *name;
    TInstant instant;
    bool exfat; // the source folder on exFAT through FUSE
    int rootKind; // 1 zip, 3 7z
};

class TwinWrittenOverSourceTest : public RebuildFixture, public ::testing::WithParamInterface<TTwinCase>
{
protected:
    void TearDown() override
    {
        RebuildCommittingHook = nullptr;
        RebuildCommittedHook = nullptr;
        RemovalGate::BeforeRemovalHook = nullptr;
        RebuildFixture::TearDown();
    }
};

TEST_P(TwinWrittenOverSourceTest, TheTwinStays)
{
    const TTwinCase &c = GetParam();
    if (!Installed("dd") || !Installed("touch") || (c.rootKind == 3 && !Installed("7zz")))
        GTEST_SKIP() << "dd, touch and 7zz are needed";
    TExfatMount exfat;
    QString base = dir + "/plain", why;
    QDir().mkpath(base);
    if (!OnExfatIfAsked(c.exfat, exfat, base, why))
        GTEST_SKIP() << "no exFAT through FUSE here: " << why.toStdString();
    const QByteArray rom = WithCrc(Noise(3000, 5), 0x76050505), twin = WithCrc(Noise(3000, 6), 0x76050505);
    ASSERT_EQ(Crc(rom), Crc(twin));
    ASSERT_NE(rom, twin);
    Import({{"game", "a.bin", rom}});
    const QString folder = base + "/src/";
    const QString path = WriteFile(folder + "a.bin", rom);
    const QString other = WriteFile(dir + "/elsewhere/twin.bin", twin);

    std::atomic<int> rewrites{0}, failures{0};
    const auto rewrite = [&](const QString &) {
        if (rewrites++ != 0)
            return;
        // A change after the next tick of the change time's clock shows in the stamp (where the
        // file system keeps one).
        if (!WaitForChangeTimeTick(path, dir + "/elsewhere/clock") || !RewriteInPlaceWithDatePutBack(path, other))
            ++failures;
    };
    switch (c.instant) {
    case TInstant::BeforeTheCommitReadsIt: RebuildCommittingHook = rewrite; break;
    case TInstant::AfterTheCommit: RebuildCommittedHook = rewrite; break;
    case TInstant::AtTheLastLook:
        RemovalGate::BeforeRemovalHook = [&](const QString &at) {
            if (QFileInfo(at).fileName() == QLatin1String("a.bin"))
                rewrite(at);
        };
        break;
    }
    TScanRunParams p = RebuildParams(c.rootKind);
    p.RebuildSources = {folder};
    p.DecisionAnswers[dkDeleteUnneeded] = daYesToAll;
    ScriptedHost host;
    Scan(p, host);

    ASSERT_EQ(rewrites.load(), 1) << "the source was rewritten once";
    ASSERT_EQ(failures.load(), 0) << "the source could not be rewritten";
    ASSERT_TRUE(QFileInfo::exists(path)) << "the twin went as if it were the ROM";
    EXPECT_EQ(ReadFile(path), twin);
    EXPECT_EQ(host.Count(318, lekDone), 0);
    ExpectAllPresent({twin}, {folder});
}

INSTANTIATE_TEST_SUITE_P(
    Instants, TwinWrittenOverSourceTest,
    ::testing::Values(TTwinCase{"BeforeTheCommitReadsItExt4", TInstant::BeforeTheCommitReadsIt, false, 1},
                      TTwinCase{"BeforeTheCommitReadsItExfat", TInstant::BeforeTheCommitReadsIt, true, 1},
                      TTwinCase{"AfterTheCommitExt4", TInstant::AfterTheCommit, false, 1},
                      TTwinCase{"AfterTheCommitExfat", TInstant::AfterTheCommit, true, 1},
                      TTwinCase{"AfterThe7zCommitExt4", TInstant::AfterTheCommit, false, 3},
                      TTwinCase{"AfterThe7zCommitExfat", TInstant::AfterTheCommit, true, 3},
                      TTwinCase{"AtTheLastLookExt4", TInstant::AtTheLastLook, false, 1},
                      TTwinCase{"AtTheLastLookExfat", TInstant::AtTheLastLook, true, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// A move into the backup folder on another file system copies the file, then unlinks it. On exFAT
// a twin written over it with its date put back while it is copied leaves its whole stamp as it
// was, and its CRC-32 too: the bytes that go are compared with the copy's themselves.
TEST(TwinWrittenDuringMove, TheTwinStaysWhereItWas)
{
    if (!Installed("dd") || !Installed("touch"))
        GTEST_SKIP() << "dd and touch are needed";
    QTemporaryDir tmp;
    TExfatMount exfat;
    QString why;
    if (!exfat.Mount(tmp.path(), 32 << 20, why))
        GTEST_SKIP() << "no exFAT through FUSE here: " << why.toStdString();
    const QByteArray rom = WithCrc(Noise(200000, 7), 0x76767676), twin = WithCrc(Noise(200000, 8), 0x76767676);
    ASSERT_EQ(Crc(rom), Crc(twin));
    static QString path, other;
    path = WriteFile(exfat.Path() + "/roms/a.bin", rom);
    other = WriteFile(tmp.path() + "/twin.bin", twin);
    FileMovesCopyCheckpoint = [](const QString &) { return RewriteInPlaceWithDatePutBack(path, other); };
    QString cause;
    const QString moved = RemovalGate::MoveToBackup(path, tmp.path() + "/backup", StampOfFile(path), &cause);
    FileMovesCopyCheckpoint = nullptr;
    EXPECT_TRUE(moved.isEmpty()) << moved.toStdString();
    EXPECT_EQ(ReadFile(path), twin) << cause.toStdString();
    EXPECT_EQ(QDir(exfat.Path() + "/roms").entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "nothing is left under another name";
}

} // namespace
