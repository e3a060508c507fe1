#pragma once
// The folder checks of a scan's Start that need no window: which folders of a run overlap, and
// which roots get a container the program cannot write. "Inside" is a prefix test on canonical
// paths (links resolved, "." and ".." removed), so "/t/x/a/" is not inside "/t/a/" and "/t/a2/"
// is not inside "/t/a/".
#include <QString>
#include <QStringList>

// The canonical form of a folder with a trailing "/"; a folder that does not exist (yet) keeps
// its cleaned absolute form below its deepest existing parent's canonical form.
QString CanonicalFolder(const QString &path);

// True when inner is outer or lies below it (both canonical, with trailing "/").
bool FolderWithin(const QString &inner, const QString &outer);

struct TScanFolders
{
    QString roms, samples, chds; // an unset samples or CHDs root is the ROMs root
    QString backup;
    QStringList rebuildSources;  // only in a rebuild
    QString extractFolder;       // the run's temporary extraction folder
    QString programFolder;       // settings, caches, DATs, headers
    QString workFolder;
    QString cacheFolder;
    QString mainDatabaseFile;    // the open main database
};

// The refusal lines for overlapping folders, each naming the two folders; empty when they are
// apart. Refused: a root and the backup, extraction, program, work or cache folder inside one
// another; the backup and the extraction folder inside one another; a root that holds the main
// database; a rebuild source that equals or contains a root or the program folder. Roots may lie
// inside one another. A rebuild source may be, hold or lie in the backup folder.
QStringList ScanFolderOverlaps(const TScanFolders &folders);

// The refusal lines for files dropped for a rebuild that lie (links resolved) inside the
// program, work, cache, extraction or backup folder, each naming the file and the folder: the
// program's own files are never a source, and the backup folder is only emptied into sets.
QStringList DroppedFileRefusals(const QStringList &droppedFiles, const TScanFolders &folders);

// The refusal for a root whose container cannot be read here: 7z without the 7zz tool. A rar
// root is scanned (only writes into its archives are refused, one by one). rootPaths and codes
// go by root type (0 ROMs, 1 samples, 2 CHDs); an empty path is not checked. Empty when every
// root can be read.
QStringList UnwritableContainerRoots(const QStringList &rootPaths, const QList<int> &codes, bool sevenZipAvailable);
