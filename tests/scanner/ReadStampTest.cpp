// What a file was when its bytes were read is what decides whether it may leave: a source
// hashed ahead of the run and then rewritten in place (same size, its date put back, only the
// change time moves) before the run reaches it, and root files rewritten that way while the run
// asks what to do with them. Rewrites are made with cp, dd conv=notrunc and touch -r.
#include "scanner/Rebuild.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <functional>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

enum class TRewrite { Cp, DdNotrunc };

// Puts other bytes of the same size into the file's own inode and its date back, as a user's
// tools do: only the change time tells.
bool RewriteInPlace(TRewrite how, const QString &path, const QByteArray &bytes, const QString &work)
{
    const QString reference = work + QStringLiteral("/reference"), staged = work + QStringLiteral("/staged");
    WriteFile(staged, bytes);
    if (!RunTool(QStringLiteral("touch"), {QStringLiteral("-r"), path, reference}))
        return false;
    const bool written = how == TRewrite::Cp
                             ? RunTool(QStringLiteral("cp"), {staged, path})
                             : RunTool(QStringLiteral("dd"), {QStringLiteral("if=") + staged, QStringLiteral("of=") + path,
                                                              QStringLiteral("conv=notrunc"), QStringLiteral("status=none")});
    return written && RunTool(QStringLiteral("touch"), {QStringLiteral("-r"), reference, path});
}

// A host that lets the test act at the moment the run takes a file up or asks about it.
class ActingHost : public ScriptedHost
{
public:
    std::function<void(const QString &path)> onFile;
    std::function<void(int kind)> onAsk;

    void SetCurrentFile(const QString &path) override
    {
        ScriptedHost::SetCurrentFile(path);
        if (onFile && !path.isEmpty())
            onFile(path);
    }
    int AskDecision(const QString &question, int kind) override
    {
        if (onAsk)
            onAsk(kind);
        return ScriptedHost::AskDecision(question, kind);
    }
};

class ReadStampTest : public RebuildFixture
{
};

// ---- A source read ahead ----

struct TReadAheadCase
{
    const char *name;
    int rootKind; // 0 folder, 1 zip
    TRewrite rewrite;
};

class SourceReadAheadTest : public ReadStampTest, public ::testing::WithParamInterface<TReadAheadCase>
{
};

// The ROM is already in its set; the source holding it is hashed ahead of the run, then another
// program writes other bytes of the same size into it and puts its date back before the run
// takes it up. The hashes read ahead are of bytes that are no longer there: the file keeps what
// it now holds.
TEST_P(SourceReadAheadTest, ASourceRewrittenAfterItsReadAheadKeepsItsNewBytes)
{
    const TReadAheadCase &c = GetParam();
    if (!Installed("touch") || !Installed("cp") || !Installed("dd") || !Installed("python3"))
        GTEST_SKIP() << "touch, cp, dd and python3 are needed";
    const QByteArray rom = "AAAA the rom of set game", other = "BBBB bytes nobody else h";
    ASSERT_EQ(rom.size(), other.size());
    Import({{"game", "a.bin", rom}});
    if (c.rootKind == 1)
        ASSERT_TRUE(PythonZip(roms + "game.zip", {{"a.bin", rom}}));
    else
        WriteFile(roms + "game/a.bin", rom);
    const QString path = source + "a.bin";
    WriteFile(path, rom);
    ASSERT_TRUE(RunTool("touch", {"-d", "2001-02-03 04:05:06", path}));
    // Enough sources for the run to read them ahead.
    for (int i = 0; i < 12; ++i)
        WriteFile(source + QStringLiteral("filler%1.bin").arg(i, 2, 10, QLatin1Char('0')), Noise(64, quint32(i + 1)));

    const QString work = dir + "/work";
    QDir().mkpath(work);
    ActingHost host;
    bool rewritten = false;
    host.onFile = [&](const QString &current) {
        if (current == path && !rewritten)
            rewritten = RewriteInPlace(c.rewrite, path, other, work);
    };
    Scan(RebuildParams(c.rootKind), host);
    ASSERT_TRUE(rewritten);

    ASSERT_TRUE(QFileInfo::exists(path)) << "a source deleted on hashes of bytes it no longer held";
    EXPECT_EQ(ReadFile(path), other);
    EXPECT_FALSE(host.Logged(318, lekDone, path));
    EXPECT_TRUE(Have("game", "a.bin"));
    ExpectAllPresent({rom, other});
}

INSTANTIATE_TEST_SUITE_P(Rewrites, SourceReadAheadTest,
                         ::testing::Values(TReadAheadCase{"CpIntoAZipRoot", 1, TRewrite::Cp},
                                           TReadAheadCase{"DdIntoAFolderRoot", 0, TRewrite::DdNotrunc}),
                         [](const auto &info) { return std::string(info.param.name); });

// Not rewritten, the same source goes once its ROM is in place: the read-ahead still counts for
// a file that stood still.
TEST_F(ReadStampTest, ASourceReadAheadThatStoodStillGoes)
{
    if (!Installed("python3"))
        GTEST_SKIP() << "python3 is needed";
    const QByteArray rom = "AAAA the rom of set game";
    Import({{"game", "a.bin", rom}});
    ASSERT_TRUE(PythonZip(roms + "game.zip", {{"a.bin", rom}}));
    const QString path = source + "a.bin";
    WriteFile(path, rom);
    for (int i = 0; i < 12; ++i)
        WriteFile(source + QStringLiteral("filler%1.bin").arg(i, 2, 10, QLatin1Char('0')), Noise(64, quint32(i + 1)));
    ScriptedHost host;
    const TScanRunCounters counters = Scan(RebuildParams(1), host);
    EXPECT_TRUE(host.Logged(318, lekDone, path));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_GT(counters.FilesHashed, 0);
}

// ---- Moves and renames of the scan ----

struct TRootFixCase
{
    const char *name;
    int decision; // the question asked right before the move or rename
    int rootKind;
    const char *file;      // below the ROMs root, as the user left it
    const char *wantedName; // the name the fix would give it ("" when it would go to the backup folder)
};

class RootFixTest : public ReadStampTest, public ::testing::WithParamInterface<TRootFixCase>
{
};

// The scan reads a root file, finds it needs a fix and asks; while it asks, another program
// writes other bytes of the same size into the file and puts its date back. The rename or move
// the answer asked for is then refused: the file is no longer what was read.
TEST_P(RootFixTest, AFileRewrittenWhileTheRunAsksIsNotMovedOrRenamed)
{
    const TRootFixCase &c = GetParam();
    if (!Installed("touch") || !Installed("dd") || !Installed("python3"))
        GTEST_SKIP() << "touch, dd and python3 are needed";
    const QByteArray rom = "AAAA the rom of set game", extra = "an extra member";
    Import({{"game", "a.bin", rom}});
    const QString path = roms + QString::fromLatin1(c.file);
    if (c.rootKind == 0)
        WriteFile(path, rom);
    else
        ASSERT_TRUE(PythonZip(path, {{"a.bin", rom}, {"extra.bin", extra}}));
    const QByteArray other(int(QFileInfo(path).size()), 'B');

    const QString work = dir + "/work";
    QDir().mkpath(work);
    ActingHost host;
    host.answers[c.decision] = 1;
    bool rewritten = false;
    host.onAsk = [&](int kind) {
        if (kind == c.decision && !rewritten)
            rewritten = RewriteInPlace(TRewrite::DdNotrunc, path, other, work);
    };
    TScanRunParams p = Params(c.rootKind);
    p.DecisionAnswers[size_t(c.decision)] = daAsk;
    Scan(p, host);
    ASSERT_TRUE(rewritten) << "the run never asked";

    ASSERT_TRUE(QFileInfo::exists(path)) << "moved or renamed although it was rewritten after it was read";
    EXPECT_EQ(ReadFile(path), other);
    if (*c.wantedName)
        EXPECT_FALSE(QFileInfo::exists(roms + QString::fromLatin1(c.wantedName)));
    EXPECT_TRUE(FileNames(backup).isEmpty()) << FileNames(backup).join(' ').toStdString();
    bool said = false;
    for (const TLogged &e : host.log)
        said = said || e.detail.contains(GetLangText(txChangedSinceReadKept));
    EXPECT_TRUE(said);
}

INSTANTIATE_TEST_SUITE_P(
    Fixes, RootFixTest,
    ::testing::Values(TRootFixCase{"CaseOfAFileInASetFolder", dkFixCase, 0, "game/A.BIN", "game/a.bin"},
                      TRootFixCase{"ExtensionOfAZip", dkFixExtension, 1, "game.7z", "game.zip"},
                      TRootFixCase{"SetZipWithAnExtraMemberToTheBackupFolder", dkFixFiles, 1, "game.zip", ""}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
