// The database side of the import store: the target profile, the Profiles row, the per-profile
// tables and the completion of the import (Part of TImportStore; see ImportStore.h).
#include "app/EventPump.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "library/CloneResolution.h"
#include "library/HaveStatistics.h"
#include "library/ImportStore.h"
#include "library/ImportSupport.h"
#include "library/DatLineReader.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/DbValue.h"

#include <sqlite3.h>

#include <QThread>
#include <algorithm>
#include <iterator>
#include <string>

namespace {
unsigned pumpCounter = 0;

QString TableName(const char *letter, qint64 id)
{
    return QLatin1String(letter) + PadZeros(QString::number(id), 4);
}

FieldDefs SetTableFields()
{
    return {{QStringLiteral("ID"), FieldType::AutoInc, 0, false},
            {QStringLiteral("Description"), FieldType::WideString, 255, true},
            {QStringLiteral("Gamename"), FieldType::WideString, 255, true}};
}

IndexDefs SetTableIndexes()
{
    return {{QStringLiteral("Y1"), QStringLiteral("ID"), ixPrimary},
            {QStringLiteral("Y2"), QStringLiteral("Gamename"), 0}};
}

FieldDefs RomTableFields()
{
    return {{QStringLiteral("ID"), FieldType::AutoInc, 0, false},
            {QStringLiteral("Romname"), FieldType::WideString, 255, true},
            {QStringLiteral("Space"), FieldType::Currency, 0, false},
            {QStringLiteral("CRC"), FieldType::String, 8, false},
            {QStringLiteral("MD5"), FieldType::String, 32, false},
            {QStringLiteral("SHA1"), FieldType::String, 40, false},
            {QStringLiteral("Type"), FieldType::String, 1, true},
            {QStringLiteral("Setname"), FieldType::LargeInt, 0, true},
            {QStringLiteral("Setnamemaster"), FieldType::LargeInt, 0, true},
            {QStringLiteral("Have"), FieldType::Boolean, 0, true},
            {QStringLiteral("Merge"), FieldType::Boolean, 0, true},
            {QStringLiteral("Dupe"), FieldType::Boolean, 0, true}};
}

IndexDefs RomTableIndexes()
{
    return {{QStringLiteral("Z"), QStringLiteral("ID"), ixPrimary},
            {QStringLiteral("Z1"), QStringLiteral("Setname"), 0},
            {QStringLiteral("Z2"), QStringLiteral("Setnamemaster"), 0},
            {QStringLiteral("Z3"), QStringLiteral("Romname;Setnamemaster;Setname"), 0},
            {QStringLiteral("Z4"), QStringLiteral("Romname;Setnamemaster"), 0},
            {QStringLiteral("Z5"), QStringLiteral("Romname;Setname"), 0}};
}

// Empty texts are no value, as everywhere in the program's databases. Plain ASCII texts (most
// names) go in as the database's own UTF-8, narrowed into a buffer of the parameter's own that is
// used again for every statement run; other texts are handed over as UTF-16 for SQLite to
// convert. The text and the buffer must stay unchanged until the statement has run.
void BindText(sqlite3_stmt *stmt, int i, const QString &s, std::string &out)
{
    if (s.isEmpty()) {
        sqlite3_bind_null(stmt, i);
        return;
    }
    const auto *in = reinterpret_cast<const char16_t *>(s.utf16());
    const qsizetype n = s.size();
    out.resize(size_t(n));
    qsizetype k = 0;
    while (k < n && in[k] < 0x80) {
        out[size_t(k)] = char(in[k]);
        ++k;
    }
    if (k < n)
        sqlite3_bind_text16(stmt, i, s.utf16(), int(n * 2), SQLITE_STATIC);
    else
        sqlite3_bind_text(stmt, i, out.data(), int(out.size()), SQLITE_STATIC);
}

void BindAscii(sqlite3_stmt *stmt, int i, const std::string &s)
{
    if (s.empty())
        sqlite3_bind_null(stmt, i);
    else
        sqlite3_bind_text(stmt, i, s.data(), int(s.size()), SQLITE_STATIC);
}

// A cached prepared statement for one row at a time, handed back (reset) when the holder goes.
class TBulkStatement
{
public:
    TBulkStatement(AbsDatabase &db, const QString &sql) : db(db), sql(sql)
    {
        stmt = db.acquireStatement(sql);
    }
    ~TBulkStatement()
    {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        db.releaseStatement(sql, stmt);
    }
    void Text(int i, const QString &s) { BindText(stmt, i, s, utf8[size_t(std::clamp(i, 0, int(std::size(utf8)) - 1))]); }
    void Ascii(int i, const std::string &s) { BindAscii(stmt, i, s); }
    void Int(int i, qint64 v) { sqlite3_bind_int64(stmt, i, v); }
    void Null(int i) { sqlite3_bind_null(stmt, i); }
    sqlite3_stmt *Handle() const { return stmt; }
    void Run()
    {
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE)
            db.check(rc, QStringLiteral("insert"));
    }

private:
    AbsDatabase &db;
    QString sql;
    sqlite3_stmt *stmt = nullptr;
    std::string utf8[16];
};

// Appends rows to a new table through cached prepared statements that take many rows each: a
// table with an auto-increment key reads and writes its sequence once per statement run, so
// one run per row would do that work for every row.
class TBulkInsert
{
public:
    static constexpr int RowsPerStatement = 64;

    // columns: the column list; values: one row's value list, "?" for each of its params
    // parameters (numbered per row from 1 in the setters below).
    TBulkInsert(AbsDatabase &db, const QString &table, const QString &columns, const QString &values, int params)
        : db(db), params(params), utf8(size_t(RowsPerStatement * params))
    {
        const QString head = QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(QuoteIdentifier(table), columns);
        const QString row = QLatin1Char('(') + values + QLatin1Char(')');
        QStringList rows;
        for (int i = 0; i < RowsPerStatement; ++i)
            rows << row;
        manySql = head + rows.join(QLatin1String(", "));
        oneSql = head + row;
        many = db.acquireStatement(manySql);
        try {
            one = db.acquireStatement(oneSql);
        } catch (...) {
            db.releaseStatement(manySql, many);
            throw;
        }
    }
    ~TBulkInsert()
    {
        db.releaseStatement(manySql, many);
        db.releaseStatement(oneSql, one);
    }
    TBulkInsert(const TBulkInsert &) = delete;
    TBulkInsert &operator=(const TBulkInsert &) = delete;

    // Starts the next row; left is the number of rows still to come, this one included. Whole
    // statements are filled while enough rows are left, the rest go one by one.
    void BeginRow(size_t left)
    {
        if (slot == 0) {
            stmt = left >= size_t(RowsPerStatement) ? many : one;
            rowsInStatement = stmt == many ? RowsPerStatement : 1;
        }
        base = slot * params;
    }
    // Runs the statement once its rows are bound; true when it ran (every row so far is written).
    bool EndRow()
    {
        if (++slot < rowsInStatement)
            return false;
        slot = 0;
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE)
            db.check(rc, QStringLiteral("insert"));
        return true;
    }

    // The texts must stay unchanged until the statement has run.
    void Text(int i, const QString &s) { BindText(stmt, base + i, s, utf8[size_t(base + i - 1)]); }
    void Ascii(int i, const std::string &s) { BindAscii(stmt, base + i, s); }
    void Int(int i, qint64 v) { sqlite3_bind_int64(stmt, base + i, v); }
    void Null(int i) { sqlite3_bind_null(stmt, base + i); }

private:
    AbsDatabase &db;
    const int params;
    QString manySql, oneSql;
    sqlite3_stmt *many = nullptr, *one = nullptr, *stmt = nullptr;
    int slot = 0, rowsInStatement = 1, base = 0;
    std::vector<std::string> utf8;
};

struct TProfileOptions
{
    bool Shared = false, MD5 = false, SHA1 = false, TZ = false, T7Z = false;
    QString Filemode;
};

TProfileOptions ReadTargetOptions(AbsDatabase &db, qint64 id)
{
    TProfileOptions o;
    const QVariantMap p{{QStringLiteral("id"), id}};
    const auto flag = [&](const char *column) {
        return DbValueBool(db.queryValue(
            QStringLiteral("SELECT %1 FROM Profiles WHERE ID = :id").arg(QLatin1String(column)), p));
    };
    o.Shared = flag("Shared");
    o.MD5 = flag("MD5");
    o.SHA1 = flag("SHA1");
    o.TZ = flag("TZ");
    o.T7Z = flag("T7Z");
    o.Filemode = db.queryValue(QStringLiteral("SELECT Filemode FROM Profiles WHERE ID = :id"), p).toString();
    return o;
}

QString ColumnText(sqlite3_stmt *stmt, int column)
{
    const auto *text = static_cast<const char16_t *>(sqlite3_column_text16(stmt, column));
    return text ? QString::fromUtf16(text, sqlite3_column_bytes16(stmt, column) / 2) : QString();
}

// The profiles of that name that stand in an existing folder, by description.
QList<TProfileMatch> ReadProfileMatches(AbsDatabase &db, const QString &name)
{
    const QString sql = QStringLiteral(
        "SELECT Profiles.ID, Profiles.Description, Profiles.Name, Profiles.Version, Profiles.Date, "
        "Profiles.Descmask, Profiles.Tree, Tree.Path, Profiles.Original FROM Profiles, Tree "
        "WHERE Tree.ID = Profiles.Tree AND UPPER(Profiles.Name) = UPPER(?1) "
        "ORDER BY Profiles.Description");
    TBulkStatement q(db, sql);
    q.Text(1, name);
    QList<TProfileMatch> matches;
    sqlite3_stmt *s = q.Handle();
    while (sqlite3_step(s) == SQLITE_ROW) {
        TProfileMatch m;
        m.Id = sqlite3_column_int64(s, 0);
        m.Description = ColumnText(s, 1);
        m.Name = ColumnText(s, 2);
        m.Version = ColumnText(s, 3);
        m.Date = ColumnText(s, 4);
        m.Descmask = ColumnText(s, 5);
        m.Tree = sqlite3_column_int64(s, 6);
        m.Path = ColumnText(s, 7);
        m.Original = ColumnText(s, 8);
        matches.push_back(m);
    }
    return matches;
}

} // namespace

// ---- Target profile and profile row ----

int TImportStore::FindTargetProfile(const QString &letter, int folder)
{
    UpdateTarget = 0;
    const QString name = TrimBlanks(Header.name);
    const QVariantMap byName{{QStringLiteral("p_"), name}};
    if (!db.queryValue(QStringLiteral("SELECT ID FROM Profiles WHERE UPPER(Name) = UPPER(:p_)"), byName).isValid())
        return folder;

    const QList<TProfileMatch> matches = ReadProfileMatches(db, name);
    if (matches.isEmpty())
        return folder;

    UpdateTarget = -1;
    bool keepFolder = true;
    bool asked = false;
    if (OfflineUpdaterActive) {
        UpdateTarget = OfflineUpdaterProfileId;
    } else {
        if (matches.size() > 1 && UpdateChoice == 2)
            UpdateChoice = -1;
        switch (UpdateChoice) {
        case -1:
            asked = true;
            UpdateTarget = ImportAnswerer().AskUpdateProfile(letter, Header, matches, keepFolder);
            break;
        case 0: UpdateTarget = -1; break;
        case 1: UpdateTarget = 0; keepFolder = KeepFolderChoice; break;
        case 2: UpdateTarget = matches.first().Id; keepFolder = KeepFolderChoice; break;
        default: break;
        }
    }
    if (UpdateTarget > 0 && keepFolder) {
        for (const TProfileMatch &m : matches) {
            if (m.Id == UpdateTarget) {
                // The dialog carries the masks over itself when its mask box is checked; without
                // the dialog the box keeps its default, checked.
                if (letter == QLatin1String("O") && !asked)
                    Header.romNamingMask = m.Date;
                return int(m.Tree);
            }
        }
    }
    return folder;
}

void TImportStore::AddProfileRecord(int folder, const QString &letter, const QString &header)
{
    headerFile = header;
    if (db.inTransaction())
        db.commit();
    db.startTransaction();
    inTransaction = true;
    if (UpdateTarget > 0) {
        profileId = UpdateTarget;
        return;
    }
    defaultMode = QString::number(Deffilemode);
    db.execSql(QStringLiteral(
                   "INSERT INTO Profiles (Description, Name, Version, Date, Author, Category, Homeweb, "
                   "Email, Filemode, Descmask, splitmerge, splitnomerge, MD5, SHA1, TZ, IMG, Original, "
                   "Header, Tree) VALUES (:d, :n, :v, :dt, :a, :c, :h, :e, :f, :dm, 0, 0, 0, 0, 0, 1, "
                   ":o, :hd, :t)"),
               {{QStringLiteral("d"), Header.description},
                {QStringLiteral("n"), Header.name},
                {QStringLiteral("v"), Header.version},
                {QStringLiteral("dt"), Header.romNamingMask},
                {QStringLiteral("a"), Header.author},
                {QStringLiteral("c"), Header.category},
                {QStringLiteral("h"), Header.homepage},
                {QStringLiteral("e"), Header.email},
                {QStringLiteral("f"), defaultMode},
                {QStringLiteral("dm"), Header.descriptionMask},
                {QStringLiteral("o"), letter},
                {QStringLiteral("hd"), header},
                {QStringLiteral("t"), folder}});
    profileId = sqlite3_last_insert_rowid(db.handle());
}

void TImportStore::CreateProfileTables(qint64 id, bool withOfflineTable)
{
    profileId = id;
    setTable = TableName("Y", id);
    romTable = TableName("Z", id);
    offlineTable.clear();
    if (!withOfflineTable)
        return;
    // The OfflineList reader writes its rows while the body is read; a replaced profile keeps
    // its old table until the import completes.
    offlineTable = UpdateTarget > 0 ? QStringLiteral("TEMPO") : TableName("O", id);
    db.dropTable(offlineTable);
    db.createTable(offlineTable,
                   {{QStringLiteral("ID"), FieldType::AutoInc, 0, false},
                    {QStringLiteral("Description"), FieldType::WideString, 255, true},
                    {QStringLiteral("Publisher"), FieldType::WideString, 255, false},
                    {QStringLiteral("Savetype"), FieldType::WideString, 255, false},
                    {QStringLiteral("Relnum"), FieldType::String, 6, false},
                    {QStringLiteral("Comment"), FieldType::WideString, 255, false},
                    {QStringLiteral("Language"), FieldType::WideString, 255, false},
                    {QStringLiteral("Location"), FieldType::WideString, 255, false},
                    {QStringLiteral("Sourcerom"), FieldType::WideString, 255, false},
                    {QStringLiteral("Langnum"), FieldType::WideString, 255, false},
                    {QStringLiteral("Locationnum"), FieldType::Integer, 0, true},
                    {QStringLiteral("Setid"), FieldType::Integer, 0, true}},
                   {{QStringLiteral("Y1"), QStringLiteral("ID"), ixPrimary},
                    {QStringLiteral("Y2"), QStringLiteral("Setid"), ixUnique}});
}

void TImportStore::WriteTables()
{
    // The new tables and their indexes are built within one transaction: a page cache that holds
    // them all spares writing pages out to the log and reading them back for every index. The
    // rows in memory are given up as they are written, so the memory used hardly grows.
    const qint64 tablesKiB = (qint64(roms.size()) * 256 + qint64(setNames.size()) * 96) / 1024;
    const qint64 cacheSetting = db.queryValue(QStringLiteral("PRAGMA cache_size")).toLongLong();
    const qint64 cacheKiB = cacheSetting < 0
        ? -cacheSetting
        : cacheSetting * db.queryValue(QStringLiteral("PRAGMA page_size")).toLongLong() / 1024;
    if (!savedCacheSize.isValid())
        savedCacheSize = cacheSetting;
    db.execSql(QStringLiteral("PRAGMA cache_size = -%1").arg(cacheKiB + tablesKiB));
    // Tables left by a profile row deleted earlier never hold this profile's data.
    db.dropTable(setTable);
    db.dropTable(romTable);
    db.createTable(setTable, SetTableFields(), SetTableIndexes(), true);
    db.createTable(romTable, RomTableFields(), RomTableIndexes(), true);
    {
        TBulkInsert ins(db, setTable, QStringLiteral("ID, Description, Gamename"), QStringLiteral("?, ?, ?"), 3);
        for (size_t i = 0; i < setNames.size(); ++i) {
            ins.BeginRow(setNames.size() - i);
            ins.Int(1, qint64(i) + 1);
            ins.Text(2, setDescriptions[i]);
            ins.Text(3, setNames[i]);
            ins.EndRow();
            PumpEventsSometimes(pumpCounter);
        }
    }
    {
        TBulkInsert ins(db, romTable,
                        QStringLiteral("ID, Romname, Space, CRC, MD5, SHA1, Type, Setname, Setnamemaster, Have, "
                                       "Merge, Dupe"),
                        QStringLiteral("?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?"), 11);
        static const std::string typeText[3] = {"0", "1", "2"};
        const size_t count = roms.size();
        // Writing a large list's rows takes seconds: the line counts them.
        ImportCounter = 0;
        ImportCounterSuffix = QStringLiteral(" / ") + FormatThousands(double(count));
        for (size_t i = 0; i < count; ++i) {
            ImportCounter = int(i + 1);
            const TImportRomRow &r = roms[i];
            ins.BeginRow(count - i);
            ins.Int(1, qint64(i) + 1);
            ins.Text(2, r.Romname);
            if (r.Space < 0)
                ins.Null(3);
            else
                ins.Int(3, r.Space);
            ins.Ascii(4, r.CRC);
            ins.Ascii(5, r.MD5);
            ins.Ascii(6, r.SHA1);
            ins.Ascii(7, typeText[std::clamp(r.Type, 0, 2)]);
            ins.Int(8, r.Setname);
            ins.Int(9, r.Setnamemaster);
            ins.Int(10, r.Merge ? 1 : 0);
            ins.Int(11, r.Dupe ? 1 : 0);
            // The rows written are not needed any more: their memory goes back for the
            // database's pages while the table grows.
            if (ins.EndRow())
                roms.ReleaseBefore(i + 1);
            PumpEventsSometimes(pumpCounter);
        }
    }
    ShowImportStatus();
    roms.clear();
    ImportCounter = 0;
    ImportCounterSuffix.clear();
    // Index builds sort; helper threads share the sorting (two on a machine with two cores).
    db.execSql(QStringLiteral("PRAGMA threads = %1").arg(std::clamp(QThread::idealThreadCount() - 1, 2, 4)));
    // With temporary storage in a file, an index build's sorter keeps its keys in one growing
    // block instead of one allocation per key; the page cache set above is larger than the keys,
    // so nothing is written out. A connection with temporary tables open cannot switch inside
    // the transaction and sorts as before.
    struct TTempStoreInFile
    {
        AbsDatabase &db;
        bool switched = true;
        explicit TTempStoreInFile(AbsDatabase &db) : db(db)
        {
            try {
                db.execSql(QStringLiteral("PRAGMA temp_store = FILE"));
            } catch (const DbError &) {
                switched = false;
            }
        }
        ~TTempStoreInFile()
        {
            try {
                if (switched)
                    db.execSql(QStringLiteral("PRAGMA temp_store = MEMORY"));
            } catch (const DbError &) {
            }
        }
    };
    {
        TTempStoreInFile keysInOneBlock(db);
        db.createIndexes(setTable);
        db.createIndexes(romTable);
    }
    db.execSql(QStringLiteral("PRAGMA threads = 0"));
    db.noteChange();
}

void TImportStore::SwapInReplacedTables()
{
    // The old tables go only now that the new ones are complete, in the same transaction.
    const QString finalOffline = TableName("O", profileId);
    if (offlineTable == QLatin1String("TEMPO")) {
        db.dropTable(finalOffline);
        db.renameTable(offlineTable, finalOffline);
        offlineTable = finalOffline;
    } else if (offlineTable.isEmpty()) {
        db.dropTable(finalOffline);
    }
}

void TImportStore::CompleteProfileRow(const QString &versionAddress, const QString &datAddress,
                                      const QString &imageAddress, const QString &letter, int folder,
                                      const QString &mode, bool cloneData, bool mergeData,
                                      qint64 totalSets, qint64 totalRoms)
{
    const bool replacing = UpdateTarget > 0;
    const bool offline = letter == QLatin1String("O");
    TProfileOptions o;
    if (replacing) {
        o = ReadTargetOptions(db, profileId);
    } else {
        o.Shared = Defprofileshare;
        o.MD5 = DefMD5;
        o.SHA1 = DefSHA1;
        o.TZ = DefTz;
        o.T7Z = DefT7z;
    }
    const QVariantMap id{{QStringLiteral("id"), profileId}};
    const auto addressOr = [](const QString &address, const QString &fallback) {
        return address.isEmpty() ? fallback : address;
    };
    if (replacing || offline) {
        db.execSql(QStringLiteral("UPDATE Profiles SET Author = :a, Homeweb = :h, Email = :e WHERE ID = :id"),
                   {{QStringLiteral("a"), addressOr(versionAddress, Header.author)},
                    {QStringLiteral("h"), addressOr(datAddress, Header.homepage)},
                    {QStringLiteral("e"), addressOr(imageAddress, Header.email)},
                    {QStringLiteral("id"), profileId}});
    }
    if (replacing) {
        db.execSql(QStringLiteral(
                       "UPDATE Profiles SET Description = :d, Name = :n, Version = :v, Date = :dt, "
                       "Original = :o, Category = :c, Lastscan = NULL, Havesets = 0, Haveroms = NULL, "
                       "Tree = :t WHERE ID = :id"),
                   {{QStringLiteral("d"), Header.description},
                    {QStringLiteral("n"), Header.name},
                    {QStringLiteral("v"), Header.version},
                    {QStringLiteral("dt"), offline ? Header.romNamingMask : Header.date},
                    {QStringLiteral("o"), letter},
                    {QStringLiteral("c"), Header.category},
                    {QStringLiteral("t"), folder},
                    {QStringLiteral("id"), profileId}});
        if (offline)
            db.execSql(QStringLiteral("UPDATE Profiles SET Descmask = :m WHERE ID = :id"),
                       {{QStringLiteral("m"), Header.descriptionMask}, {QStringLiteral("id"), profileId}});
    } else {
        // The profile's backup folder row.
        const QVariant hasBackup = db.queryValue(
            QStringLiteral("SELECT ID FROM Directories WHERE Profile = :id AND Type = 'B'"), id);
        if (!hasBackup.isValid())
            db.execSql(QStringLiteral("INSERT INTO Directories (Path, Profile, Type, Compression) "
                                      "VALUES (:p, :id, 'B', 0)"),
                       {{QStringLiteral("p"), Defbackuppath}, {QStringLiteral("id"), profileId}});
        db.execSql(QStringLiteral("UPDATE Profiles SET Havesets = 0 WHERE ID = :id"), id);
    }
    if (!offline)
        db.execSql(QStringLiteral("UPDATE Profiles SET Date = :dt WHERE ID = :id"),
                   {{QStringLiteral("dt"), Header.date}, {QStringLiteral("id"), profileId}});
    db.execSql(QStringLiteral(
                   "UPDATE Profiles SET splitmerge = :sm, splitnomerge = :snm, Filemode = :f, "
                   "Totalsets = :ts, Totalroms = :tr, Added = :ad, Shared = :sh, MD5 = :md5, "
                   "SHA1 = :sha1, TZ = :tz, T7Z = :t7z, Hasroms = :hr, Hassamples = :hs, "
                   "Haschds = :hc WHERE ID = :id"),
               {{QStringLiteral("sm"), cloneData},
                {QStringLiteral("snm"), mergeData},
                {QStringLiteral("f"), mode},
                {QStringLiteral("ts"), totalSets},
                {QStringLiteral("tr"), totalRoms},
                {QStringLiteral("ad"), QDateTime::currentDateTime()},
                {QStringLiteral("sh"), o.Shared},
                {QStringLiteral("md5"), o.MD5},
                {QStringLiteral("sha1"), o.SHA1},
                {QStringLiteral("tz"), o.TZ},
                {QStringLiteral("t7z"), o.T7Z},
                {QStringLiteral("hr"), romTypes[0]},
                {QStringLiteral("hs"), romTypes[1]},
                {QStringLiteral("hc"), romTypes[2]},
                {QStringLiteral("id"), profileId}});
}

void TImportStore::FinishDatImport(const QString &versionAddress, const QString &datAddress,
                                   const QString &imageAddress, const QString &letter, int folder)
{
    // A DAT that ends early is most likely a download cut short: the sets it lacks would be lost
    // with the profile's old tables, and the next fix would take their files for unknown ones.
    if (UpdateTarget > 0 && !endsEarly.isEmpty()) {
        Abandon();
        keptReplacedProfile = true;
        SetImportStatus(QString());
        return;
    }
    if (!inTransaction) {
        if (db.inTransaction())
            db.commit();
        db.startTransaction();
        inTransaction = true;
    }
    try {
        {
            TCloneResolver resolver(roms, setNames);
            // Each phase starts counting from nothing and ends showing its full count.
            const auto phase = [](int textId, size_t count) {
                ShowImportStatus();
                ImportRomCounter = 0;
                ImportCounter = 0;
                ImportCounterSuffix = QStringLiteral(" / ") + FormatThousands(double(count));
                SetImportAction(textId, QStringLiteral(" "));
            };
            if (!clones.empty()) {
                phase(426, clones.size());
                resolver.ResolveClones(clones);
            }
            if (!samples.empty()) {
                phase(507, samples.size());
                resolver.ResolveSamples(samples);
            }
            if (!romsof.empty()) {
                phase(427, romsof.size());
                resolver.ResolveBios(romsof);
            }
            resolver.ResolveInheritedMerges(clones);
        }
        ShowImportStatus();
        ImportRomCounter = 0;
        ImportCounter = 0;
        ImportCounterSuffix.clear();
        // The blank parts the row count that the writing shows from the line's text.
        SetImportAction(428, QStringLiteral(" "));

        // Split mode: kept unless the DAT lacks the data it needs.
        QString modeText = UpdateTarget > 0 ? ReadTargetOptions(db, profileId).Filemode : defaultMode;
        bool numeric = false;
        int mode = modeText.toInt(&numeric);
        if (!numeric)
            mode = smSplitMerged;
        const bool mergeData = std::any_of(roms.begin(), roms.end(), [](const TImportRomRow &r) { return r.Merge; });
        const bool cloneData = !clones.empty() || mergeData;
        if (mode > 0 && !cloneData)
            mode = smNotSplit;
        if (mode == smSplitNotMerged && !mergeData)
            mode = smNotSplit;
        if (mode != modeText.toInt() || !numeric)
            modeText = QString::number(mode);

        // A set counts only with a row: one whose every ROM was skipped (an unsafe name) holds
        // nothing to scan for.
        qint64 totalSets = 0;
        {
            std::vector<bool> filled(setNames.size() + 1, false);
            for (const TImportRomRow &r : roms)
                if (r.Setname > 0 && size_t(r.Setname) < filled.size() && !filled[size_t(r.Setname)]) {
                    filled[size_t(r.Setname)] = true;
                    ++totalSets;
                }
        }
        qint64 totalRoms = qint64(roms.size());
        if (!clones.empty()) {
            std::vector<qint64> setIds(setNames.size());
            for (size_t i = 0; i < setIds.size(); ++i)
                setIds[i] = qint64(i) + 1;
            std::vector<THaveRow> rows;
            rows.reserve(roms.size());
            const bool master = ModeUsesMasterSet(mode);
            for (const TImportRomRow &r : roms)
                rows.push_back({master ? r.Setnamemaster : r.Setname, false, r.Merge, r.Dupe});
            std::stable_sort(rows.begin(), rows.end(),
                             [](const THaveRow &a, const THaveRow &b) { return a.SetId < b.SetId; });
            const THaveCounts counts = WalkHaveStatistics(setIds, rows, mode);
            totalSets = counts.Sets;
            totalRoms = counts.Roms;
        }

        for (bool &t : romTypes)
            t = false;
        for (const TImportRomRow &r : roms)
            romTypes[std::clamp(r.Type, 0, 2)] = true;
        // What only the naming and the resolution needed goes before the tables are written, so
        // that its memory serves the database's pages.
        ReleaseReadingState();

        if (UpdateTarget > 0)
            SetImportAction(254, QStringLiteral(" "));
        WriteTables();
        SwapInReplacedTables();
        CompleteProfileRow(versionAddress, datAddress, imageAddress, letter, folder, modeText,
                           cloneData, mergeData, totalSets, totalRoms);
        db.commitCheckpointLater();
        inTransaction = false;
        RestoreCacheSize();
        SetImportStatus(QString());
    } catch (...) {
        Abandon();
        throw;
    }
}

void TImportStore::Abandon()
{
    if (inTransaction) {
        inTransaction = false;
        try {
            if (db.inTransaction())
                db.rollback();
        } catch (...) {
        }
    }
    RestoreCacheSize();
}

void TImportStore::RestoreCacheSize()
{
    if (!savedCacheSize.isValid())
        return;
    const qint64 setting = savedCacheSize.toLongLong();
    savedCacheSize.clear();
    try {
        if (db.connected())
            db.execSql(QStringLiteral("PRAGMA cache_size = %1").arg(setting));
    } catch (...) {
    }
}
