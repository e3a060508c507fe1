// The main database: creating, opening, refusing, migrating, the stamp and the clean-up of
// unfinished imports.
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "app/DatabaseWorker.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/UData.h"
#include "app/Umessage.h"
#include "app/WorkFolders.h"
#include "library/MainDatabase.h"
#include "tests/common/TestSupport.h"

using namespace pelagor::test;

namespace {

// Drives OpenMainDatabase and the helpers around it against real SQLite files in a temporary
// folder, checking the returned result, the message shown and what is left on disk. Every test
// works through one global data module, so its state outlives a test: the fixture closes and
// resets it on both sides. Messages the code would show go to a ScriptedMessages object, which
// also supplies queued answers and must exist before the call it watches. Most tests first create
// a database through the fixture, then open, replace or clean up and query the result.
class MainDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CreateDataModule();
        // The module is shared between tests, so a database left open by an earlier one would
        // change results: a refusal ends in EndProgram with nothing open, but in KeptCurrent with
        // a database open.
        DataModule1->CloseAllDatabases();
        dir = NewTempDir();
    }
    void TearDown() override
    {
        // Goes first, so that no worker command is still using a database when they are closed
        // below.
        WaitForWorker();
        // Both hooks are globals. Left set, they would block or break opening in whichever test
        // runs next.
        MainHooks.CommunityClientConnected = nullptr;
        BeforeMainDatabaseOpenHook = nullptr;
        DataModule1->CloseAllDatabases();
        // Closing keeps the file name, so it is cleared too; the next test would otherwise start
        // with a path from this one.
        DataModule1->DBDatabase.setDatabaseFileName(QString());
    }

    AbsDatabase &Db() { return DataModule1->DBDatabase; }

    QString NewMainDatabase(const QString &name)
    {
        // Creating shows an information message. Catching it here, in an object that ends with
        // this call, keeps it out of the messages the calling test counts.
        ScriptedMessages quiet;
        const QString path = dir + QLatin1Char('/') + name;
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and do not
        // compile in a function that returns one. A failure here is recorded and the test goes on.
        EXPECT_EQ(OpenMainDatabase(path, true), OpenDatabaseResult::Created);
        return path;
    }

    // SQLite raises this number whenever the schema changes, so equal values before and after mean
    // that no table was created or altered. Changes to rows do not show in it.
    int SchemaVersion() { return Db().queryValue(QStringLiteral("PRAGMA schema_version")).toInt(); }

    QString dir;
};

TEST_F(MainDatabaseTest, FirstStartCreatesTheDefaultDatabaseAndTheNextOpensIt)
{
    const QString defaultDb = ProgramFolder() + QStringLiteral("default.pgx");
    // The default file lies in the program folder, not in the temporary one, so an earlier run may
    // have left it. With it present the first call would give Opened instead of Created.
    QFile::remove(defaultDb);
    {
        ScriptedMessages answers;
        EXPECT_EQ(OpenMainDatabase(QString(), false), OpenDatabaseResult::Created);
        ASSERT_EQ(answers.Shown().size(), 1);
        EXPECT_EQ(answers.Shown()[0].kind, mkInformation);
        EXPECT_TRUE(answers.Shown()[0].text.endsWith(defaultDb));
    }
    EXPECT_TRUE(QFile::exists(defaultDb));
    EXPECT_EQ(Db().databaseFileName(), defaultDb);
    for (const char *table : {"Tree", "Emulators", "Profiles", "Directories"})
        EXPECT_TRUE(Db().tableExists(QString::fromLatin1(table))) << table;
    EXPECT_TRUE(DataModule1->TTree.active());
    // The row with ID 0 comes later, from CleanupDatabase or EnsureDefaultFolderRow; the tests
    // below that need it call one of them.
    EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT count(*) FROM Tree")).toInt(), 0) << "a new file has no folder row";

    // Only the connection is closed. The file stays, so the same call now takes the opening path
    // and shows nothing.
    Db().close();
    ScriptedMessages answers;
    EXPECT_EQ(OpenMainDatabase(QString(), false), OpenDatabaseResult::Opened);
    EXPECT_TRUE(answers.Shown().isEmpty());
    EXPECT_TRUE(Db().connected());
}

TEST_F(MainDatabaseTest, FilesThatAreNotMainDatabasesAreRefusedWithoutHarm)
{
    // 22 bytes repeated 300 times give 6600, well beyond SQLite's 100-byte file header, so the
    // file is refused for its content and not for being too short.
    const QByteArray junk = QByteArray("Not a database at all\n").repeated(300);
    const QString text = WriteFile(dir + QStringLiteral("/old.pgx"), junk);
    // An SQLite file without the library's tables is refused as well.
    const QString other = dir + QStringLiteral("/other.pgx");
    {
        AbsDatabase db;
        db.setDatabaseFileName(other);
        db.createDatabase();
        db.open();
        // One table with a familiar name is not enough to be accepted as a main database.
        db.execSql(QStringLiteral("CREATE TABLE Profiles (x)"));
        db.execSql(QStringLiteral("PRAGMA journal_mode=DELETE")); // as another program would keep it
    }
    // Read after the block above has ended and its connection is gone, so the bytes are final.
    // Switching a file to WAL mode rewrites its header and can leave a -wal file beside it; the
    // comparison and the -wal check below would catch both.
    const QByteArray otherBytes = ReadFile(other);
    for (const QString &bad : {text, other}) {
        // With nothing open there is no database to fall back on, hence EndProgram. The same bad
        // file gives KeptCurrent further down, once good.pgx is open.
        Db().close();
        ScriptedMessages answers;
        EXPECT_EQ(OpenMainDatabase(bad, false), OpenDatabaseResult::EndProgram) << "no database was open";
        ASSERT_EQ(answers.Shown().size(), 1);
        EXPECT_EQ(answers.Shown()[0].kind, mkError);
        EXPECT_TRUE(answers.Shown()[0].text.endsWith(bad));
    }
    EXPECT_EQ(ReadFile(text), junk) << "the refused file is untouched";
    EXPECT_EQ(ReadFile(other), otherBytes) << "looking at another SQLite file changes nothing in it";
    EXPECT_FALSE(QFileInfo::exists(other + QStringLiteral("-wal")));

    const QString good = NewMainDatabase(QStringLiteral("good.pgx"));
    ScriptedMessages answers;
    EXPECT_EQ(OpenMainDatabase(text, false), OpenDatabaseResult::KeptCurrent);
    EXPECT_EQ(Db().databaseFileName(), good) << "the open database stays";
    EXPECT_TRUE(Db().connected());
}

TEST_F(MainDatabaseTest, TheOpenFileIsNeitherReopenedNorOverwritten)
{
    const QString path = NewMainDatabase(QStringLiteral("a.pgx"));
    // This row is the marker: if the open file were replaced by a new one, the count at the end
    // would be 0 instead of 1.
    Db().execSql(QStringLiteral("INSERT INTO Tree (Path) VALUES ('x\\')"));
    {
        ScriptedMessages answers;
        // The extra "/./" spells the same file differently, so a plain comparison of path strings
        // would miss that it is already open.
        EXPECT_EQ(OpenMainDatabase(dir + QStringLiteral("/./a.pgx"), false), OpenDatabaseResult::KeptCurrent);
        ASSERT_EQ(answers.Shown().size(), 1);
        EXPECT_EQ(answers.Shown()[0].kind, mkWarning);
    }
    {
        ScriptedMessages answers;
        // The Yes is queued in case a question does come up. Even then the file must not be
        // replaced, and the kind checked below shows that a warning came instead.
        answers.PushAnswer(paYes);
        EXPECT_EQ(OpenMainDatabase(path, true), OpenDatabaseResult::Refused);
        ASSERT_EQ(answers.Shown().size(), 1);
        EXPECT_EQ(answers.Shown()[0].kind, mkWarning) << "no question: the open file is never replaced";
    }
    EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT count(*) FROM Tree")).toInt(), 1);
}

// A file that passes every check and still fails to open as the main database (the disk goes
// away, the file is swapped underneath): the open database stays open and in use.
TEST_F(MainDatabaseTest, AFailedSwitchKeepsTheCurrentDatabaseOpen)
{
    // Opening current.pgx second leaves other.pgx closed but valid, so it passes the checks and
    // fails only at the hook.
    const QString other = NewMainDatabase(QStringLiteral("other.pgx"));
    const QString current = NewMainDatabase(QStringLiteral("current.pgx"));
    Db().execSql(QStringLiteral("INSERT INTO Tree (Path) VALUES ('kept\\')"));
    // Throws for every file but current.pgx, so the switch fails while going back to the current
    // database still works. It is set after both files exist, since it would stop their creation
    // as well.
    BeforeMainDatabaseOpenHook = [&](const QString &file) {
        if (QFileInfo(file).fileName() != QLatin1String("current.pgx"))
            throw DbError(QStringLiteral("disk gone"));
    };
    struct Case
    {
        QString target;
        bool create;
        int message;
    };
    // Opening an existing file and creating a new one report the failure with different texts, 58
    // and 104, each followed by a line break and the target path.
    const Case cases[] = {{other, false, 58}, {dir + QStringLiteral("/new.pgx"), true, 104}};
    // The second case starts from the state the first one left, so the current database has to
    // survive two failed switches in a row.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        ScriptedMessages messages;
        EXPECT_EQ(OpenMainDatabase(c.target, c.create), OpenDatabaseResult::KeptCurrent);
        ASSERT_EQ(messages.Shown().size(), 1);
        EXPECT_EQ(messages.Shown()[0].kind, mkError);
        EXPECT_EQ(messages.Shown()[0].text, GetLangText(c.message) + QLatin1Char('\n') + c.target);
        // ASSERT, since the queries below need an open connection.
        ASSERT_TRUE(Db().connected());
        EXPECT_EQ(Db().databaseFileName(), current);
        EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT Path FROM Tree")).toString(), QStringLiteral("kept\\"));
        EXPECT_TRUE(DataModule1->Tprofiles.active()) << "the window's tables still read the current database";
    }
}

TEST_F(MainDatabaseTest, CreatingOverAnotherFileAsksFirst)
{
    const QString other = NewMainDatabase(QStringLiteral("other.pgx"));
    Db().execSql(QStringLiteral("INSERT INTO Tree (Path) VALUES ('kept\\')"));
    // Moves the program off other.pgx. While that file is open, creating over it is refused with a
    // warning and no question is asked.
    NewMainDatabase(QStringLiteral("current.pgx"));
    {
        ScriptedMessages answers;
        answers.PushAnswer(paNo);
        EXPECT_EQ(OpenMainDatabase(other, true), OpenDatabaseResult::Refused);
        // value(0) yields a default entry when no message was shown, so the check fails instead of
        // reading past the end of the list.
        EXPECT_EQ(answers.Shown().value(0).kind, mkQuestion);
    }
    {
        // A second connection looks into the file while the main one stays on current.pgx. It ends
        // with the block, before the file is replaced below.
        AbsDatabase check;
        check.setDatabaseFileName(other);
        check.open();
        EXPECT_EQ(check.queryValue(QStringLiteral("SELECT count(*) FROM Tree")).toInt(), 1);
    }
    ScriptedMessages answers;
    answers.PushAnswer(paYes);
    EXPECT_EQ(OpenMainDatabase(other, true), OpenDatabaseResult::Created);
    EXPECT_EQ(Db().databaseFileName(), other);
    // The row 'kept\' is gone, so Yes gives a new file and not the old one opened again.
    EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT count(*) FROM Tree")).toInt(), 0);
}

TEST_F(MainDatabaseTest, CommunityConnectionBlocksOpening)
{
    // The connection is checked before anything touches the disk: the call is refused and x.pgx
    // does not come into being.
    MainHooks.CommunityClientConnected = [] { return true; };
    ScriptedMessages answers;
    EXPECT_EQ(OpenMainDatabase(dir + QStringLiteral("/x.pgx"), true), OpenDatabaseResult::Refused);
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/x.pgx")));
    EXPECT_EQ(answers.Shown().value(0).kind, mkWarning);
}

TEST_F(MainDatabaseTest, AnOldFileIsMigratedOnceAndThenLeftAlone)
{
    const QString path = dir + QStringLiteral("/old.pgx");
    {
        AbsDatabase old;
        old.setDatabaseFileName(path);
        old.createDatabase();
        old.open();
        // An older layout: Tree has no Expanded column and Profiles lacks the columns looked for
        // below. Totalsets is 5 and not NULL, which is what marks an import as finished, and the
        // profile's folder row 0 exists.
        old.execSql(QStringLiteral(
            "CREATE TABLE Tree (ID INTEGER PRIMARY KEY AUTOINCREMENT, Path VARCHAR(255));"
            "CREATE TABLE Profiles (ID INTEGER PRIMARY KEY AUTOINCREMENT, Description VARCHAR(255), Name VARCHAR(255),"
            " Totalsets BIGINT, Tree BIGINT, Homeweb VARCHAR(255));"
            "CREATE TABLE Emulators (ID INTEGER PRIMARY KEY AUTOINCREMENT, Description VARCHAR(50));"
            "CREATE TABLE Directories (ID INTEGER PRIMARY KEY AUTOINCREMENT, Path VARCHAR(255), Profile BIGINT,"
            " Type VARCHAR(1), Compression SMALLINT);"
            "INSERT INTO Tree (ID, Path) VALUES (0, '\\');"
            "INSERT INTO Profiles (Description, Name, Totalsets, Tree) VALUES ('d', 'n', 5, 0);"));
    }
    ScriptedMessages quiet;
    ASSERT_EQ(OpenMainDatabase(path, false), OpenDatabaseResult::Opened);
    QStringList profileColumns;
    for (const FieldDef &f : Db().tableFields(QStringLiteral("Profiles")))
        profileColumns << f.name;
    for (const char *column : {"Header", "T7Z", "FIX0", "FIX6", "Shared", "Hasroms", "Hassamples", "Haschds", "Descmask"})
        EXPECT_TRUE(profileColumns.contains(QString::fromLatin1(column))) << column;
    const FieldDefs tree = Db().tableFields(QStringLiteral("Tree"));
    // ALTER TABLE ADD COLUMN puts a column at the end of an SQLite table, so the new one is
    // expected last.
    EXPECT_EQ(tree.back().name, QStringLiteral("Expanded"));
    EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT Name FROM Profiles")).toString(), QStringLiteral("n"));
    // Taken after the first open has altered the tables; the second open must leave it as it is.
    const int migrated = SchemaVersion();

    Db().close();
    ASSERT_EQ(OpenMainDatabase(path, false), OpenDatabaseResult::Opened);
    EXPECT_EQ(SchemaVersion(), migrated) << "a second open changes nothing";
}

TEST_F(MainDatabaseTest, TheStampIsWrittenOnceAndKept)
{
    NewMainDatabase(QStringLiteral("s.pgx"));
    // The first call writes the stamp and the second reads it back. The count below finds a single
    // row after both, stored in Directories under profile -1 with type 'C'.
    const QString stamp = GetDatabaseStamp();
    EXPECT_EQ(stamp.size(), 8);
    EXPECT_EQ(stamp, stamp.toUpper());
    bool hex = false;
    stamp.toUInt(&hex, 16);
    EXPECT_TRUE(hex);
    EXPECT_EQ(GetDatabaseStamp(), stamp);
    EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT count(*) FROM Directories WHERE Profile = -1 AND Type = 'C'")).toInt(), 1);
    // Packed DOS date and time. Date: (2024-1980)*512 + 2*32 + 29 = 0x585D. Time: 13*2048 + 45*32
    // + 10/2 = 0x6DA5. Seconds are stored halved, so an odd second loses one.
    EXPECT_EQ(DosDateTimeHex(QDateTime(QDate(2024, 2, 29), QTime(13, 45, 10))), QStringLiteral("585D6DA5"));
}

TEST_F(MainDatabaseTest, CleanupDropsUnfinishedImportsAndOrphansButNotDefaultFolderProfiles)
{
    NewMainDatabase(QStringLiteral("c.pgx"));
    AbsDatabase &db = Db();
    // 1: finished, default folder (whose row the new file does not have yet);
    // 2: unfinished import; 3: finished, in a folder that was deleted.
    db.execSql(QStringLiteral("INSERT INTO Profiles (ID, Description, Name, Totalsets, Tree) VALUES "
                              "(1, 'a', 'a', 10, 0), (2, 'b', 'b', NULL, 0), (3, 'c', 'c', 5, 99)"));
    // Only OfflineList profiles have an O table: dropping the missing one must not stop the clean-up.
    for (int id : {1, 2, 3})
        for (QChar letter : {u'Y', u'Z', u'O'})
            if (id != 2 || letter != u'O')
                db.execSql(QStringLiteral("CREATE TABLE %1 (x)").arg(ProfileTableName(letter, id)));
    db.execSql(QStringLiteral("INSERT INTO Directories (Path, Profile, Type, Compression) VALUES ('/r', 2, '0', 0), ('/r', 1, '0', 0)"));
    // Left open on purpose, with an insert pending: CleanupDatabase has to end a transaction it
    // finds running before it does its own work.
    db.startTransaction();
    db.execSql(QStringLiteral("INSERT INTO Emulators (Description, Path, Param, Profile, Favorite, DOS) VALUES ('e', 'p', 'q', 1, 0, 0)"));

    CleanupDatabase();
    EXPECT_FALSE(db.inTransaction()) << "committed first";
    QStringList left;
    AbsQuery q;
    q.setDatabase(&db);
    q.setSql(QStringLiteral("SELECT ID FROM Profiles ORDER BY ID"));
    for (q.open(); !q.eof(); q.next())
        left << q.fields(0).asString();
    // Profile 2 goes because its Totalsets is NULL, profile 3 because folder 99 has no row.
    // Profile 1 stays although folder 0 had no row either: the clean-up adds that row, as the next
    // check shows.
    EXPECT_EQ(left, QStringList{QStringLiteral("1")});
    EXPECT_EQ(db.queryValue(QStringLiteral("SELECT Path FROM Tree WHERE ID = 0")).toString(), QStringLiteral("\\"));
    // Only the unfinished import loses its tables. Profile 3 loses its row in Profiles but keeps
    // all three tables.
    for (QChar letter : {u'Y', u'Z', u'O'}) {
        EXPECT_FALSE(db.tableExists(ProfileTableName(letter, 2)));
        EXPECT_TRUE(db.tableExists(ProfileTableName(letter, 1)));
        EXPECT_TRUE(db.tableExists(ProfileTableName(letter, 3))) << "an orphan's tables stay";
    }
    EXPECT_EQ(db.queryValue(QStringLiteral("SELECT count(*) FROM Directories WHERE Profile = 2")).toInt(), 0);
    EXPECT_EQ(db.queryValue(QStringLiteral("SELECT count(*) FROM Directories WHERE Profile = 1")).toInt(), 1);

    // The tables the clean-up left behind can still be dropped by profile number.
    DropProfileTables(db, 3);
    EXPECT_FALSE(db.tableExists(QStringLiteral("Z0003")));
    // Numbers are padded to four digits, so 3 gives Z0003; longer ones are kept whole and not cut.
    EXPECT_EQ(ProfileTableName(u'Y', 12345), QStringLiteral("Y12345"));
}

TEST_F(MainDatabaseTest, ProfileNamesRoundTripThroughTheProfileTableAndQueries)
{
    NewMainDatabase(QStringLiteral("n.pgx"));
    // The query below joins Tree on the folder number, and a new file has no folder rows. Without
    // this row 0 the join would return nothing for any name.
    EnsureDefaultFolderRow(Db());
    // Quotes, LIKE wildcards, letters outside ASCII, a backslash and SQL punctuation: each would
    // break or widen a query that pasted the name into its text.
    const QStringList names = {QStringLiteral("Nintendo - Game Boy (O'Brien \"cut\")"), QStringLiteral("100% _all_ [x]"),
                               QStringLiteral("\u30B2\u30FC\u30E0 \u00C9dition"), QStringLiteral("a\\b;c--")};
    AbsTable &profiles = DataModule1->Tprofiles;
    for (const QString &n : names) {
        profiles.append();
        profiles.fieldByName(QStringLiteral("Description")).setAsString(n);
        profiles.fieldByName(QStringLiteral("Name")).setAsString(n);
        profiles.fieldByName(QStringLiteral("Filemode")).setAsString(QStringLiteral("0"));
        profiles.fieldByName(QStringLiteral("Original")).setAsString(QStringLiteral("X"));
        profiles.fieldByName(QStringLiteral("Tree")).setAsInteger(0);
        profiles.post();
    }
    for (const QString &n : names) {
        // The name travels as a bound parameter, in lower case. For the third name this turns É
        // into é, and SQLite's built-in UPPER folds ASCII only, so the match needs an UPPER that
        // handles other letters too.
        ASSERT_TRUE(SendWorkerCommand(QStringLiteral("SELECT * FROM Profiles,Tree\nWHERE Tree.id=Profiles.tree\n"
                                                     "AND UPPER(Profiles.Name) = UPPER(:p_)\nORDER BY Profiles.Description"),
                                      {{QStringLiteral("p_"), n.toLower()}}));
        AbsQuery &qaux = DataModule1->Qaux;
        ASSERT_FALSE(qaux.eof()) << n.toStdString();
        EXPECT_EQ(GetFieldWide(qaux.fieldByName(QStringLiteral("Description"))), n);
        // Exactly one row may match; a second would mean that part of the name acted as a pattern.
        qaux.next();
        EXPECT_TRUE(qaux.eof());
        // The table component searches by its own route, here with the name in upper case, and
        // must land on the row with the original spelling.
        EXPECT_TRUE(profiles.locate(QStringLiteral("Name"), n.toUpper(), loCaseInsensitive));
        EXPECT_EQ(profiles.fieldByName(QStringLiteral("Name")).asString(), n);
    }
}

} // namespace
