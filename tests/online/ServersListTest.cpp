/*
 * Checks the list of chat servers kept in a database file, and the separate storage of their
 * passwords. InsertServer normalises its input and reports the outcome along with the row id,
 * which the lookup, password and delete calls then take. The Password column holds a reference
 * that is resolved when the password is read, or a plain value that is returned as it stands. The
 * remaining tests cover storing without a secret service and opening a path that already holds
 * something else.
 */
#include "tests/common/TestSupport.h"
#include "online/ServerPasswords.h"
#include "online/ServersDatabase.h"
#include "platform/db/AbsDatabase.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// Joins each server as "description|ip|port" in the order LoadServers returns. In the calls below,
// mark 1 gives ascending and mark 2 descending order.
QStringList Rows(AbsDatabase &db, int column, int mark)
{
    QStringList rows;
    for (const ServerRow &row : LoadServers(db, column, mark))
        rows << row.description + QLatin1Char('|') + row.ip + QLatin1Char('|') + QString::number(row.port);
    return rows;
}

TEST(ServersList, InsertRulesSortingAndPersistence)
{
    // The first connection is closed and destroyed at the end of the inner block, so the second
    // one, under another name, can only see what reached the file.
    const QString file = pelagor::test::NewTempDir() + QStringLiteral("/servers.lst");
    {
        AbsDatabase db(QStringLiteral("DBServersTest"));
        ASSERT_TRUE(OpenServersDatabase(db, file));
        qint64 id = 0;
        // Surrounding spaces are dropped from both texts and the address is put in lower case,
        // giving "Home" and "chat.example.org".
        EXPECT_EQ(InsertServer(db, QStringLiteral(" Home "), QStringLiteral(" Chat.Example.ORG "), QStringLiteral("4000"), QString(), id),
                  InsertServerResult::Inserted);
        const qint64 home = id;
        // Same address in other letter case with the same port: already listed, the row is named.
        EXPECT_EQ(InsertServer(db, QStringLiteral("Other"), QStringLiteral("CHAT.example.org"), QStringLiteral("4000"), QString(), id),
                  InsertServerResult::AlreadyListed);
        EXPECT_EQ(id, home);
        EXPECT_EQ(InsertServer(db, QString(), QStringLiteral("  "), QStringLiteral("1"), QString(), id),
                  InsertServerResult::EmptyAddress);
        // Empty description: the address; ports out of range or not numbers: 10000.
        EXPECT_EQ(InsertServer(db, QString(), QStringLiteral("b.example"), QStringLiteral("70000"), QString(), id),
                  InsertServerResult::Inserted);
        EXPECT_EQ(InsertServer(db, QStringLiteral("Zed"), QStringLiteral("a.example"), QStringLiteral("x"), QString(), id),
                  InsertServerResult::Inserted);
        // The quote and the SQL must end up as ordinary address text, in lower case like any
        // address. Port "0" is out of range and becomes 10000.
        EXPECT_EQ(InsertServer(db, QStringLiteral("Alpha"), QStringLiteral("c.example'); DROP TABLE Servers;--"), QStringLiteral("0"), QString(), id),
                  InsertServerResult::Inserted);

        // Sorting by description ignores letter case: a plain byte comparison would put
        // "b.example" last, after "Zed".
        EXPECT_EQ(Rows(db, 0, 1), (QStringList{QStringLiteral("Alpha|c.example'); drop table servers;--|10000"),
                                               QStringLiteral("b.example|b.example|10000"),
                                               QStringLiteral("Home|chat.example.org|4000"),
                                               QStringLiteral("Zed|a.example|10000")}));
        EXPECT_EQ(Rows(db, 1, 2).first(), QStringLiteral("Home|chat.example.org|4000"));
        EXPECT_EQ(Rows(db, 3, 1).first(), QStringLiteral("Home|chat.example.org|4000"));
        EXPECT_EQ(GetServerDescription(db, QStringLiteral("chat.example.org"), 4000), QStringLiteral("Home"));
        // This lookup does not fold case. Addresses are stored in lower case, so a caller must
        // pass them that way or get an empty description.
        EXPECT_EQ(GetServerDescription(db, QStringLiteral("CHAT.example.org"), 4000), QString());
        EXPECT_TRUE(DeleteServer(db, home));
        db.close();
    }
    AbsDatabase again(QStringLiteral("DBServersTest2"));
    ASSERT_TRUE(OpenServersDatabase(again, file));
    // Four servers were inserted and Home was deleted.
    EXPECT_EQ(Rows(again, 0, 0).size(), 3);
}

TEST(ServersList, PasswordsStayOutOfTheListInAPrivateFile)
{
    const QString file = pelagor::test::NewTempDir() + QStringLiteral("/servers.lst");
    AbsDatabase db(QStringLiteral("DBServersPw"));
    ASSERT_TRUE(OpenServersDatabase(db, file));
    qint64 id = 0;
    // The spaces around the password are trimmed, and the accented letter checks that text beyond
    // ASCII survives storing and reading.
    ASSERT_EQ(InsertServer(db, QStringLiteral("P"), QStringLiteral("p.example"), QStringLiteral("1"), QStringLiteral(" s\u00e9cret "), id),
              InsertServerResult::Inserted);
    ServerRow row;
    ASSERT_TRUE(FindServer(db, id, row));
    EXPECT_FALSE(row.password.contains(QStringLiteral("s\u00e9cret")));
    EXPECT_EQ(GetServerPassword(db, id), QStringLiteral("s\u00e9cret"));
    struct stat info {};
    // An ASSERT, because the permission check below means nothing if the file could not be
    // examined.
    ASSERT_EQ(::stat(QFile::encodeName(ServerPasswordFile()).constData(), &info), 0);
    // The mask drops the file type bits; 0600 is read and write for the owner and nothing for
    // anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Searches for the ASCII tail only, so the result does not depend on how the accented letter
    // would be encoded.
    EXPECT_FALSE(pelagor::test::ReadFile(ServerPasswordFile()).contains("cret"));
    // A plain value written by an older list is used as it is.
    db.execSql(QStringLiteral("UPDATE Servers SET Password = 'plain' WHERE ID = :id"), {{QStringLiteral("id"), id}});
    EXPECT_EQ(GetServerPassword(db, id), QStringLiteral("plain"));
    EXPECT_TRUE(DeleteServer(db, id));
}

// On a desktop session bus with no secret service behind it, storing falls back to the private
// file at once (no wait for an answer that never comes) and says so.
TEST(ServersList, ASessionBusWithoutSecretServiceFallsBackToTheFile)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty())
        GTEST_SKIP() << "no dbus-daemon";
    QProcess daemon;
    // --nofork keeps the daemon as this process's child, so that kill() at the end reaches it.
    // --print-address writes the bus address to its output, where it is read below.
    daemon.start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    ASSERT_TRUE(daemon.waitForStarted(60000) && daemon.waitForReadyRead(60000));
    const QByteArray address = daemon.readLine().trimmed();
    // The variable applies to the whole process, so it is saved here and restored at the end for
    // the tests that follow.
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QElapsedTimer clock;
    clock.start();
    // Only the storing call is timed, so starting the daemon does not count towards the limit of
    // 5000 ms.
    const QString column = StoreServerPassword(QStringLiteral("hunter2"));
    const qint64 took = clock.elapsed();
    EXPECT_TRUE(column.startsWith(QLatin1String("pgx-secret:"))) << column.toStdString();
    EXPECT_EQ(ServerPasswordFromColumn(column), QStringLiteral("hunter2"));
    EXPECT_LT(took, 5000);
    EXPECT_TRUE(ServerPasswordStorageNote().contains(ServerPasswordFile()));
    // A reference to the secret service that cannot be resolved gives no password, never the token.
    EXPECT_EQ(ServerPasswordFromColumn(QStringLiteral("pgx-keyring:abc")), QString());
    // Once forgotten, the same column value must resolve to nothing, although it still has a valid
    // form.
    ForgetServerPassword(column);
    EXPECT_EQ(ServerPasswordFromColumn(column), QString());

    // qgetenv returns an empty value for an unset variable as well, so empty is restored by
    // unsetting it.
    if (saved.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    daemon.kill();
    daemon.waitForFinished(5000);
}

// Opening must succeed in both cases: the old content moves to the path returned in the third
// argument, and a new, empty list takes its place.
TEST(ServersList, AFileThatIsNotOursIsMovedAsideNotReplaced)
{
    const QString folder = pelagor::test::NewTempDir();
    const QString file = folder + QStringLiteral("/servers.lst");
    pelagor::test::WriteFile(file, "this is somebody's text file\n");
    AbsDatabase db(QStringLiteral("DBServersAside"));
    QString aside;
    ASSERT_TRUE(OpenServersDatabase(db, file, &aside));
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_EQ(pelagor::test::ReadFile(aside), QByteArray("this is somebody's text file\n"));
    EXPECT_TRUE(Rows(db, 0, 1).isEmpty());
    db.close();

    // An SQLite file without the table is kept aside as well.
    const QString other = folder + QStringLiteral("/other.lst");
    {
        // Being a valid database is not enough to be accepted. It is closed before the block ends,
        // so the file is free when it has to be moved.
        AbsDatabase foreign(QStringLiteral("DBForeign"));
        foreign.setDatabaseFileName(other);
        foreign.createDatabase();
        foreign.open();
        foreign.execSql(QStringLiteral("CREATE TABLE Notes (x TEXT)"));
        foreign.close();
    }
    AbsDatabase db2(QStringLiteral("DBServersAside2"));
    QString aside2;
    ASSERT_TRUE(OpenServersDatabase(db2, other, &aside2));
    EXPECT_TRUE(QFileInfo::exists(aside2));
    EXPECT_NE(aside2, other);
}

} // namespace
