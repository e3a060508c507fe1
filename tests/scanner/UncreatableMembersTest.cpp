// A source archive holding a member whose name no Linux disk can create (100 CJK characters,
// 300 bytes, above the 255 a name may have): the other members are still taken out and used, as
// they are from a zip, and the archive is never deleted whole, since it holds bytes not used.
#include "platform/FileNames.h"
#include "scanner/Rebuild.h"
#include "tests/scanner/ScanRunTestSupport.h"

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

class UncreatableMembersTest : public ScanRunFixture
{
protected:
    void SetUp() override
    {
        ScanRunFixture::SetUp();
        InstallRebuild();
        source = dir + QStringLiteral("/source/");
        QDir().mkpath(source);
    }
    void TearDown() override
    {
        RebuildFileHook = nullptr;
        ScanRunFixture::TearDown();
    }
    QString source;
};

QString LongCjkName()
{
    QString name;
    for (int i = 0; i < 100; ++i)
        name += QChar(char16_t(0x4E00 + i));
    return name + QStringLiteral(".bin");
}

TEST_F(UncreatableMembersTest, OtherMembersOfTheArchiveAreStillUsed)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is missing";
    const QByteArray g = "the ROM of set g, beside a member with a name too long";
    const QByteArray other = "bytes no set wants, under a name no disk takes";
    Import({{QStringLiteral("g"), QStringLiteral("g.bin"), g}});
    ASSERT_GT(LongCjkName().toUtf8().size(), 255);

    // 7zz makes the archive from names a disk holds, then gives the second member its long name.
    const QString made = NewTempDir(QStringLiteral("made"));
    WriteFile(made + QStringLiteral("/g.bin"), g);
    WriteFile(made + QStringLiteral("/short.bin"), other);
    const QString archive = source + QStringLiteral("pack.7z");
    ASSERT_TRUE(RunSevenZip(made, {QStringLiteral("a"), QStringLiteral("-bso0"), archive, QStringLiteral("g.bin"),
                                   QStringLiteral("short.bin")}));
    ASSERT_TRUE(RunSevenZip(made, {QStringLiteral("rn"), QStringLiteral("-bso0"), archive, QStringLiteral("short.bin"),
                                   LongCjkName()}));

    for (const int rootKind : {0, 1, 3}) {
        SCOPED_TRACE(rootKind);
        roms = dir + QStringLiteral("/roms%1/").arg(rootKind);
        QDir().mkpath(roms);
        ScriptedHost host;
        TScanRunParams p = Params(rootKind);
        p.RebuildMode = true;
        p.RebuildSources = {source};
        p.DecisionAnswers[dkDeleteUnneeded] = daNoToAll;
        Scan(p, host);
        EXPECT_TRUE(Have(QStringLiteral("g"), QStringLiteral("g.bin")));
        EXPECT_EQ(Counts(), QStringLiteral("1/1/1/1"));
        int errors = 0;
        for (const TLogged &e : host.log)
            errors += e.kind == lekError ? 1 : 0;
        EXPECT_EQ(errors, 0);
    }

    // With the used member deleted: the archive stays, holding what was not used.
    roms = dir + QStringLiteral("/roms-deleting/");
    QDir().mkpath(roms);
    ScriptedHost host;
    TScanRunParams p = Params(0);
    p.RebuildMode = true;
    p.RebuildSources = {source};
    p.DecisionAnswers[dkDeleteUnneeded] = daYesToAll;
    Scan(p, host);
    EXPECT_TRUE(Have(QStringLiteral("g"), QStringLiteral("g.bin")));
    ASSERT_TRUE(QFileInfo::exists(archive));
    const QString out = NewTempDir(QStringLiteral("listed"));
    QProcess list;
    list.start(SevenZipTool(), {QStringLiteral("l"), QStringLiteral("-slt"), archive});
    ASSERT_TRUE(list.waitForFinished(60000));
    const QString listing = QString::fromUtf8(list.readAllStandardOutput());
    EXPECT_TRUE(listing.contains(QStringLiteral("Path = ") + LongCjkName())) << qPrintable(listing);
    EXPECT_FALSE(listing.contains(QStringLiteral("Path = g.bin"))) << qPrintable(listing);
}

} // namespace
