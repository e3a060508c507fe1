/*
 * Opens, creates, checks, upgrades and cleans the SQLite file that holds folders, profiles and
 * directories. A request to open passes from OpenMainDatabase to a create or an open path; both
 * try the file on a separate connection before the shared one in DataModule1 is switched, and then
 * rebuild the window through hooks. Failures are shown to the user and end in a result that says
 * whether a usable database is still connected. The remaining functions work on the open database
 * and need DataModule1 to exist.
 */
#include "library/MainDatabase.h"
#include "platform/FileNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <mutex>
#include <sys/stat.h>

#include "app/DatabaseWorker.h"
#include "app/EventPump.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/WorkFolders.h"
#include "platform/db/AbsDatabase.h"

// This hook and the next stay empty until InstallLibraryHooks fills them, so they are tested
// before each call.
std::function<void()> FillFolderTreeHook;
std::function<void()> RefreshProfileListHook;
// Runs before the trial connection opens a file and again before the main one does, so one switch
// can call it twice with the same path.
std::function<void(const QString &file)> BeforeMainDatabaseOpenHook;

namespace {

const QString TreeTable = QStringLiteral("Tree");
const QString ProfilesTable = QStringLiteral("Profiles");

FieldDef Field(const char *name, FieldType type, int size = 0, bool required = false)
{
    return {QString::fromLatin1(name), type, size, required};
}

QString WithPath(int textId, const QString &path)
{
    return GetLangText(textId) + QLatin1Char('\n') + path;
}

// Same file: the same device and inode, so that another spelling of the path (letter case on a
// case-insensitive mount, links, "..") is still recognised.
bool SameFile(const QString &a, const QString &b)
{
    // An empty name, or a file that cannot be queried, matches nothing; a target that does not
    // exist yet is therefore never taken for the open database.
    if (a.isEmpty() || b.isEmpty())
        return false;
    struct stat sa {}, sb {};
    if (::stat(FileNameBytes(a).constData(), &sa) != 0 || ::stat(FileNameBytes(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool OpenFileIsTarget(const QString &target)
{
    AbsDatabase &db = DataModule1->DBDatabase;
    return db.connected() && SameFile(db.databaseFileName(), target);
}

// Builds a new main database at target. The file is written beside the target under a temporary
// name and renamed into place only once it is complete, so a failure never leaves the target
// half-written or destroyed.
bool CreateMainDatabaseFile(const QString &target)
{
    const QFileInfo info(target);
    QString temp;
    {
        // The temporary file lies in the target's own folder so that the later move stays within
        // one file system. Automatic removal is off because the file must outlive this object,
        // which only reserves a unique name; the block ends here to close its handle before SQLite
        // opens the file.
        QTemporaryFile reserve(info.absolutePath() + QStringLiteral("/.pelagor-new-XXXXXX.pgx"));
        reserve.setAutoRemove(false);
        if (!reserve.open())
            return false;
        temp = reserve.fileName();
    }
    try {
        AbsDatabase tmp(QStringLiteral("TMP"));
        tmp.setDatabaseFileName(temp);
        tmp.createDatabase();
        tmp.open();
        CreateMainDatabaseTables(tmp);
        // Closed before the move, so that SQLite has written everything into the one file that
        // gets renamed.
        tmp.close();
    } catch (...) {
        // The connection was destroyed when the exception left the try block, so nothing of it
        // still uses the files removed here.
        QFile::remove(temp);
        for (const char *suffix : {"-wal", "-shm", "-journal"})
            QFile::remove(temp + QLatin1String(suffix));
        return false;
    }
    // The replaced file's journal must not be applied to the new one.
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        QFile::remove(target + QLatin1String(suffix));
    if (!MoveFileReplacing(temp, target)) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

// The hook runs after the name is set and before the file is opened, while the file is not yet in
// use by this connection.
void OpenAsMainDatabase(AbsDatabase &db, const QString &file)
{
    db.setDatabaseFileName(file);
    if (BeforeMainDatabaseOpenHook)
        BeforeMainDatabaseOpenHook(file);
    db.open();
}

// Opens those of the three shared tables that are closed. Each has its own try block, so one that
// fails does not keep the others shut.
void ReopenMainTables()
{
    TDataModule1 &dm = *DataModule1;
    for (AbsTable *t : {&dm.TTree, &dm.Tprofiles, &dm.TDirectories}) {
        try {
            if (!t->active())
                t->open();
        } catch (const DbError &) {
        }
    }
}

// Makes target the main database. The current one is let go only once the target has opened
// on a connection of its own; when the switch still fails, the current one is opened again, so
// that the program never goes on without the database its window shows.
bool PointMainDatabaseAt(const QString &target)
{
    AbsDatabase &db = DataModule1->DBDatabase;
    const bool wasOpen = db.connected();
    const QString previous = db.databaseFileName();
    try {
        // Opening the target here first means that a file that cannot be opened is found out while
        // the current database is still connected and its tables are untouched.
        AbsDatabase trial(QStringLiteral("TMP"));
        OpenAsMainDatabase(trial, target);
        trial.close();
    } catch (const DbError &) {
        return false;
    }
    try {
        db.close();
        OpenAsMainDatabase(db, target);
        // The next start opens the database that is open now.
        DB = target;
        return true;
    } catch (const DbError &) {
    }
    // Goes back to the previous file, and opens it only if it was open before. If that fails as
    // well, the connection stays closed, which Keep later reports as EndProgram.
    try {
        db.close();
        db.setDatabaseFileName(previous);
        if (wasOpen) {
            db.open();
            ReopenMainTables();
        }
    } catch (const DbError &) {
    }
    return false;
}

// Rebuilds everything the window shows from the database now connected. The tree is marked busy
// and the old lists are emptied before the tables change, so no row of the former file stays on
// show. The profile list is refreshed last, once the tree is filled and no longer busy.
void ReloadWindow()
{
    CallHook(MainHooks.SetFolderTreeBusy, true);
    CallHook(MainHooks.ClearProfileList);
    CallHook(MainHooks.ClearFolderTree);
    TDataModule1 &dm = *DataModule1;
    for (AbsTable *t : {&dm.TTree, &dm.Tprofiles, &dm.TDirectories}) {
        try {
            // Closing first forces a fresh read; a table left active would go on with the rows of
            // the file it was opened on.
            t->close();
            t->open();
        } catch (const DbError &) {
        }
    }
    if (FillFolderTreeHook)
        FillFolderTreeHook();
    CallHook(MainHooks.CloseAllProfileTabs);
    if (Fmain)
        Fmain->UpdateDatabasePanel();
    CallHook(MainHooks.SetFolderTreeBusy, false);
    if (RefreshProfileListHook)
        RefreshProfileListHook();
}

void FinishOpen()
{
    CallHook(MainHooks.SetFolderTreeBusy, false);
    CallHook(MainHooks.UpdateSelectedPanel);
}

// Ends a failed attempt. With a database still connected the program carries on with it, reloading
// the window if asked; with none, as when the very first open fails, there is nothing to go on
// with and the result is EndProgram.
OpenDatabaseResult Keep(bool reload)
{
    if (!DataModule1->DBDatabase.connected())
        return OpenDatabaseResult::EndProgram;
    if (reload)
        ReloadWindow();
    return OpenDatabaseResult::KeptCurrent;
}

OpenDatabaseResult CreateAt(const QString &target)
{
    // The connection is switched only when the file was built; either failure leads to the same
    // message and to whatever database is still open.
    if (!CreateMainDatabaseFile(target) || !PointMainDatabaseAt(target)) {
        ShowErrorMessage(WithPath(104, target));
        return Keep(false);
    }
    ReloadWindow();
    return OpenDatabaseResult::Created;
}

// The target exists and a new database is to be made there: never over the open file, and only
// when the user agrees to replace the old one.
OpenDatabaseResult ConfirmOverwrite(const QString &target)
{
    if (OpenFileIsTarget(target)) {
        ShowWarningMessage(WithPath(56, target));
        return OpenDatabaseResult::Refused;
    }
    if (AskQuestion(WithPath(59, target)) != paYes)
        return OpenDatabaseResult::Refused;
    return CreateAt(target);
}

// Opens the target on a probing connection, and touches the main one only after the file has
// proved readable, writable and of the right kind. A missing file is not an error here: the user
// is told, and a new database is made in its place.
OpenDatabaseResult OpenExisting(const QString &target)
{
    if (OpenFileIsTarget(target)) {
        ShowWarningMessage(WithPath(56, target));
        return OpenDatabaseResult::KeptCurrent;
    }
    // Both answers are taken before the probe opens the file, so they describe it as it was found
    // and not as this connection leaves it.
    const bool exists = QFileInfo(target).isFile();
    const bool locked = FileIsLocked(target, FileUse::Write);
    AbsDatabase tmp(QStringLiteral("TMP"));
    tmp.setDatabaseFileName(target);
    tmp.setDurability(AbsDatabase::Durability::Probe); // a file we then refuse stays unchanged
    try {
        tmp.open();
    } catch (const DbError &) {
        // A file that is there but will not open is kept and reported, since creating would
        // replace it; only a missing one leads to CreateAt.
        if (exists) {
            ShowErrorMessage(WithPath(58, target));
            return Keep(false);
        }
        ShowInfoMessage(WithPath(60, target));
        return CreateAt(target);
    }
    if (tmp.readOnly() || locked) {
        tmp.close();
        ShowErrorMessage(WithPath(57, target));
        return Keep(true);
    }
    // A valid SQLite file of some other program opens without error, so the two main tables are
    // looked for before the switch.
    const bool valid = CheckDatabaseSettings(tmp);
    tmp.close();
    if (!valid) {
        ShowErrorMessage(WithPath(58, target));
        return Keep(true);
    }
    if (!PointMainDatabaseAt(target)) {
        ShowErrorMessage(WithPath(58, target));
        return Keep(false);
    }
    // Comes before the reload, so that the tables opened there already have the added columns.
    MigrateMainDatabase(DataModule1->DBDatabase);
    ReloadWindow();
    return OpenDatabaseResult::Opened;
}

} // namespace

OpenDatabaseResult OpenMainDatabase(const QString &path, bool create)
{
    if (CallHook(MainHooks.CommunityClientConnected)) {
        ShowWarningMessage(GetLangText(564));
        return OpenDatabaseResult::Refused;
    }
    // The functions called below use DataModule1 without a null test, so it has to exist from here
    // on.
    CreateDataModule();
    QDir::setCurrent(WorkFolder());
    QString target = AbsolutePath(path);
    if (target.isEmpty())
        target = ProgramFolder() + QStringLiteral("default.pgx");

    // Only a create request for an existing path asks about replacing; without the create flag an
    // existing file is never overwritten.
    OpenDatabaseResult result;
    if (create)
        result = QFileInfo::exists(target) ? ConfirmOverwrite(target) : CreateAt(target);
    else
        result = OpenExisting(target);
    // Also runs after a refusal, so the tree never stays marked busy while the program goes on.
    if (result != OpenDatabaseResult::EndProgram)
        FinishOpen();
    return result;
}

bool CheckDatabaseSettings(AbsDatabase &db)
{
    // Page size, extents and connection limits are not SQLite's business: a main database is an
    // SQLite file holding the two tables every other one refers to.
    return db.connected() && db.tableExists(ProfilesTable) && db.tableExists(TreeTable);
}

// Brings an older database up to the present columns. Columns already there are skipped, so it can
// run at every open, and it only adds, never removes or rewrites. Every added field is optional,
// because SQLite cannot add a NOT NULL column without a default to an existing table.
void MigrateMainDatabase(AbsDatabase &db)
{
    struct Added
    {
        const char *table;
        FieldDef field;
    };
    std::vector<Added> columns = {
        {"Profiles", Field("Header", FieldType::WideString, 255)},
        {"Profiles", Field("T7Z", FieldType::Boolean)},
    };
    // Gives the seven columns FIX0 to FIX6, the same names CreateMainDatabaseTables uses.
    for (int n = 0; n <= 6; ++n)
        columns.push_back({"Profiles", {QStringLiteral("FIX%1").arg(n), FieldType::String, 1, false}});
    for (const char *name : {"Shared", "Hasroms", "Hassamples", "Haschds"})
        columns.push_back({"Profiles", Field(name, FieldType::Boolean)});
    columns.push_back({"Tree", Field("Expanded", FieldType::Boolean)});
    columns.push_back({"Profiles", Field("Descmask", FieldType::WideString, 255)});
    // Older files also held some texts in 8-bit columns; SQLite keeps every text as Unicode, so
    // those type changes have nothing to do.
    for (const Added &a : columns) {
        const QString table = QString::fromLatin1(a.table);
        try {
            const FieldDefs have = db.tableFields(table);
            // SQLite treats column names as equal whatever their case, so a file with HASROMS must
            // count as having Hasroms; adding it again would fail.
            const bool present = std::any_of(have.begin(), have.end(), [&](const FieldDef &f) {
                return f.name.compare(a.field.name, Qt::CaseInsensitive) == 0;
            });
            if (!present)
                db.execSql(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                               .arg(QuoteIdentifier(table), QuoteIdentifier(a.field.name), DeclaredTypeOf(a.field)));
        } catch (const DbError &) {
            // A statement that fails leaves the file as it was; the next one is tried all the same.
        }
    }
}

// Appends to the list it is given and leaves out the ID, which the caller puts first. Only the
// fields marked true have to be filled when a row is written.
void AddProfileFieldDefs(FieldDefs &defs)
{
    defs.push_back(Field("Description", FieldType::WideString, 255, true));
    defs.push_back(Field("Name", FieldType::WideString, 255, true));
    defs.push_back(Field("Havesets", FieldType::LargeInt));
    defs.push_back(Field("Haveroms", FieldType::LargeInt));
    defs.push_back(Field("Version", FieldType::WideString, 255));
    defs.push_back(Field("Filemode", FieldType::String, 1, true));
    defs.push_back(Field("Date", FieldType::WideString, 255));
    defs.push_back(Field("Author", FieldType::WideString, 255));
    defs.push_back(Field("Category", FieldType::WideString, 255));
    defs.push_back(Field("Lastscan", FieldType::DateTime));
    defs.push_back(Field("Homeweb", FieldType::WideString, 255));
    defs.push_back(Field("Email", FieldType::WideString, 255));
    // Has to stay optional: CleanupDatabase finds the profiles to remove by a null in this column.
    defs.push_back(Field("Totalsets", FieldType::LargeInt));
    defs.push_back(Field("Totalroms", FieldType::LargeInt));
    defs.push_back(Field("Added", FieldType::DateTime));
    defs.push_back(Field("Original", FieldType::String, 1, true));
    defs.push_back(Field("Tree", FieldType::LargeInt, 0, true));
    defs.push_back(Field("Shared", FieldType::Boolean));
}

// Creates the tables with the columns MigrateMainDatabase would add already in place. A new column
// therefore has to be entered in both functions, or new and upgraded files will differ.
void CreateMainDatabaseTables(AbsDatabase &db)
{
    db.createTable(QStringLiteral("Tree"),
                   {Field("ID", FieldType::AutoInc), Field("Path", FieldType::WideString, 256, true),
                    Field("Expanded", FieldType::Boolean)},
                   {{QStringLiteral("TreeI1"), QStringLiteral("ID"), ixPrimary},
                    {QStringLiteral("TreeI2"), QStringLiteral("Path"), 0}});
    db.createTable(QStringLiteral("Emulators"),
                   {Field("ID", FieldType::AutoInc), Field("Description", FieldType::WideString, 50, true),
                    Field("Path", FieldType::WideString, 255, true), Field("Param", FieldType::WideString, 255, true),
                    Field("Profile", FieldType::Integer, 0, true), Field("Favorite", FieldType::Boolean, 0, true),
                    Field("DOS", FieldType::Boolean, 0, true)},
                   {{QStringLiteral("I"), QStringLiteral("ID"), ixPrimary},
                    {QStringLiteral("I2"), QStringLiteral("Profile;Favorite"), 0}});
    FieldDefs profiles{Field("ID", FieldType::AutoInc)};
    AddProfileFieldDefs(profiles);
    for (const char *name : {"splitmerge", "splitnomerge", "MD5", "SHA1", "TZ", "IMG"})
        profiles.push_back(Field(name, FieldType::Boolean, 0, true));
    profiles.push_back(Field("Header", FieldType::WideString, 255));
    profiles.push_back(Field("T7Z", FieldType::Boolean));
    for (int n = 0; n <= 6; ++n)
        profiles.push_back({QStringLiteral("FIX%1").arg(n), FieldType::String, 1, false});
    for (const char *name : {"Hasroms", "Hassamples", "Haschds"})
        profiles.push_back(Field(name, FieldType::Boolean));
    profiles.push_back(Field("Descmask", FieldType::WideString, 255));
    db.createTable(ProfilesTable, profiles,
                   {{QStringLiteral("ProfilesI1"), QStringLiteral("ID"), ixPrimary},
                    {QStringLiteral("ProfilesI2"), QStringLiteral("Tree"), 0},
                    {QStringLiteral("ProfilesI3"), QStringLiteral("Name"), ixCaseInsensitive}});
    db.createTable(QStringLiteral("Directories"),
                   {Field("ID", FieldType::AutoInc), Field("Path", FieldType::WideString, 255),
                    Field("Profile", FieldType::LargeInt, 0, true), Field("Type", FieldType::String, 1, true),
                    Field("Compression", FieldType::SmallInt, 0, true)},
                   {{QStringLiteral("DirectoriesI1"), QStringLiteral("ID"), ixPrimary},
                    {QStringLiteral("DirectoriesI2"), QStringLiteral("Profile;Type"), 0}});
}

// Packs a date and time into 32 bits the DOS way, with the date in the upper half, and writes them
// as eight hex digits. For 15 March 2024, 10:30:20, the date is 15 + 96 + 512 * 44 = 22639 (586F)
// and the time is 10 + 960 + 20480 = 21450 (53CA), giving 586F53CA. Seconds are halved, so 20 and
// 21 give the same text.
QString DosDateTimeHex(const QDateTime &when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    const quint32 date = quint32(d.day() + 32 * d.month() + 512 * (d.year() - 1980));
    const quint32 time = quint32(t.second() / 2 + 32 * t.minute() + 2048 * t.hour());
    return QStringLiteral("%1").arg((date << 16) | time, 8, 16, QLatin1Char('0')).toUpper();
}

// Returns a mark that stays with the database file: the first call stores the current time, and
// later ones read it back. It sits in Directories under Profile -1, apart from the rows of real
// profiles, and the lowest ID wins should there be several.
QString GetDatabaseStamp()
{
    // Called from workers too: one statement of its own and a lock, never the shared cursor, so
    // two callers cannot both find no stamp and write two.
    static std::mutex lock;
    std::lock_guard guard(lock);
    AbsDatabase &db = DataModule1->DBDatabase;
    const QString find = QStringLiteral("SELECT Path FROM Directories WHERE Profile = -1 ORDER BY ID LIMIT 1");
    const QVariant stored = db.queryValue(find);
    if (stored.isValid())
        return stored.toString();
    const QString stamp = DosDateTimeHex(QDateTime::currentDateTime());
    db.execSql(QStringLiteral("INSERT INTO Directories (Path, Profile, Type, Compression) VALUES (:p, -1, 'C', 0)"),
               {{QStringLiteral("p"), stamp}});
    return stamp;
}

// Creating and dropping a profile's tables must both go by this name, or tables would be left
// behind.
QString ProfileTableName(QChar letter, qint64 profileId)
{
    return QString(letter) + PadZeros(QString::number(profileId), 4);
}

// Removes only the three tables; the profile's rows in Profiles and Directories are left to the
// caller.
void DropProfileTables(AbsDatabase &db, qint64 profileId)
{
    for (QChar letter : {u'Y', u'Z', u'O'})
        db.dropTable(ProfileTableName(letter, profileId));
}

// The ID is written out because automatic numbering starts at 1 and would never give 0. An
// existing row is left as it is, with its path and expanded state.
void EnsureDefaultFolderRow(AbsDatabase &db)
{
    if (!db.queryValue(QStringLiteral("SELECT 1 FROM Tree WHERE ID = 0")).isValid())
        db.execSql(QStringLiteral("INSERT INTO Tree (ID, Path, Expanded) VALUES (0, :p, 0)"),
                   {{QStringLiteral("p"), QStringLiteral("\\")}});
}

// Removes two kinds of leftover profiles: those whose Totalsets is null, together with their
// tables and directories, and those whose folder no longer exists. It does nothing without a
// connected database.
void CleanupDatabase()
{
    TDataModule1 &dm = *DataModule1;
    AbsDatabase &db = dm.DBDatabase;
    if (!db.connected())
        return;
    if (db.inTransaction())
        SendWorkerCommand(QStringLiteral("POST"));
    // Profiles of the default folder must not look orphaned because its row is missing.
    try {
        EnsureDefaultFolderRow(db);
    } catch (const DbError &) {
    }
    AbsTable &profiles = dm.Tprofiles;
    if (!profiles.active())
        profiles.open();
    // An empty QVariant searches for null, so a profile with 0 sets is not matched. The loop moves
    // on because each pass deletes the row it found; a row left in place would be found again.
    while (profiles.locate(QStringLiteral("Totalsets"), QVariant())) {
        const qint64 id = profiles.fieldByName(QStringLiteral("ID")).asLargeInt();
        for (QChar letter : {u'Y', u'Z', u'O'}) {
            SendWorkerCommand(QStringLiteral("DROP table %1;").arg(ProfileTableName(letter, id)));
            PumpEventsNow();
        }
        db.execSql(QStringLiteral("DELETE FROM Directories WHERE Profile = :id"), {{QStringLiteral("id"), id}});
        // Events were pumped since the row was found and may have moved the shared cursor, so the
        // row is sought again by its ID before the delete.
        if (profiles.locate(QStringLiteral("ID"), id))
            profiles.deleteRecord();
    }
    try {
        dm.Qaux.setSql(QStringLiteral("DELETE FROM PROFILES WHERE Tree NOT IN (SELECT ID FROM Tree)"));
        dm.Qaux.execSql();
    } catch (const DbError &) {
    }
    dm.Qaux.clearSql();
}

void InstallMainDatabaseHooks()
{
    MainHooks.OpenDatabase = [](const QString &path, bool create) {
        // The other results need no action here, since the user has already been told and a
        // database is still connected or the request was refused.
        if (OpenMainDatabase(path, create) == OpenDatabaseResult::EndProgram)
            QCoreApplication::exit(1);
    };
    MainHooks.MainDatabaseConnected = [] { return DataModule1 && DataModule1->DBDatabase.connected(); };
    // Gives an empty name until the data module has been created.
    MainHooks.MainDatabaseFileName = [] {
        return DataModule1 ? DataModule1->DBDatabase.databaseFileName() : QString();
    };
}
