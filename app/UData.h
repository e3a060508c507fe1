#pragma once
// The data module: every database, table and query the windows share, created first at start-up
// and kept for the whole run. Each component carries its designer name (objectName()) and each
// database its alias, by which queries and tables created later find it.
//
// Which file a database uses is set at run time by the code that owns it; the module only fixes
// which files are work files (scratch: rebuilt at their next use, so no sync at commit) and which
// must never lose a committed change (the main database and the lists beside the program).
#include <QObject>
#include <QList>

#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"
#include "platform/db/AbsTable.h"

class TDataModule1 : public QObject
{
    Q_OBJECT
public:
    explicit TDataModule1(QObject *parent = nullptr);
    ~TDataModule1() override;

    // ---- Databases ----
    AbsDatabase DBDatabase{QStringLiteral("DBDatabase"), QStringLiteral("PGX_DATA")};
    AbsDatabase DBProfilesview{QStringLiteral("DBProfilesview"), QStringLiteral("Profilesview")};
    AbsDatabase DBConstructor{QStringLiteral("DBConstructor"), QStringLiteral("DBConstructor")};
    AbsDatabase DBUpdater{QStringLiteral("DBUpdater"), QStringLiteral("DBUpdater")};
    AbsDatabase DBHeaders{QStringLiteral("DBHeaders"), QStringLiteral("DBHeaders")};
    AbsDatabase DBUrls{QStringLiteral("DBUrls"), QStringLiteral("DBURLs")};
    AbsDatabase DBMyquerys{QStringLiteral("DBMyquerys"), QStringLiteral("DBMYQUERYS")};
    AbsDatabase DBPeers{QStringLiteral("DBPeers"), QStringLiteral("DBPEERS")};
    AbsDatabase DBServers{QStringLiteral("DBServers"), QStringLiteral("DBSERVERS")};

    // ---- Queries and tables of the main database ----
    AbsQuery Qaux{QStringLiteral("Qaux")};
    AbsQuery Qaux2{QStringLiteral("Qaux2")};
    AbsQuery Qaux3{QStringLiteral("Qaux3")};
    AbsQuery QDupes{QStringLiteral("QDupes")};
    AbsQuery Qemulators{QStringLiteral("Qemulators")};
    AbsQuery Qsort{QStringLiteral("Qsort")};               // database set by its caller
    AbsQuery Qconstructor{QStringLiteral("Qconstructor")}; // database set by its caller
    AbsTable TTree{QStringLiteral("TTree")};
    AbsTable Tprofiles{QStringLiteral("Tprofiles")};
    AbsTable TDirectories{QStringLiteral("TDirectories")};
    AbsTable Temulators{QStringLiteral("Temulators")};
    AbsTable Taux{QStringLiteral("Taux")};
    AbsTable Tscansets{QStringLiteral("Tscansets")};
    AbsTable Tscanroms{QStringLiteral("Tscanroms")};
    AbsTable Tinvertedcrc{QStringLiteral("Tinvertedcrc")};

    // ---- Other databases ----
    AbsTable Tprofilesview{QStringLiteral("Tprofilesview")};
    AbsTable Tconstructor{QStringLiteral("Tconstructor")};
    AbsTable Tupdater{QStringLiteral("Tupdater")};
    AbsQuery Qupdater{QStringLiteral("Qupdater")};
    AbsTable Trules{QStringLiteral("Trules")};
    AbsTable Ttest{QStringLiteral("Ttest")};
    AbsTable Tfavorites{QStringLiteral("Tfavorites")};
    AbsTable Thistory{QStringLiteral("Thistory")};
    AbsQuery Qurls{QStringLiteral("Qurls")};
    AbsQuery Qfavorites{QStringLiteral("Qfavorites")};
    AbsQuery Qmyquerys{QStringLiteral("Qmyquerys")};
    AbsTable Tmyquerys{QStringLiteral("Tmyquerys")};
    AbsQuery Qmyquerysview{QStringLiteral("Qmyquerysview")};
    AbsTable Tpeers{QStringLiteral("Tpeers")};
    AbsQuery Qpeers{QStringLiteral("Qpeers")};
    AbsQuery QpeersThread{QStringLiteral("QpeersThread")};
    AbsQuery Qservers{QStringLiteral("Qservers")};
    AbsTable Tservers{QStringLiteral("Tservers")};

    // Every component in designer order, for look-ups by name and for PrepareDataModule.
    QList<AbsDatabase *> Databases() const;
    QList<AbsDataset *> Datasets() const;
    AbsDataset *FindDataset(const QString &componentName) const;

    // Closes every database (and with it every table and query); a failure of one does not stop
    // the others.
    void CloseAllDatabases();

private:
    void SetUpComponents();
};

// The second data module: created last at start-up, holds nothing.
class TDataModule2 : public QObject
{
    Q_OBJECT
public:
    explicit TDataModule2(QObject *parent = nullptr);
};

extern TDataModule1 *DataModule1;
extern TDataModule2 *DataModule2;

// Creates DataModule1 (once); DataModule2 likewise.
void CreateDataModule();
void CreateDataModule2();
void FreeDataModules();

// Applies the common settings to every component. SQLite has no per-component connection limit,
// silent mode, repair prompt or data-aware controls, so there is nothing to apply today; it stays
// the one place the worker's end event and run-time component creation call.
void PrepareDataModule();

// Fills the data module's members of MainHooks (create, prepare, close, free).
void InstallDataModuleHooks();
