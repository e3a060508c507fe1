#pragma once
// A profile's emulators (table Emulators of the main database) and the command that starts one on
// a set. The command never goes through a shell: the user's mask is split into arguments first,
// then each placeholder is filled in once inside its argument, so a set name or description from
// a DAT can never become a second argument, a redirection or a command.
#include <QList>
#include <QString>
#include <QStringList>

class AbsDatabase;

// At most this many emulators per profile.
constexpr int MaxEmulatorsPerProfile = 10;

struct TEmulatorRow
{
    qint64 Id = 0;
    QString Description;
    QString Path;
    QString Param;
    qint64 Profile = 0;
    bool Favorite = false;
    bool Dos = false;
};

struct TEmulatorLaunch
{
    QString Program;
    QStringList Arguments;
    QString WorkingFolder; // the emulator's folder, with a trailing "/"
};

// The ROMs folder as "%r" gives it: without a trailing separator, except for the root "/".
QString RomsFolderForMask(const QString &folder);

// One argument with "%e", "%r", "%d" and "%f" replaced by their values in a single pass: a value
// that itself holds a placeholder is not looked at again.
QString FillEmulatorPlaceholders(const QString &argument, const QString &emulatorPath, const QString &romsFolder,
                                 const QString &description, const QString &setName);

// The program, arguments and working folder of a mask. False (error says why) when the mask
// gives no program.
bool BuildEmulatorLaunch(const QString &mask, const QString &emulatorPath, const QString &romsFolder,
                         const QString &description, const QString &setName, TEmulatorLaunch &launch,
                         QString *error = nullptr);

// True when the mask's first word is the program: exactly "%e" (the emulator), or a launcher of its own
// given as an executable file or a program on the search path ("wine %e %f").
bool MaskNamesProgram(const QString &mask);

// The command as one line for the confirmation question: arguments holding blanks or quotes are
// shown quoted.
QString EmulatorCommandLine(const TEmulatorLaunch &launch);

// ---- The Emulators table (every value bound, never pasted into SQL) ----

// The profile's emulators; orderField is one of "Description", "Path", "Param", "DOS" or empty
// (table order).
QList<TEmulatorRow> LoadEmulators(AbsDatabase &db, qint64 profile, const QString &orderField = QString(),
                                  bool descending = false);
// The menu's order: the favourite first, then by description without regard to case.
QList<TEmulatorRow> MenuEmulators(AbsDatabase &db, qint64 profile);
bool LoadEmulator(AbsDatabase &db, qint64 id, TEmulatorRow &row);
// Adds a row; it becomes the favourite when the profile has none. Returns its ID.
qint64 InsertEmulator(AbsDatabase &db, const TEmulatorRow &row);
// Rewrites description, path, mask and DOS mode; the favourite mark stays.
void UpdateEmulator(AbsDatabase &db, const TEmulatorRow &row);
// Deletes the row; when it was the favourite, the profile's remaining emulator with the lowest
// ID takes the mark.
void DeleteEmulator(AbsDatabase &db, qint64 id);
// Moves the profile's favourite mark to the row.
void SetFavoriteEmulator(AbsDatabase &db, qint64 id);
