#pragma once
// The data behind the profile list: which profiles the folder tree's selection, the status
// filters and the sort column choose, their counts, and the copy of the chosen rows into the
// work database "Profilesview" (table "Profiles", row number CONT 1..n in list order), from which
// the list reads its rows on demand.
//
// Folder paths reach SQL only as bound parameters, and "inside a folder" is a prefix test with
// substr(): "_", "%" and "'" are ordinary characters of folder names.
#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <array>

#include "platform/db/DbTypes.h"

class AbsDatabase;

// Status of a profile (also the base of its state image): never scanned when Haveroms is empty,
// empty when it is 0 of a non-zero total, complete when it equals Totalroms (0 of 0 included),
// incomplete otherwise.
enum TProfileStatus : int { psComplete = 0, psIncomplete = 1, psEmpty = 2, psNeverScanned = 3 };

// The folder-tree node that chooses the profiles.
struct TProfileFolderFilter
{
    enum Kind { All, Default, Folder };
    Kind kind = All;
    QString path;          // a folder's path, names each followed by "\"
    bool recursive = false; // a folder lists its subfolders' profiles too
};

// A piece of SQL and the values it binds.
struct TSqlCondition
{
    QString text;
    QVariantMap params;
};

// The Tree.ID of the folder path (compared without regard to case); -1 when no row has it.
qint64 FolderIdOfPath(AbsDatabase &db, const QString &path);

// "Profiles.Tree = 7", or for the recursive view the prefix test on Tree.Path; empty for ALL.
TSqlCondition ProfileFolderCondition(AbsDatabase &db, const TProfileFolderFilter &filter);
// The condition of one status on Profiles' columns.
QString ProfileStatusCondition(int status);

// The ORDER BY clause of the profile list's column (0..9).
QString ProfileListOrderBy(int column, bool descending);

struct TProfileListCounts
{
    std::array<qint64, 4> status{}; // within the folder, whatever the filters
    qint64 total = 0;               // profiles in the database
    qint64 sharedTotal = 0;         // shared profiles in the database
    qint64 shown = 0;               // rows of the list
    qint64 sharedShown = 0;         // shared rows of the list
};

struct TProfileListRequest
{
    TProfileFolderFilter folder;
    std::array<bool, 4> statuses{true, true, true, true};
    int sortColumn = 0;
    bool descending = false;
};

// Counts the four statuses within the folder and the database's totals.
void CountProfiles(AbsDatabase &db, const TProfileFolderFilter &folder, TProfileListCounts &counts);

// The list query (its text and bound values).
TSqlCondition ProfileListQuery(AbsDatabase &db, const TProfileListRequest &request);

// (Re)creates the table "Profiles" of the work database.
void CreateProfilesViewTable(AbsDatabase &view);

// Runs the list query on the main database and copies its rows, in order, into a fresh
// "Profiles" table of the work database, in one transaction. Returns the row count and fills
// counts.shown and counts.sharedShown.
qint64 FillProfilesView(AbsDatabase &main, AbsDatabase &view, const TProfileListRequest &request,
                        TProfileListCounts &counts);

// One row of the work table.
struct TProfileRow
{
    qint64 Cont = 0;
    qint64 Id = 0;
    QString Description;
    QString Name;
    qint64 Havesets = 0;
    bool Scanned = false; // Haveroms holds a value
    qint64 Haveroms = 0;
    QString Version;
    QString Filemode;
    QDateTime Lastscan;
    qint64 Totalsets = 0;
    qint64 Totalroms = 0;
    QDateTime Added;
    QString Original;
    qint64 Tree = 0;
    bool Shared = false;
    QString Path;
};

// The status of a row (the have and total ROM counts compared in their shown form).
int ProfileRowStatus(const TProfileRow &row);
// The state image of a row: its status, plus 4 when shared.
int ProfileRowStateImage(const TProfileRow &row);
// The text of a cell of the profile list (columns 0..9).
QString ProfileCellText(const TProfileRow &row, int column);
// Incremental search: the typed text matches a description when both, as UTF-8, agree over the
// shorter of their lengths, ASCII letters compared without regard to case. A shorter description
// that is the start of the typed text therefore matches too.
bool TypedTextMatches(const QString &description, const QString &typed);
// A date-time as the list shows it (the user's short format); "" for none.
QString ProfileDateTimeText(const QDateTime &when);
