/*
 * Drives a scan or rebuild run from the shared run state. The installed Execute closure copies
 * that state into one parameter object, builds the engine on it and runs it, while the host hands
 * the engine's log lines, questions and progress back to the shared state and the window.
 * Installing only stores the hooks; the state is read when Execute is called, so it must be filled
 * by then.
 */
#include "scanner/ScanRunBody.h"

#include "app/LogEntries.h"
#include "app/UData.h"
#include "app/WorkFolders.h"
#include "library/MainDatabase.h"
#include "platform/db/AbsDatabase.h"
#include "scanner/CachePacking.h"
#include "scanner/Rebuild.h"
#include "scanner/ScanCaches.h"
#include "scanner/ScanRunState.h"

void TWindowScanRunHost::Log(int kind, int icon, const QString &message, const QString &detail)
{
    AddLogEntry(kind, icon, message, detail);
}

int TWindowScanRunHost::AskDecision(const QString &question, int kind)
{
    // The leading :: matters: a plain AskDecision would find this method again and recurse without
    // end.
    return ::AskDecision(question, kind);
}

bool TWindowScanRunHost::CheckStopRequested()
{
    return ::CheckStopRequested();
}

void TWindowScanRunHost::ShowStatus(const QString &text)
{
    // Stored before the window is called, because ApplyActionStatus gets no text and works from
    // ScanStatusText. The bridge is tested inside since SyncWithWindow also runs the callback when
    // no window is installed.
    ScanStatusText.set(text);
    SyncWithWindow([] {
        if (TRunWindowBridge *bridge = RunWindowBridge())
            bridge->ApplyActionStatus();
    });
}

void TWindowScanRunHost::SetCurrentFile(const QString &path)
{
    ScanCurrentFile.set(path);
}

void TWindowScanRunHost::SetFileProgress(int position, int maximum)
{
    ScanFileMax = maximum;
    ScanFilePosition = position;
}

void TWindowScanRunHost::SetOverallProgress(int position, int maximum)
{
    ScanOverallMax = maximum;
    ScanOverallPosition = position;
}

void TWindowScanRunHost::DisableStop()
{
    ::DisableStopButton();
}

TScanRunParams ScanRunParamsFromState()
{
    TScanRunParams p;
    p.Db = DataModule1 ? &DataModule1->DBDatabase : nullptr;
    // "0042" gives 42. An empty or non-numeric ID gives 0, which skips the description query
    // below.
    p.ProfileId = ScanProfileId.get().toLongLong();
    p.RomsPath = ScanRomsPath.get();
    p.SamplesPath = ScanSamplesPath.get();
    p.ChdsPath = ScanChdsPath.get();
    p.BackupPath = ScanBackupPath.get();
    for (int i = 0; i < 3; ++i) {
        p.RootKind[size_t(i)] = RootCompression[i].kind.load();
        p.RootLevel[size_t(i)] = RootCompression[i].level.load();
    }
    p.ForceMd5 = ForceMd5;
    p.ForceSha1 = ForceSha1;
    p.TorrentZip = TorrentZipAfterRun;
    p.Torrent7z = Torrent7zAfterRun;
    p.RebuildMode = RebuildMode;
    // A plain scan has no rebuild pass before it, so the switch counts only in rebuild mode.
    p.ScanAfterRebuild = RebuildMode ? ScanAfterRebuild.load() : true;
    // Copies: the window may clear the shared lists while the run still lists its sources.
    p.RebuildSources = RebuildSources.get();
    if (p.RebuildMode)
        p.DroppedFiles = RebuildDroppedFiles.get();
    p.ProfileHasRoms = ProfileHasRoms;
    p.ProfileHasSamples = ProfileHasSamples;
    p.ProfileHasChds = ProfileHasChds;
    for (int i = 0; i < kDecisionKindCount; ++i)
        p.DecisionAnswers[size_t(i)] = DecisionAnswers[i].load();
    p.ProtectedFolders = {ProgramFolder(), WorkFolder(), CacheFolder()};
    p.BatchCaption = ScanBatchCaption.get();
    if (p.Db && p.ProfileId > 0)
        p.ProfileDescription = p.Db->queryValue(QStringLiteral("SELECT Description FROM Profiles WHERE ID = :id"),
                                                {{QStringLiteral("id"), p.ProfileId}})
                                   .toString();
    return p;
}

void InstallScanRunBody()
{
    InstallRebuild();
    // The run writes its new cache text to CacheFolder() + "cache", the file PackCacheFile zips.
    PackScanCacheHook = PackCacheFile;
    ScanRunHooks.Execute = [] {
        // Declared before the run so that host and parameters outlive it.
        TWindowScanRunHost host;
        const TScanRunParams params = ScanRunParamsFromState();
        TScanRun run(params, host);
        try {
            run.Execute();
        } catch (const std::exception &e) {
            // A database failure ends the run; the run's transaction is rolled back.
            AddLogEntry(lekError, -1, QString::fromLocal8Bit(e.what()), QString());
        }
        // A refused run leaves the forced-hash switches and RebuildPassDone as they were. A run
        // ended by an exception, but not refused, still gets through to the lines below.
        if (!run.Refusal().isEmpty())
            return;
        ForceMd5 = run.Params().ForceMd5;
        ForceSha1 = run.Params().ForceSha1;
        // Set after a plain scan as well; ShowActionStatus looks at it only in rebuild mode.
        RebuildPassDone = true;
    };
}
