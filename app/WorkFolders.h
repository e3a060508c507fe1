#pragma once
// The folders the program keeps its files in, and the names of its work files.
//
// Every folder function returns a path with "/" separators and a trailing "/".
// The desktop folder is DesktopFolder() in app/PathHelpers.h.
#include <QString>
#include <memory>

class SingleInstance;

// ---- Program folder: settings, main database, logs, caches, DATs, downloads ----

// PELAGOR_HOME when set; else the executable's folder when it is writable (a portable copy);
// else $XDG_DATA_HOME/pelagor (normally ~/.local/share/pelagor), created on first use.
QString ProgramFolder();

QString CacheFolder();     // program folder + "cache/", created (errors ignored)
QString DatFolder();       // program folder + "DAT/", created (errors ignored)
QString HeadersFolder();   // program folder + "headers/", created; throws FileError on failure
QString DownloadsFolder(); // program folder + "downloads/" (not created)
QString RequestsListFile(); // program folder + "Requests.lst"

// Where a profile's backups go when the user has named no backup folder: program folder +
// "backup/" (not created). Backups must outlive a reboot, so never under the temporary folder.
QString DefaultBackupFolder();

// The running program of this program folder: one per program folder, whatever temporary folder
// a start sees, and one per work folder, since each run clears the work files there. Null when
// another run already holds them: it has been woken and this start must end, having made no
// work folder of its own.
std::unique_ptr<SingleInstance> StartProgramInstance(const QString &key);

// ---- Temporary and work folders ----

// The system's temporary folder (follows TMPDIR).
QString TempFolder();

// The user's private work folder: <temp>/pelagor-<uid>/, mode 0700, owned by the user. When that
// name is taken by a link, a non-folder or a folder of another user, a fresh private folder from
// mkdtemp is used instead and the foreign one is never written to. Created when missing; the
// choice is kept for the run and made again if the folder disappears.
QString WorkFolder();

// The last-resort root for extractions when Deftempdir is unusable: WorkFolder() + "TMP/",
// created (errors ignored). It lives inside the private work folder so that nothing is extracted
// into a folder other users can reach.
QString TmpRootFolder();

// Deftempdir (the setting, given a trailing "/") + "EXT/". An empty, missing or unwritable
// Deftempdir is first replaced by TmpRootFolder() (the setting itself changes). When an "EXT"
// folder the program did not make stands there, the program's own "TMP/EXT/" in the work folder
// is used instead. Throws FileError when no extraction folder can be created.
QString ExtractFolder();
// The extraction folder carries a marker file the program wrote when it made the folder; only
// such a folder is ever emptied or removed (a user's own folder of that name never is).
bool IsProgramExtractFolder(const QString &folder);
// Makes folder (missing parents too) and marks it as the program's. An existing folder is
// accepted only when it carries the marker already, or when adoptExisting is set (the folder lies
// in the program's private work folder). False when it is not the program's to use.
bool ClaimExtractFolder(const QString &folder, bool adoptExisting = false);

// ---- Work files (all directly in the work folder; start-up and shut-down delete "*.pgt") ----

QString WorkFile(const QString &name);     // WorkFolder() + name
QString WorkDbFile(const QString &id);     // WorkFolder() + id + ".pgt"
QString ProfilesViewDbFile();              // "profiles.pgt"
QString UpdaterDbFile();                   // "updater.pgt"
QString UpdatesDbFile();                   // "updates.pgt"
QString ConstructorDbFile();               // "constructor.pgt"
QString PeersDbFile();                     // "peers.pgt"
QString HeadersDbFile();                   // "headers.pgt"

// ---- Constants kept for every database component ----
// SQLite has no use for the page, extent and connection figures; they stay for code that passes
// them along.
constexpr int DbPageSize = 64000;
constexpr int DbPageCountInExtent = 16;
constexpr int DbMaxConnections = 500;
constexpr int DefaultServerPort = 10001;

// ---- Testing seam ----

// Picks (and creates when needed) the private work folder below tempRoot, as WorkFolder() does,
// without remembering the choice. Empty when no private folder could be made.
QString ResolvePrivateWorkFolder(const QString &tempRoot);

// Forgets the remembered program and work folders, so that the next call looks again.
void ResetFolderCache();

#include "app/UiFonts.h"
