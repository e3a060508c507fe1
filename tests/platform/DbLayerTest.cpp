// The SQLite layer: cursors, parameters, names and the rules the rest of the program relies on
// (empty text is no value, Unicode upper-casing, index names per table).
#include <QFile>
#include <numeric>
#include <gtest/gtest.h>

#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"
#include "platform/db/AbsTable.h"
#include "tests/common/TestSupport.h"

using namespace pelagor::test;

namespace {

// The order matters: tests also read fields by position, with ID at 0 and Romname at 1, and expect
// seven of them.
FieldDefs RomFields()
{
    return {{QStringLiteral("ID"), FieldType::AutoInc},
            {QStringLiteral("Romname"), FieldType::WideString, 255, true},
            {QStringLiteral("Space"), FieldType::Currency},
            {QStringLiteral("CRC"), FieldType::String, 8},
            {QStringLiteral("Setname"), FieldType::LargeInt, 0, true},
            {QStringLiteral("Have"), FieldType::Boolean, 0, true},
            {QStringLiteral("Added"), FieldType::DateTime}};
}

// Fields of one index are separated by semicolons. The primary entry gives no named index of its
// own, so the tests find only Z1 and Z5 in the database.
IndexDefs RomIndexes()
{
    return {{QStringLiteral("Z"), QStringLiteral("ID"), ixPrimary},
            {QStringLiteral("Z1"), QStringLiteral("Setname")},
            {QStringLiteral("Z5"), QStringLiteral("Romname;Setname")}};
}

// Gives each test a new database file with an empty table Z0001 and an open cursor on it. Tests
// change rows through roms and check them through db or a second cursor.
class DbLayer : public ::testing::Test
{
protected:
    // The order counts: open does not create a file, so createDatabase comes first, and the field
    // and index definitions must be set before createTable uses them.
    void SetUp() override
    {
        file = NewTempDir() + QStringLiteral("/test.pgx");
        db.setDatabaseFileName(file);
        db.createDatabase();
        db.open();
        roms.setDatabase(&db);
        roms.setTableName(QStringLiteral("Z0001"));
        roms.fieldDefs = RomFields();
        roms.indexDefs = RomIndexes();
        roms.createTable();
        roms.open();
    }

    // Space and Added stay without a value, and the database gives the ID on post. Afterwards the
    // cursor stands on the new row. Without a crc argument the column becomes NULL.
    void AddRom(const QString &name, qint64 set, const QString &crc = QString())
    {
        roms.append();
        roms.fieldByName(QStringLiteral("Romname")).setAsString(name);
        roms.fieldByName(QStringLiteral("Setname")).setAsLargeInt(set);
        roms.fieldByName(QStringLiteral("CRC")).setAsString(crc);
        roms.fieldByName(QStringLiteral("Have")).setAsBoolean(false);
        roms.post();
    }

    QStringList IndexNames()
    {
        // Reads SQLite's own catalogue, which covers the indexes of all tables in the file, not
        // just those of Z0001. Sorting by name lets callers compare whole lists.
        AbsQuery q;
        q.setDatabase(&db);
        q.setSql(QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' ORDER BY name"));
        QStringList names;
        for (q.open(); !q.eof(); q.next())
            names << q.fields(0).asString();
        return names;
    }

    QString file;
    // The second name is the one other objects use to find the database, in any letter case. db
    // stands before roms because members are destroyed in reverse order, so the cursor goes before
    // the database it points to.
    AbsDatabase db{QStringLiteral("DBTest"), QStringLiteral("TESTDB")};
    AbsTable roms{QStringLiteral("Troms")};
};

TEST_F(DbLayer, CursorWalksRowsInKeyOrderWithFieldsByNameAndPosition)
{
    EXPECT_TRUE(roms.isEmpty());
    AddRom(QStringLiteral("a.bin"), 1, QStringLiteral("12345678"));
    AddRom(QStringLiteral("b.bin"), 1);
    AddRom(QStringLiteral("c.bin"), 2);
    EXPECT_EQ(roms.fieldByName(QStringLiteral("ID")).asLargeInt(), 3); // the new row is current

    QStringList seen;
    // next() on the last row sets eof but leaves that row's fields readable, which the check after
    // the loop relies on.
    for (roms.first(); !roms.eof(); roms.next())
        seen << roms.fields(1).asString() + QLatin1Char('/') + roms.fields(0).asString();
    EXPECT_EQ(seen, (QStringList{"a.bin/1", "b.bin/2", "c.bin/3"}));
    EXPECT_EQ(roms.fields(1).asString(), QStringLiteral("c.bin")) << "at the end the last row stays current";
    EXPECT_EQ(roms.recordCount(), 3);
    EXPECT_EQ(roms.fieldCount(), 7);
    // Lookup ignores case, while fieldName gives back the spelling of the definition.
    EXPECT_EQ(roms.fieldByName(QStringLiteral("romname")).fieldName(), QStringLiteral("Romname"));
    // findField answers an unknown name with null, fieldByName with an exception.
    EXPECT_EQ(roms.findField(QStringLiteral("Nope")), nullptr);
    EXPECT_THROW(roms.fieldByName(QStringLiteral("Nope")), DbError);

    roms.last();
    // last() reports eof at once while standing on the third row, so a single prior() leads to the
    // second, b.bin.
    EXPECT_TRUE(roms.eof());
    roms.prior();
    EXPECT_EQ(roms.fields(1).asString(), QStringLiteral("b.bin"));
}

TEST_F(DbLayer, EmptyTextIsStoredAsNullAndReadBackEmpty)
{
    AddRom(QStringLiteral("a.bin"), 1, QString());
    // Selecting the constant 1 makes a valid result mean that a row matched. Selecting CRC itself
    // would not do, since a NULL value also comes back as invalid.
    EXPECT_TRUE(db.queryValue(QStringLiteral("SELECT 1 FROM Z0001 WHERE CRC IS NULL")).isValid());
    roms.first();
    EXPECT_TRUE(roms.fieldByName(QStringLiteral("CRC")).isNull());
    EXPECT_EQ(roms.fieldByName(QStringLiteral("CRC")).asString(), QString());
    EXPECT_EQ(roms.fieldByName(QStringLiteral("Space")).asString(), QString()) << "no size is not 0";
    EXPECT_EQ(GetFieldWide(roms.fieldByName(QStringLiteral("Have"))), QStringLiteral("False"));
}

TEST_F(DbLayer, TypedValuesRoundTrip)
{
    // A leap day, and a time in whole seconds.
    const QDateTime when(QDate(2024, 2, 29), QTime(13, 45, 10));
    roms.append();
    roms.fieldByName(QStringLiteral("Romname")).setAsString(QStringLiteral("0007"));
    // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit number can hold.
    roms.fieldByName(QStringLiteral("Space")).setAsString(QStringLiteral("4294967296"));
    roms.fieldByName(QStringLiteral("Setname")).setAsString(QStringLiteral("12"));
    roms.fieldByName(QStringLiteral("Have")).setAsString(QStringLiteral("True"));
    roms.fieldByName(QStringLiteral("Added")).setAsDateTime(when);
    roms.post();
    // Closing and opening again makes the checks read what was stored, not what the edit left in
    // memory.
    roms.close();
    roms.open();
    EXPECT_EQ(roms.fieldByName(QStringLiteral("Romname")).asString(), QStringLiteral("0007")) << "text stays text";
    EXPECT_EQ(roms.fieldByName(QStringLiteral("Space")).asLargeInt(), 4294967296LL);
    // Currency is a whole number scaled by 10000, for four decimal places: 4294967296 becomes
    // 42949672960000.
    EXPECT_EQ(roms.fieldByName(QStringLiteral("Space")).asCurrency(), 42949672960000LL);
    EXPECT_EQ(roms.fieldByName(QStringLiteral("Setname")).asInteger(), 12);
    EXPECT_TRUE(roms.fieldByName(QStringLiteral("Have")).asBoolean());
    EXPECT_EQ(roms.fieldByName(QStringLiteral("Added")).asDateTime(), when);
}

TEST_F(DbLayer, EditPostCancelAndDelete)
{
    AddRom(QStringLiteral("a.bin"), 1);
    AddRom(QStringLiteral("b.bin"), 1);
    AddRom(QStringLiteral("c.bin"), 1);
    // AddRom ended with post, so the table is neither in edit nor in insert mode at this point.
    EXPECT_THROW(roms.fieldByName(QStringLiteral("CRC")).setAsString(QStringLiteral("x")), DbError)
        << "fields change only in edit or insert mode";

    ASSERT_TRUE(roms.locate(QStringLiteral("Romname"), QStringLiteral("b.bin")));
    roms.edit();
    roms.fieldByName(QStringLiteral("CRC")).setAsString(QStringLiteral("AAAAAAAA"));
    roms.cancel();
    EXPECT_EQ(roms.fieldByName(QStringLiteral("CRC")).asString(), QString());
    roms.edit();
    roms.fieldByName(QStringLiteral("CRC")).setAsString(QStringLiteral("BBBBBBBB"));
    roms.next(); // moving away posts
    // Asks the database directly, so the value must have been written and not just be held by the
    // cursor.
    EXPECT_EQ(db.queryValue(QStringLiteral("SELECT CRC FROM Z0001 WHERE Romname='b.bin'")).toString(),
              QStringLiteral("BBBBBBBB"));

    ASSERT_TRUE(roms.locate(QStringLiteral("Romname"), QStringLiteral("b.bin")));
    // Three deletions walk through the cases: b goes and c becomes current, c goes and there is no
    // later row, so a does, then a goes and the table is empty.
    roms.deleteRecord();
    EXPECT_EQ(roms.fields(1).asString(), QStringLiteral("c.bin")) << "the cursor moves to the following row";
    roms.deleteRecord();
    EXPECT_EQ(roms.fields(1).asString(), QStringLiteral("a.bin")) << "after the last, to the previous one";
    roms.deleteRecord();
    EXPECT_TRUE(roms.isEmpty());
    AddRom(QStringLiteral("d.bin"), 1);
    // IDs 1 to 3 are gone, yet the next one is 4. Compare emptyTable, which starts the numbering
    // again.
    EXPECT_EQ(roms.fieldByName(QStringLiteral("ID")).asLargeInt(), 4) << "keys are never reused";
}

TEST_F(DbLayer, LocateOptions)
{
    // The rows get IDs 1, 2 and 3, and all three have a NULL CRC.
    AddRom(QStringLiteral("Stra\u00DFe.bin"), 1);
    AddRom(QStringLiteral("\u00C9t\u00E9.bin"), 2);
    AddRom(QStringLiteral("plain.bin"), 3, QString());
    struct Case
    {
        const char *fields;
        QVariantList values;
        unsigned options;
        qint64 expectId; // 0: not found
    };
    const Case cases[] = {
        {"Romname", {QStringLiteral("\u00C9T\u00C9.BIN")}, 0, 0},
        {"Romname", {QStringLiteral("\u00C9T\u00C9.BIN")}, loCaseInsensitive, 2},
        {"Romname", {QStringLiteral("\u00E9t\u00E9")}, loCaseInsensitive | loPartialKey, 2},
        {"Romname;Setname", {QStringLiteral("plain.bin"), 3}, 0, 3},
        {"Romname;Setname", {QStringLiteral("plain.bin"), QStringLiteral("3")}, 0, 3},
        {"Romname;Setname", {QStringLiteral("plain.bin"), 1}, 0, 0},
        {"CRC", {QString()}, 0, 1},
    };
    for (const Case &c : cases) {
        // Each case starts on row 3. The CRC case still finds row 1, so the search does not begin
        // at the current row, and a failed search must leave the cursor on 3.
        roms.last();
        const bool found = roms.locate(QString::fromLatin1(c.fields), c.values, c.options);
        EXPECT_EQ(found, c.expectId != 0) << c.fields;
        if (found)
            EXPECT_EQ(roms.fieldByName(QStringLiteral("ID")).asLargeInt(), c.expectId) << c.fields;
        else
            EXPECT_EQ(roms.fieldByName(QStringLiteral("ID")).asLargeInt(), 3) << "a failed locate does not move";
    }
}

TEST_F(DbLayer, CursorSeesChangesMadeThroughOtherCursors)
{
    for (int i = 1; i <= 40; ++i)
        AddRom(QStringLiteral("r%1").arg(i), i);
    // A second cursor on the same table and the same connection. roms gets no notice from the test
    // that anything changed.
    AbsTable second(QStringLiteral("Tsecond"));
    second.setDatabase(&db);
    second.setTableName(QStringLiteral("Z0001"));
    second.open();
    roms.first();
    roms.next(); // rows are now read ahead
    // roms stands on r2. The change to r3 and the deletion of r4 both lie ahead of it, where its
    // rows may already have been fetched. It must show the new value of r3 and then go straight to
    // r5.
    ASSERT_TRUE(second.locate(QStringLiteral("Romname"), QStringLiteral("r3")));
    second.edit();
    second.fieldByName(QStringLiteral("Have")).setAsBoolean(true);
    second.post();
    ASSERT_TRUE(second.locate(QStringLiteral("Romname"), QStringLiteral("r4")));
    second.deleteRecord();
    roms.next();
    EXPECT_EQ(roms.fields(1).asString(), QStringLiteral("r3"));
    EXPECT_TRUE(roms.fieldByName(QStringLiteral("Have")).asBoolean());
    roms.next();
    EXPECT_EQ(roms.fields(1).asString(), QStringLiteral("r5"));
}

TEST_F(DbLayer, IndexNamesArePerTableAndFollowRenames)
{
    AddRom(QStringLiteral("a.bin"), 1);
    // Index names share one namespace per SQLite database, so the table name goes in front: Z1 of
    // table Z0001 becomes Z0001_Z1.
    EXPECT_EQ(IndexNames(), (QStringList{"Z0001_Z1", "Z0001_Z5"}));
    roms.close();
    // A replacement is written under a temporary name with the same index names, then renamed.
    AbsTable temp;
    temp.setDatabase(&db);
    temp.setTableName(QStringLiteral("TEMPZ"));
    temp.fieldDefs = RomFields();
    temp.indexDefs = RomIndexes();
    temp.createTable();
    // Dropping a table that exists returns true; the last check shows false for one that does not,
    // without an exception.
    EXPECT_TRUE(db.dropTable(QStringLiteral("Z0001")));
    db.execSql(QStringLiteral("ALTER TABLE TEMPZ RENAME TO Z0001;"));
    // SQLite leaves index names as they are when a table is renamed. The names expected here
    // therefore depend on the database layer moving them from TEMPZ to Z0001, even when the rename
    // comes as plain SQL.
    EXPECT_EQ(IndexNames(), (QStringList{"Z0001_Z1", "Z0001_Z5"}));
    temp.setTableName(QStringLiteral("TEMPZ"));
    temp.createTable(); // the next replacement finds its index names free
    // The same must hold for a rename made through the table object.
    temp.renameTable(QStringLiteral("Z0002"));
    EXPECT_EQ(IndexNames(), (QStringList{"Z0001_Z1", "Z0001_Z5", "Z0002_Z1", "Z0002_Z5"}));
    EXPECT_FALSE(db.dropTable(QStringLiteral("Z0009")));
}

TEST_F(DbLayer, DeferredIndexesAreBuiltWhenTheCursorCloses)
{
    AbsTable bulk;
    bulk.setDatabase(&db);
    bulk.setTableName(QStringLiteral("Y0001"));
    bulk.fieldDefs = {{QStringLiteral("ID"), FieldType::AutoInc}, {QStringLiteral("Gamename"), FieldType::WideString, 255}};
    bulk.indexDefs = {{QStringLiteral("Y1"), QStringLiteral("ID"), ixPrimary}, {QStringLiteral("Y2"), QStringLiteral("Gamename")}};
    // With true, Y2 is put off until the cursor closes, so rows go in without an index to keep up
    // to date. Code that needs the index has to close the table first.
    bulk.createTable(true);
    bulk.open();
    EXPECT_FALSE(IndexNames().contains(QStringLiteral("Y0001_Y2")));
    bulk.append();
    bulk.fieldByName(QStringLiteral("Gamename")).setAsString(QStringLiteral("x"));
    bulk.post();
    bulk.close();
    EXPECT_TRUE(IndexNames().contains(QStringLiteral("Y0001_Y2")));
}

TEST_F(DbLayer, NamesWithSqlCharactersRoundTripThroughParameters)
{
    // Quotes, LIKE wildcards, letters beyond ASCII, a piece of SQL and a backslash: each must come
    // back as it went in.
    const QStringList names = {QStringLiteral("O'Brien \"quoted\""), QStringLiteral("100% _under_"),
                               QStringLiteral("\u65E5\u672C\u8A9E \u00E9\u00E8"), QStringLiteral("x'); DROP TABLE Z0001; --"),
                               QStringLiteral("back\\slash")};
    for (int i = 0; i < names.size(); ++i)
        AddRom(names[i], i + 1);
    AbsQuery q(QStringLiteral("Qtest"));
    // The fixture registered the name as TESTDB, so this also checks that the lookup ignores case.
    q.setDatabaseName(QStringLiteral("testdb"));
    for (const QString &n : names) {
        q.setSql(QStringLiteral("SELECT Romname, Setname FROM Z0001\nWHERE UPPER(Romname) = UPPER(:p_)"));
        // The value goes in after setSql, because new text clears the old parameters, and the name
        // is given without its colon. Searching in lower case makes the match depend on UPPER on
        // both sides.
        q.setParam(QStringLiteral("p_"), n.toLower());
        q.open();
        ASSERT_FALSE(q.eof()) << n.toStdString();
        EXPECT_EQ(q.fieldByName(QStringLiteral("Romname")).asString(), n);
        q.next();
        EXPECT_TRUE(q.eof()) << "'%' and '_' match only themselves";
    }
    // The name holding DROP TABLE stayed data, so the table is still there.
    EXPECT_TRUE(db.tableExists(QStringLiteral("Z0001")));
    // execSql returns the number of rows changed, one here.
    EXPECT_EQ(db.execSql(QStringLiteral("UPDATE Z0001 SET CRC = :c WHERE Romname = :n"),
                         {{QStringLiteral("c"), QStringLiteral("0000000A")}, {QStringLiteral("n"), names[1]}}),
              1);
}

TEST_F(DbLayer, UpperAndCollationAreUnicodeAware)
{
    // SQLite's built-in UPPER changes only ASCII letters. Accented and Cyrillic letters need the
    // function the database layer puts in its place.
    EXPECT_EQ(db.queryValue(QStringLiteral("SELECT UPPER(:t)"), {{QStringLiteral("t"), QStringLiteral("\u00E9t\u00E9 \u0430\u0431")}})
                  .toString(),
              QStringLiteral("\u00C9T\u00C9 \u0410\u0411"));
    // NULL stays NULL and comes back as an invalid value, not as empty text.
    EXPECT_FALSE(db.queryValue(QStringLiteral("SELECT UPPER(NULL)")).isValid());
    // COLLATE binds more tightly than the equals sign, so it belongs to :b, and SQLite then uses
    // it for the whole comparison.
    EXPECT_EQ(db.queryValue(QStringLiteral("SELECT :a = :b COLLATE UNOCASE"),
                            {{QStringLiteral("a"), QStringLiteral("\u00C9T\u00C9")}, {QStringLiteral("b"), QStringLiteral("\u00E9t\u00E9")}})
                  .toInt(),
              1);
}

// Sorting by UNOCASE in a UTF-8 database gives QString's case-insensitive order, ties kept
// apart by rowid: ASCII punctuation between the two cases, prefixes, accents and a character
// that folds to an ASCII letter (KELVIN SIGN to k).
TEST_F(DbLayer, CaseInsensitiveOrderMatchesQString)
{
    const QStringList names = {QStringLiteral("b"),        QStringLiteral("B_"),      QStringLiteral("a["),
                               QStringLiteral("A"),        QStringLiteral("a"),       QStringLiteral("_a"),
                               QStringLiteral("Z"),        QStringLiteral("`"),       QStringLiteral("ab"),
                               QStringLiteral("AB1"),      QStringLiteral("\u00E9t\u00E9"), QStringLiteral("\u00C9t\u00E9a"),
                               QStringLiteral("e"),        QStringLiteral("\u212Aa"), QStringLiteral("ka"),
                               QStringLiteral("KB"),       QStringLiteral("~"),       QStringLiteral("ab\u00E9"),
                               QStringLiteral("AB\u00C9"), QString(),                QStringLiteral("0"),
                               QStringLiteral("@x"),       QStringLiteral("straße"),  QStringLiteral("STRASSE")};
    db.execSql(QStringLiteral("CREATE TABLE names (n TEXT)"));
    for (const QString &n : names)
        db.execSql(QStringLiteral("INSERT INTO names (n) VALUES (:n)"), {{QStringLiteral("n"), n}});
    AbsQuery q;
    q.setDatabase(&db);
    q.setSql(QStringLiteral("SELECT rowid, n FROM names ORDER BY n COLLATE UNOCASE, rowid"));
    q.open();
    // Holds positions in names. The rows went into a new table in list order, so rowid 1 is
    // names[0] and one is taken off.
    QList<int> order;
    for (; !q.eof(); q.next())
        order << q.fields(0).asInteger() - 1;
    std::vector<int> expected(size_t(names.size()));
    std::iota(expected.begin(), expected.end(), 0);
    // A stable sort leaves equal names in list order, which is what the second sort key, rowid,
    // does in the query.
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
        return names[a].compare(names[b], Qt::CaseInsensitive) < 0;
    });
    // The empty text is stored as no value, which sorts first.
    ASSERT_EQ(order.size(), names.size());
    // Compares the texts and not the positions, and prints the place in the order where they first
    // differ.
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[order[i]], names[expected[size_t(i)]]) << i;
    EXPECT_EQ(db.queryValue(QStringLiteral("SELECT 'ABC' = 'abc' COLLATE UNOCASE")).toInt(), 1);
    EXPECT_EQ(db.queryValue(QStringLiteral("SELECT 'abc' < 'ABD' COLLATE UNOCASE")).toInt(), 1);
    EXPECT_EQ(db.queryValue(QStringLiteral("SELECT 'ab' < 'ABC' COLLATE UNOCASE")).toInt(), 1);
}

TEST_F(DbLayer, QueryCursorParametersAndCounts)
{
    // i % 2 puts r1, r3 and r5 in set 1, and r2 and r4 in set 0. The query below therefore gives
    // r5, r3, r1.
    for (int i = 1; i <= 5; ++i)
        AddRom(QStringLiteral("r%1").arg(i), i % 2);
    AbsQuery q;
    q.setDatabase(&db);
    q.setSql(QStringLiteral("SELECT * FROM Z0001 WHERE Setname = :s ORDER BY Romname DESC"));
    EXPECT_THROW(q.open(), DbError) << "a parameter without value is an error, not NULL";
    q.setParam(QStringLiteral("s"), 1);
    q.open();
    EXPECT_EQ(q.recordCount(), 3);
    EXPECT_EQ(q.fieldByName(QStringLiteral("Romname")).asString(), QStringLiteral("r5"));
    q.next();
    // The search covers the result of the query and ignores case, so R1 finds the last of its
    // three rows.
    EXPECT_TRUE(q.locate(QStringLiteral("Romname"), QStringLiteral("R1"), loCaseInsensitive));
    EXPECT_EQ(q.fieldByName(QStringLiteral("ID")).asInteger(), 1);
    q.first();
    q.next();
    // r2 is in the table but not in this result, so it is not found and the cursor stays on r3.
    EXPECT_FALSE(q.locate(QStringLiteral("Romname"), QStringLiteral("r2")));
    EXPECT_EQ(q.fieldByName(QStringLiteral("Romname")).asString(), QStringLiteral("r3")) << "stays where it was";
    q.setSql(QStringLiteral("SELECT COUNT(*) FROM Z0001 WHERE Setname = :s"));
    EXPECT_TRUE(q.params().isEmpty()) << "new text, no old values";
    // The new text uses :s again, but its value went with the old text, so opening must fail until
    // it is set once more.
    EXPECT_THROW(q.open(), DbError);
    q.setSql(QStringLiteral("SELECT * FROM Nowhere"));
    EXPECT_THROW(q.open(), DbError);
    // An open that throws leaves the query inactive.
    EXPECT_FALSE(q.active());
}

TEST_F(DbLayer, TransactionsCommitAndRollBack)
{
    // roms works on the same connection, so the rows it posts belong to the transaction started
    // here.
    db.startTransaction();
    EXPECT_TRUE(db.inTransaction());
    AddRom(QStringLiteral("kept"), 1);
    db.commit();
    db.startTransaction();
    AddRom(QStringLiteral("dropped"), 1);
    db.rollback();
    EXPECT_FALSE(db.inTransaction());
    // The cursor stood on the row that was rolled back, so both the count and the current row have
    // to be read anew.
    EXPECT_EQ(roms.recordCount(), 1);
    roms.first();
    EXPECT_EQ(roms.fields(1).asString(), QStringLiteral("kept")) << "the cursor does not show a rolled-back row";

    // Committed rows are in the file for any other connection.
    AbsDatabase other;
    // Opens the same file a second time, independent of what the first connection keeps in memory.
    other.setDatabaseFileName(file);
    other.open();
    EXPECT_EQ(other.queryValue(QStringLiteral("SELECT count(*) FROM Z0001")).toInt(), 1);
}

TEST_F(DbLayer, EmptyTableAndUnsafeNames)
{
    AddRom(QStringLiteral("a"), 1);
    // Unlike deleting row by row, this also resets the counter for the ID.
    roms.emptyTable();
    EXPECT_TRUE(roms.isEmpty());
    AddRom(QStringLiteral("b"), 1);
    EXPECT_EQ(roms.fieldByName(QStringLiteral("ID")).asInteger(), 1) << "an emptied table numbers from 1";
    AbsTable bad;
    bad.setDatabase(&db);
    // A table name cannot be passed as a parameter and has to be part of the SQL text, so a name
    // with characters beyond a plain identifier is refused by an exception before it can do
    // anything.
    bad.setTableName(QStringLiteral("Z0001; DROP TABLE Z0001"));
    EXPECT_THROW(bad.open(), DbError);
    EXPECT_THROW(db.emptyTable(QStringLiteral("x\"y")), DbError);
    EXPECT_TRUE(db.tableExists(QStringLiteral("Z0001")));
}

TEST(DbFiles, OpenRefusesMissingAndForeignFiles)
{
    const QString dir = NewTempDir();
    AbsDatabase db;
    db.setDatabaseFileName(dir + QStringLiteral("/missing.pgx"));
    // SQLite's plain open call creates a missing file, so the database layer has to prevent that.
    EXPECT_THROW(db.open(), DbError);
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/missing.pgx"))) << "opening never creates";

    // 4096 bytes without an SQLite header. The open must fail, leave the object disconnected and
    // not change a byte of the file.
    db.setDatabaseFileName(WriteFile(dir + QStringLiteral("/text.pgx"), QByteArray(4096, 'x')));
    EXPECT_THROW(db.open(), DbError);
    EXPECT_FALSE(db.connected());
    EXPECT_EQ(ReadFile(dir + QStringLiteral("/text.pgx")), QByteArray(4096, 'x'));
}

TEST(DbFiles, AFileThatCanOnlyBeReadOpensReadOnly)
{
    const QString dir = NewTempDir();
    AbsDatabase db;
    const QString ro = dir + QStringLiteral("/ro.pgx");
    db.setDatabaseFileName(ro);
    db.createDatabase();
    db.setDurability(AbsDatabase::Durability::Scratch);
    db.open();
    // The table is made while the file can still be written; it is what the read-only open has to
    // find later.
    db.execSql(QStringLiteral("CREATE TABLE T (x)"));
    db.close();
    QFile::setPermissions(ro, QFile::ReadOwner);
    PermissionsBind bind;
    // Some accounts, such as root, can write regardless of the file mode, and then the test would
    // prove nothing.
    if (!bind.ready)
        GTEST_SKIP() << "permissions cannot be made to bind here (" << qPrintable(bind.why) << ")";
    // Makes sure that the file really refuses writing before the database is blamed or praised for
    // it.
    ASSERT_FALSE(QFile(ro).open(QIODevice::ReadWrite));
    db.open();
    EXPECT_TRUE(db.readOnly());
    EXPECT_TRUE(db.tableExists(QStringLiteral("T")));
}

TEST(DbFiles, CreateReplacesAnExistingFile)
{
    const QString path = NewTempDir() + QStringLiteral("/a.pgt");
    AbsDatabase db;
    db.setDatabaseFileName(path);
    db.createDatabase();
    db.open();
    db.execSql(QStringLiteral("CREATE TABLE T (x)"));
    db.close();
    // The second call uses the same path after the close. The new file must be empty, so table T
    // is gone.
    db.createDatabase();
    db.open();
    EXPECT_FALSE(db.tableExists(QStringLiteral("T")));
}

TEST(DbFiles, ClosingTheDatabaseClosesItsCursors)
{
    AbsDatabase db(QString(), QStringLiteral("CLOSETEST"));
    db.setDatabaseFileName(NewTempDir() + QStringLiteral("/c.pgt"));
    db.createDatabase();
    db.open();
    // One call runs both statements, so the table already has a row when the cursors open.
    db.execSql(QStringLiteral("CREATE TABLE T (x); INSERT INTO T VALUES (1)"));
    AbsTable t;
    // Found by name in another letter case, while the query below gets the object itself. Both
    // ways must tie the cursor to the database.
    t.setDatabaseName(QStringLiteral("closetest"));
    t.setTableName(QStringLiteral("T"));
    t.open();
    AbsQuery q;
    q.setDatabase(&db);
    q.setSql(QStringLiteral("SELECT * FROM T"));
    q.open();
    // Closes the database while both cursors are open. They must become inactive with it, and
    // opening one afterwards throws and does not open the database again.
    db.close();
    EXPECT_FALSE(t.active());
    EXPECT_FALSE(q.active());
    EXPECT_THROW(t.open(), DbError);
}

} // namespace
