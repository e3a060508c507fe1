#pragma once
// The profile tab database: one work file per open tab ("0007.pgt" for profile 7) with the
// table TM (one row per shown set, CONT 1..n in the set list's order) and TD (every included ROM
// row of every set, CONT 1..r inside its set, Setname = the set key), rebuilt from the profile's
// Y and Z tables (and O for OfflineList profiles) of the main database.
//
// The rebuild is a handful of set operations run on the tab's own connection with the main
// database file attached read-only: one ordered pass over the included ROM rows numbers them and
// totals each set (window functions), then TD and TM are copied from it in their final order.
#include <QString>
#include <QtGlobal>

class AbsDatabase;

// The work database of a tab: component "DB" + tab id, alias the same, file WorkDbFile(tab id).
// Creates the file anew with TM, TD and, for OfflineList profiles, the marker table "O" + id.
void CreateProfileTabDatabase(AbsDatabase &tab, const QString &tabId, bool offlineList);
// The same tables in a database that is already open.
void CreateProfileTabTables(AbsDatabase &tab, const QString &tabId, bool offlineList);

// What a fill shows and in which order.
struct TTabFillOptions
{
    int splitMode = 0;     // Profiles.Filemode: 0 not split, 1 split/merged, 2 split/not merged
    bool showComplete = true, showIncomplete = true, showEmpty = true;
    bool showHave = true, showMissing = true;
    QString setOrder = QStringLiteral("ORDER BY DESCRIPTION ASC"); // SetListOrderBy
    QString romOrder = QStringLiteral("ROMNAME ASC");              // RomListOrderBy
    bool offlineList = false; // TM has the OfflineList columns and they are filled from O<id>
    // Changes whenever the main database may have changed (its file and change count). While it
    // and the ROM options stay the same, a fill rebuilds TM only: TD would come out the same.
    // Empty: always rebuild both.
    QString sourceStamp;
};

struct TTabClassCounts
{
    qint64 complete = 0, incomplete = 0, empty = 0;
    qint64 Total() const { return complete + incomplete + empty; }
};

// Rebuilds TM and TD of the open tab database from the profile's tables in the main database
// file, in one transaction. Throws DbError (tables left empty) when a table cannot be read.
// Safe to run on a worker thread while nothing else uses the tab database.
TTabClassCounts FillProfileTabDatabase(AbsDatabase &tab, const QString &mainDatabaseFile, qint64 profileId,
                                       const TTabFillOptions &options);

// The sort clause of the set list for a column (0 Description, 1 Folder, 2 Have files, 3 Size,
// 4 Clone of / Language, 5 Publisher, 6 Save type, 7 Source, 8 Comments).
QString SetListOrderBy(int column, bool descending, bool offlineList);
// The ROM list's sort term (no "ORDER BY"): 0 Filename, 1 Size, 2 CRC32, 3 MD5, 4 SHA-1.
QString RomListOrderBy(int column, bool descending);

// The split mode of a Filemode text: "0", "1" or "2"; anything else counts as split/merged.
int SplitModeOfText(const QString &filemode);

// The tab's status icon: 3 never scanned (no Haveroms), 2 none present, 1 incomplete, 0 complete
// (Haveroms and Totalroms compared as text); 4 more for a shared profile.
int TabStatusIcon(bool scanned, const QString &haveroms, const QString &totalroms, bool shared);
