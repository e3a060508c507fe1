/*
 * Owns the two data modules as global pointers and gives the first one's tables and queries their
 * databases, table names and SQL. The constructor does this wiring once, by alias; no database is
 * opened here. Databases() and Datasets() are the hand-kept lists that closing and look-up by name
 * walk through. Start-up reaches the create functions through MainHooks, and FreeDataModules takes
 * everything down in reverse: first the worker, then the second module, then the first, whose
 * destructor closes the databases.
 */
#include "app/UData.h"

#include "app/DatabaseWorker.h"
#include "app/MainHooks.h"

// Null before creation and again after FreeDataModules, so code that may run at either end of the
// program has to test it.
TDataModule1 *DataModule1 = nullptr;
TDataModule2 *DataModule2 = nullptr;

TDataModule1::TDataModule1(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("DataModule1"));
    SetUpComponents();
}

TDataModule1::~TDataModule1()
{
    // The body of a destructor runs before the members are destroyed, so every database, table and
    // query still exists while the databases close.
    CloseAllDatabases();
}

void TDataModule1::SetUpComponents()
{
    // Work files are rebuilt at their next use: speed over durability. The main database and the
    // lists beside the program keep every committed change.
    for (AbsDatabase *scratch : {&DBProfilesview, &DBConstructor, &DBUpdater, &DBHeaders, &DBPeers})
        scratch->setDurability(AbsDatabase::Durability::Scratch);

    // Qsort and Qconstructor are not in the list below: they get no database name here and cannot
    // be used until a caller sets one.
    const QString main = QStringLiteral("PGX_DATA");
    for (AbsDataset *ds : QList<AbsDataset *>{&Qaux, &Qaux2, &Qaux3, &QDupes, &Qemulators, &TTree, &Tprofiles,
                                              &TDirectories, &Temulators, &Taux, &Tscansets, &Tscanroms,
                                              &Tinvertedcrc})
        ds->setDatabaseName(main);
    TTree.setTableName(QStringLiteral("Tree"));
    Tprofiles.setTableName(QStringLiteral("Profiles"));
    TDirectories.setTableName(QStringLiteral("Directories"));
    Temulators.setTableName(QStringLiteral("Emulators"));
    // The scanner's tables are pointed at a profile's tables at run time and left alone by
    // PrepareDataModule.
    Tscansets.tag = 1;
    Tscanroms.tag = 1;

    Tprofilesview.setDatabaseName(QStringLiteral("Profilesview"));
    Tprofilesview.setTableName(QStringLiteral("Profiles"));
    Tconstructor.setDatabaseName(QStringLiteral("DBConstructor"));
    Tupdater.setDatabaseName(QStringLiteral("DBUpdater"));
    Qupdater.setDatabaseName(QStringLiteral("DBUpdater"));
    Trules.setDatabaseName(QStringLiteral("DBHeaders"));
    Trules.setTableName(QStringLiteral("Rules"));
    Ttest.setDatabaseName(QStringLiteral("DBHeaders"));
    Ttest.setTableName(QStringLiteral("Tests"));
    Tfavorites.setDatabaseName(QStringLiteral("DBURLs"));
    Tfavorites.setTableName(QStringLiteral("Favorites"));
    Thistory.setDatabaseName(QStringLiteral("DBURLs"));
    Thistory.setTableName(QStringLiteral("History"));
    Qurls.setDatabaseName(QStringLiteral("DBURLs"));
    Qfavorites.setDatabaseName(QStringLiteral("DBURLs"));
    Qmyquerys.setDatabaseName(QStringLiteral("DBMYQUERYS"));
    Qmyquerys.setSqlLines({QStringLiteral("SELECT * FROM Querys"),
                           // Status is empty while waiting; empty text is stored as no value.
                           QStringLiteral("WHERE IFNULL(Status, '') = ''"),
                           QStringLiteral("ORDER BY Priority DESC,Added DESC")});
    Tmyquerys.setDatabaseName(QStringLiteral("DBMYQUERYS"));
    Tmyquerys.setTableName(QStringLiteral("Querys"));
    Qmyquerysview.setDatabaseName(QStringLiteral("DBMYQUERYS"));
    Qmyquerysview.setSql(QStringLiteral("SELECT * FROM Querys"));
    Tpeers.setDatabaseName(QStringLiteral("DBPEERS"));
    Tpeers.setTableName(QStringLiteral("Peers"));
    Qpeers.setDatabaseName(QStringLiteral("DBPEERS"));
    Qpeers.setSqlLines({QStringLiteral("SELECT * FROM Peers"), QStringLiteral("ORDER BY Description")});
    QpeersThread.setDatabaseName(QStringLiteral("DBPEERS"));
    QpeersThread.setSqlLines(
        {QStringLiteral("SELECT * FROM Peers"), QStringLiteral("WHERE Yourself=false"), QStringLiteral("ORDER BY ID")});
    Qservers.setDatabaseName(QStringLiteral("DBSERVERS"));
    Tservers.setDatabaseName(QStringLiteral("DBSERVERS"));
}

QList<AbsDatabase *> TDataModule1::Databases() const
{
    // The components are plain members, so the pointers handed out are valid only as long as the
    // module lives and must not be deleted. The cast lets a const look-up return components that
    // can be changed.
    auto *self = const_cast<TDataModule1 *>(this);
    // A database member added to the class has to be added here too, or CloseAllDatabases passes
    // it by.
    return {&self->DBDatabase, &self->DBProfilesview, &self->DBConstructor, &self->DBUpdater, &self->DBHeaders,
            &self->DBUrls,     &self->DBMyquerys,     &self->DBPeers,       &self->DBServers};
}

QList<AbsDataset *> TDataModule1::Datasets() const
{
    auto *s = const_cast<TDataModule1 *>(this);
    return {&s->Qaux,          &s->Qaux2,       &s->Qaux3,        &s->QDupes,     &s->Qemulators, &s->Qsort,
            &s->Qconstructor,  &s->TTree,       &s->Tprofiles,    &s->TDirectories, &s->Temulators, &s->Taux,
            &s->Tscansets,     &s->Tscanroms,   &s->Tinvertedcrc, &s->Tprofilesview, &s->Tconstructor,
            &s->Tupdater,      &s->Qupdater,    &s->Trules,       &s->Ttest,      &s->Tfavorites, &s->Thistory,
            &s->Qurls,         &s->Qfavorites,  &s->Qmyquerys,    &s->Tmyquerys,  &s->Qmyquerysview,
            &s->Tpeers,        &s->Qpeers,      &s->QpeersThread, &s->Qservers,   &s->Tservers};
}

AbsDataset *TDataModule1::FindDataset(const QString &name) const
{
    // Compares without regard to case, so "qaux2" finds Qaux2; the first match in list order wins,
    // and a component missing from Datasets() is not found.
    for (AbsDataset *ds : Datasets())
        if (ds->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return ds;
    return nullptr;
}

void TDataModule1::CloseAllDatabases()
{
    for (AbsDatabase *db : Databases()) {
        // The try block sits inside the loop so that the databases after a failing one still get
        // their turn. Nothing may escape in any case: the destructor calls this, and an exception
        // leaving a destructor ends the program.
        try {
            db->close();
        } catch (...) {
        }
    }
}

TDataModule2::TDataModule2(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("DataModule2"));
}

void CreateDataModule()
{
    // A second call keeps the existing module and its open databases. The module has no parent, so
    // only FreeDataModules deletes it.
    if (!DataModule1)
        DataModule1 = new TDataModule1();
}

void CreateDataModule2()
{
    if (!DataModule2)
        DataModule2 = new TDataModule2();
}

void FreeDataModules()
{
    // The worker uses the module's components: it goes first, after finishing what it runs.
    FreeDatabaseWorker();
    // Deleting a null pointer does nothing, so this also works when a module was never created.
    // Setting the pointers to null afterwards allows a second call and a later new creation.
    delete DataModule2;
    DataModule2 = nullptr;
    delete DataModule1;
    DataModule1 = nullptr;
}

void PrepareDataModule()
{
    // Nothing of the engine's per-component settings has a meaning here (see the header); the
    // function stays the single call site for run-time components.
}

void InstallDataModuleHooks()
{
    MainHooks.CreateDataModule = CreateDataModule;
    MainHooks.CreateDataModule2 = CreateDataModule2;
    MainHooks.PrepareDataModule = PrepareDataModule;
    // The hook may be called before the module exists or after it was freed; it then does nothing.
    MainHooks.CloseAllDatabases = [] {
        if (DataModule1)
            DataModule1->CloseAllDatabases();
    };
    MainHooks.FreeDataModules = FreeDataModules;
}
