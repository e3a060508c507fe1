#pragma once
// The main database: the SQLite file (".pgx") that holds the whole profile library - the folder
// tree, the profiles, their folders, the emulators and, per profile, the set table "Y####", the
// ROM table "Z####" and, for OfflineList profiles, "O####". It is the data module's DBDatabase
// (alias "PGX_DATA").
//
// A file that is not SQLite, or an SQLite file without the profile and folder tables, is refused
// and left unchanged.
#include <QDateTime>
#include <QString>
#include <functional>

#include "platform/db/DbTypes.h"

class AbsDatabase;

enum class OpenDatabaseResult {
    Opened,      // an existing file is now the main database (migrated)
    Created,     // a new file was created and is now the main database
    KeptCurrent, // the file was refused or is the open one; the previous database stays
    Refused,     // nothing was done (community active, overwrite declined)
    EndProgram,  // no main database could be opened or created and none was open before
};

// Opens the main database file (empty path: "default.pgx" in the program folder), or with
// create makes a new one there, then reloads the folder tree and profile list. Shows the
// messages of each failure itself. The caller ends the program on EndProgram.
OpenDatabaseResult OpenMainDatabase(const QString &path, bool create);

// True when the open database is a main database: it holds the tables Profiles and Tree.
bool CheckDatabaseSettings(AbsDatabase &db);

// Brings an opened older file up to date: adds the columns later versions introduced. Running it
// on an up-to-date file changes nothing.
void MigrateMainDatabase(AbsDatabase &db);

// Creates the tables Tree, Emulators, Profiles and Directories in an empty database.
void CreateMainDatabaseTables(AbsDatabase &db);

// Adds the common profile columns (Description .. Shared, in this order) to definitions of a
// table that mirrors profiles.
void AddProfileFieldDefs(FieldDefs &defs);

// The stamp of the open main database (8 upper-case hexadecimal digits of a DOS date-time),
// written the first time it is asked for and never changed after. Safe from any thread; throws
// DbError when no main database is open.
QString GetDatabaseStamp();
// The DOS packed form of a local date-time as 8 upper-case hexadecimal digits.
QString DosDateTimeHex(const QDateTime &when);

// Commits the main database, makes sure the default folder (Tree row 0, "\") exists, drops
// unfinished imports (profiles without Totalsets, with their tables and folder rows) and
// profiles whose folder row is gone.
void CleanupDatabase();

// "Y0007" and friends: the letter and the profile ID padded to 4 digits.
QString ProfileTableName(QChar letter, qint64 profileId);
// Drops whatever Y, Z and O tables of the ID are left in the file (before they are created anew).
void DropProfileTables(AbsDatabase &db, qint64 profileId);
// Adds the default folder row (ID 0, Path "\") when it is missing.
void EnsureDefaultFolderRow(AbsDatabase &db);

// The folder-tree part of the window reload after a database was opened (fill the tree from
// TTree, sort it, select the first node) and the profile list rebuild; installed by the folder
// tree and profile list code.
extern std::function<void()> FillFolderTreeHook;
extern std::function<void()> RefreshProfileListHook;

// Tests: called with the file about to become the main database, just before it is opened; a
// DbError it throws stands for a file that fails to open at that moment.
extern std::function<void(const QString &file)> BeforeMainDatabaseOpenHook;

// Fills the main database's members of MainHooks (OpenDatabase, MainDatabaseConnected,
// MainDatabaseFileName).
void InstallMainDatabaseHooks();
