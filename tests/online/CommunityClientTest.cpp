#include "FakeCommunityServer.h"

#include "tests/common/TestSupport.h"
#include "app/LangTexts.h"
#include "online/CommunityClient.h"
#include "online/CommunityProtocol.h"
#include "online/LineScrambler.h"
#include "online/PeersTable.h"
#include "online/PublicAddress.h"
#include "platform/db/AbsDatabase.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include "WaitFor.h"

#include <gtest/gtest.h>

namespace {

struct ClientFixture : ::testing::Test
{
    FakeCommunityServer server;
    QString folder = pelagor::test::NewTempDir(QStringLiteral("community"));
    AbsDatabase peers{QStringLiteral("DBPeersTest")};

    void SetUp() override
    {
        CreatePeersTable(peers, folder + QStringLiteral("/peers.pgt"));
        server.users = {{QStringLiteral("alice"), QStringLiteral("127.0.0.2"), QStringLiteral("10001")},
                        {QStringLiteral("bob"), QStringLiteral("127.0.0.3"), QStringLiteral("10002")},
                        {QStringLiteral("me"), QStringLiteral("127.0.0.1"), QStringLiteral("10009")}};
        server.addMessage(QStringLiteral("127.0.0.2"), QStringLiteral("an old line"));
    }

    CommunityClientOptions Options()
    {
        CommunityClientOptions options;
        options.host = QStringLiteral("127.0.0.1");
        options.port = server.port();
        options.password = QStringLiteral("s\u00e9same");
        options.nickname = QStringLiteral("me \u00e9");
        options.peerPort = 10009;
        options.serverDescription = QStringLiteral("Test server");
        options.downloadsFolder = folder + QStringLiteral("/downloads/");
        options.peersFile = folder + QStringLiteral("/peers.pgt");
        options.proofWord = "PelagorPeer";
        options.aggressive = true;
        options.retryIntervalMs = 1500;
        return options;
    }

    QStringList PeerNames()
    {
        QStringList names;
        for (const PeerRow &row : LoadPeers(peers))
            names << row.nickname + QLatin1Char('@') + row.ip + QLatin1Char(':') + QString::number(row.port)
                    + (row.yourself ? QStringLiteral("*") : QString());
        return names;
    }
};

TEST_F(ClientFixture, LogsInListsUsersAndChatsBothWays)
{
    CommunityClient client(Options());
    QSignalSpy accepted(&client, &CommunityClient::handshakeAccepted);
    QSignalSpy users(&client, &CommunityClient::usersChanged);
    QSignalSpy welcome(&client, &CommunityClient::welcomeMessage);
    QSignalSpy messages(&client, &CommunityClient::publicMessages);
    QSignalSpy sent(&client, &CommunityClient::publicSent);
    client.start();

    ASSERT_TRUE(WaitFor([&] { return (users.count()) == (1); }, 8000)) << "waiting";
    EXPECT_EQ(client.state(), CommunityConnected);
    ASSERT_EQ(accepted.count(), 1);
    EXPECT_EQ(accepted.at(0).at(0).toString(), QStringLiteral(" - [Test server] - 127.0.0.1:%1").arg(server.port()));
    EXPECT_EQ(server.lastPassword, QStringLiteral("s\u00e9same").toUtf8());
    EXPECT_EQ(server.lastNickname, QStringLiteral("me \u00e9"));
    EXPECT_EQ(server.lastPeerPort, "10009");
    EXPECT_EQ(SessionKey(), server.key);
    // The own entry of the list is the own row, with port 0; nobody appears twice.
    EXPECT_EQ(PeerNames(), (QStringList{QStringLiteral("alice@127.0.0.2:10001"), QStringLiteral("bob@127.0.0.3:10002"),
                                        QStringLiteral("me \u00e9@127.0.0.1:0*")}));

    ASSERT_TRUE(WaitFor([&] { return (welcome.count()) == (1); }, 3000)) << "waiting";
    EXPECT_EQ(welcome.at(0).at(0).toString(), server.welcome);
    // Only messages from the count on: the old line is not shown.
    server.addMessage(QStringLiteral("127.0.0.2"), QStringLiteral("hi\tthere"));
    ASSERT_TRUE(WaitFor([&] { return (messages.count()) == (1); }, 3000)) << "waiting";
    const auto shown = messages.at(0).at(0).value<QList<PublicChatLine>>();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().address, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(shown.first().text, QStringLiteral("hi")); // up to the TAB

    client.setOutbox(QStringLiteral("h\u00e9llo :) \u20ac"));
    ASSERT_TRUE(WaitFor([&] { return (sent.count()) == (1); }, 3000)) << "waiting";
    ASSERT_TRUE(WaitFor([&] { return (server.received) == (QStringList{QStringLiteral("h\u00e9llo :) \u20ac")}); }, 3000)) << "waiting";
    EXPECT_TRUE(client.outbox().isEmpty());

    // A new stamp: bob leaves, carol arrives, alice keeps her row.
    const qint64 aliceId = FindPeerIdByIP(peers, QStringLiteral("127.0.0.2"));
    server.users = {{QStringLiteral("alice"), QStringLiteral("127.0.0.2"), QStringLiteral("10001")},
                    {QStringLiteral("carol"), QStringLiteral("127.0.0.4"), QStringLiteral("10004")}};
    server.stamp = "2";
    ASSERT_TRUE(WaitFor([&] { return (users.count()) == (2); }, 3000)) << "waiting";
    EXPECT_EQ(PeerNames(), (QStringList{QStringLiteral("alice@127.0.0.2:10001"), QStringLiteral("carol@127.0.0.4:10004"),
                                        QStringLiteral("me \u00e9@127.0.0.1:0*")}));
    EXPECT_EQ(FindPeerIdByIP(peers, QStringLiteral("127.0.0.2")), aliceId);
    EXPECT_EQ(GetPeerNickname(peers, QStringLiteral("127.0.0.4")), QStringLiteral("carol"));
    EXPECT_EQ(FindPeerIdByIP(peers, QStringLiteral("127.0.0.3")), 0);
    // The same stamp again fetches nothing.
    const int lists = server.userListsAsked;
    QTest::qWait(700);
    EXPECT_EQ(server.userListsAsked, lists);

    QElapsedTimer stopping;
    stopping.start();
    client.requestStop();
    ASSERT_TRUE(client.wait(60000));
    // Sooner than any read's time-out would let it go, with room for a loaded machine.
    EXPECT_LT(stopping.elapsed(), CommunityTimeoutMs - 1000);
    EXPECT_EQ(client.state(), CommunityDisconnected);
}

TEST_F(ClientFixture, RefusedLoginsFailAndAreLogged)
{
    struct Case { const char *name; QByteArray greeting; QByteArray proof; };
    const Case cases[] = {{"greeting refused", "1", "PelagorPeer"}, {"proof refused", "0", "SomeoneElse"}};
    for (const Case &c : cases) {
        server.greetingAnswer = c.greeting;
        server.proofWord = c.proof;
        CommunityClient client(Options());
        QSignalSpy states(&client, &CommunityClient::stateChanged);
        QSignalSpy log(&client, &CommunityClient::logEvent);
        client.start();
        ASSERT_TRUE(WaitFor([&] { return bool(!log.isEmpty()); }, 6000)) << "waiting";
        EXPECT_EQ(client.state(), CommunityDisconnected) << c.name;
        EXPECT_TRUE(log.last().at(0).toString().endsWith(QStringLiteral("127.0.0.1:%1").arg(server.port()))) << c.name;
        EXPECT_EQ(log.last().at(1).value<QColor>(), QColor(255, 0, 0)) << c.name;
        EXPECT_EQ(server.logins, 0) << c.name;
    }
}

TEST_F(ClientFixture, SilentServerFailsInAboutFiveSecondsAndNobodyListening)
{
    server.silent = true;
    CommunityClient client(Options());
    QSignalSpy log(&client, &CommunityClient::logEvent);
    QElapsedTimer timer;
    timer.start();
    client.start();
    ASSERT_TRUE(WaitFor([&] { return bool(!log.isEmpty()); }, 9000)) << "waiting";
    // A loaded machine only lengthens the wait: the floor is exact, the ceiling only tells the
    // client's own time-out from a socket's default of half a minute.
    EXPECT_GE(timer.elapsed(), 4500);
    EXPECT_LT(timer.elapsed(), 15000);
    EXPECT_EQ(client.state(), CommunityDisconnected);
    client.requestStop();
    client.wait();

    // A port nobody listens on fails at once.
    QTcpServer closed;
    closed.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    CommunityClientOptions options = Options();
    options.port = closed.serverPort();
    closed.close();
    CommunityClient refused(options);
    QSignalSpy refusedLog(&refused, &CommunityClient::logEvent);
    timer.restart();
    refused.start();
    ASSERT_TRUE(WaitFor([&] { return bool(!refusedLog.isEmpty()); }, 6000)) << "waiting";
    EXPECT_LT(timer.elapsed(), CommunityTimeoutMs - 500) << "sooner than a silent server's time-out";
}

TEST_F(ClientFixture, LostConnectionRetriesAndAsksTheWelcomeAgain)
{
    CommunityClient client(Options());
    QSignalSpy lost(&client, &CommunityClient::connectionLost);
    QSignalSpy welcome(&client, &CommunityClient::welcomeMessage);
    client.start();
    ASSERT_TRUE(WaitFor([&] { return (welcome.count()) == (1); }, 8000)) << "waiting";
    server.dropClients();
    ASSERT_TRUE(WaitFor([&] { return (lost.count()) == (1); }, 5000)) << "waiting";
    // After the retry interval it logs in again and asks the count and welcome again.
    ASSERT_TRUE(WaitFor([&] { return (server.logins) == (2); }, 8000)) << "waiting";
    ASSERT_TRUE(WaitFor([&] { return (welcome.count()) == (2); }, 5000)) << "waiting";
    EXPECT_EQ(client.state(), CommunityConnected);
}

TEST_F(ClientFixture, OverLongLineDropsTheConnection)
{
    // 16,384 characters are still a line; one more is not.
    server.stampOverride = QByteArray(MaxCommunityLineLength, 'a');
    CommunityClient client(Options());
    QSignalSpy users(&client, &CommunityClient::usersChanged);
    QSignalSpy lost(&client, &CommunityClient::connectionLost);
    client.start();
    ASSERT_TRUE(WaitFor([&] { return (users.count()) == (1); }, 8000)) << "waiting";
    server.stampOverride = QByteArray(MaxCommunityLineLength + 1, 'b');
    ASSERT_TRUE(WaitFor([&] { return (lost.count()) == (1); }, 5000)) << "waiting";
    EXPECT_EQ(client.state(), CommunityDisconnected);
}

// A server that answers a byte a second never completes a reply in time: the connection ends
// and the loss is reported, however long each single byte keeps the read alive.
TEST_F(ClientFixture, TricklingAnswerEndsTheConnection)
{
    CommunityClient client(Options());
    QSignalSpy users(&client, &CommunityClient::usersChanged);
    QSignalSpy lost(&client, &CommunityClient::connectionLost);
    client.start();
    ASSERT_TRUE(WaitFor([&] { return users.count() == 1; }, 8000)) << "waiting";
    server.stampOverride = "2-stamp-that-takes-a-while";
    server.trickleMs = 1000;
    ASSERT_TRUE(WaitFor([&] { return lost.count() >= 1; }, 15000)) << "still connected to a trickling server";
    EXPECT_EQ(lost.first().first().toString(), GetLangText(552));
    EXPECT_EQ(client.state(), CommunityDisconnected);
    EXPECT_EQ(users.count(), 1) << "no half-read answer was taken for a stamp";
    client.requestStop();
    client.wait();
}

// A users list is judged by its pace, not by its whole time: a long list over a slow link is
// kept however long it takes, a list that trickles is ended although each of its lines comes
// within the line time-out.
TEST_F(ClientFixture, SlowUsersListIsKeptTricklingOneIsEnded)
{
    QList<FakeUser> many;
    for (int i = 0; i < 3000; ++i)
        many.append({QStringLiteral("collector%1").arg(i, 4, 10, QLatin1Char('0')),
                     QStringLiteral("127.10.%1.%2").arg(i / 250).arg(i % 250 + 1), QStringLiteral("10001")});
    const struct
    {
        const char *what;
        QList<FakeUser> users;
        QList<QByteArray> rawLines;
        int rate;
        bool kept;
    } cases[] = {
        {"3,000 users at 16 KB/s", many, {}, 16 * 1024, true},
        {"short lines at one byte a second", {}, QList<QByteArray>(200, "x"), 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        server.users = c.users;
        server.rawUserLines = c.rawLines;
        server.userListRate = c.rate;
        CommunityClient client(Options());
        QSignalSpy users(&client, &CommunityClient::usersChanged);
        QSignalSpy lost(&client, &CommunityClient::connectionLost);
        client.start();
        if (c.kept) {
            ASSERT_TRUE(WaitFor([&] { return users.count() == 1 || lost.count() > 0; }, 40000));
            EXPECT_EQ(lost.count(), 0) << "a live server on a slow link was taken for dead";
            EXPECT_EQ(PeerNames().size(), 3001); // and the own row
        } else {
            ASSERT_TRUE(WaitFor([&] { return lost.count() >= 1; }, 20000)) << "still reading a trickle";
            EXPECT_EQ(lost.first().first().toString(), GetLangText(552));
            EXPECT_EQ(users.count(), 0);
        }
        client.requestStop();
        client.wait();
    }
}

TEST_F(ClientFixture, HostileUserListKeepsOnlySoundEntries)
{
    auto scrambled = [this](const QString &text) {
        return ScrambleText(ScrambleMode::Scramble, text.toUtf8(), server.key).value_or(QByteArray());
    };
    server.rawUserLines = {
        "not scrambled at all",
        scrambled(QStringLiteral("noaddress")),
        scrambled(QStringLiteral("short\t1.2.3\t10001")),
        scrambled(QStringLiteral("five\t1.2.3.4.5\t10001")),
        scrambled(QStringLiteral("multicast\t224.0.0.1\t10001")),
        scrambled(QStringLiteral("zero\t0.0.0.0\t10001")),
        scrambled(QStringLiteral("broadcast\t255.255.255.255\t10001")),
        scrambled(QStringLiteral("badport\t127.0.0.9\tx")),
        scrambled(QStringLiteral("bigport\t127.0.0.9\t70000")),
        scrambled(QStringLiteral("\t127.0.0.9\t10001")),
        scrambled(QStringLiteral("private\t10.1.2.3\t10001")),
        scrambled(QStringLiteral("%1\t127.0.0.8\t10001").arg(QString(300, QLatin1Char('n')))),
        scrambled(QStringLiteral("quote'\"; DROP TABLE Peers; --\t127.0.0.7\t10001")),
    };
    CommunityClient client(Options());
    QSignalSpy users(&client, &CommunityClient::usersChanged);
    client.start();
    ASSERT_TRUE(WaitFor([&] { return (users.count()) == (1); }, 8000)) << "waiting";
    const QStringList names = PeerNames();
    // Bad lines are skipped and the list is read to its end: the users after them are there.
    EXPECT_TRUE(names.contains(QStringLiteral("alice@127.0.0.2:10001"))) << names.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("bob@127.0.0.3:10002")));
    // A server on loopback may hand out loopback and private addresses.
    EXPECT_TRUE(names.contains(QStringLiteral("private@10.1.2.3:10001")));
    EXPECT_TRUE(names.contains(QStringLiteral("quote'\"; DROP TABLE Peers; --@127.0.0.7:10001")));
    EXPECT_TRUE(names.contains(QString(MaxNicknameLength, QLatin1Char('n')) + QStringLiteral("@127.0.0.8:10001")));
    EXPECT_EQ(names.size(), 6);
    // The dialogue stayed in step: the welcome comes after the list.
    QSignalSpy welcome(&client, &CommunityClient::welcomeMessage);
    ASSERT_TRUE(WaitFor([&] { return bool(server.welcomesAsked >= 1); }, 3000)) << "waiting";
    EXPECT_EQ(client.state(), CommunityConnected);
}

TEST_F(ClientFixture, ListsAreBoundedInBytesAsWellAsLines)
{
    auto scrambled = [this](const QString &text) {
        return ScrambleText(ScrambleMode::Scramble, text.toUtf8(), server.key).value_or(QByteArray());
    };
    // 300 user lines of about 16 KB each: far fewer lines than allowed, but about 4.8 MB. What
    // fits in the bytes is kept, the rest is read past, and the connection stays.
    qint64 bytes = 0;
    int fit = 0;
    for (int i = 0; i < 300; ++i) {
        server.rawUserLines.append(scrambled(QString::number(i) + QString(8150, QLatin1Char('n'))
                                             + QStringLiteral("\t127.0.%1.%2\t10001").arg(i / 250 + 1).arg(i % 250 + 1)));
        bytes += server.rawUserLines.last().size();
        fit += bytes <= MaxCommunityListBytes ? 1 : 0;
    }
    ASSERT_GT(server.rawUserLines.first().size(), 16000);
    ASSERT_LE(server.rawUserLines.first().size(), MaxCommunityLineLength);
    ASSERT_LT(fit, 300);
    CommunityClient client(Options());
    QSignalSpy users(&client, &CommunityClient::usersChanged);
    QSignalSpy lost(&client, &CommunityClient::connectionLost);
    QSignalSpy events(&client, &CommunityClient::logEvent);
    client.start();
    ASSERT_TRUE(WaitFor([&] { return users.count() >= 1 || lost.count() >= 1; }, 15000));
    EXPECT_EQ(lost.count(), 0);
    EXPECT_EQ(PeerNames().size(), fit + 1); // and the own row
    ASSERT_EQ(events.count(), 1);
    EXPECT_EQ(events.first().first().toString(),
              GetLangText(924).arg(QLocale().toString(server.rawUserLines.size() + server.users.size()), QLocale().toString(fit)));

    // A list of ordinary lines as long as lines allow is read whole at the next change.
    server.rawUserLines.clear();
    server.users.clear();
    for (int i = 0; i < MaxCommunityListLines; ++i)
        server.users.append({QStringLiteral("user%1").arg(i), QStringLiteral("127.1.%1.%2").arg(i / 250).arg(i % 250 + 1),
                             QStringLiteral("10001")});
    server.stamp = "2";
    ASSERT_TRUE(WaitFor([&] { return users.count() == 2; }, 15000));
    EXPECT_EQ(PeerNames().size(), MaxCommunityListLines + 1); // and the own row
    EXPECT_EQ(events.count(), 1);
    EXPECT_EQ(lost.count(), 0);
}

// A large server sends more users, or more chat lines in one poll, than a list keeps: the list is
// read to its end at its pace and what fits is kept, the event log says so, and the connection
// stays (it is not dropped to fetch the same list again a minute later).
TEST_F(ClientFixture, LongListsKeepWhatFitsAndStayConnected)
{
    constexpr int kMany = 25000;
    QList<FakeUser> many;
    for (int i = 0; i < kMany; ++i)
        many.append({QStringLiteral("u%1").arg(i), QStringLiteral("127.2.%1.%2").arg(i / 250).arg(i % 250 + 1),
                     QStringLiteral("10001")});
    for (const bool messages : {false, true}) {
        SCOPED_TRACE(messages ? "messages" : "users");
        server.users = messages ? QList<FakeUser>{} : many;
        server.messages.clear();
        // The users list comes at a live server's pace, under the program's own pace floor: the
        // fake server shares this process's main thread with the test's checks, and a floor
        // tightened beyond the program's would end the connection whenever a loaded machine
        // holds that thread up. (A list spread over many pace windows is
        // SlowUsersListIsKeptTricklingOneIsEnded.)
        CommunityClientOptions options = Options();
        server.userListRate = messages ? 0 : 512 * 1024;
        const int asked = server.welcomesAsked, logins = server.logins;
        CommunityClient client(options);
        QSignalSpy users(&client, &CommunityClient::usersChanged);
        QSignalSpy lost(&client, &CommunityClient::connectionLost);
        QSignalSpy events(&client, &CommunityClient::logEvent);
        QSignalSpy batches(&client, &CommunityClient::publicMessages);
        QSignalSpy welcome(&client, &CommunityClient::welcomeMessage);
        client.start();
        if (messages) {
            // Polls start at the lines held at login: the flood comes after it.
            ASSERT_TRUE(WaitFor([&] { return welcome.count() == 1; }, 60000));
            for (int i = 0; i < kMany; ++i)
                server.addMessage(QStringLiteral("127.0.0.2"), QStringLiteral("flood %1").arg(i));
        }
        ASSERT_TRUE(WaitFor([&] { return (messages ? batches.count() : users.count()) >= 1 || lost.count() > 0; }, 60000));
        ASSERT_EQ(lost.count(), 0) << "a long list ended the connection";
        ASSERT_EQ(events.count(), 1);
        if (messages) {
            EXPECT_EQ(events.first().first().toString(),
                      GetLangText(925).arg(QLocale().toString(kMany), QLocale().toString(MaxCommunityListLines)));
            const auto lines = batches.first().first().value<QList<PublicChatLine>>();
            ASSERT_EQ(lines.size(), MaxCommunityListLines);
            EXPECT_EQ(lines.first().text, QStringLiteral("flood %1").arg(kMany - MaxCommunityListLines));
            EXPECT_EQ(lines.last().text, QStringLiteral("flood %1").arg(kMany - 1));
            // The next poll goes on after the lines left out.
            server.addMessage(QStringLiteral("127.0.0.3"), QStringLiteral("after the flood"));
            ASSERT_TRUE(WaitFor([&] { return batches.count() >= 2 || lost.count() > 0; }, 60000));
            const auto next = batches.at(1).first().value<QList<PublicChatLine>>();
            ASSERT_EQ(next.size(), 1);
            EXPECT_EQ(next.first().text, QStringLiteral("after the flood"));
        } else {
            EXPECT_EQ(events.first().first().toString(),
                      GetLangText(924).arg(QLocale().toString(kMany), QLocale().toString(MaxCommunityListLines)));
            const QStringList names = PeerNames();
            EXPECT_EQ(names.size(), MaxCommunityListLines + 1); // and the own row
            EXPECT_TRUE(names.contains(QStringLiteral("u0@127.2.0.1:10001")));
        }
        // The dialogue stays in step on the same login.
        ASSERT_TRUE(WaitFor([&] { return server.welcomesAsked > asked; }, 60000));
        const int polls = server.userListsAsked;
        server.stamp = QByteArray::number(server.stamp.toInt() + 1);
        ASSERT_TRUE(WaitFor([&] { return server.userListsAsked > polls && users.count() >= 2; }, 60000));
        QTest::qWait(300);
        EXPECT_EQ(lost.count(), 0);
        EXPECT_EQ(server.logins, logins + 1);
        EXPECT_EQ(client.state(), CommunityConnected);
        client.requestStop();
        client.wait();
    }
}

// Without an address from the lookup services, the own address is the entry the server lists
// under this login's nickname and peer port; the socket's own address settles a tie and stands
// in when no single entry matches.
TEST_F(ClientFixture, OwnAddressIsTheEntryOfThisLogin)
{
    const QString nick = QStringLiteral("me \u00e9");
    struct Case
    {
        const char *name;
        QList<FakeUser> users;
        const char *own;
        int rows; // with alice and the own row
    } cases[] = {
        {"behind a router", {{nick, QStringLiteral("127.0.0.50"), QStringLiteral("10009")}}, "127.0.0.50", 2},
        {"same nickname, other port", {{nick, QStringLiteral("127.0.0.50"), QStringLiteral("10010")}}, "127.0.0.1", 3},
        {"other nickname, same port", {{QStringLiteral("me"), QStringLiteral("127.0.0.50"), QStringLiteral("10009")}}, "127.0.0.1", 3},
        {"two entries, one of them the socket's",
         {{nick, QStringLiteral("127.0.0.50"), QStringLiteral("10009")}, {nick, QStringLiteral("127.0.0.1"), QStringLiteral("10009")}},
         "127.0.0.1", 3},
        {"two entries elsewhere",
         {{nick, QStringLiteral("127.0.0.50"), QStringLiteral("10009")}, {nick, QStringLiteral("127.0.0.51"), QStringLiteral("10009")}},
         "127.0.0.1", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.users = c.users;
        server.users.append({QStringLiteral("alice"), QStringLiteral("127.0.0.2"), QStringLiteral("10001")});
        CommunityClient client(Options());
        QSignalSpy users(&client, &CommunityClient::usersChanged);
        client.start();
        ASSERT_TRUE(WaitFor([&] { return users.count() == 1; }, 8000));
        EXPECT_EQ(client.ownAddress(), QLatin1String(c.own));
        // One own row, under that address; every other entry is a user.
        const QList<PeerRow> rows = LoadPeers(peers);
        int own = 0;
        for (const PeerRow &row : rows) {
            own += row.yourself;
            if (row.yourself)
                EXPECT_EQ(row.ip, QLatin1String(c.own));
        }
        EXPECT_EQ(own, 1);
        EXPECT_EQ(rows.size(), c.rows);
        client.requestStop();
        client.wait();
    }
}

// Every public line of one poll reaches the window in one signal.
TEST_F(ClientFixture, PublicMessagesOfOnePollArriveAsOneBatch)
{
    CommunityClient client(Options());
    QSignalSpy welcome(&client, &CommunityClient::welcomeMessage);
    QSignalSpy batches(&client, &CommunityClient::publicMessages);
    client.start();
    ASSERT_TRUE(WaitFor([&] { return welcome.count() == 1; }, 8000));
    for (int i = 0; i < 20000; ++i)
        server.addMessage(QStringLiteral("127.0.0.2"), QStringLiteral("flood %1").arg(i));
    ASSERT_TRUE(WaitFor([&] { return batches.count() >= 1; }, 10000));
    QTest::qWait(600); // a few more polls
    ASSERT_EQ(batches.count(), 1);
    const auto lines = batches.at(0).at(0).value<QList<PublicChatLine>>();
    ASSERT_EQ(lines.size(), 20000);
    EXPECT_EQ(lines.first().address, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(lines.first().text, QStringLiteral("flood 0"));
    EXPECT_EQ(lines.last().text, QStringLiteral("flood 19999"));
}

TEST(CommunityProtocol, AddressChecks)
{
    struct Case { const char *text; bool valid; };
    const Case cases[] = {{"1.2.3.4", true}, {"255.255.255.255", true}, {"256.1.1.1", false}, {"1.2.3", false},
                          {"1..2.3", false}, {"1.2.3.4.", false}, {".1.2.3", false}, {"", false},
                          {"1.2.3.4.5", true}, {"01.002.3.4", true}, {"1.2.3.a", false}, {"1234.1.1.1", false}};
    for (const Case &c : cases)
        EXPECT_EQ(IsValidIPv4(c.text), c.valid) << c.text;

    EXPECT_EQ(ParseStrictIPv4(QStringLiteral("01.002.3.4")).toString(), QStringLiteral("1.2.3.4"));
    EXPECT_TRUE(ParseStrictIPv4(QStringLiteral("1.2.3.4.5")).isNull());
    EXPECT_TRUE(ParseStrictIPv4(QStringLiteral("1.2.3.256")).isNull());

    const QHostAddress loopback(QStringLiteral("127.0.0.1"));
    const QHostAddress lan(QStringLiteral("192.168.1.10"));
    const QHostAddress internet(QStringLiteral("93.184.216.34"));
    struct Peer { const char *address; bool fromLoopback, fromLan, fromInternet; };
    const Peer peers[] = {
        {"8.8.8.8", true, true, true},          {"127.0.0.5", true, false, false},
        {"10.0.0.7", true, true, false},        {"192.168.0.2", true, true, false},
        {"172.20.1.1", true, true, false},      {"169.254.3.4", true, true, false},
        {"224.0.0.1", false, false, false},     {"239.255.255.250", false, false, false},
        {"255.255.255.255", false, false, false}, {"0.0.0.0", false, false, false},
        {"0.1.2.3", false, false, false},       {"240.0.0.1", false, false, false},
    };
    for (const Peer &p : peers) {
        const QHostAddress address(QString::fromLatin1(p.address));
        EXPECT_EQ(PeerAddressAllowed(address, loopback), p.fromLoopback) << p.address;
        EXPECT_EQ(PeerAddressAllowed(address, lan), p.fromLan) << p.address;
        EXPECT_EQ(PeerAddressAllowed(address, internet), p.fromInternet) << p.address;
    }
}

} // namespace

namespace {

TEST(CommunityProtocol, PublicAddressReaders)
{
    EXPECT_EQ(PublicIpFromJson("{\n  \"ip\": \"93.184.216.34\",\n  \"city\": \"x\"\n}\n"), QStringLiteral("93.184.216.34"));
    EXPECT_EQ(PublicIpFromJson("{\"IP\":\"1.2.3\"}\n{\"Ip\":\"01.2.3.4\"}"), QStringLiteral("1.2.3.4"));
    EXPECT_EQ(PublicIpFromJson("{\"host\":\"1.2.3.4\"}"), QString());
    EXPECT_EQ(PublicIpFromPage("<p>Your client IP: <b>5.6.7.8</b></p>"), QStringLiteral("5.6.7.8"));
    EXPECT_EQ(PublicIpFromPage("<p>your CLIENT ip: <b>300.6.7.8</b></p>"), QString());
    EXPECT_EQ(GetPublicIP(QString(), QString()), QString()); // no service set: nobody is asked
}

} // namespace
