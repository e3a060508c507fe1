/*
 * Opens, creates, changes and closes one SQLite file, and keeps a process-wide list in which a
 * database is found by its alias. Changes to tables and rows go through runSql(), which steps each
 * statement, raises the change counter and turns failures into DbError. Cursors can borrow cached
 * statements, and close() closes those that attached themselves. registryLock covers the list and
 * the aliases; the recursive member lock covers the caches and lets methods that hold it call each
 * other. The order in close() matters: cursors, deferred indexes, checkpoint helper, open
 * transaction, cached statements, and the connection last.
 */
#include "platform/db/AbsDatabase.h"
#include "platform/db/CoalescingVfs.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <sqlite3.h>
#include <thread>

#include "platform/db/AbsDataset.h"
#include "platform/db/DbValue.h"
#include "platform/db/SqliteFunctions.h"

namespace {

// Guards the aliases as well as the list, since findByName() compares aliases that another thread
// may be changing.
std::mutex registryLock;
QList<AbsDatabase *> &Registry()
{
    // Built at the first call, so a database constructed during the static initialization of
    // another source file still finds a ready list.
    static QList<AbsDatabase *> databases;
    return databases;
}

// A statement that is finalized whatever happens.
struct OwnedStatement
{
    // Stays null when the prepare fails or the text holds no statement. Otherwise the destructor
    // finalizes it, also when check() throws between prepare and the last step.
    sqlite3_stmt *stmt = nullptr;
    ~OwnedStatement()
    {
        if (stmt)
            sqlite3_finalize(stmt);
    }
};

// SQLite pairs these files with a database by name alone, so a log or journal left from a replaced
// file could be applied to the new one. Removing a file that is not there fails quietly.
void RemoveSideFiles(const QString &file)
{
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        QFile::remove(file + QLatin1String(suffix));
}

// Builds the column list of CREATE INDEX; the options apply to each field alike. "NAME;CITY" with
// ixDescending gives both columns, quoted, each followed by DESC. Empty parts are skipped, so a
// trailing ";" adds no column, while a list without a field throws.
QString IndexColumnsSql(const QString &fields, unsigned options)
{
    QStringList parts;
    for (const QString &f : fields.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QString col = QuoteIdentifier(f.trimmed());
        // SQLite's grammar wants COLLATE before DESC, so these two tests keep their order.
        if (options & ixCaseInsensitive)
            col += QLatin1String(" COLLATE ") + QLatin1String(CaseInsensitiveCollation);
        if (options & ixDescending)
            col += QLatin1String(" DESC");
        parts << col;
    }
    if (parts.isEmpty())
        throw DbError(QStringLiteral("Index without fields"));
    return parts.join(QLatin1String(", "));
}

} // namespace

// Table ORDERS and index ByDate give ORDERS_ByDate. renameTable() depends on this form when it
// cuts the old prefix off.
QString PhysicalIndexName(const QString &table, const QString &index)
{
    return table + QLatin1Char('_') + index;
}

// The header only declares this type, so the destructor of AbsDatabase has to stay in this file,
// where the unique_ptr can see the complete type.
struct AbsDatabase::TCheckpointer
{
    std::thread thread;
};

AbsDatabase::AbsDatabase(const QString &componentName_, const QString &databaseName_)
    : componentName(componentName_), alias(databaseName_)
{
    std::lock_guard guard(registryLock);
    Registry().append(this);
}

// The helper is joined before the members go, because destroying a std::thread that is still
// joinable ends the process.
AbsDatabase::~AbsDatabase()
{
    close();
    waitForCheckpoint();
    std::lock_guard guard(registryLock);
    Registry().removeAll(this);
}

QString AbsDatabase::databaseName() const
{
    std::lock_guard guard(registryLock);
    return alias;
}

void AbsDatabase::setDatabaseName(const QString &name)
{
    std::lock_guard guard(registryLock);
    alias = name;
}

// Aliases need not be unique: the database registered first wins. An empty name finds nothing,
// although databases without an alias are in the list too. The lock ends with the return, so the
// database must outlive the caller's use of the pointer.
AbsDatabase *AbsDatabase::findByName(const QString &name)
{
    if (name.isEmpty())
        return nullptr;
    std::lock_guard guard(registryLock);
    for (AbsDatabase *db : Registry())
        if (db->alias.compare(name, Qt::CaseInsensitive) == 0)
            return db;
    return nullptr;
}

QString AbsDatabase::databaseFileName() const
{
    std::lock_guard guard(lock);
    return fileName;
}

// Closing first keeps fileName and the connection on the same file; commitCheckpointLater() opens
// its second connection by this name.
void AbsDatabase::setDatabaseFileName(const QString &path)
{
    close();
    std::lock_guard guard(lock);
    fileName = path;
}

// SQLite's message belongs to the latest call on the connection, so a result has to be checked
// before the next call is made. Without a connection the general text for the code is used.
void AbsDatabase::check(int rc, const QString &what) const
{
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW)
        return;
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    throw DbError(QStringLiteral("%1: %2").arg(what, message));
}

void AbsDatabase::requireOpen() const
{
    if (!db)
        throw DbError(QStringLiteral("Database %1 is not open").arg(componentName.isEmpty() ? alias : componentName));
}

// Does nothing when already open. After a failure db is null again, so the call can be repeated.
void AbsDatabase::open()
{
    std::lock_guard guard(lock);
    if (db)
        return;
    if (fileName.isEmpty())
        throw DbError(QStringLiteral("No database file"));
    if (!QFileInfo(fileName).isFile())
        throw DbError(QStringLiteral("Database file not found: %1").arg(fileName));
    sqlite3 *handle = nullptr;
    // Without SQLITE_OPEN_CREATE, a file that vanished since the test above is an error and not a
    // new empty database. For a write-protected file SQLite falls back to reading, which
    // readOnly() then reports.
    const int rc = sqlite3_open_v2(fileName.toUtf8().constData(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, CoalescingVfsName());
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed.
        // Closing a null handle does nothing.
        const QString message = handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QString();
        sqlite3_close_v2(handle);
        throw DbError(QStringLiteral("Cannot open %1: %2").arg(fileName, message));
    }
    // Set before the remaining steps, because they and check() work through db; the catch block
    // takes it back.
    db = handle;
    sqlite3_extended_result_codes(db, 1);
    // Another connection's lock is waited for up to 10 seconds before a statement fails as busy.
    sqlite3_busy_timeout(db, 10000);
    try {
        RegisterUnicodeFunctions(db);
        // SQLite opens lazily: reading the schema is what tells a database from any other file.
        check(sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr),
              QStringLiteral("Not a database"));
        applyPragmas();
    } catch (...) {
        sqlite3_close_v2(db);
        db = nullptr;
        throw;
    }
    noteChange();
}

void AbsDatabase::applyPragmas()
{
    const bool scratch = mode == Durability::Scratch;
    const char *pragmas = scratch ? "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;"
                                  : "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;";
    // A file that can only be read, or that is only being looked at, keeps its journal mode; the
    // remaining pragmas still apply.
    if (mode != Durability::Probe && !sqlite3_db_readonly(db, "main"))
        sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr);
    // A negative cache_size counts KiB, so -32768 allows 32 MiB of pages.
    sqlite3_exec(db, "PRAGMA temp_store=MEMORY; PRAGMA cache_size=-32768; PRAGMA foreign_keys=OFF;", nullptr,
                 nullptr, nullptr);
}

// Works through a connection of its own and never sets db, so open() has to follow before the new
// file can be used.
void AbsDatabase::createDatabase()
{
    close();
    QString path;
    {
        std::lock_guard guard(lock);
        path = fileName;
    }
    if (path.isEmpty())
        throw DbError(QStringLiteral("No database file"));
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw DbError(QStringLiteral("Cannot replace %1").arg(path));
    RemoveSideFiles(path);
    sqlite3 *handle = nullptr;
    int rc = sqlite3_open_v2(path.toUtf8().constData(), &handle,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc == SQLITE_OK) // writes the header, so that the file is a database from now on
        rc = sqlite3_exec(handle, "PRAGMA user_version=0; BEGIN; CREATE TABLE _probe(x); DROP TABLE _probe; COMMIT;",
                          nullptr, nullptr, nullptr);
    const QString message = handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QString();
    sqlite3_close_v2(handle);
    if (rc != SQLITE_OK) {
        // A half-made file is removed, so that a later open() reports it as missing.
        QFile::remove(path);
        throw DbError(QStringLiteral("Cannot create %1: %2").arg(path, message));
    }
}

void AbsDatabase::close()
{
    QList<AbsDataset *> open;
    {
        std::lock_guard guard(lock);
        if (!db)
            return;
        // A copy, because a cursor that closes detaches itself and so changes the set during the
        // loop.
        open = datasets.values();
    }
    for (AbsDataset *ds : open) {
        try {
            ds->close();
        } catch (...) {
        }
    }
    std::lock_guard guard(lock);
    // The build needs the connection, so it comes before anything is torn down. Its errors are
    // swallowed because the destructor runs close() too, and an exception leaving it would end the
    // process.
    try {
        buildPendingIndexes();
    } catch (...) {
    }
    // The helper's connection closes first: the last one to close a file tidies its log.
    waitForCheckpoint();
    // Autocommit is off while a transaction is open; work not committed by now is undone.
    if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    finalizeCachedStatements();
    datasets.clear();
    // Statements still checked out are not in the cache. sqlite3_close_v2 keeps the connection
    // alive behind them until releaseStatement() finds db null and finalizes them.
    sqlite3_close_v2(db);
    db = nullptr;
    pendingIndexes.clear();
    noteChange();
}

bool AbsDatabase::connected() const
{
    std::lock_guard guard(lock);
    return db != nullptr;
}

bool AbsDatabase::readOnly() const
{
    std::lock_guard guard(lock);
    return db && sqlite3_db_readonly(db, "main") == 1;
}

void AbsDatabase::finalizeCachedStatements()
{
    for (auto &list : freeStatements)
        for (sqlite3_stmt *stmt : list)
            sqlite3_finalize(stmt);
    freeStatements.clear();
}

// The cache is keyed by the exact SQL text. A statement is taken out of its list while in use, so
// two users of the same text get two statements. It goes back through releaseStatement() with that
// same text.
sqlite3_stmt *AbsDatabase::acquireStatement(const QString &sql)
{
    std::lock_guard guard(lock);
    requireOpen();
    auto it = freeStatements.find(sql);
    if (it != freeStatements.end() && !it->isEmpty())
        return it->takeLast();
    sqlite3_stmt *stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    check(sqlite3_prepare_v3(db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr),
          QStringLiteral("Prepare"));
    // Blank text or a lone comment compiles without an error but yields no statement.
    if (!stmt)
        throw DbError(QStringLiteral("Empty statement"));
    return stmt;
}

void AbsDatabase::releaseStatement(const QString &sql, sqlite3_stmt *stmt)
{
    if (!stmt)
        return;
    // The reset ends the statement's read of the database, and clearing the bindings keeps one
    // user's values from reaching the next.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    std::lock_guard guard(lock);
    if (!db) { // closed meanwhile
        sqlite3_finalize(stmt);
        return;
    }
    auto &list = freeStatements[sql];
    // At most four idle statements are kept for one text; a fifth is finalized.
    if (list.size() < 4)
        list.append(stmt);
    else
        sqlite3_finalize(stmt);
}

void AbsDatabase::attach(AbsDataset *dataset)
{
    std::lock_guard guard(lock);
    datasets.insert(dataset);
}

void AbsDatabase::detach(AbsDataset *dataset)
{
    std::lock_guard guard(lock);
    datasets.remove(dataset);
}

// The name travels as a bound value and is compared without regard to ASCII case. No row gives an
// invalid QVariant, hence false; a closed database or a failing query gives false as well.
bool AbsDatabase::tableExists(const QString &table)
{
    if (!connected())
        return false;
    try {
        return queryValue(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name=:t COLLATE NOCASE"),
                          {{QStringLiteral("t"), table}})
            .isValid();
    } catch (const DbError &) {
        return false;
    }
}

QStringList AbsDatabase::tableNames()
{
    requireOpen();
    QStringList names;
    OwnedStatement st;
    check(sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
                             -1, &st.stmt, nullptr),
          QStringLiteral("Table list"));
    while (sqlite3_step(st.stmt) == SQLITE_ROW)
        names << ReadDbColumn(st.stmt, 0).toString();
    return names;
}

FieldDefs AbsDatabase::tableFields(const QString &table)
{
    requireOpen();
    FieldDefs defs;
    OwnedStatement st;
    const QByteArray sql = QStringLiteral("PRAGMA table_info(%1)").arg(QuoteIdentifier(table)).toUtf8();
    check(sqlite3_prepare_v2(db, sql.constData(), -1, &st.stmt, nullptr), QStringLiteral("Table fields"));
    while (sqlite3_step(st.stmt) == SQLITE_ROW) {
        FieldDef def;
        def.name = ReadDbColumn(st.stmt, 1).toString();
        const QString declared = ReadDbColumn(st.stmt, 2).toString();
        def.type = FieldTypeOfDeclared(declared);
        if (declared.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0 && sqlite3_column_int(st.stmt, 5) == 1)
            def.type = FieldType::AutoInc;
        // For "VARCHAR(20)" the bracket is at 7, mid(8) leaves "20)" and chopped(1) leaves "20",
        // so the size is 20. Text that is not a whole number gives 0.
        const int open = declared.indexOf(QLatin1Char('('));
        if (open > 0)
            def.size = declared.mid(open + 1).chopped(1).toInt();
        def.required = sqlite3_column_int(st.stmt, 3) != 0;
        defs.push_back(def);
    }
    // SQLite answers an unknown table with no rows instead of an error, so an empty list is the
    // sign.
    if (defs.empty())
        throw DbError(QStringLiteral("No such table: %1").arg(table));
    return defs;
}

void AbsDatabase::createTable(const QString &table, const FieldDefs &fields, const IndexDefs &indexes,
                              bool deferIndexes)
{
    requireOpen();
    if (fields.empty())
        throw DbError(QStringLiteral("Table %1 has no fields").arg(table));
    QStringList columns;
    // SQLite allows one PRIMARY KEY clause per table: the first AutoInc field gets it, later ones
    // become ordinary columns.
    bool keyDone = false;
    for (const FieldDef &f : fields) {
        QString col = QuoteIdentifier(f.name) + QLatin1Char(' ') + DeclaredTypeOf(f);
        if (f.type == FieldType::AutoInc && !keyDone) {
            col += QLatin1String(" PRIMARY KEY AUTOINCREMENT");
            keyDone = true;
        }
        columns << col;
    }
    // An index on just the auto-increment key is the row id itself: nothing to build.
    IndexDefs toBuild;
    for (const IndexDef &ix : indexes) {
        // The whole field list is compared: with the key ID, an index on "id" is left out but one
        // on "ID;NAME" is built.
        const bool onKeyOnly = std::any_of(fields.begin(), fields.end(), [&](const FieldDef &f) {
            return f.type == FieldType::AutoInc && ix.fields.trimmed().compare(f.name, Qt::CaseInsensitive) == 0;
        });
        if (!onKeyOnly)
            toBuild.push_back(ix);
    }
    runSql(QStringLiteral("CREATE TABLE %1 (%2)").arg(QuoteIdentifier(table), columns.join(QLatin1String(", "))));
    if (deferIndexes) {
        std::lock_guard guard(lock);
        // The upper-cased key lets createIndexes(), dropTable() and renameTable() find the note
        // however the name is written. Noting the same table again replaces the earlier list.
        pendingIndexes[table.toUpper()] = toBuild;
    } else {
        createIndexesNow(table, toBuild);
    }
}

// ixPrimary becomes a unique index, not a primary key. When rows were loaded before a deferred
// build, duplicates surface here as a DbError.
void AbsDatabase::createIndexesNow(const QString &table, const IndexDefs &indexes)
{
    for (const IndexDef &ix : indexes) {
        const bool unique = ix.options & (ixUnique | ixPrimary);
        runSql(QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
                    .arg(unique ? QStringLiteral("UNIQUE ") : QString(),
                         QuoteIdentifier(PhysicalIndexName(table, ix.name)), QuoteIdentifier(table),
                         IndexColumnsSql(ix.fields, ix.options)));
    }
}

void AbsDatabase::createIndexes(const QString &table)
{
    IndexDefs pending;
    {
        std::lock_guard guard(lock);
        // take() removes the note, so a second call builds nothing. The lock is let go before the
        // slow index build.
        pending = pendingIndexes.take(table.toUpper());
    }
    createIndexesNow(table, pending);
}

void AbsDatabase::buildPendingIndexes()
{
    // A copied key list, since createIndexes() removes entries as it goes. The keys are
    // upper-cased, so indexes built from here carry the table name in capitals; renameTable()
    // therefore compares prefixes without regard to case.
    const QStringList tables = pendingIndexes.keys();
    for (const QString &t : tables)
        createIndexes(t);
}

// The sqlite_sequence table exists only once a table with AUTOINCREMENT has been created, so it is
// looked for before its row is deleted.
void AbsDatabase::emptyTable(const QString &table)
{
    requireOpen();
    runSql(QStringLiteral("DELETE FROM %1").arg(QuoteIdentifier(table)));
    // An emptied table numbers its rows from 1 again, as a new one would.
    if (tableExists(QStringLiteral("sqlite_sequence")))
        runSql(QStringLiteral("DELETE FROM sqlite_sequence WHERE name = :t COLLATE NOCASE"), {{QStringLiteral("t"), table}});
}

bool AbsDatabase::dropTable(const QString &table)
{
    requireOpen();
    {
        std::lock_guard guard(lock);
        // Forgotten before the table is looked for; otherwise close() would try to index a table
        // that is gone.
        pendingIndexes.remove(table.toUpper());
    }
    if (!tableExists(table))
        return false;
    runSql(QStringLiteral("DROP TABLE %1").arg(QuoteIdentifier(table)));
    return true;
}

// Reads the definitions of the table's own indexes, then in one savepoint drops them, renames the
// table and creates them under the new prefix. Renaming A to B turns A_ByName into B_ByName. The
// reading statements are finalized before the schema changes.
void AbsDatabase::renameTable(const QString &from, const QString &to)
{
    requireOpen();
    struct Index
    {
        QString suffix;
        bool unique = false;
        // Finished terms with quoting, COLLATE and DESC, ready to be joined into CREATE INDEX.
        QStringList columns;
    };
    QList<Index> indexes;
    const QString prefix = from + QLatin1Char('_');
    {
        OwnedStatement list;
        const QByteArray sql = QStringLiteral("PRAGMA index_list(%1)").arg(QuoteIdentifier(from)).toUtf8();
        check(sqlite3_prepare_v2(db, sql.constData(), -1, &list.stmt, nullptr), QStringLiteral("Index list"));
        while (sqlite3_step(list.stmt) == SQLITE_ROW) {
            const QString name = ReadDbColumn(list.stmt, 1).toString();
            const QString origin = ReadDbColumn(list.stmt, 3).toString();
            // Origin "c" marks indexes made by CREATE INDEX. Those SQLite makes for UNIQUE or
            // PRIMARY KEY cannot be dropped and move with the table; an index without the prefix
            // keeps its name.
            if (origin != QLatin1String("c") || !name.startsWith(prefix, Qt::CaseInsensitive))
                continue;
            Index ix;
            ix.suffix = name.mid(prefix.size());
            ix.unique = sqlite3_column_int(list.stmt, 2) != 0;
            OwnedStatement info;
            const QByteArray q = QStringLiteral("PRAGMA index_xinfo(%1)").arg(QuoteIdentifier(name)).toUtf8();
            check(sqlite3_prepare_v2(db, q.constData(), -1, &info.stmt, nullptr), QStringLiteral("Index info"));
            while (sqlite3_step(info.stmt) == SQLITE_ROW) {
                if (sqlite3_column_int(info.stmt, 5) == 0) // not a key column (the row id)
                    continue;
                QString col = QuoteIdentifier(ReadDbColumn(info.stmt, 2).toString());
                const QString coll = ReadDbColumn(info.stmt, 4).toString();
                if (!coll.isEmpty() && coll.compare(QLatin1String("BINARY"), Qt::CaseInsensitive) != 0)
                    col += QLatin1String(" COLLATE ") + QuoteIdentifier(coll);
                if (sqlite3_column_int(info.stmt, 3) != 0)
                    col += QLatin1String(" DESC");
                ix.columns << col;
            }
            indexes << ix;
        }
    }
    // A savepoint keeps the table and its indexes together, inside a caller's transaction or not.
    runSql(QStringLiteral("SAVEPOINT rename_table"));
    try {
        for (const Index &ix : indexes)
            runSql(QStringLiteral("DROP INDEX %1").arg(QuoteIdentifier(prefix + ix.suffix)));
        runSql(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(QuoteIdentifier(from), QuoteIdentifier(to)));
        for (const Index &ix : indexes)
            runSql(QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
                        .arg(ix.unique ? QStringLiteral("UNIQUE ") : QString(),
                             QuoteIdentifier(PhysicalIndexName(to, ix.suffix)), QuoteIdentifier(to),
                             ix.columns.join(QLatin1String(", "))));
        runSql(QStringLiteral("RELEASE rename_table"));
    } catch (...) {
        // ROLLBACK TO undoes the work but leaves the savepoint open, so it is released too.
        // sqlite3_exec is used because runSql() could throw again and hide the first error; it
        // does not count the change, hence noteChange().
        sqlite3_exec(db, "ROLLBACK TO rename_table; RELEASE rename_table;", nullptr, nullptr, nullptr);
        noteChange();
        throw;
    }
    // Deferred indexes are not in the file yet, so their note moves to the new name by hand.
    std::lock_guard guard(lock);
    if (pendingIndexes.contains(from.toUpper()))
        pendingIndexes[to.toUpper()] = pendingIndexes.take(from.toUpper());
}

// The pattern must cover the whole text, so a rename among other statements, or RENAME COLUMN,
// does not match and runs as plain SQL.
bool AbsDatabase::tryRenameStatement(const QString &sql)
{
    static const QRegularExpression rename(
        QStringLiteral(R"re(^\s*ALTER\s+TABLE\s+"?([A-Za-z_][A-Za-z0-9_]*)"?\s+RENAME\s+TO\s+"?([A-Za-z_][A-Za-z0-9_]*)"?\s*;?\s*$)re"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = rename.match(sql);
    if (!m.hasMatch())
        return false;
    renameTable(m.captured(1), m.captured(2));
    return true;
}

// Entry for callers. The methods here use runSql() instead: the ALTER TABLE issued by
// renameTable() could otherwise be caught again and recurse without end.
qint64 AbsDatabase::execSql(const QString &sql, const QVariantMap &params)
{
    requireOpen();
    if (params.isEmpty() && tryRenameStatement(sql))
        return 0;
    return runSql(sql, params);
}

// Compiles each statement only after the one before it has run, so a later one can use a table
// created earlier in the text. Result rows are stepped over. When a statement throws, the earlier
// ones stay done unless a surrounding transaction is rolled back.
qint64 AbsDatabase::runSql(const QString &sql, const QVariantMap &params)
{
    requireOpen();
    const QByteArray text = sql.toUtf8();
    const char *tail = text.constData();
    const char *end = text.constData() + text.size();
    qint64 changes = 0;
    while (tail && tail < end) {
        OwnedStatement st;
        const char *next = nullptr;
        check(sqlite3_prepare_v2(db, tail, int(end - tail), &st.stmt, &next), QStringLiteral("Prepare"));
        tail = next;
        if (!st.stmt) // only blanks or a comment left
            continue;
        BindDbParams(st.stmt, params);
        int rc;
        while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
        }
        // Counted before the result is checked, because a failing statement can make SQLite roll
        // back the transaction, and rows read ahead are stale then too.
        noteChange();
        check(rc, QStringLiteral("Execute"));
        changes += sqlite3_changes64(db);
    }
    return changes;
}

// Runs the first statement of the text for one step; text without a statement gives QVariant(), an
// SQLite error throws.
QVariant AbsDatabase::queryValue(const QString &sql, const QVariantMap &params)
{
    requireOpen();
    OwnedStatement st;
    const QByteArray text = sql.toUtf8();
    check(sqlite3_prepare_v2(db, text.constData(), int(text.size()), &st.stmt, nullptr), QStringLiteral("Prepare"));
    if (!st.stmt)
        return {};
    BindDbParams(st.stmt, params);
    const int rc = sqlite3_step(st.stmt);
    check(rc, QStringLiteral("Query"));
    return rc == SQLITE_ROW ? ReadDbColumn(st.stmt, 0) : QVariant();
}

// IMMEDIATE takes the write lock now, so a competing writer is met here and not halfway through
// the changes. SQLite refuses a BEGIN inside an open transaction, which throws.
void AbsDatabase::startTransaction()
{
    runSql(QStringLiteral("BEGIN IMMEDIATE"));
}

void AbsDatabase::commit(bool)
{
    runSql(QStringLiteral("COMMIT"));
}

// Turns SQLite's automatic checkpoint off for the one commit, then has a helper thread do the
// copying. Scratch, probe and read-only databases get a plain commit.
void AbsDatabase::commitCheckpointLater()
{
    std::lock_guard guard(lock);
    requireOpen();
    if (mode != Durability::Durable || sqlite3_db_readonly(db, "main") != 0) {
        commit();
        return;
    }
    const int autoPages = queryValue(QStringLiteral("PRAGMA wal_autocheckpoint")).toInt();
    sqlite3_wal_autocheckpoint(db, 0);
    try {
        commit();
    } catch (...) {
        // The old threshold comes back on both paths; left at 0, later commits would no longer
        // copy the log by themselves and it would keep growing.
        sqlite3_wal_autocheckpoint(db, autoPages);
        throw;
    }
    sqlite3_wal_autocheckpoint(db, autoPages);
    // One helper at a time: an earlier copy still running is waited for here.
    waitForCheckpoint();
    // A passive checkpoint copies what no reader still needs and never waits for a lock; the
    // log stays whole until it is copied, so nothing hangs on the helper finishing.
    const QByteArray path = fileName.toUtf8();
    checkpointer = std::make_unique<TCheckpointer>();
    // The thread gets its own copy of the path and touches no member, so joining it while holding
    // the lock cannot deadlock. Its connection is used by this thread alone and does without
    // SQLite's mutexes.
    checkpointer->thread = std::thread([path] {
        sqlite3 *handle = nullptr;
        if (sqlite3_open_v2(path.constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            CoalescingVfsName()) == SQLITE_OK) {
            sqlite3_exec(handle, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
            sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        sqlite3_close_v2(handle);
    });
}

void AbsDatabase::waitForCheckpoint()
{
    if (checkpointer && checkpointer->thread.joinable())
        checkpointer->thread.join();
    checkpointer.reset();
}

void AbsDatabase::rollback()
{
    runSql(QStringLiteral("ROLLBACK"));
}

// Asks SQLite instead of keeping a flag, because some errors end a transaction without a call to
// rollback(). An open savepoint counts as a transaction too.
bool AbsDatabase::inTransaction() const
{
    std::lock_guard guard(lock);
    return db && !sqlite3_get_autocommit(db);
}
