#pragma once
// The table work of the profile folder tree: folder paths are names joined and ended by "\"
// ("A\B\"); the Tree row with ID 0 and Path "\" is the default folder. A folder's subtree is
// every Tree row whose path begins with the folder's path, compared without regard to case.
//
// Paths reach SQL only as bound parameters and the prefix test uses substr(), never LIKE: "_",
// "%" and "'" are ordinary characters of folder names.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class AbsDatabase;

// The longest folder path the Tree table keeps.
constexpr int MaxFolderPathLength = 256;

struct TFolderRow
{
    qint64 Id = 0;
    QString Path;
    bool Expanded = false;
};

// The names of a path ("A\B\" gives A, B); empty names are left out.
QStringList FolderPathNames(const QString &path);
// The path of names (each followed by "\").
QString FolderPathOf(const QStringList &names);
// The name of the folder as the add and rename commands accept it: sanitised as one name and
// trimmed; empty when nothing is left.
QString CleanFolderName(const QString &typed);

// Every Tree row in table order.
QList<TFolderRow> ReadFolderRows(AbsDatabase &db);
// The rows of the folder's subtree (the folder's own row included when it exists).
QList<TFolderRow> SubtreeFolderRows(AbsDatabase &db, const QString &path, bool descending = false);
// The longest path in the folder's subtree (0 when there is no row).
int LongestSubtreePath(AbsDatabase &db, const QString &path);

// Appends a folder row.
void AddFolderRow(AbsDatabase &db, const QString &path);
// Sets Expanded of the row with exactly that path.
void StoreFolderExpanded(AbsDatabase &db, const QString &path, bool expanded);

// Renames the folder at path (its name is the level-th name, counting from 0) in every row of
// its subtree.
void RenameFolderRows(AbsDatabase &db, const QString &path, const QString &newName);

// The paths a move of the folder at path under the parent path (empty: top level) would give
// to its subtree's rows; used to refuse moves that make a path longer than 255 characters.
int LongestPathAfterMove(AbsDatabase &db, const QString &path, const QString &parentPath);
// Moves the folder under the parent path (empty: top level). A row whose new path already
// belongs to another row is merged into it: its profiles move there and the row disappears.
void MoveFolderRows(AbsDatabase &db, const QString &path, const QString &parentPath);

// Puts the profiles into the folder (a Tree ID).
void MoveProfilesToFolder(AbsDatabase &db, const QList<qint64> &profileIds, qint64 folderId);

// Deletes the folder's subtree, deepest folders first: for every row, each of its profiles (in
// description order) and then the row itself. progress gets each profile's description before it
// is deleted; deleteProfile does the per-profile work (row, tables, directories, tab) and
// stopRequested is polled before each profile and folder. Returns false when stopped; a folder
// whose profiles were not all deleted keeps its row.
struct TFolderDeleteCallbacks
{
    std::function<bool()> stopRequested;
    std::function<void(const QString &description)> progress;
    std::function<void(qint64 profileId)> deleteProfile;
};
bool DeleteFolderRows(AbsDatabase &db, const QString &path, const TFolderDeleteCallbacks &callbacks);

// Removes one profile: its row, its set and ROM tables and its Directories rows.
void DeleteProfileData(AbsDatabase &db, qint64 profileId);
