#pragma once
// The main window's request and sharing commands (installed into MainHooks).
#include <QList>
#include <QString>

#include "online/RequestList.h"

// The missing ROMs that a command adds: mode 0 the profiles selected in the profile list, 1 the
// sets selected in the active tab, 2 the ROMs selected there, 3 the active tab's whole profile.
QList<RequestRow> CollectMissingRoms(int mode, QString *progressName = nullptr);
// Adds them to the request list and reports how many rows were added and which were skipped.
void SendMissingToRequests(int mode);
// Sets Shared of the profiles selected in the profile list / of the active tab's profile.
void ShareSelectedProfiles(bool shared);
void ShareCurrentProfile(bool shared);
void InstallRequestHooks();
