#pragma once
#include <functional>
#include <QString>

// The launcher of batch scans and rebuilds: collects the profiles (the selected rows of the
// profile list, or the open profile tabs, or only the active one), asks a rebuild for its source
// folder (unless a drop on the active tab's lists gave its sources) and hands them to the scan
// window's batch.
void BatchScanProfiles(bool scanOnly, bool activeTabOnly);

// Test seam: replaces the rebuild's folder dialog, (prompt, start) -> the chosen folder or "".
extern std::function<QString(const QString &prompt, const QString &start)> BatchFolderHook;
