/*
 * Runs one SQL statement and walks its result forward, holding the current row and a live SQLite
 * statement that is set only while the query is open. open() compiles the text, binds the values,
 * describes the columns and takes the first step; first() and next() then go through step(), which
 * either fills the row by readRow() or sets atEof. Changing the text closes the query, so the
 * statement cannot outlive the text it was built from. execSql() and recordCount() leave this
 * statement aside and hand text and values to the database.
 */
#include "platform/db/AbsQuery.h"

#include <sqlite3.h>

#include "platform/db/AbsDatabase.h"
#include "platform/db/DbValue.h"

AbsQuery::AbsQuery(const QString &name) : AbsDataset(name) {}

AbsQuery::~AbsQuery()
{
    close();
}

QString AbsQuery::sqlText() const
{
    return lines.join(QLatin1Char('\n'));
}

void AbsQuery::setSql(const QString &text)
{
    close();
    // Splitting an empty text would give a list with one empty line, and a following addSql()
    // would then start on line two; an empty list avoids that.
    lines = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    values.clear();
}

void AbsQuery::setSqlLines(const QStringList &text)
{
    close();
    lines = text;
    values.clear();
}

void AbsQuery::addSql(const QString &line)
{
    close();
    lines << line;
}

// The key is kept without its colon, so ":p_" and "p_" are the same entry and the later value
// wins. Values are bound in open(): a change made while the query is open has no effect on first()
// or next() until it is opened again.
void AbsQuery::setParam(const QString &name, const QVariant &value)
{
    values.insert(name.startsWith(QLatin1Char(':')) ? name.mid(1) : name, value);
}

void AbsQuery::setParams(const QVariantMap &params)
{
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        setParam(it.key(), it.value());
}

void AbsQuery::finalize()
{
    if (stmt) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
}

void AbsQuery::close()
{
    finalize();
    AbsDataset::close();
}

void AbsQuery::open()
{
    close();
    AbsDatabase *database = requireDatabase();
    const QByteArray text = sqlText().toUtf8();
    if (text.trimmed().isEmpty())
        throw DbError(QStringLiteral("%1: no SQL text").arg(componentName));
    database->check(sqlite3_prepare_v2(database->handle(), text.constData(), int(text.size()), &stmt, nullptr),
                    componentName);
    if (!stmt)
        throw DbError(QStringLiteral("%1: no statement in the SQL text").arg(componentName));
    // From here on a compiled statement exists, so a failure in binding or in the first step must
    // release it through close() before the error travels on.
    try {
        BindDbParams(stmt, values);
        std::vector<Column> cols;
        const int count = sqlite3_column_count(stmt);
        for (int i = 0; i < count; ++i) {
            const char *declared = sqlite3_column_decltype(stmt, i);
            Column c;
            c.name = QString::fromUtf8(sqlite3_column_name(stmt, i));
            c.type = declared ? FieldTypeOfDeclared(QString::fromUtf8(declared)) : FieldType::Memo;
            cols.push_back(c);
        }
        setColumns(std::move(cols));
        database->attach(this);
        attachedTo = database;
        currentState = State::Browse;
        atBof = true;
        rowIndex = 0;
        step();
        // A statement that writes and returns rows, such as INSERT ... RETURNING, can be run here
        // too; table cursors on the same database must learn that their read-ahead rows may be out
        // of date.
        if (!sqlite3_stmt_readonly(stmt))
            database->noteChange();
    } catch (...) {
        close();
        throw;
    }
}

void AbsQuery::step()
{
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        readRow();
        atEof = false;
        return;
    }
    atEof = true;
    if (rc != SQLITE_DONE) {
        AbsDatabase *database = attachedTo ? attachedTo : requireDatabase();
        database->check(rc, componentName);
    }
}

// A Memo column takes its type from the first value that is not NULL: count(*) has no declared
// type and becomes LargeInt on its first row, while a column that starts with NULL stays Memo
// until a later row settles it. Once changed, the type holds until the query is reopened.
void AbsQuery::readRow()
{
    const int width = int(columns.size());
    for (int i = 0; i < width; ++i) {
        row[i] = ReadDbColumn(stmt, i);
        // Expression columns have no declared type: the first value shown decides.
        if (columns[i].type == FieldType::Memo && row[i].isValid()) {
            switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER: columns[i].type = FieldType::LargeInt; break;
            case SQLITE_FLOAT: columns[i].type = FieldType::Float; break;
            case SQLITE_BLOB: columns[i].type = FieldType::Blob; break;
            default: break;
            }
        }
    }
}

qint64 AbsQuery::execSql()
{
    close();
    return requireDatabase()->execSql(sqlText(), values);
}

void AbsQuery::first()
{
    if (!stmt)
        throw DbError(QStringLiteral("%1: query is not open").arg(componentName));
    // A reset rewinds the statement but keeps its bound values, so nothing has to be bound again.
    sqlite3_reset(stmt);
    clearRow();
    atBof = true;
    rowIndex = 0;
    step();
}

void AbsQuery::next()
{
    if (!stmt)
        throw DbError(QStringLiteral("%1: query is not open").arg(componentName));
    if (atEof)
        return;
    // At the end the last row stays readable, as a cursor keeps it.
    const std::vector<QVariant> keep = row;
    step();
    if (atEof) {
        row = keep;
    } else {
        atBof = false;
        ++rowIndex;
    }
}

bool AbsQuery::locate(const QString &names, const QVariantList &wanted, unsigned options)
{
    if (!stmt)
        throw DbError(QStringLiteral("%1: query is not open").arg(componentName));
    const QStringList fieldList = names.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (fieldList.isEmpty() || fieldList.size() != wanted.size())
        throw DbError(QStringLiteral("%1: locate needs one value per field").arg(componentName));
    std::vector<int> cols;
    for (const QString &n : fieldList) {
        const int c = indexOfField(n.trimmed());
        if (c < 0)
            throw DbError(QStringLiteral("%1: field '%2' not found").arg(componentName, n));
        cols.push_back(c);
    }
    const Qt::CaseSensitivity cs = (options & loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    auto matches = [&]() {
        for (int k = 0; k < int(cols.size()); ++k) {
            const Column &c = columns[cols[k]];
            const QString have = DbValueText(c.type, row[cols[k]]);
            // The wanted value takes the column's storage form first, so both sides become text by
            // the same rules and the number 5 can match a stored 5 whatever type the caller
            // passed.
            const QString want = DbValueText(c.type, CoerceForStorage(c.type, wanted[k]));
            const bool ok = (options & loPartialKey) ? have.startsWith(want, cs) : have.compare(want, cs) == 0;
            if (!ok)
                return false;
        }
        return true;
    };
    // The result is read again from its start; when nothing matches, the cursor returns to
    // the row it stood on.
    const qint64 keptIndex = rowIndex;
    const bool keptEof = atEof;
    for (first(); !atEof; next()) {
        if (matches())
            return true;
    }
    // SQLite cannot step backwards, so the old place is reached by counting: with keptIndex 3,
    // first() stands on row 0 and three calls of next() lead back.
    first();
    while (rowIndex < keptIndex && !atEof)
        next();
    // At the end rowIndex still names the last row, so one more step is needed to set atEof again.
    if (keptEof)
        next();
    return false;
}

qint64 AbsQuery::recordCount()
{
    AbsDatabase *database = requireDatabase();
    QString text = sqlText().trimmed();
    // The text becomes a subquery in parentheses, where a closing semicolon would be a syntax
    // error.
    while (text.endsWith(QLatin1Char(';')))
        text.chop(1);
    return database->queryValue(QStringLiteral("SELECT count(*) FROM (%1)").arg(text), values).toLongLong();
}

void ForEachRow(AbsDatabase &db, const QString &sql, const QVariantMap &params,
                const std::function<void(AbsQuery &row)> &visit)
{
    AbsQuery q;
    q.setDatabase(&db);
    q.setSql(sql);
    // Must come after setSql(), which clears the parameters.
    q.setParams(params);
    q.open();
    for (; !q.eof(); q.next())
        visit(q);
    q.close();
}
