#pragma once
// The directories maker's work, apart from its window: for each chosen profile it looks among
// the sub-folders of a base folder for one named like the profile, else offers to create base +
// name, else lets the user pick a folder, and stores what the user accepts as the profile's
// folder. The window supplies the questions and the folder chooser; every database access runs
// through the window's synchronised call, so the worker never touches a connection itself.
#include <QString>
#include <QStringList>
#include <functional>

class AbsDatabase;

struct TDirMakerOptions
{
    QString base;            // the base folder, with a trailing "/"
    bool undefined = true;   // Opt1: profiles without a folder of the examined type
    bool missing = true;     // Opt2: folder set but not existing
    bool existing = true;    // Opt3: folder set and existing
    bool nameFromName = true; // Foldname: the Name field (else the Description)
    bool recursive = false;  // Recdir
};

struct TDirMakerProfile
{
    qint64 id = 0;
    int position = 0; // 1-based place in the profile list
    QString description;
    QString name;
};

// The folder name of a profile: the field sanitised as one path component, trimmed. A name
// that sanitises to nothing ("..", dots only) is empty and the profile is skipped.
QString DirMakerFolderName(const QString &field);

// The part of a listed folder below the base: the base removed as a leading prefix only; a line
// that does not start with the base gives "".
QString RelativeToBase(const QString &line, const QString &base);

// How many times a listed folder is offered for a folder name: once when the relative part,
// upper-cased, with every occurrence of the name (its " - " read as "/") removed leaves "/"; and
// once more for each "/"-separated component that equals the name, ignoring case.
int FolderLineOffers(const QString &relative, const QString &folderName);

// The listed folders offered for a name, in offer order (a folder offered twice appears twice):
// folders whose matching component has the name's exact letters come before the ones that only
// match ignoring case. The current folder is never offered.
QStringList FolderOffers(const QStringList &lines, const QString &base, const QString &folderName,
                         const QString &currentPath);

// base + name with a trailing "/", or "" when it would not lie directly inside the base.
QString SuggestedFolder(const QString &base, const QString &folderName);

// The sub-folders of the base, each with a trailing "/" (recursive: every level).
QStringList ListBaseFolders(const QString &base, bool recursive);

// Which folder type a profile's ROM table makes it: 0 ROMs when it has a row of Type 0, else 2
// CHDs when it has one of Type 2, else 1 samples when it has one of Type 1, else 0.
int ProfileFolderType(AbsDatabase &db, qint64 profileId);

// The profile's stored folder of a type, trimmed, with a trailing "/", or "".
QString StoredProfileFolder(qint64 profileId, int type);

// Edits or appends the profile's Directories row of a type (a new row gets the setting
// Defromscomp) with the path; false when the write failed (the row is left as it was).
bool StoreProfileFolder(qint64 profileId, int type, const QString &path);

// What the run asks of its window.
struct TDirMakerCalls
{
    // A question (kind 0 found, 1 suggested, 2 manual); returns 2, 1, 0 or -1.
    std::function<int(const QString &question, int kind)> ask;
    // The folder chooser for a profile: the chosen folder or "".
    std::function<QString(const TDirMakerProfile &profile)> chooseFolder;
    // Runs database work on the window's thread and waits for it.
    std::function<void(const std::function<void()> &)> sync;
    // True when the user asked to stop.
    std::function<bool()> stopRequested;
    // The profile at the 1-based position of the list is being worked on (counter, progress).
    std::function<void(int taken, int position)> progress;
};

// The whole run over the profiles; returns whether it was stopped.
bool RunDirectoriesMaker(const TDirMakerOptions &options, const QList<TDirMakerProfile> &profiles,
                         const TDirMakerCalls &calls);
