/*
 * Creates the builder's database, reads its rows back and appends new ones through prepared SQLite
 * statements. CreateBuilderDatabase has to run before a TBuilderTableWriter is built, because the
 * writer's constructor compiles its statements against Profiles and Checks. AddContainer and
 * AddChild turn the writer's running counters into the numbers of a row, and both end in Insert,
 * which stores the row and its check. ReadBuilderRow depends on the column order that
 * BuilderTableFields sets.
 */
#include "views/BuilderTable.h"

#include <sqlite3.h>

#include "platform/FileNames.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"

namespace {

// ?1 stands twice, so one bound CONT fills both rowid and CONT; from there on the parameter
// numbers run one behind the column list.
const char *const InsertSql =
    "INSERT INTO Profiles (rowid, CONT, ROOTCONT, CHILDCONT, Filename, Space, CRC, MD5, SHA1, Path, Origin, Type, "
    "Description) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
const char *const InsertCheckSql = "INSERT OR REPLACE INTO Checks (CONT, Checked) VALUES (?1, ?2)";

// Empty text is stored as no value, as everywhere in the program's tables.
void BindText(sqlite3_stmt *stmt, int at, const QString &text)
{
    if (text.isEmpty()) {
        sqlite3_bind_null(stmt, at);
        return;
    }
    // The table feeds the list and the DAT, which hold text: a file name's bytes that are not
    // UTF-8 are kept marked (\xE9), never turned into "?".
    const QByteArray utf8 = ReadableFileName(text).toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes; utf8 is gone when this function returns,
    // before the statement is stepped.
    sqlite3_bind_text(stmt, at, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

} // namespace

// ReadBuilderRow counts by this order: CONT is field 0 and Description field 11. A column added or
// moved here shifts its positions.
FieldDefs BuilderTableFields()
{
    return {
        {QStringLiteral("CONT"), FieldType::LargeInt, 0, false},
        {QStringLiteral("ROOTCONT"), FieldType::LargeInt, 0, false},
        {QStringLiteral("CHILDCONT"), FieldType::LargeInt, 0, false},
        {QStringLiteral("Filename"), FieldType::WideString, 255, true},
        {QStringLiteral("Space"), FieldType::Currency, 0, true},
        {QStringLiteral("CRC"), FieldType::String, 8, false},
        {QStringLiteral("MD5"), FieldType::String, 32, false},
        {QStringLiteral("SHA1"), FieldType::String, 40, false},
        {QStringLiteral("Path"), FieldType::WideString, 256, false},
        {QStringLiteral("Origin"), FieldType::LargeInt, 0, true},
        {QStringLiteral("Type"), FieldType::SmallInt, 0, true},
        {QStringLiteral("Description"), FieldType::WideString, 255, false},
    };
}

IndexDefs BuilderTableIndexes()
{
    return {
        {QStringLiteral("I"), QStringLiteral("CONT"), ixPrimary},
        {QStringLiteral("I3"), QStringLiteral("Origin"), 0},
        {QStringLiteral("I5"), QStringLiteral("ROOTCONT;CHILDCONT"), 0},
    };
}

void CreateBuilderDatabase(AbsDatabase &db, const QString &file)
{
    db.close();
    db.setDurability(AbsDatabase::Durability::Scratch);
    db.setDatabaseFileName(file);
    db.createDatabase();
    db.open();
    // Indexes are built once the rows are in: a fill appends in key order anyway.
    db.createTable(QStringLiteral("Profiles"), BuilderTableFields(), BuilderTableIndexes(), true);
    // Profiles is still empty here, so no checks are copied; they arrive with the rows that the
    // writer inserts.
    EnsureBuilderChecks(db);
}

void EnsureBuilderChecks(AbsDatabase &db)
{
    if (db.tableExists(QStringLiteral("Checks")))
        return;
    db.execSql(QStringLiteral("CREATE TABLE Checks (CONT INTEGER PRIMARY KEY, Checked INTEGER NOT NULL)"));
    // Reached only when the table was just created, so checks already stored are never reset to 1.
    db.execSql(QStringLiteral("INSERT INTO Checks (CONT, Checked) SELECT rowid, 1 FROM Profiles"));
}

QString BuilderRowsWithChecks()
{
    // USING merges the two CONT columns into one, which puts Checked at field 12, right after the
    // twelve Profiles columns. The LEFT JOIN keeps a row that has no check.
    return QStringLiteral("Profiles LEFT JOIN Checks USING (CONT)");
}

TBuilderRow ReadBuilderRow(AbsQuery &q)
{
    // Fields by position, in the table's order.
    TBuilderRow r;
    r.Cont = q.fields(0).asLargeInt();
    r.RootCont = q.fields(1).asLargeInt();
    r.ChildCont = q.fields(2).asLargeInt();
    r.Filename = q.fields(3).asString();
    r.Space = q.fields(4).asLargeInt();
    r.Crc = q.fields(5).asString();
    r.Md5 = q.fields(6).asString();
    r.Sha1 = q.fields(7).asString();
    r.Path = q.fields(8).asString();
    r.Origin = q.fields(9).asLargeInt();
    r.Type = q.fields(10).asInteger();
    r.Description = q.fields(11).asString();
    // The count is tested first, so field 12 is not asked for when the query returns only fields 0
    // to 11.
    r.Checked = q.fieldCount() <= 12 || q.fields(12).asBoolean();
    return r;
}

// ---- TBuilderTableWriter ----------------------------------------------------------------------

TBuilderTableWriter::TBuilderTableWriter(AbsDatabase &database) : db(database)
{
    db.check(sqlite3_prepare_v2(db.handle(), InsertSql, -1, &insert, nullptr), QStringLiteral("Builder rows"));
    const int rc = sqlite3_prepare_v2(db.handle(), InsertCheckSql, -1, &insertCheck, nullptr);
    if (rc != SQLITE_OK) {
        // An exception leaving a constructor skips the destructor, so the first statement is
        // released here, before check gets the error.
        sqlite3_finalize(insert);
        insert = nullptr;
        db.check(rc, QStringLiteral("Builder checks"));
    }
}

TBuilderTableWriter::~TBuilderTableWriter()
{
    // sqlite3_finalize ignores null. Statements belong to their connection, so the writer has to
    // be destroyed before db is closed.
    sqlite3_finalize(insert);
    sqlite3_finalize(insertCheck);
}

void TBuilderTableWriter::Insert(const TBuilderRow &r)
{
    // SQLite refuses new bindings on a statement that was stepped and not reset.
    sqlite3_reset(insert);
    sqlite3_bind_int64(insert, 1, r.Cont);
    sqlite3_bind_int64(insert, 2, r.RootCont);
    sqlite3_bind_int64(insert, 3, r.ChildCont);
    BindText(insert, 4, r.Filename);
    sqlite3_bind_int64(insert, 5, r.Space);
    BindText(insert, 6, r.Crc);
    BindText(insert, 7, r.Md5);
    BindText(insert, 8, r.Sha1);
    BindText(insert, 9, r.Path);
    sqlite3_bind_int64(insert, 10, r.Origin);
    sqlite3_bind_int(insert, 11, r.Type);
    BindText(insert, 12, r.Description);
    int rc = sqlite3_step(insert);
    // The step's result is already in rc; resetting before the check means the statement is no
    // longer running if check leaves the method.
    sqlite3_reset(insert);
    if (rc != SQLITE_DONE)
        db.check(rc, QStringLiteral("Builder row"));
    sqlite3_reset(insertCheck);
    sqlite3_bind_int64(insertCheck, 1, r.Cont);
    sqlite3_bind_int(insertCheck, 2, r.Checked ? 1 : 0);
    rc = sqlite3_step(insertCheck);
    sqlite3_reset(insertCheck);
    if (rc != SQLITE_DONE)
        db.check(rc, QStringLiteral("Builder check"));
    // The rows went in through raw statements and not through execSql, so db is told of the change
    // here.
    db.noteChange();
}

// Origin keeps its default 0, which marks the row as a container. With 5 rows and 2 containers
// written, the next one gets CONT 6, ROOTCONT 3 and CHILDCONT 0. The counters move only after
// Insert, so an exception there uses up no number.
qint64 TBuilderTableWriter::AddContainer(const QString &filename, const QString &description, const QString &path)
{
    TBuilderRow r;
    r.Cont = rows + 1;
    r.RootCont = roots + 1;
    r.ChildCont = 0;
    r.Filename = filename;
    r.Description = description;
    r.Path = path;
    Insert(r);
    ++rows;
    ++roots;
    children = 0;
    lastContainer = r.Cont;
    lastIsContainer = true;
    return r.Cont;
}

// Needs a container before it, as Origin and ROOTCONT come from the last one. After container 6
// with ROOTCONT 3, the first child gets CONT 7, ROOTCONT 3, CHILDCONT 1 and Origin 6.
void TBuilderTableWriter::AddChild(const QString &filename, qint64 space, const QString &crc, const QString &md5,
                                   const QString &sha1, const QString &path, int type)
{
    TBuilderRow r;
    r.Cont = rows + 1;
    r.RootCont = roots;
    r.ChildCont = children + 1;
    r.Filename = filename;
    r.Space = space;
    r.Crc = crc;
    r.Md5 = md5;
    r.Sha1 = sha1;
    r.Path = path;
    r.Origin = lastContainer;
    r.Type = type;
    Insert(r);
    ++rows;
    ++children;
    lastIsContainer = false;
}

void TBuilderTableWriter::DropEmptyContainer()
{
    if (!lastIsContainer || rows == 0)
        return;
    // The last row's CONT equals the row count, so rows serves as the key.
    db.execSql(QStringLiteral("DELETE FROM Profiles WHERE CONT = :c"), {{QStringLiteral("c"), rows}});
    db.execSql(QStringLiteral("DELETE FROM Checks WHERE CONT = :c"), {{QStringLiteral("c"), rows}});
    // Both counters step back so that the numbering keeps no gap: after container 6 is dropped,
    // the next container is 6 again, with the same ROOTCONT.
    --rows;
    --roots;
    lastIsContainer = false;
    // The container before it is complete: further children never join it.
    lastContainer = 0;
}
