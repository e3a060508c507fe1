// The run's closing TorrentZip step: only when asked, never for a profile whose ROMs are
// archives themselves, and never after a confirmed stop.
#include "app/LogEntries.h"
#include "app/WorkFolders.h"
#include "library/DatImport.h"
#include "platform/archive/TorrentZipWriter.h"
#include "scanner/ScanRun.h"
#include "tests/common/TestSupport.h"
#include "tests/library/ImportTestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"
#include "tests/scanner/RunTestHost.h"

#include <gtest/gtest.h>

using namespace pelagor::test;

namespace {

// Runs a full scan over a set archive holding one ROM and checks whether its closing step rewrote
// that archive. The test walks a table of cases. Each round imports its own one-ROM DAT, writes a
// matching g.zip into its own folder and runs the scan with the case's switch and stop answer. The
// archive on disk, the log and the status lines must then agree. The database is shared by the
// rounds, so profiles pile up in it.
class TorrentStepTest : public ImportDatabaseTest
{
protected:
    void SetUp() override
    {
        ImportDatabaseTest::SetUp();
        // The hook is a global that outlives a test, so one set earlier in the same process would
        // still be in force.
        RebuildFileHook = nullptr;
    }
};

} // namespace

TEST_F(TorrentStepTest, RunsOnlyWhenAskedAllowedAndNotStopped)
{
    struct Case
    {
        const char *name;
        const char *romName;  // the ROM's name in the DAT (".zip": the profile's ROMs are archives)
        bool torrentZip;
        bool stop;
        bool rewritten;
        int refusals;         // entries of text 374
    };
    const Case cases[] = {
        {"asked", "a.bin", true, false, true, 0},
        {"not asked", "a.bin", false, false, false, 0},
        {"ROMs that are archives", "a.zip", true, false, false, 1},
        {"stopped", "a.bin", true, true, false, 0},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray data = "rom data for the torrent step";
        // The CRC-32 is padded to eight hex digits: 0x1a2b is written as 00001a2b.
        const QByteArray dat = "<?xml version=\"1.0\"?>\n<datafile><header><name>T</name><description>T</description></header>"
                               "<game name=\"g\"><description>g</description><rom name=\""
                               + QByteArray(c.romName) + "\" size=\"" + QByteArray::number(data.size()) + "\" crc=\""
                               + QByteArray::number(Crc(data), 16).rightJustified(8, '0') + "\"/></game></datafile>\n";
        ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("t%1.xml").arg(round), dat), 0), diImported);
        // The counter moves on here, after the DAT took its name, so t0.xml goes with roms1.
        const QString roms = dir + QStringLiteral("/roms%1/").arg(++round);
        // This archive must not start out in TorrentZip form, or the cases that expect no rewrite
        // would fail.
        const QString zip = WriteFile(roms + "g.zip", BuildRawZip({{QByteArray(c.romName), data}}));
        const QByteArray before = ReadFile(zip);

        TScanRunParams p;
        p.Db = &db;
        // The highest ID is the profile just imported; those of earlier rounds are still there.
        p.ProfileId = Int("SELECT MAX(ID) FROM Profiles");
        p.RomsPath = roms;
        p.BackupPath = dir + QStringLiteral("/backup/");
        p.RootKind = {1, 1, 1};
        p.CacheFolder = dir + QStringLiteral("/cache/");
        p.DatabaseStamp = QStringLiteral("00000007");
        p.ProtectedFolders = {ProgramFolder(), WorkFolder(), p.CacheFolder};
        p.DecisionAnswers = {daNoToAll, daNoToAll, daNoToAll, daNoToAll, daNoToAll, daNoToAll, daNoToAll};
        p.TorrentZip = c.torrentZip;
        class Host : public TScriptedRunHost
        {
        public:
            bool stop = false;
            bool CheckStopRequested() override { return stop; }
        } host;
        host.stop = c.stop;
        TScanRun run(p, host);
        // A stopped run must return true as well.
        ASSERT_TRUE(run.Execute());

        EXPECT_EQ(IsTorrentZipped(zip), c.rewritten);
        if (!c.rewritten)
            EXPECT_EQ(ReadFile(zip), before);
        EXPECT_EQ(host.Count(374, lekWarning, -1), c.refusals);
        // The status text must appear exactly when the archive is rewritten, so a refusal gives
        // its warning without it.
        EXPECT_EQ(host.statuses.filter(GetLangText(205)).isEmpty(), !c.rewritten);
    }
}
