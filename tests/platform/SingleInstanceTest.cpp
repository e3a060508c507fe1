#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/SingleInstance.h"

namespace {

// A key of its own for each test, so that parallel tests never meet.
QString UniqueKey()
{
    return QStringLiteral("PgxTest.") + QUuid::createUuid().toString(QUuid::Id128);
}

// Leaves a socket file that nobody listens on, as a crashed run does.
void LeaveStaleSocket(const QString &serverName)
{
    const QString full = serverName.startsWith(QLatin1Char('/')) ? serverName
                                                                 : QDir::tempPath() + QLatin1Char('/') + serverName;
    const QByteArray path = QDir::cleanPath(full).toUtf8();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof(address.sun_path));
    memcpy(address.sun_path, path.constData(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(QString::fromUtf8(path)));
}

} // namespace

TEST(SingleInstance, SecondStartWakesTheFirstAndMustEnd)
{
    const QString key = UniqueKey();
    SingleInstance first(key);
    ASSERT_TRUE(first.BecomePrimary());
    QSignalSpy woken(&first, &SingleInstance::wakeUpRequested);

    SingleInstance second(key);
    EXPECT_FALSE(second.BecomePrimary());
    EXPECT_TRUE(woken.wait(60000));
    EXPECT_EQ(woken.count(), 1);
}

TEST(SingleInstance, OtherMessagesAreIgnored)
{
    const QString key = UniqueKey();
    SingleInstance first(key);
    ASSERT_TRUE(first.Listen());
    QSignalSpy woken(&first, &SingleInstance::wakeUpRequested);

    for (const QByteArray &message : {QByteArray("HELLO\n"), QByteArray("PGX-WAKEUP-NOT\n"),
                                      QByteArray(200, 'x')}) {
        QLocalSocket socket;
        socket.connectToServer(first.ServerName());
        ASSERT_TRUE(socket.waitForConnected(60000));
        socket.write(message);
        socket.flush();
        QTest::qWait(100);
        socket.abort();
    }
    QTest::qWait(100);
    EXPECT_EQ(woken.count(), 0);
}

TEST(SingleInstance, StaleSocketOfACrashedRunIsReplaced)
{
    const QString key = UniqueKey();
    SingleInstance crashed(key);
    LeaveStaleSocket(crashed.ServerName());

    SingleInstance start(key);
    EXPECT_TRUE(start.BecomePrimary()) << "nobody answers on a stale socket: this start runs";

    QSignalSpy woken(&start, &SingleInstance::wakeUpRequested);
    SingleInstance later(key);
    EXPECT_FALSE(later.BecomePrimary());
    EXPECT_TRUE(woken.wait(60000));
}

TEST(SingleInstance, NamesDifferByKeyAndCarryTheUser)
{
    SingleInstance a(QStringLiteral("@PGXPRJ@.UnicodeClass"));
    SingleInstance b(QStringLiteral("Other"));
    EXPECT_NE(a.ServerName(), b.ServerName());
    EXPECT_TRUE(a.ServerName().endsWith(QLatin1Char('-') + QString::number(getuid())));
    EXPECT_FALSE(a.ServerName().contains(QLatin1Char('@')));
}

// Two starts at the same instant, many times over: exactly one runs, the other wakes it and
// ends. A start that took over the socket of the first would also clear its work files. The
// first stays until the test has heard both, so that on a loaded machine the second cannot start
// after it ended and run in its own right.
TEST(SingleInstance, TwoStartsAtTheSameInstantGiveOneRunningInstance)
{
    constexpr int Rounds = 20;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE(round);
        const QString key = UniqueKey();
        QProcess starts[2];
        for (QProcess &start : starts) {
            start.setProcessChannelMode(QProcess::SeparateChannels);
            start.start(QStringLiteral(PELAGOR_INSTANCE_CHILD), {key, QStringLiteral("input")});
        }
        for (QProcess &start : starts)
            ASSERT_TRUE(start.waitForStarted(10000));
        // The starting signal, to both as close together as possible.
        for (QProcess &start : starts)
            start.write("go\n");
        for (QProcess &start : starts)
            start.waitForBytesWritten(1000);
        // Each says what it became; a second primary would wait for ever, so both are asked
        // before either is waited for.
        QByteArray first[2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(starts[i].canReadLine() || starts[i].waitForReadyRead(60000)) << "start " << i << " said nothing";
            first[i] = starts[i].readLine().trimmed();
        }
        const int primaries = int(first[0] == "primary") + int(first[1] == "primary");
        if (primaries != 1) {
            for (QProcess &start : starts)
                start.kill();
            for (QProcess &start : starts)
                start.waitForFinished(10000);
            FAIL() << "two starts ran at once, or none did: " << first[0].constData() << ", " << first[1].constData();
        }
        QProcess &primary = starts[first[0] == "primary" ? 0 : 1];
        QProcess &secondary = starts[first[0] == "primary" ? 1 : 0];
        EXPECT_EQ(first[&secondary - starts], QByteArray("secondary"));
        ASSERT_TRUE(secondary.waitForFinished(60000));
        ASSERT_TRUE(primary.canReadLine() || primary.waitForReadyRead(60000)) << "the running start was not woken";
        EXPECT_EQ(primary.readLine().trimmed(), QByteArray("woken"));
        primary.closeWriteChannel();
        ASSERT_TRUE(primary.waitForFinished(60000));
        EXPECT_EQ(primary.readAllStandardOutput().trimmed(), QByteArray()) << "woken more than once";
    }
}

// The lock is held for the life of the running instance and then free again, even when the
// running instance ends without tidying up (its socket file stays behind).
TEST(SingleInstance, LockIsHeldForTheWholeRunAndFreedAtItsEnd)
{
    const QString key = UniqueKey();
    const QString folder = QDir::tempPath() + QStringLiteral("/lock-") + QUuid::createUuid().toString(QUuid::Id128);
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        SingleInstance first(key, folder);
        ASSERT_TRUE(first.BecomePrimary());
        EXPECT_TRUE(first.LockFile().startsWith(folder + QLatin1Char('/')));
        EXPECT_TRUE(QFile::exists(first.LockFile()));
        // A second start whose wake-up finds nobody listening still does not run.
        SingleInstance second(key, folder);
        QLocalServer::removeServer(first.ServerName());
        EXPECT_FALSE(second.BecomePrimary(300)) << "the lock, not the socket, decides";
    }
    SingleInstance later(key, folder);
    EXPECT_TRUE(later.BecomePrimary(300));
    QDir(folder).removeRecursively();
}

// One program folder, two starts that see different temporary folders (or a temporary folder
// whose fixed work-folder name belongs to someone else, so that each start would make a fresh
// one): one runs, the other wakes it and ends, and the second leaves no work folder behind. Two
// program folders that would share one work folder (and clear each other's work files) do not
// run at once either.
TEST(SingleInstance, OneRunPerProgramFolderWhateverTheTemporaryFolder)
{
    const struct
    {
        const char *name;
        bool sameTemp;       // both starts see one temporary folder ...
        bool fixedNameTaken; // ... whose pelagor-<uid> is not a folder of ours
        bool sameHome;
    } cases[] = {{"different TMPDIR", false, false, true},
                 {"work folder name taken", true, true, true},
                 {"one work folder, two program folders", true, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Short names: without a runtime folder the socket lies in TMPDIR, and a socket's path
        // has room for 107 bytes only.
        const QString unique = QUuid::createUuid().toString(QUuid::Id128).left(8);
        const QString root = QDir::tempPath() + QStringLiteral("/p") + unique;
        const QString home = root + QStringLiteral("/home");
        const QString homeB = c.sameHome ? home : root + QStringLiteral("/home2");
        const QString tempA = root + QStringLiteral("/a");
        const QString tempB = c.sameTemp ? tempA : root + QStringLiteral("/b");
        for (const QString &folder : {home, homeB, tempA, tempB})
            ASSERT_TRUE(QDir().mkpath(folder));
        if (c.fixedNameTaken) {
            QFile taken(tempA + QStringLiteral("/pelagor-") + QString::number(getuid()));
            ASSERT_TRUE(taken.open(QIODevice::WriteOnly)); // a file where the folder would go
        }
        const QString key = QStringLiteral("Pgx.") + unique;
        auto start = [&](QProcess &process, const QString &temp, const QString &programFolder) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("PELAGOR_HOME"), programFolder);
            env.insert(QStringLiteral("TMPDIR"), temp);
            env.remove(QStringLiteral("XDG_RUNTIME_DIR")); // the socket then follows TMPDIR
            process.setProcessEnvironment(env);
            process.start(QStringLiteral(PELAGOR_INSTANCE_CHILD), {key, QStringLiteral("60000"), QStringLiteral("program")});
            ASSERT_TRUE(process.waitForStarted(10000));
            process.write("go\n");
            process.waitForBytesWritten(1000);
        };
        QProcess first;
        start(first, tempA, home);
        ASSERT_TRUE(first.waitForReadyRead(10000));
        ASSERT_EQ(first.readLine().trimmed(), QByteArray("primary"));
        const QStringList before = QDir(tempB).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        QProcess second;
        start(second, tempB, homeB);
        ASSERT_TRUE(second.waitForFinished(30000));
        EXPECT_EQ(second.readAllStandardOutput().trimmed(), QByteArray("secondary")) << "two runs on one program folder";
        EXPECT_EQ(QDir(tempB).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before)
            << "the second start left a work folder";
        EXPECT_TRUE(first.canReadLine() || first.waitForReadyRead(10000));
        EXPECT_EQ(first.readLine().trimmed(), QByteArray("woken"));
        first.kill();
        first.waitForFinished(10000);
        QDir(root).removeRecursively();
    }
}
