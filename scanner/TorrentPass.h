#pragma once
// The closing TorrentZip / Torrent7z pass of a scan run over the profile's roots: every zip below
// a root rewritten as TorrentZip, every 7z as Torrent7z. Archives already in that form are left
// alone; an archive that cannot be converted stays exactly as it was.
#include "platform/archive/TorrentZipWriter.h"

#include <QString>
#include <QStringList>
#include <functional>

struct TorrentPassOptions
{
    bool torrentZip = false;
    bool torrent7z = false;
    bool archivesAsRoms = false;          // the profile's ROMs are themselves archives
    std::function<bool()> stopRequested;  // checked before each archive
    int threads = 0;                      // archives converted at once; 0: one per processor
};

struct TorrentPassSummary
{
    int rewritten = 0;
    int alreadyDone = 0;
    int failed = 0;
    int kept = 0; // left as they are on purpose
    bool refused = false; // the pass was refused for a profile of archives
    bool stopped = false;
};

// Runs the pass and writes its log entries (the refusal; one error entry per archive that could
// not be converted, in path order) and the worker status line.
TorrentPassSummary RunTorrentPass(const QStringList &roots, const TorrentPassOptions &options);

// One zip of a root rewritten as TorrentZip, replaced only while it is the file read here.
TorrentZipOutcome TorrentZipRootArchive(const QString &path, QString *error = nullptr);

// One 7z: extracted into a fresh staging folder of the work folder, checked member for member
// against its listing, and written again as Torrent7z.
TorrentZipOutcome Torrent7zArchive(const QString &path, QString *error = nullptr);

// The archives of a root with the given extension (".zip", ".7z"; case ignored), sorted; links
// are not followed.
QStringList ArchivesBelow(const QString &root, const QString &extension);
