// The run as the scan window's worker body: it takes its inputs from the shared run state, works
// on the data module's main database, writes its log entries to the log queue and hands back
// what it changed.
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/UData.h"
#include "library/DatImport.h"
#include "scanner/ScanCaches.h"
#include "scanner/ScanRun.h"
#include "scanner/ScanRunBody.h"
#include "scanner/ScanRunState.h"
#include "tests/library/ImportTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pelagor::test;

namespace {

class ScanRunBodyTest : public ImportDatabaseTest
{
protected:
    void SetUp() override
    {
        // Installing the run body installs the program's cache packing and rebuild writer too:
        // the tests that follow in the same process run without them, as they started.
        savedPackHook = PackScanCacheHook;
        savedRebuildHook = RebuildFileHook;
        ImportDatabaseTest::SetUp();
    }
    void TearDown() override
    {
        PackScanCacheHook = savedPackHook;
        RebuildFileHook = savedRebuildHook;
        ScanRunHooks = TScanRunHooks();
        if (DataModule1)
            DataModule1->DBDatabase.close();
        ImportDatabaseTest::TearDown();
    }

    decltype(PackScanCacheHook) savedPackHook;
    decltype(RebuildFileHook) savedRebuildHook;
};

} // namespace

TEST_F(ScanRunBodyTest, RunsFromTheSharedStateAndHandsBackItsChanges)
{
    ASSERT_EQ(ImportDatFile(db,
                            Dat(QStringLiteral("d.xml"),
                                "<datafile><header><name>Body</name><description>Body test</description></header>"
                                "<game name=\"g\"><description>g</description>"
                                "<rom name=\"a.bin\" size=\"6\" crc=\"" + QByteArray::number(0x3F1C7E27, 16)
                                    + "\"/></game></datafile>"),
                            0),
              diImported);
    const qint64 id = Int("SELECT MAX(ID) FROM Profiles");
    const QString roms = dir + QStringLiteral("/roms/");
    WriteFile(roms + QStringLiteral("g/a.bin"), "a data");
    WriteFile(roms + QStringLiteral("stray.txt"), "stray");

    CreateDataModule();
    DataModule1->DBDatabase.setDatabaseFileName(dir + QStringLiteral("/main.pgx"));
    DataModule1->DBDatabase.open();

    ScanProfileId.set(QString::number(id).rightJustified(4, u'0'));
    ScanRomsPath.set(roms);
    ScanSamplesPath.clear();
    ScanChdsPath.clear();
    ScanBackupPath.set(dir + QStringLiteral("/backup/"));
    for (auto &root : RootCompression)
        root.kind = 0;
    RebuildMode = false;
    ProfileHasRoms = true;
    ProfileHasSamples = false;
    ProfileHasChds = false;
    ForceMd5 = true; // no ROM row has an MD5: the run switches it off and says so
    ForceSha1 = false;
    for (auto &answer : DecisionAnswers)
        answer = daNoToAll;
    DecisionAnswers[dkFixFiles] = daYesToAll;

    const TScanRunParams p = ScanRunParamsFromState();
    EXPECT_EQ(p.ProfileId, id);
    EXPECT_EQ(p.RomsPath, roms);
    EXPECT_EQ(p.DecisionAnswers[dkFixFiles], daYesToAll);
    EXPECT_EQ(p.ProfileDescription, QStringLiteral("Body test"));
    EXPECT_TRUE(p.ScanAfterRebuild);

    TakeQueuedLogEntries();
    InstallScanRunBody();
    ASSERT_TRUE(ScanRunHooks.Execute);
    ScanRunHooks.Execute();

    EXPECT_EQ(Text(QStringLiteral("SELECT Haveroms FROM Profiles WHERE ID = %1").arg(id)), QStringLiteral("1"));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/backup/stray.txt")));
    EXPECT_FALSE(ForceMd5.load());
    bool md5Note = false, closing = false;
    for (const TLogEntry &e : TakeQueuedLogEntries()) {
        md5Note = md5Note || (e.message == GetLangText(616) && e.kind == lekWarning);
        closing = closing || (e.message.startsWith(GetLangText(176)) && e.detail == QStringLiteral("Body test"));
    }
    EXPECT_TRUE(md5Note);
    EXPECT_TRUE(closing);
}
