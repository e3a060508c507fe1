/*
 * Walks and edits one table by row id, with short statements that start from the last id seen
 * instead of one long-running SELECT. fetch() fills a batch, takeFromBatch() makes its front row
 * current, and next() fetches again when the batch is used up or the database's generation has
 * moved on. edit() and insert() work on the row in memory, and post() writes it through
 * updateRow() or insertRow(). Moves call postIfEditing() first, so a failing write stops the move.
 * The current rowId ties it together: reads continue from it, and updates and deletes address it.
 */
#include "platform/db/AbsTable.h"

#include <limits>
#include <sqlite3.h>

#include "platform/db/AbsDatabase.h"
#include "platform/db/DbValue.h"
#include "platform/db/SqliteFunctions.h"

namespace {
// Batch sizes double from the first to the largest. On a table with ids 1 to 200, first() reads 1
// to 16, and next() later reads 17 to 48 and then 49 to 112. Short visits stay cheap while long
// scans need few statements.
constexpr int FirstBatch = 16;
constexpr int LargestBatch = 1024;

// Checks a statement out of the database's cache and gives it back on every way out.
class CachedStatement
{
public:
    // If acquireStatement() throws, the object was never built and its destructor does not run, so
    // only a statement that was really obtained is given back.
    CachedStatement(AbsDatabase *database, QString text) : db(database), sql(std::move(text))
    {
        stmt = db->acquireStatement(sql);
    }
    ~CachedStatement() { db->releaseStatement(sql, stmt); }
    sqlite3_stmt *get() const { return stmt; }

private:
    AbsDatabase *db;
    QString sql;
    sqlite3_stmt *stmt = nullptr;
};
} // namespace

AbsTable::AbsTable(const QString &name) : AbsDataset(name) {}

// An exception leaving a destructor would end the program, so errors from closing are dropped
// here. Call close() directly where they matter.
AbsTable::~AbsTable()
{
    try {
        close();
    } catch (...) {
    }
}

void AbsTable::setTableName(const QString &name)
{
    if (active())
        close();
    table = name;
}

bool AbsTable::exists()
{
    AbsDatabase *database = this->database();
    return database && database->connected() && database->tableExists(table);
}

void AbsTable::createTable(bool deferIndexes)
{
    AbsDatabase *database = requireDatabase();
    if (database->tableExists(table))
        throw DbError(QStringLiteral("Table %1 already exists").arg(table));
    database->createTable(table, fieldDefs, indexDefs, deferIndexes);
}

void AbsTable::createIndexes()
{
    requireDatabase()->createIndexes(table);
}

void AbsTable::emptyTable()
{
    postIfEditing();
    requireDatabase()->emptyTable(table);
    if (active())
        first();
}

void AbsTable::deleteTable()
{
    close();
    if (!requireDatabase()->dropTable(table))
        throw DbError(QStringLiteral("Table %1 does not exist").arg(table));
}

// Closing comes first because close() builds outstanding indexes under the old table name, which
// must still exist at that point.
void AbsTable::renameTable(const QString &newName)
{
    close();
    requireDatabase()->renameTable(table, newName);
    table = newName;
}

void AbsTable::open()
{
    if (active())
        return;
    AbsDatabase *database = requireDatabase();
    quoted = QuoteIdentifier(table);
    const FieldDefs defs = database->tableFields(table);
    for (const FieldDef &d : defs)
        QuoteIdentifier(d.name); // the layer only ever puts plain names into SQL text
    // The row id comes first, so column i of the table is result column i + 1. The bound is
    // exclusive: passing the current id gives the rows after it, even when that row has been
    // deleted meanwhile.
    fetchSql = QStringLiteral("SELECT rowid, * FROM %1 WHERE rowid > ?1 ORDER BY rowid LIMIT ?2").arg(quoted);
    fetchBackSql = QStringLiteral("SELECT rowid, * FROM %1 WHERE rowid < ?1 ORDER BY rowid DESC LIMIT ?2").arg(quoted);
    // The table may have other columns than at the last open, so statements built from the old
    // column list must not be used again.
    insertSql.clear();
    updateSql.clear();
    std::vector<Column> cols;
    cols.reserve(defs.size());
    for (const FieldDef &d : defs)
        cols.push_back({d.name, d.type, d.size});
    setColumns(std::move(cols));
    database->attach(this);
    attachedTo = database;
    currentState = State::Browse;
    first();
}

// An edit that was not posted is not written here. The insert statement goes back under the text
// it was acquired with, and the database pointer is copied up front because it is still needed
// after the base class has closed.
void AbsTable::close()
{
    if (!active())
        return;
    batch.clear();
    rowId = 0;
    AbsDatabase *database = attachedTo;
    if (insertStmt && database)
        database->releaseStatement(insertSql, insertStmt);
    insertStmt = nullptr;
    AbsDataset::close();
    // A cursor done with a freshly loaded table is the last chance to build its indexes.
    if (database && database->connected()) {
        try {
            database->createIndexes(table);
        } catch (...) {
        }
    }
}

void AbsTable::requireOpenCursor() const
{
    if (!active())
        throw DbError(QStringLiteral("%1: table %2 is not open").arg(componentName, table));
}

void AbsTable::postIfEditing()
{
    if (currentState == State::Edit || currentState == State::Insert)
        post();
}

// Replaces the batch; the current row stays as it is until takeFromBatch(). Backward reads come in
// descending order, so the front is the nearest earlier row. The statement is released on return,
// also when check() throws.
bool AbsTable::fetch(qint64 after, bool backward, int limit)
{
    AbsDatabase *database = requireDatabase();
    batch.clear();
    CachedStatement st(database, backward ? fetchBackSql : fetchSql);
    sqlite3_bind_int64(st.get(), 1, after);
    sqlite3_bind_int64(st.get(), 2, limit);
    const int width = int(columns.size());
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        BufferedRow r;
        r.rowId = sqlite3_column_int64(st.get(), 0);
        r.values.reserve(width);
        for (int i = 0; i < width; ++i)
            r.values.push_back(ReadDbColumn(st.get(), i + 1));
        batch.push_back(std::move(r));
    }
    database->check(rc, QStringLiteral("Read %1").arg(table));
    batchGeneration = database->generation();
    return !batch.empty();
}

// The batch must not be empty. The values are moved out, and the change marks start afresh for the
// new row.
void AbsTable::takeFromBatch()
{
    BufferedRow r = std::move(batch.front());
    batch.pop_front();
    rowId = r.rowId;
    row = std::move(r.values);
    modified.assign(columns.size(), 0);
}

void AbsTable::first()
{
    requireOpenCursor();
    postIfEditing();
    batchSize = FirstBatch;
    if (fetch(std::numeric_limits<qint64>::min(), false, batchSize)) {
        takeFromBatch();
        atEof = false;
        atBof = true;
    } else {
        rowId = 0;
        clearRow();
        atEof = atBof = true;
    }
}

void AbsTable::next()
{
    requireOpenCursor();
    postIfEditing();
    if (atEof)
        return;
    AbsDatabase *database = requireDatabase();
    // Something was written since the batch was read, so its rows may be changed or gone; they are
    // read again from the current id onwards.
    if (!batch.empty() && batchGeneration != database->generation())
        batch.clear();
    if (batch.empty()) {
        batchSize = std::min(batchSize * 2, LargestBatch);
        if (!fetch(rowId, false, batchSize)) {
            atEof = true; // stays on the last row, as a cursor does
            return;
        }
    }
    takeFromBatch();
    atBof = false;
}

// Stands on the last row with atEof already set, so next() does nothing and a backward loop runs
// on prior() until bof().
void AbsTable::last()
{
    requireOpenCursor();
    postIfEditing();
    batchSize = FirstBatch;
    if (fetch(std::numeric_limits<qint64>::max(), true, 1)) {
        takeFromBatch();
        atEof = true;
        atBof = false;
    } else {
        rowId = 0;
        clearRow();
        atEof = atBof = true;
    }
}

// After next() has run off the end, the cursor still stands on the last row, so prior() goes to
// the one before it. Each step back is a read of its own.
void AbsTable::prior()
{
    requireOpenCursor();
    postIfEditing();
    if (atBof)
        return;
    batch.clear();
    if (!fetch(rowId, true, 1)) {
        atBof = true;
        return;
    }
    takeFromBatch();
    batch.clear(); // read-ahead runs forward only
    atEof = false;
}

bool AbsTable::moveToRowId(qint64 id)
{
    // Asks for the first row above id - 1. For id 5 that is row 5 if it exists, or perhaps row 7,
    // which is refused; the current row then stays untouched.
    if (!fetch(id - 1, false, 1) || batch.front().rowId != id) {
        batch.clear();
        return false;
    }
    takeFromBatch();
    batchSize = FirstBatch;
    atEof = atBof = false;
    return true;
}

// Turns the search into one SELECT for the lowest matching row id, then moves there. A pending
// edit is posted before the search, even if nothing is found afterwards.
bool AbsTable::locate(const QString &names, const QVariantList &values, unsigned options)
{
    requireOpenCursor();
    postIfEditing();
    const QStringList fieldList = names.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (fieldList.isEmpty() || fieldList.size() != values.size())
        throw DbError(QStringLiteral("%1: locate needs one value per field").arg(componentName));
    QStringList conditions;
    QVariantMap params;
    for (int i = 0; i < fieldList.size(); ++i) {
        const int col = indexOfField(fieldList[i].trimmed());
        if (col < 0)
            throw DbError(QStringLiteral("%1: field '%2' not found").arg(componentName, fieldList[i]));
        const QString name = QuoteIdentifier(columns[col].name);
        const QString param = QStringLiteral("v%1").arg(i);
        const QVariant value = CoerceForStorage(columns[col].type, values[i]);
        params.insert(param, value);
        const bool text = value.typeId() == QMetaType::QString;
        const QString collate =
            (options & loCaseInsensitive) && text ? QLatin1String(" COLLATE ") + QLatin1String(CaseInsensitiveCollation) : QString();
        // In SQL "= NULL" is never true, so a missing value needs its own test.
        if (!value.isValid())
            conditions << name + QLatin1String(" IS NULL");
        else if ((options & loPartialKey) && text)
            conditions << QStringLiteral("substr(%1, 1, length(:%2)) = :%2%3").arg(name, param, collate);
        else
            conditions << QStringLiteral("%1 = :%2%3").arg(name, param, collate);
    }
    for (auto it = params.begin(); it != params.end();) // NULL tests take no parameter
        it = it.value().isValid() ? std::next(it) : params.erase(it);
    const QVariant found = requireDatabase()->queryValue(
        QStringLiteral("SELECT rowid FROM %1 WHERE %2 ORDER BY rowid LIMIT 1").arg(quoted, conditions.join(QLatin1String(" AND "))),
        params);
    if (!found.isValid())
        return false;
    return moveToRowId(found.toLongLong());
}

// Counts stored rows: one still being inserted is not included, as nothing is posted here.
qint64 AbsTable::recordCount()
{
    requireOpenCursor();
    return requireDatabase()->queryValue(QStringLiteral("SELECT count(*) FROM %1").arg(quoted)).toLongLong();
}

void AbsTable::edit()
{
    requireOpenCursor();
    if (currentState == State::Edit || currentState == State::Insert)
        return;
    if (atEof && atBof)
        throw DbError(QStringLiteral("%1: no row to edit in %2").arg(componentName, table));
    savedRow = row;
    modified.assign(columns.size(), 0);
    currentState = State::Edit;
}

void AbsTable::insert()
{
    requireOpenCursor();
    postIfEditing();
    savedRow = row;
    clearRow();
    currentState = State::Insert;
}

void AbsTable::cancel()
{
    if (currentState != State::Edit && currentState != State::Insert)
        return;
    row = savedRow;
    modified.assign(columns.size(), 0);
    currentState = State::Browse;
}

// The state returns to Browse only after the write has succeeded. If it throws, the row stays in
// edit or insert state with its values, and the caller can correct them and post again, or
// cancel().
void AbsTable::post()
{
    requireOpenCursor();
    if (currentState == State::Insert)
        insertRow();
    else if (currentState == State::Edit)
        updateRow();
    currentState = State::Browse;
}

void AbsTable::insertRow()
{
    AbsDatabase *database = requireDatabase();
    if (insertSql.isEmpty()) {
        QStringList names, marks;
        for (int i = 0; i < int(columns.size()); ++i) {
            names << QuoteIdentifier(columns[i].name);
            marks << QStringLiteral("?%1").arg(i + 1);
        }
        insertSql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING rowid")
                        .arg(quoted, names.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    }
    // A bulk load posts row after row: the statement stays with the cursor until it closes.
    if (!insertStmt)
        insertStmt = database->acquireStatement(insertSql);
    qint64 newId = 0;
    for (int i = 0; i < int(columns.size()); ++i)
        BindDbValue(insertStmt, i + 1, row[i]);
    int rc = sqlite3_step(insertStmt);
    if (rc == SQLITE_ROW) {
        newId = sqlite3_column_int64(insertStmt, 0);
        // The first step delivers the new row id from RETURNING; the second runs the statement to
        // its end and gives the final result code.
        rc = sqlite3_step(insertStmt);
    }
    // Reset before the check, so that the kept statement is ready for another try even when
    // check() throws.
    sqlite3_reset(insertStmt);
    database->noteChange();
    database->check(rc, QStringLiteral("Insert into %1").arg(table));
    rowId = newId;
    for (int i = 0; i < int(columns.size()); ++i)
        if (columns[i].type == FieldType::AutoInc)
            row[i] = QVariant(newId);
    std::fill(modified.begin(), modified.end(), 0);
    batch.clear();
    atEof = atBof = false;
}

// Writes only the columns marked as changed. With columns A, B, C and D and changes in B and D,
// the text is SET "B" = ?1, "D" = ?2 WHERE rowid = ?3, and it is kept under that pattern of marks
// for the next such update. Without changes nothing is sent.
void AbsTable::updateRow()
{
    QStringList sets;
    std::vector<int> changed;
    for (int i = 0; i < int(columns.size()); ++i) {
        if (modified[i]) {
            changed.push_back(i);
            sets << QStringLiteral("\"%1\" = ?%2").arg(columns[i].name).arg(changed.size()); // names checked at open
        }
    }
    if (changed.empty())
        return;
    AbsDatabase *database = requireDatabase();
    const QByteArray key(modified.data(), qsizetype(modified.size()));
    QString &sql = updateSql[key];
    if (sql.isEmpty())
        sql = QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?%3").arg(quoted, sets.join(QLatin1Char(','))).arg(changed.size() + 1);
    CachedStatement st(database, sql);
    for (int k = 0; k < int(changed.size()); ++k)
        BindDbValue(st.get(), k + 1, row[changed[k]]);
    sqlite3_bind_int64(st.get(), int(changed.size()) + 1, rowId);
    const int rc = sqlite3_step(st.get());
    database->noteChange();
    database->check(rc, QStringLiteral("Update %1").arg(table));
    // The key may have been set by hand: follow the row.
    for (int i : changed)
        if (columns[i].type == FieldType::AutoInc && row[i].isValid())
            rowId = row[i].toLongLong();
    modified.assign(columns.size(), 0);
    batch.clear();
}

// In insert state this only abandons the new row. Otherwise, with rows 1, 2 and 3, deleting 2
// leaves the cursor on 3, and deleting 3 leaves it on 2 with atEof set. A loop that deletes must
// not call next() after a deletion, or it skips a row.
void AbsTable::deleteRecord()
{
    requireOpenCursor();
    if (currentState == State::Insert) {
        cancel();
        return;
    }
    cancel();
    if (atEof && atBof)
        throw DbError(QStringLiteral("%1: no row to delete in %2").arg(componentName, table));
    AbsDatabase *database = requireDatabase();
    {
        CachedStatement st(database, QStringLiteral("DELETE FROM %1 WHERE rowid = ?1").arg(quoted));
        sqlite3_bind_int64(st.get(), 1, rowId);
        const int rc = sqlite3_step(st.get());
        database->noteChange();
        database->check(rc, QStringLiteral("Delete from %1").arg(table));
    }
    // The cursor moves to the following row, or to the previous one after the last.
    const qint64 deleted = rowId;
    if (fetch(deleted, false, FirstBatch)) {
        takeFromBatch();
        atEof = false;
        atBof = false;
        return;
    }
    if (fetch(deleted, true, 1)) {
        takeFromBatch();
        batch.clear();
        atEof = true;
        atBof = false;
        return;
    }
    rowId = 0;
    clearRow();
    atEof = atBof = true;
}
