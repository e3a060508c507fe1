// The database worker: every command word on a database the test creates, the waiting discipline
// (the window keeps processing events; a second command never replaces the running one) and the
// download's all-or-nothing file.
#include <QDir>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/DatabaseWorker.h"
#include "app/EventPump.h"
#include "app/MainHooks.h"
#include "app/ProfileFolders.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "platform/WorkerThread.h"
#include "tests/common/TestSupport.h"

using namespace pelagor::test;

namespace {

// Sends commands to the database worker and checks the outcome on a real database file that SetUp
// creates afresh for the running test. A command passes from a send function to the worker, which
// reports back through the return value, WorkerLastError and the shared queries of DataModule1.
// Behaviour that belongs to the main window is supplied through the global MainHooks and
// ShowWorkerProgressHook, which the tests fill with lambdas. The last test calls the profile
// folder functions directly, on the same data module.
class DatabaseWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The data module has to exist first, because DBDatabase and the queries used below are
        // its members.
        CreateDataModule();
        dir = NewTempDir();
        AbsDatabase &db = DataModule1->DBDatabase;
        db.setDatabaseFileName(dir + QStringLiteral("/main.pgx"));
        db.createDatabase();
        db.open();
        db.execSql(QStringLiteral("CREATE TABLE Profiles (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name NVARCHAR(255))"));
    }
    void TearDown() override
    {
        // The wait has to precede the clearing of the hooks. A command still running could
        // otherwise call a hook while it is being reset, or lose its database when the connections
        // are closed at the end.
        WaitForWorker();
        MainHooks.FillBuilderList = nullptr;
        MainHooks.GetCurrentProfileId = nullptr;
        ShowWorkerProgressHook = nullptr;
        DataModule1->CloseAllDatabases();
    }

    AbsDatabase &Db() { return DataModule1->DBDatabase; }
    AbsQuery &Qaux() { return DataModule1->Qaux; }

    QString dir;
};

// Statements without a result are executed and leave Qaux closed, while a SELECT leaves it open on
// its first row. Both forms take values by parameter name, written without the colon.
TEST_F(DatabaseWorkerTest, SqlCommandsExecuteOrOpenWithBoundValues)
{
    EXPECT_TRUE(SendWorkerCommand(QStringLiteral("CREATE TABLE Y0001 (ID INTEGER PRIMARY KEY, Gamename NVARCHAR(255))")));
    EXPECT_TRUE(Db().tableExists(QStringLiteral("Y0001")));
    EXPECT_FALSE(Qaux().active()) << "an executed statement leaves Qaux closed";

    // Quotes, a percent sign, underscores and non-ASCII letters would break or change a statement
    // if the value were pasted into its text. Bound as a parameter, the name has to come back
    // unchanged.
    const QString name = QStringLiteral("Bob's \"100%\" _game_ \u00E9\u65E5");
    Db().execSql(QStringLiteral("INSERT INTO Profiles (Name) VALUES (:n)"), {{QStringLiteral("n"), name}});
    // toLower changes only the B here, so the bound value starts with "bob's", and UPPER on both
    // sides makes the two equal again. The line break inside the statement must not split the
    // command.
    ASSERT_TRUE(SendWorkerCommand(QStringLiteral("SELECT * FROM Profiles\nWHERE UPPER(Name) = UPPER(:p_)"),
                                  {{QStringLiteral("p_"), name.toLower()}}));
    ASSERT_TRUE(Qaux().active());
    EXPECT_EQ(Qaux().fieldByName(QStringLiteral("Name")).asString(), name) << "opened on its first row";

    // Qaux is still open on the SELECT at this point, so the new command also has to take over a
    // query that is in use.
    EXPECT_TRUE(SendWorkerCommand(QStringLiteral("UPDATE Profiles SET Name = :n"), {{QStringLiteral("n"), QStringLiteral("x")}}));
    EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT Name FROM Profiles")).toString(), QStringLiteral("x"));

    EXPECT_TRUE(SendWorkerCommand(QStringLiteral("DROP table Y0001;")));
    EXPECT_FALSE(Db().tableExists(QStringLiteral("Y0001")));
}

// No failure reaches the caller as an exception. It shows as a false result together with a text
// in WorkerLastError.
TEST_F(DatabaseWorkerTest, FailuresAreSwallowedButReported)
{
    // Lower-case "post" belongs to the failures because command words are matched by case: POST
    // succeeds even with nothing to commit, whereas "post" does not count as that word. The others
    // are a missing table to drop, a command without text and a SELECT on an unknown table.
    const QString cases[] = {QStringLiteral("DROP table Y9999;"), QStringLiteral("post"), QString(),
                             QStringLiteral("SELECT * FROM Nowhere")};
    for (const QString &text : cases) {
        EXPECT_FALSE(SendWorkerCommand(text)) << text.toStdString();
        EXPECT_FALSE(WorkerLastError().isEmpty());
        // The running mark has to return to 0 after a failure too, or the worker would look busy
        // to whoever checks it next.
        EXPECT_EQ(WorkerRunning.load(), 0);
    }
    // A good command clears the error of the one before, so WorkerLastError describes the latest
    // command and not an older failure.
    EXPECT_TRUE(SendWorkerCommand(QStringLiteral("SELECT 1")));
    EXPECT_TRUE(WorkerLastError().isEmpty());
}

TEST_F(DatabaseWorkerTest, CommitCommandsCommitTheirDatabases)
{
    // POST: the main database.
    Db().startTransaction();
    Db().execSql(QStringLiteral("INSERT INTO Profiles (Name) VALUES ('a')"));
    EXPECT_TRUE(SendWorkerCommand(QStringLiteral("POST")));
    EXPECT_FALSE(Db().inTransaction());
    // A second connection sees committed rows only. Counting 1 here proves that the insert reached
    // the file, which the transaction flag of the first connection could not show.
    AbsDatabase reader;
    reader.setDatabaseFileName(Db().databaseFileName());
    reader.open();
    EXPECT_EQ(reader.queryValue(QStringLiteral("SELECT count(*) FROM Profiles")).toInt(), 1);
    EXPECT_TRUE(SendWorkerCommand(QStringLiteral("POST"))) << "nothing to commit is no failure";

    // POSTDBCLONES, POSTDBCONSTRUCTOR and POSTDB (the active profile tab's database).
    AbsDatabase clones(QStringLiteral("DBClones"), QStringLiteral("Clones"));
    // POSTDB carries no database name. The worker gets "0007" from the GetCurrentProfileId hook,
    // which matches the DB0007 given here, so both have to agree.
    AbsDatabase tab(QStringLiteral("DBTab"), QStringLiteral("DB0007"));
    AbsDatabase &constructor = DataModule1->DBConstructor;
    MainHooks.GetCurrentProfileId = [] { return QStringLiteral("0007"); };
    // The command word also serves as the file name, for example POSTDB.pgt, which keeps the three
    // databases in separate files.
    const std::pair<AbsDatabase *, QString> commits[] = {
        {&clones, QStringLiteral("POSTDBCLONES")}, {&constructor, QStringLiteral("POSTDBCONSTRUCTOR")}, {&tab, QStringLiteral("POSTDB")}};
    for (const auto &[db, word] : commits) {
        db->setDatabaseFileName(dir + QLatin1Char('/') + word + QStringLiteral(".pgt"));
        db->createDatabase();
        db->open();
        db->startTransaction();
        // Creating a table is part of the transaction in SQLite, so this gives the commit
        // something to write.
        db->execSql(QStringLiteral("CREATE TABLE T (x)"));
        EXPECT_TRUE(SendWorkerCommand(word)) << word.toStdString();
        EXPECT_FALSE(db->inTransaction()) << word.toStdString();
    }

    // EMPTYMASTER and EMPTYDETAIL empty the tab's TM and TD.
    tab.execSql(QStringLiteral("CREATE TABLE TM (x); CREATE TABLE TD (x); INSERT INTO TM VALUES (1); INSERT INTO TD VALUES (1)"));
    // TM and TD hold one row each. After EMPTYMASTER the counts are 0 and 1, which shows that the
    // detail table is left for its own command.
    EXPECT_TRUE(SendWorkerCommand(QStringLiteral("EMPTYMASTER")));
    EXPECT_EQ(tab.queryValue(QStringLiteral("SELECT count(*) FROM TM")).toInt(), 0);
    EXPECT_EQ(tab.queryValue(QStringLiteral("SELECT count(*) FROM TD")).toInt(), 1);
    EXPECT_TRUE(SendWorkerCommand(QStringLiteral("EMPTYDETAIL")));
    EXPECT_EQ(tab.queryValue(QStringLiteral("SELECT count(*) FROM TD")).toInt(), 0);
    // Without the hook there is no current profile id, so the worker cannot tell which database is
    // meant and has to report failure.
    MainHooks.GetCurrentProfileId = nullptr;
    EXPECT_FALSE(SendWorkerCommand(QStringLiteral("EMPTYMASTER"))) << "no profile tab";
}

// QSORT carries no SQL of its own: the caller prepares the text and the database of Qsort
// beforehand, and the command opens that query.
TEST_F(DatabaseWorkerTest, QsortAndSettingsConversion)
{
    AbsQuery &qsort = DataModule1->Qsort;
    qsort.setDatabase(&Db());
    qsort.setSql(QStringLiteral("SELECT 42 AS Answer"));
    EXPECT_TRUE(SendWorkerCommand(QStringLiteral("QSORT")));
    ASSERT_TRUE(qsort.active());
    EXPECT_EQ(qsort.fields(0).asInteger(), 42);
    // Closed first, so that no result set is still open on the database when the settings command
    // works on it. The table check afterwards shows that the data survived the conversion.
    qsort.close();
    EXPECT_TRUE(SendWorkerCommand(QStringLiteral("CHANGEDATABASESETTINGS")));
    EXPECT_TRUE(Db().tableExists(QStringLiteral("Profiles")));
}

// A query whose tag is 1 is itself the request. The worker opens the first such query, sets its
// tag back to 0 and leaves later ones tagged for another run.
TEST_F(DatabaseWorkerTest, TagModeOpensOnlyTheFirstTaggedQueryAndLeavesQauxAlone)
{
    TDataModule1 &dm = *DataModule1;
    // This statement is a tripwire: if the worker ran the text of Qaux in tag mode, Profiles would
    // be gone and the check below would fail.
    dm.Qaux.setSql(QStringLiteral("DROP TABLE Profiles"));
    dm.Qaux2.setSql(QStringLiteral("SELECT 2"));
    dm.Qaux3.setSql(QStringLiteral("SELECT 3"));
    dm.Qaux2.tag = 1;
    dm.Qaux3.tag = 1;
    // Starting returns without waiting, so the results may be read only after WaitForWorker.
    StartDatabaseWorker();
    WaitForWorker();
    EXPECT_TRUE(dm.Qaux2.active());
    EXPECT_EQ(dm.Qaux2.tag, 0);
    EXPECT_FALSE(dm.Qaux3.active());
    EXPECT_EQ(dm.Qaux3.tag, 1);
    EXPECT_TRUE(Db().tableExists(QStringLiteral("Profiles")));
    EXPECT_EQ(dm.Qaux.sqlText(), QStringLiteral("DROP TABLE Profiles"));

    // Qaux3 still carries its tag from above and Qaux2 is back at 0, so Qaux3 is now the first
    // tagged query.
    EXPECT_TRUE(SendTagModeQuery(&dm.Qaux3));
    EXPECT_EQ(dm.Qaux3.fields(0).asInteger(), 3);
    EXPECT_EQ(dm.Qaux3.tag, 0);
}

// The fill lasts at least 600 milliseconds while a timer on the test's thread should fire every
// 20. More than 5 ticks leaves a wide margin for a slow machine, yet a wait that blocked the event
// loop would give none.
TEST_F(DatabaseWorkerTest, TheWindowKeepsWorkingWhileALongCommandRuns)
{
    std::atomic<int> fills{0};
    QString seenWord;
    QStringList seenArgs;
    // Runs on the worker's thread and writes plain locals of the test. That works because the test
    // reads them only after SendBuilderCommand has returned.
    MainHooks.FillBuilderList = [&](const QString &word) {
        seenWord = word;
        // Fetched inside the fill, while the command these arguments belong to is the running one.
        seenArgs = WorkerCommandArguments();
        EXPECT_NE(QThread::currentThread(), QCoreApplication::instance()->thread()) << "the fill runs on the worker";
        for (int i = 0; i < 6; ++i) {
            SetWorkerStatusText(QStringLiteral("Row & %1").arg(i));
            QThread::msleep(100);
        }
        ++fills;
    };
    QStringList progress;
    ShowWorkerProgressHook = [&](const QString &line) { progress << line; };
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);

    EXPECT_TRUE(SendBuilderCommand(QStringLiteral("CONSTRUCTOR")));
    EXPECT_GT(ticks, 5) << "the user-interface timer kept firing during the wait";
    EXPECT_EQ(seenWord, QStringLiteral("CONSTRUCTOR"));
    ASSERT_FALSE(progress.isEmpty()) << "the builder fill shows its progress";
    // A single '&' in a label marks a shortcut letter and vanishes from view. The status text "Row
    // & 0" therefore has to arrive as "Row && 0".
    EXPECT_TRUE(progress.first().startsWith(QStringLiteral("Row && "))) << "'&' shows literally";

    progress.clear();
    // The same slow fill runs again, so the missing progress comes from the command word and not
    // from a shorter run.
    EXPECT_TRUE(SendBuilderCommand(QStringLiteral("CONSTRUCTORPROFILE"), {QStringLiteral("0012")}));
    EXPECT_EQ(seenArgs, QStringList{QStringLiteral("0012")});
    EXPECT_TRUE(progress.isEmpty()) << "no periodic progress for a profile fill";
    EXPECT_EQ(fills.load(), 2);
}

TEST_F(DatabaseWorkerTest, ACommandSentWhileBusyWaitsForTheRunningOne)
{
    QStringList order;
    // The list is written by the worker and then by the test's thread without a lock. The second
    // write comes after the send has waited for the fill, so they do not overlap.
    MainHooks.FillBuilderList = [&](const QString &) {
        QThread::msleep(300);
        order << QStringLiteral("fill");
    };
    // Writing the text into Qaux and starting the worker by hand gives a running command that
    // nobody waits for yet. The word and its argument are separated by a space.
    Qaux().setSql(QStringLiteral("CONSTRUCTORPROFILE 0001"));
    StartDatabaseWorker(); // start now, wait later
    // Guards the premise: the fill sleeps 300 milliseconds, so the next command really meets a
    // busy worker.
    ASSERT_TRUE(DatabaseWorker()->running());
    EXPECT_TRUE(SendWorkerCommand(QStringLiteral("CREATE TABLE Later (x)")));
    order << QStringLiteral("create");
    EXPECT_EQ(order, (QStringList{"fill", "create"}));
    EXPECT_TRUE(Db().tableExists(QStringLiteral("Later")));
}

TEST_F(DatabaseWorkerTest, FormatXmlReformatsOnlyFilesBelowTheLimit)
{
    const QString small = WriteFile(dir + QStringLiteral("/a.xml"), "<?xml version=\"1.0\"?><datafile><game name=\"x\"><rom name=\"y\"/></game></datafile>");
    EXPECT_TRUE(SendFormatXmlCommand(small));
    EXPECT_GT(ReadFile(small).count('\n'), 2);

    // The size is exactly the limit, which shows that the limit itself is already refused.
    // Replacing three blanks with three characters keeps the length at 10,000,000.
    QByteArray big(10'000'000, ' ');
    big.replace(0, 3, "<a>");
    const QString large = WriteFile(dir + QStringLiteral("/big.xml"), big);
    EXPECT_FALSE(SendFormatXmlCommand(large));
    EXPECT_EQ(ReadFile(large), big) << "a file of 10,000,000 bytes is left alone";
    EXPECT_FALSE(SendFormatXmlCommand(dir + QStringLiteral("/missing.xml")));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/missing.xml")));
}

// A one-shot HTTP server on 127.0.0.1 that answers every request with the given bytes.
class TinyHttpServer
{
public:
    // The sockets live on the test's thread, so this server can answer only because
    // SendDownloadCommand keeps processing events while it waits. Port 0 lets the system pick a
    // free port, which url() reads back.
    explicit TinyHttpServer(QByteArray reply) : answer(std::move(reply))
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, hence the loop until none is
            // left.
            while (QTcpSocket *s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // A request may arrive in pieces. The bytes are collected, and the reply is
                    // held back until the blank line that ends the headers.
                    request += s->readAll();
                    if (!request.contains("\r\n\r\n"))
                        return;
                    s->write(answer);
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url(const QString &path = QStringLiteral("/file.dat")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }
    QByteArray request;

private:
    QTcpServer server;
    QByteArray answer;
};

TEST_F(DatabaseWorkerTest, DownloadWritesTheFileOnlyAfterACompleteGoodAnswer)
{
    const QByteArray body = "<datafile>\xC3\xA9</datafile>";
    // The length is counted in bytes: the accented letter takes two in UTF-8, so the body has 10 +
    // 2 + 11 = 23.
    TinyHttpServer good("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                        + "\r\nConnection: close\r\n\r\n" + body);
    // A blank, an accented letter and quotes in the path show that it reaches the worker unharmed.
    const QString target = dir + QStringLiteral("/dl \u00E9 'x'.dat");
    EXPECT_TRUE(SendDownloadCommand(good.url(), target));
    EXPECT_EQ(ReadFile(target), body);
    EXPECT_EQ(Qaux().sqlText(), QStringLiteral("OK"));
    EXPECT_TRUE(good.request.startsWith("GET /file.dat HTTP/1.1"));

    const QByteArray old = "previous contents";
    WriteFile(target, old);
    struct Bad
    {
        const char *why;
        QByteArray reply;
    };
    // The second case announces 1000 bytes and sends 11. It looks good by its status line, so the
    // length has to be compared before the old file is replaced.
    const Bad bad[] = {
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\nConnection: close\r\n\r\nnope!"},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nonly a part"},
        {"server error", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
    };
    for (const Bad &b : bad) {
        TinyHttpServer server(b.reply);
        EXPECT_FALSE(SendDownloadCommand(server.url(), target)) << b.why;
        EXPECT_EQ(ReadFile(target), old) << b.why << ": the old file is kept";
        EXPECT_EQ(Qaux().sqlText(), QStringLiteral("DOWNLOAD")) << b.why;
    }
    // The pattern matches the target and a temporary file whose name contains its own, hidden ones
    // included. A count of 1 leaves just the target.
    EXPECT_EQ(QDir(dir).entryList({QStringLiteral("*dl*")}, QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file is left behind";

    EXPECT_FALSE(SendDownloadCommand(good.url(), dir + QStringLiteral("/no/such/folder/x.dat")));
    EXPECT_FALSE(SendDownloadCommand(QStringLiteral("file:///etc/hostname"), dir + QStringLiteral("/h")));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/h")));
}

TEST_F(DatabaseWorkerTest, ProfileFoldersReadAndCreateDirectoriesRows)
{
    Db().execSql(QStringLiteral("CREATE TABLE Directories (ID INTEGER PRIMARY KEY AUTOINCREMENT, Path NVARCHAR(255), "
                                "Profile BIGINT, Type VARCHAR(1), Compression SMALLINT)"));
    // Type tells the folders of a profile apart: '0' for ROMs, '1' for samples, '2' for CHDs.
    // Profile 7 has no CHD row, so its lookup gives an empty string although profile 8 has one.
    Db().execSql(QStringLiteral("INSERT INTO Directories (Path, Profile, Type, Compression) VALUES "
                                "('/roms/a', 7, '0', 10), ('/samples/a', 7, '1', 0), ('/chds', 8, '2', 0)"));
    AbsTable &dirs = DataModule1->TDirectories;
    dirs.open();
    EXPECT_EQ(ProfileRomsFolder(7), QStringLiteral("/roms/a"));
    EXPECT_EQ(ProfileSamplesFolder(7), QStringLiteral("/samples/a"));
    EXPECT_EQ(ProfileChdsFolder(7), QString());
    EXPECT_EQ(ProfileChdsFolder(8), QStringLiteral("/chds"));
    // 70 begins with the same digit as 7, so this catches a comparison by text prefix.
    EXPECT_EQ(ProfileRomsFolder(70), QString());

    Defbackuppath = QStringLiteral("/backups/");
    // There is no row of type 'B' yet, so the call returns the default path and also stores a row
    // for profile 7. The later call reads that row, changed to '/mine', and adds no second one.
    EXPECT_EQ(ProfileFolder(7), QStringLiteral("/backups/"));
    EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT count(*) FROM Directories WHERE Profile = 7 AND Type = 'B'")).toInt(), 1);
    Db().execSql(QStringLiteral("UPDATE Directories SET Path = '/mine' WHERE Type = 'B'"));
    EXPECT_EQ(ProfileFolder(7), QStringLiteral("/mine/")) << "a stored path gets its trailing separator";
    EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT count(*) FROM Directories WHERE Type = 'B'")).toInt(), 1);
}

} // namespace
