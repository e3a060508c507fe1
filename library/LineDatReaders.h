#pragma once
// The frame the ClrMamePro, RomCenter, hashfile and DOSCenter readers share (header, new-DAT
// dialog, target profile, body, completion), and the installer that hands every reader of this
// family to the DAT import.
#include <QString>
#include <functional>

struct TDatImportJob;

// Runs one import: readHeader fills job.Store.Header and says whether a header was found (and,
// when not, puts why into job.FailureReason); readBody reads the sets and ROMs into job.Store.
// Returns 1 imported, 2 skipped, 3 nothing to import (job.FailureReason says what was missing),
// 0 no header.
int RunLineDatImport(TDatImportJob &job, int folder, const QString &letter, int captionTextId,
                     const std::function<bool()> &readHeader, const std::function<void()> &readBody);

// Installs the ClrMamePro, OfflineList, RomCenter, hashfile and DOSCenter readers into the DAT
// import's dispatch (SetDatReader). Called once at start-up, before any import.
void InstallLineDatReaders();
