// What a killed run leaves beside its targets (a staged archive, the temporary file its writer
// derives from it, a copy on its way) carries a name the program knows: the next scan removes
// it instead of filing it among the user's files in the backup folder. Files of other names, and
// one as new as the run, are never taken for such leftovers.
#include "platform/archive/StagedArchive.h"
#include "scanner/Rebuild.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QDir>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

TEST(StagedLeftoverNameTest, OnlyTheProgramsOwnTemporaryNamesAreRecognised)
{
    const struct
    {
        const char *name;
        bool leftover;
    } cases[] = {
        {"set0140.zip.pgstage-AZFawO", true},
        {"set0140.zip.pgstage-AZFawO.x1Yz9Q", true}, // libzip's temporary file of the staged zip
        {"set0140.7z.pgstage-AZFawO.7z", true},
        {"set0140.7z.pgstage-AZFawO.7z.tmp", true}, // 7-Zip's
        {".pelagor-move-Ab12Cd", true},
        {".pelagor-copy-Ab12Cd", true},
        {"set0140.zip", false},
        {"set0140.zip.AZFawO", false},
        {"set0140.zip.pgstage-AZFaw", false},
        {"pgstage-AZFawO", false},
        {"notes.pgstage-AZFawO.txt backup", false},
        {".pelagor-move-Ab12Cd.zip.old", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsStagedLeftoverName(QString::fromUtf8(c.name)), c.leftover) << c.name;

    // The names the writers really use.
    const QString folder = TestRoot() + QStringLiteral("/staged-names/");
    QDir().mkpath(folder);
    for (const QString &suffix : {QString(), QStringLiteral(".7z")}) {
        StagedArchive staged(folder + QStringLiteral("game.zip"), suffix);
        ASSERT_TRUE(staged.Prepare(StagedArchive::Start::EmptyFile));
        const QString name = QFileInfo(staged.StagedPath()).fileName();
        EXPECT_TRUE(IsStagedLeftoverName(name)) << qPrintable(name);
        EXPECT_TRUE(IsStagedLeftoverName(name + QStringLiteral(".Q9w8E7"))) << qPrintable(name);
    }
}

class StagedLeftoversTest : public RebuildInstalledFixture
{
};

TEST_F(StagedLeftoversTest, TheNextScanRemovesLeftoversOfAKilledRunAndNothingElse)
{
    const QByteArray a = "rom a of set s";
    Import({{"s", "a.bin", a}});
    Zip(roms + "s.zip", {{"a.bin", a}});
    const QStringList leftovers{QStringLiteral("s.zip.pgstage-AZFawO"), QStringLiteral("s.zip.pgstage-AZFawO.x1Yz9Q"),
                                QStringLiteral("t.7z.pgstage-Qw12Er.7z.tmp"), QStringLiteral(".pelagor-move-Ab12Cd")};
    for (const QString &name : leftovers) {
        WriteFile(roms + name, "half-written by a killed run");
        Touch(roms + name, -3600);
    }
    // Not the program's name: the user's (or anybody's) file, filed away as any stray file.
    WriteFile(roms + "s.zip.AZFawO", "a file of the user's");
    Touch(roms + "s.zip.AZFawO", -3600);
    // As new as the run: not a leftover of an earlier one.
    WriteFile(roms + "u.zip.pgstage-Zx98Yw", "being written");
    Touch(roms + "u.zip.pgstage-Zx98Yw", 3600);

    ScriptedHost host;
    Scan(Params(1), host);
    EXPECT_EQ(FileNames(roms), (QStringList{QStringLiteral("/s.zip"), QStringLiteral("/u.zip.pgstage-Zx98Yw")}));
    EXPECT_EQ(FileNames(backup), QStringList{QStringLiteral("/s.zip.AZFawO")});
    for (const QString &name : leftovers)
        EXPECT_TRUE(host.Logged(318, lekDone, roms + name)) << qPrintable(name);
    EXPECT_EQ(Counts(), QStringLiteral("1/1/1/1"));
}

} // namespace
