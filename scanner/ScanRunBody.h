#pragma once
// The scan run as the body of the scan window's worker: reads the shared run state, runs the
// engine, and writes back what the run changed (the forced-hash switches, the standing answers).
#include "scanner/ScanRun.h"

// The engine's host that talks to the scan window through the shared run state.
class TWindowScanRunHost : public TScanRunHost
{
public:
    void Log(int kind, int icon, const QString &message, const QString &detail) override;
    int AskDecision(const QString &question, int kind) override;
    bool CheckStopRequested() override;
    void ShowStatus(const QString &text) override;
    void SetCurrentFile(const QString &path) override;
    void SetFileProgress(int position, int maximum) override;
    void SetOverallProgress(int position, int maximum) override;
    void DisableStop() override;
};

// The parameters of a run from the shared run state (the main database of the data module).
TScanRunParams ScanRunParamsFromState();

// Installs the run as the scan window's worker body (ScanRunHooks.Execute).
void InstallScanRunBody();
