#pragma once
// The updater's search: downloads the update catalogue, reads it into the work table Updater
// (rebuilt from nothing every time), compares every listed DAT with the local profiles, and adds
// a row for every OfflineList profile whose online version file can be read.
//
// It runs on the updater window's worker thread; the window reads the progress values while it
// runs. Nothing here touches a widget.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <vector>

#include "online/UpdateCatalogue.h"

class AbsDatabase;

// The limits of the updater's downloads (tests make them small).
struct TUpdaterLimits
{
    qint64 catalogueMaxBytes = qint64(64) << 20;    // the catalogue archive
    qint64 catalogueTextMaxBytes = qint64(512) << 20; // its list once extracted
    qint64 versionFileMaxBytes = 4096;              // an OfflineList version file
    int versionFileTimeoutSeconds = 15;
    qint64 datMaxBytes = qint64(2) << 30;           // one DAT archive
    int stallSeconds = 60;                          // no byte for this long ends a transfer
};
TUpdaterLimits &UpdaterLimits();

// The catalogue address: the setting Updatecatalogue as it stands when it is a web address,
// else its unscrambled form (a stored address scrambled with the program key). "" when neither
// gives an http(s) address.
QString UpdateCatalogueAddress();

struct TUpdaterSearch
{
    // Inputs.
    QString catalogueUrl;
    QStringList offeredGroups;   // group names of the group filter (all but "ALL")
    bool offlineListOffered = false;
    // Shown on the user-interface thread by the caller: position (from 1) and count.
    std::function<void(int position, int count)> showOfflineListProgress;

    // Progress, read by the window while the search runs.
    std::atomic<qint64> lineCounter{0};
    std::atomic<qint64> lineTotal{0};
    // Set by the window to end the search early (the download under way ends at once).
    std::atomic<bool> stop{false};

    // Outputs: why the catalogue step ended early ("" when it read the whole list), and why
    // OfflineList version files could not be read (one line per profile).
    QString catalogueError;
    QStringList offlineListErrors;
    qint64 rowsStored = 0;
};

// The search itself. updaterDb is rebuilt at UpdaterDbFile(); the profiles come from mainDb.
void SearchUpdates(AbsDatabase &mainDb, AbsDatabase &updaterDb, TUpdaterSearch &search);

// The local profiles indexed for the comparison (SELECT ... FROM Profiles ORDER BY Name,Original).
void LoadProfileIndex(AbsDatabase &mainDb, TProfileIndex &index);

// Creates (replacing) the Updater table in the open database.
void CreateUpdaterTable(AbsDatabase &db);
// Stores one row; sets row.I.
void StoreUpdaterRow(AbsDatabase &db, TUpdaterRow &row);
// Every row of the table in key order.
std::vector<TUpdaterRow> ReadUpdaterRows(AbsDatabase &db, const QString &whereAndOrder = QString());

// The first line of a small text file, without its line end (UTF-8 when well-formed, else
// Windows-1252; a byte-order mark is skipped). "" when it cannot be read.
QString ReadFirstTextLine(const QString &path);
