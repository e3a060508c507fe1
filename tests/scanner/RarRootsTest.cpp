// RAR archives cannot be written here. A RAR root keeps the zip and 7z sets it holds where they
// are, counted present, each with one warning that says why; a RAR set met in a zip root is
// converted, and its copy in the backup folder loses members only by going whole.
#include "scanner/Rebuild.h"
#include "tests/scanner/ScanRunTestSupport.h"

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

class RarRootsTest : public ScanRunFixture
{
protected:
    void SetUp() override
    {
        ScanRunFixture::SetUp();
        InstallRebuild();
    }
    void TearDown() override
    {
        RebuildFileHook = nullptr;
        ScanRunFixture::TearDown();
    }

    static int Errors(const ScriptedHost &host)
    {
        int n = 0;
        for (const TLogged &e : host.log)
            n += e.kind == lekError ? 1 : 0;
        return n;
    }
};

TEST_F(RarRootsTest, ZipAnd7zSetsInARarRootStayAndCount)
{
    const bool sevenZip = !SevenZipTool().isEmpty();
    const QByteArray a = "the ROM of set a", b = "the ROM of set b";
    Import({{QStringLiteral("a"), QStringLiteral("a.bin"), a}, {QStringLiteral("b"), QStringLiteral("b.bin"), b}});
    Zip(roms + QStringLiteral("a.zip"), {{"a.bin", a}});
    if (sevenZip) {
        const QString made = NewTempDir(QStringLiteral("made"));
        WriteFile(made + QStringLiteral("/b.bin"), b);
        ASSERT_TRUE(RunSevenZip(made, {QStringLiteral("a"), QStringLiteral("-bso0"), roms + QStringLiteral("b.7z"),
                                       QStringLiteral("b.bin")}));
    } else {
        Zip(roms + QStringLiteral("b.zip"), {{"b.bin", b}});
    }
    const QStringList before = FileNames(roms);
    struct stat first {};
    ASSERT_EQ(::stat(QFile::encodeName(roms + QStringLiteral("a.zip")).constData(), &first), 0);

    // Twice: the second scan (from the cache) neither moves anything nor says more.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ScriptedHost host;
        Scan(Params(2), host);
        EXPECT_EQ(Counts(), QStringLiteral("2/2/2/2"));
        EXPECT_EQ(FileNames(roms), before);
        EXPECT_FALSE(QFileInfo::exists(backup)) << "nothing went to the backup folder";
        EXPECT_EQ(Errors(host), 0);
        EXPECT_EQ(host.Count(181), 0);
        EXPECT_EQ(host.Count(172), 0);
        // One warning per set, naming why.
        EXPECT_EQ(host.Count(850, lekWarning), 2);
        for (const char *set : {"a.zip", sevenZip ? "b.7z" : "b.zip"})
            EXPECT_TRUE(host.Logged(850, lekWarning, roms + QLatin1String(set)));
        for (const TLogged &e : host.log)
            if (e.message == GetLangText(850))
                EXPECT_TRUE(e.detail.contains(QLatin1String("RAR"))) << qPrintable(e.detail);
    }
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(roms + QStringLiteral("a.zip")).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, first.st_ino);
}

TEST_F(RarRootsTest, RarSetConvertedIntoAZipRootEveryMemberUsed)
{
    const QString fixture = RarFixture("read_format_rar5_multiple_files.rar");
    const QList<TRom> members = RarMembers(fixture, QStringLiteral("game"));
    ASSERT_EQ(members.size(), 4);
    Import(members);
    ASSERT_TRUE(QFile::copy(fixture, roms + QStringLiteral("game.rar")));
    ScriptedHost host;
    Scan(Params(1), host);
    EXPECT_EQ(Counts(), QStringLiteral("1/4/1/4"));
    EXPECT_EQ(FileNames(roms), QStringList{QStringLiteral("/game.zip")});
    EXPECT_EQ(Errors(host), 0);
    // Every member is in the new zip: the copy in the backup folder went whole.
    EXPECT_TRUE(FileNames(backup).isEmpty()) << qPrintable(FileNames(backup).join(u' '));
}

TEST_F(RarRootsTest, RarSetConvertedIntoAZipRootOneMemberUnused)
{
    const QString fixture = RarFixture("read_format_rar5_multiple_files.rar");
    const QList<TRom> members = RarMembers(fixture, QStringLiteral("game"));
    ASSERT_EQ(members.size(), 4);
    Import(members.mid(0, 3));
    ASSERT_TRUE(QFile::copy(fixture, roms + QStringLiteral("game.rar")));
    ScriptedHost host;
    Scan(Params(1), host);
    EXPECT_EQ(Counts(), QStringLiteral("1/3/1/3"));
    EXPECT_EQ(FileNames(roms), QStringList{QStringLiteral("/game.zip")});
    EXPECT_EQ(Errors(host), 0);
    // The copy in the backup folder keeps every byte, with one warning that says why.
    const QStringList kept = FileNames(backup);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(ReadFile(backup + kept.first()), ReadFile(fixture));
    int warnings = 0;
    for (const TLogged &e : host.log)
        warnings += e.kind == lekWarning && e.message == GetLangText(318) && e.detail.contains(QLatin1String("RAR"));
    EXPECT_EQ(warnings, 1);
}

} // namespace
