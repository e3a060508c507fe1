#pragma once
// The DAT import front-end: turns the files, folders and archives the user chose or dropped into
// one import run, hands every DAT file to ImportDatFile, collects failures in the main window's
// error list and ends with one summary.
//
// Archives and folder walks belong to the scanner, which the library may not include: it reaches
// them through DatArchiveAccess, which the scanner installs (InstallDatArchiveAccess). While that
// is not installed, archives are reported as not valid compressed files and dropped folders are
// not walked.
#include <QString>
#include <QStringList>
#include <functional>

class AbsDatabase;

// What the import needs of the archive slots and the folder walk (the scanner fills it).
struct TDatArchiveAccess
{
    // Opens the archive in the source slot (zip, else rar, else 7z, whatever the extension) and
    // lists its member paths ("\" separators, folders ending in "\") in listed order.
    std::function<bool(const QString &archive, QStringList &members)> OpenArchive;
    // Extracts a listed member of the open archive into the folder; the extracted file's path
    // or "" on failure.
    std::function<QString(const QString &member, const QString &folder)> ExtractMember;
    // Closes the source archive, forgets the extraction slots and empties the member lists.
    std::function<void()> CloseArchive;
    // Walks a folder recursively in import mode, calling addFile on every file and asking
    // before entering each sub-folder. False when stopped.
    std::function<bool(const QString &folder, const std::function<void(const QString &)> &addFile)> WalkFolder;
};
extern TDatArchiveAccess DatArchiveAccess;

// The file extensions the import takes (compared upper-cased).
bool IsDatExtension(const QString &path);
bool IsArchiveExtension(const QString &path);

// The DAT files imported in the current run.
extern int ImportedDatCount;

// Adds a line to the run's error list (the main window's, at most 100 lines).
void AddImportErrorLine(const QString &line);
QStringList &ImportErrorLines();

// Imports one file, or every DAT inside one archive, into the folder (a Tree ID) of the main
// database. Failures go to the error list; successes raise ImportedDatCount. Without a folder,
// the folder tree's selection (ImportTargetFolderHook).
void AddDatFile(const QString &path, int folder);
void AddDatFile(const QString &path);
// Prepares and runs one DAT import (with the clean-up of unfinished imports after it). why, when
// given, receives the reason of a failure where one is known; warnings what an import that did
// not fail passed over or found wrong.
int ImportOneDatFile(const QString &path, int folder, QString *why = nullptr, QStringList *warnings = nullptr);
// Puts the warnings of the DAT imported from where into the error list and the log.
void ReportDatWarnings(const QString &where, const QStringList &warnings);
// Shows the summary of the run and empties the error list.
void ReportDatImport();

// The folder the import puts new profiles in: the Tree ID of the folder tree's selection (0 for
// "ALL", "DEFAULT" or an unknown path). Installed by the folder tree.
extern std::function<int()> ImportTargetFolderHook;
// Rebuilds the profile list with progress; installed by the profile list.
extern std::function<void()> RefreshProfileListAfterImportHook;

// A whole run over files and folders (the file dialog's or a drop's). folders are walked first
// (drops only), then the files in order. Opens and closes the processing window, checks its
// stop button before each file, rebuilds the profile list when anything was imported and shows
// the summary.
void RunDatImport(const QStringList &files, const QStringList &folders, bool fromDrop);
