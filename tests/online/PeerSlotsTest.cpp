// Who keeps a file slot, a download slot, a connection and a place in the request queue when
// listed peers compete for them: real peer engines on loopback addresses beside scripted
// hostile ones that hold slots, trickle, flood and keep offering.
#include "PeerTestSupport.h"
#include "WaitFor.h"

#include "online/LineScrambler.h"
#include "online/PeerWire.h"
#include "online/RequestExchange.h"
#include "tests/common/TestSupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QSet>
#include <QHash>

#include <gtest/gtest.h>
#include <memory>

namespace {

QByteArray RandomBytes(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(QRandomGenerator::global()->bounded(256));
    return data;
}

QString Addr(int last) { return QStringLiteral("127.0.0.%1").arg(last); }

// What an engine reports, collected on the test's thread.
struct Events : QObject
{
    explicit Events(PeerEngine &engine)
    {
        connect(&engine, &PeerEngine::downloadFinished, this,
                [this](const QByteArray &, const QString &, const QString &, const QString &path, bool ok) {
                    downloads.append({path, ok});
                });
        connect(&engine, &PeerEngine::uploadFinished, this,
                [this](const QByteArray &key, bool started, bool ok) { uploads.append({key, started, ok}); });
        connect(&engine, &PeerEngine::uploadStarted, this, [this](const QByteArray &) { ++started; });
        connect(&engine, &PeerEngine::downloadGaveWay, this,
                [this](const QByteArray &, PeerRefusal reason) { gaveWay.append(reason); });
        connect(&engine, &PeerEngine::peerRefused, this,
                [this](const QString &ip, const QString &, const QString &name, PeerRefusal reason) {
                    refused.append({ip, name, reason});
                });
        connect(&engine, &PeerEngine::uploadRefused, this,
                [this](const QByteArray &key, const QString &, const QString &, PeerRefusal reason) {
                    turnedDown.append({key, reason});
                });
    }
    struct Download { QString path; bool ok; };
    struct Upload { QByteArray key; bool started, ok; };
    struct Refusal { QString ip, name; PeerRefusal reason; };
    QList<Download> downloads;
    QList<Upload> uploads;
    QList<PeerRefusal> gaveWay;
    QList<Refusal> refused;
    QList<QPair<QByteArray, PeerRefusal>> turnedDown;
    int started = 0;

    bool uploadEnded(const QByteArray &key) const
    {
        for (const Upload &u : uploads)
            if (u.key == key)
                return true;
        return false;
    }
    bool uploadOk(const QByteArray &key) const
    {
        for (const Upload &u : uploads)
            if (u.key == key)
                return u.started && u.ok;
        return false;
    }
};

// Scripted hostile senders: each offers a large private file and, once given a slot, feeds its
// body at a steady pace (bytes every 100 ms) that keeps it above any floor.
struct Holders : QObject
{
    explicit Holders(quint16 port, const QString &to, int bytesPerTick = 130) : port(port), to(to)
    {
        feed.setInterval(100);
        connect(&feed, &QTimer::timeout, this, [this, bytesPerTick] {
            for (const auto &socket : sockets)
                if (socket->state() == QAbstractSocket::ConnectedState) {
                    socket->write(QByteArray(bytesPerTick, 'h'));
                    socket->flush();
                }
        });
        feed.start();
    }
    // The offer's answer line (what came before the close or the time).
    static QByteArray AnswerTo(QTcpSocket &socket, const QByteArray &offer)
    {
        socket.write(offer);
        socket.flush();
        QByteArray answer;
        QDeadlineTimer deadline(3000);
        while (!answer.contains('\n') && !deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
            socket.waitForReadyRead(20);
            answer += socket.readAll();
        }
        return answer;
    }
    // Offers from the address; true when the offer got a slot (then it is fed).
    bool Offer(const QString &from)
    {
        std::shared_ptr<QTcpSocket> socket(RawConnect(from, to, port));
        if (!AnswerTo(*socket, "F\r\n" + ScramblePeerText(QStringLiteral("hold%1.bin\t10000000").arg(++offers)).value() + "\r\n")
                 .startsWith("0"))
            return false;
        socket->write(QByteArray::fromHex("00008000"));
        sockets.append(socket);
        return true;
    }
    // An "S" offer from the address for a large file; true when it was taken (then it is fed).
    bool OfferAnswer(const QString &from)
    {
        std::shared_ptr<QTcpSocket> socket(RawConnect(from, to, port));
        ++offers;
        if (!AnswerTo(*socket, "S\r\n" + ScrambleWithSessionKey(QByteArray::number(offers) + "\t10000000\t\t\t").value() + "\r\n")
                 .startsWith("0"))
            return false;
        socket->write(ScramblePeerText(QStringLiteral("held%1.bin").arg(offers)).value() + "\r\n10000000\r\n"
                      + QByteArray::fromHex("00008000"));
        socket->flush();
        QTest::qWait(100);
        if (socket->state() != QAbstractSocket::ConnectedState)
            return false;
        sockets.append(socket);
        return true;
    }
    int open() const
    {
        int n = 0;
        for (const auto &socket : sockets)
            n += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        return n;
    }
    quint16 port;
    QString to;
    int offers = 0;
    QTimer feed;
    QList<std::shared_ptr<QTcpSocket>> sockets;
};

class PeerSlots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UseTestSessionKey();
        alice = MakeTestPeer(QStringLiteral("alice"), Addr(2), {{QStringLiteral("bob"), Addr(3)}});
        ASSERT_TRUE(alice->engine->isListening());
    }
    // Bob lists alice and the scripted peers on 127.0.0.4 up to 127.0.0.(3 + others).
    void MakeBob(const PeerEngineOptions &options, int others)
    {
        bob.reset();
        QList<QPair<QString, QString>> listed{{QStringLiteral("alice"), Addr(2)}};
        for (int i = 0; i < others; ++i)
            listed.append({QStringLiteral("peer%1").arg(i + 4), Addr(i + 4)});
        bob = MakeTestPeer(QStringLiteral("bob"), Addr(3), listed, options);
        ASSERT_TRUE(bob->engine->isListening());
    }
    // Bob takes every answer offered, into the profile "P".
    void AcceptEveryAnswer()
    {
        bob->engine->setRequestOfferCheck([](const RequestOffer &) {
            RequestVerdict verdict;
            verdict.kind = RequestVerdict::Accept;
            verdict.profile = QStringLiteral("P");
            return verdict;
        });
    }
    // Alice offers the data to bob as the answer to request id, named name.
    QByteArray SendAnswer(const QString &id, const QString &name, const QByteArray &data)
    {
        RequestAnswer answer;
        answer.requestId = id;
        answer.size = data.size();
        answer.profile = QStringLiteral("P");
        return alice->engine->sendFile(WriteSource(name, data), bob->target(), &answer);
    }
    QString WriteSource(const QString &name, const QByteArray &data)
    {
        if (sourceDir.isEmpty())
            sourceDir = pelagor::test::NewTempDir(QStringLiteral("sources"));
        return pelagor::test::WriteFile(sourceDir + QLatin1Char('/') + name, data);
    }

    std::unique_ptr<TestPeer> alice, bob;
    QString sourceDir;
};

// Our own sender, paced at its upload limit far below the floor rate, beside two addresses that
// hold the other slots and keep offering new files: every file arrives whole, at 1 and 5 KB/s
// with 1, 3 and 10 uploads.
TEST_F(PeerSlots, OwnPacedUploadsKeepTheirSlotsBesideHostileHolders)
{
    const struct
    {
        int limit, uploads;
        qint64 size;
    } cases[] = {{1, 1, 3000}, {5, 3, 6000}, {1, 10, 300}};
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 KB/s, %2 uploads").arg(c.limit).arg(c.uploads).toStdString());
        PeerEngineOptions options;
        options.maxIncomingFiles = 16;
        options.bodyGraceMs = 1000;
        options.minBodyRate = 1024;
        MakeBob(options, 2);
        Events atAlice(*alice->engine), atBob(*bob->engine);
        Holders hostile(bob->engine->listenPort(), bob->ip);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(hostile.Offer(Addr(4)));
            ASSERT_TRUE(hostile.Offer(Addr(5)));
        }
        alice->engine->setUploadSpeed(c.limit);
        QList<QByteArray> sent, keys;
        for (int i = 0; i < c.uploads; ++i) {
            sent.append(RandomBytes(c.size));
            keys.append(alice->engine->sendFile(
                WriteSource(QStringLiteral("own-%1-%2-%3.bin").arg(c.limit).arg(c.uploads).arg(i), sent.last()),
                bob->target()));
        }
        // Ours find free slots; then the holders keep offering while ours run, from both
        // addresses.
        ASSERT_TRUE(WaitFor([&] { return atAlice.started == c.uploads; }, 10000));
        QElapsedTimer waited;
        waited.start();
        auto allEnded = [&] {
            for (const QByteArray &key : keys)
                if (!atAlice.uploadEnded(key))
                    return false;
            return true;
        };
        while (!allEnded() && waited.elapsed() < 40000) {
            hostile.Offer(Addr(4));
            hostile.Offer(Addr(5));
            QTest::qWait(300);
        }
        ASSERT_TRUE(allEnded());
        for (const QByteArray &key : keys)
            EXPECT_TRUE(atAlice.uploadOk(key)) << key.constData();
        QStringList arrived;
        for (const auto &d : atBob.downloads)
            if (d.ok)
                arrived.append(d.path);
        ASSERT_EQ(arrived.size(), c.uploads);
        for (const QString &path : arrived)
            EXPECT_TRUE(sent.contains(pelagor::test::ReadFile(path))) << path.toStdString();
    }
}

// One address trickles three private files, as many as there are download slots; a file another
// address sends for one of our requests still gets in, and none of them is cut for it: private
// files do not hold the download slots.
TEST_F(PeerSlots, TricklingPrivateFilesDoNotHoldTheDownloadSlots)
{
    MakeBob({}, 1);
    bob->engine->setDownloadSlots(3);
    AcceptEveryAnswer();
    Events atAlice(*alice->engine), atBob(*bob->engine);
    Holders trickle(bob->engine->listenPort(), bob->ip, 1);
    trickle.feed.setInterval(500);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(trickle.Offer(Addr(4)));
    ASSERT_EQ(bob->engine->runningDownloads(), 3);

    const QByteArray wanted = RandomBytes(5000);
    const QByteArray key = SendAnswer(QStringLiteral("12"), QStringLiteral("wanted.bin"), wanted);
    ASSERT_TRUE(WaitFor([&] { return atAlice.uploadEnded(key); }, 15000));
    EXPECT_TRUE(atAlice.uploadOk(key)) << "refused while three trickles held the slots";
    EXPECT_EQ(pelagor::test::ReadFile(bob->downloads + QStringLiteral("Requests/P/wanted.bin")), wanted);
    EXPECT_EQ(trickle.open(), 3);
    EXPECT_TRUE(atBob.gaveWay.isEmpty());
}

// A body gives way to an answer only when the answer then takes that slot: an address holding
// every download slot loses none of its answers to an answer whose file is there already (it
// stops before its body), nor, with the slots lowered below the bodies it holds, to answers that
// one cut cannot make room for.
TEST_F(PeerSlots, NoBodyIsCutForAnAnswerThatDoesNotTakeTheSlot)
{
    const struct
    {
        const char *what;
        int bodies, lowered;
        bool nameTaken;
    } cases[] = {
        {"four bodies, the slots lowered to three", 4, 3, false},
        {"three bodies, the answer's file is there already", 3, 3, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MakeBob({}, 1);
        bob->engine->setDownloadSlots(c.bodies);
        AcceptEveryAnswer();
        Events atAlice(*alice->engine), atBob(*bob->engine);
        Holders sender(bob->engine->listenPort(), bob->ip, 205); // 2 KB/s each
        for (int i = 0; i < c.bodies; ++i)
            ASSERT_TRUE(sender.OfferAnswer(Addr(4)));
        ASSERT_EQ(bob->engine->runningDownloads(), c.bodies);
        bob->engine->setDownloadSlots(c.lowered);
        const QByteArray wanted = RandomBytes(5000);
        if (c.nameTaken)
            pelagor::test::WriteFile(bob->downloads + QStringLiteral("Requests/P/wanted.bin"), "there before");
        RequestAnswer answer;
        answer.requestId = QStringLiteral("12");
        answer.size = wanted.size();
        answer.profile = QStringLiteral("P");
        const QString path = WriteSource(QStringLiteral("wanted.bin"), wanted);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const QByteArray key = alice->engine->sendFile(path, bob->target(), &answer);
            ASSERT_TRUE(WaitFor([&] { return atAlice.uploadEnded(key); }, 15000));
            EXPECT_FALSE(atAlice.uploadOk(key)) << attempt;
        }
        QTest::qWait(300);
        EXPECT_EQ(sender.open(), c.bodies) << "an answer was cut for nothing";
        EXPECT_TRUE(atBob.gaveWay.isEmpty());
        EXPECT_EQ(bob->engine->runningDownloads(), c.bodies);
        if (!c.nameTaken)
            EXPECT_EQ(atAlice.turnedDown.value(0).second, PeerRefusal::Refused); // no free slot
    }
}

// A friend sends four private files at once, slowly (an upload limit of 6 KB/s shared by them),
// with three download slots: answers to our requests from another user still get in, every one
// byte-identical, and no private file is cut for them.
TEST_F(PeerSlots, SlowPrivateFilesDoNotBlockAnswers)
{
    MakeBob({}, 1);
    bob->engine->setDownloadSlots(3);
    AcceptEveryAnswer();
    auto carol = MakeTestPeer(QStringLiteral("peer4"), Addr(4), {{QStringLiteral("bob"), Addr(3)}});
    ASSERT_TRUE(carol->engine->isListening());
    Events atAlice(*alice->engine), atBob(*bob->engine), atCarol(*carol->engine);
    carol->engine->setUploadSpeed(6);
    QList<QByteArray> privateKeys;
    for (int i = 0; i < 4; ++i)
        privateKeys.append(carol->engine->sendFile(WriteSource(QStringLiteral("private%1.bin").arg(i), RandomBytes(2000000)),
                                                   bob->target()));
    ASSERT_TRUE(WaitFor([&] { return atCarol.started == 4; }, 15000));
    ASSERT_EQ(bob->engine->runningDownloads(), 4);

    QList<QByteArray> sent;
    for (int i = 0; i < 3; ++i) {
        sent.append(RandomBytes(40000 + i));
        const QByteArray key = SendAnswer(QString::number(20 + i), QStringLiteral("answer%1.bin").arg(i), sent.last());
        ASSERT_TRUE(WaitFor([&] { return atAlice.uploadEnded(key); }, 20000));
        EXPECT_TRUE(atAlice.uploadOk(key)) << "refused while private files ran: " << i;
        EXPECT_EQ(pelagor::test::ReadFile(bob->downloads + QStringLiteral("Requests/P/answer%1.bin").arg(i)), sent.last());
    }
    for (const QByteArray &key : privateKeys)
        EXPECT_FALSE(atCarol.uploadEnded(key)) << "a private file was cut";
    EXPECT_TRUE(atBob.gaveWay.isEmpty());
    carol->engine->abortTransfers();
    ASSERT_TRUE(WaitFor([&] { return atCarol.uploads.size() == 4; }, 10000));
}

// Private files are bounded on their own, per address: with file slots to spare, one address
// gets no more at once than one user's uploads can be, while another address still gets in.
TEST_F(PeerSlots, PrivateFilesAreBoundedPerAddress)
{
    PeerEngineOptions options;
    options.maxIncomingFiles = 16;
    options.maxConnectionsPerAddress = 14;
    MakeBob(options, 1);
    Holders sender(bob->engine->listenPort(), bob->ip);
    const int bound = options.maxPrivateFilesPerAddress;
    for (int i = 0; i < bound; ++i)
        ASSERT_TRUE(sender.Offer(Addr(4))) << i;
    EXPECT_FALSE(sender.Offer(Addr(4))) << "one address over its bound";
    EXPECT_EQ(sender.open(), bound);
    EXPECT_TRUE(sender.Offer(Addr(2)));
    EXPECT_EQ(bob->engine->runningDownloads(), bound + 1);
}

// The download slots are shared by address: with two slots held by two senders, an answer of a
// third address is refused, and the slot that frees next is kept for it, not given to the
// sender whose answer just ended; an address that holds every slot gives one up at once.
TEST_F(PeerSlots, AnAnswerWithoutASlotGetsTheNextOne)
{
    MakeBob({}, 2);
    AcceptEveryAnswer();
    Events atAlice(*alice->engine), atBob(*bob->engine);
    const QByteArray wanted = RandomBytes(30000);
    auto offerOurs = [&] {
        const QByteArray key = SendAnswer(QStringLiteral("12"), QStringLiteral("wanted.bin"), wanted);
        EXPECT_TRUE(WaitFor([&] { return atAlice.uploadEnded(key); }, 15000));
        return atAlice.uploadOk(key);
    };

    // Two slots, one body from each of two addresses; the body of 127.0.0.4 is short and the
    // test ends it.
    bob->engine->setDownloadSlots(2);
    auto shortBody = RawConnect(Addr(4), bob->ip, bob->engine->listenPort());
    shortBody->write("S\r\n" + ScrambleWithSessionKey("1\t100\t\t\t").value() + "\r\n");
    shortBody->flush();
    ASSERT_TRUE(shortBody->waitForReadyRead(60000));
    ASSERT_EQ(shortBody->readAll(), QByteArray("0\r\n"));
    shortBody->write(ScramblePeerText(QStringLiteral("short.bin")).value() + "\r\n100\r\n" + QByteArray::fromHex("00000064")
                     + QByteArray(50, 's'));
    shortBody->flush();
    Holders steady(bob->engine->listenPort(), bob->ip);
    ASSERT_TRUE(steady.OfferAnswer(Addr(5)));
    ASSERT_TRUE(WaitFor([&] { return bob->engine->runningDownloads() == 2; }, 3000));
    EXPECT_FALSE(offerOurs()) << "no free slot";

    // The short body ends; its sender offers again at once, before us: the slot is ours.
    shortBody->write(QByteArray(50, 's'));
    shortBody->flush();
    ASSERT_TRUE(WaitFor([&] { return bob->engine->runningDownloads() == 1; }, 5000));
    EXPECT_FALSE(steady.OfferAnswer(Addr(4))) << "the freed slot went to the address that had just held it";
    EXPECT_TRUE(offerOurs()) << "the freed slot was not kept for the waiting address";
    EXPECT_EQ(pelagor::test::ReadFile(bob->downloads + QStringLiteral("Requests/P/wanted.bin")), wanted);
    EXPECT_TRUE(atBob.gaveWay.isEmpty());

}

// One address holding every download slot gives one up at once to an answer of an address
// holding none.
TEST_F(PeerSlots, AnAddressHoldingEveryDownloadSlotGivesOneUp)
{
    MakeBob({}, 2);
    bob->engine->setDownloadSlots(3);
    AcceptEveryAnswer();
    Events atAlice(*alice->engine), atBob(*bob->engine);
    Holders greedy(bob->engine->listenPort(), bob->ip);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(greedy.OfferAnswer(Addr(5)));
    EXPECT_FALSE(greedy.OfferAnswer(Addr(5)));
    const QByteArray wanted = RandomBytes(30000);
    const QByteArray key = SendAnswer(QStringLiteral("12"), QStringLiteral("wanted.bin"), wanted);
    ASSERT_TRUE(WaitFor([&] { return atAlice.uploadEnded(key); }, 15000));
    EXPECT_TRUE(atAlice.uploadOk(key));
    EXPECT_EQ(pelagor::test::ReadFile(bob->downloads + QStringLiteral("Requests/P/wanted.bin")), wanted);
    EXPECT_EQ(atBob.gaveWay, QList<PeerRefusal>{PeerRefusal::GaveWayToShare});
    EXPECT_EQ(greedy.open(), 2);
}

// Normal use between two of our own: forty answers, at most three at once and each one offered
// again while it is refused, beside two private files, without and with an upload limit. The
// receiver holds each answer for its verdict, which a check gives once it has compared the
// bytes: every answer is kept, byte-identical, and so are the private files.
TEST_F(PeerSlots, FortyAnswersBesideTwoPrivateFilesAllArrive)
{
    for (const int limit : {0, 200}) {
        SCOPED_TRACE(limit);
        MakeBob({}, 0);
        bob->engine->setDownloadSlots(3);
        bob->engine->setHoldRequestedFiles(true);
        AcceptEveryAnswer();
        Events atAlice(*alice->engine), atBob(*bob->engine);
        QHash<QString, QByteArray> wanted; // request ID -> bytes
        QHash<QByteArray, QString> arrivedFor;
        QObject::connect(bob->engine.get(), &PeerEngine::downloadFinished, bob->engine.get(),
                         [&](const QByteArray &key, const QString &id, const QString &, const QString &path, bool ok) {
                             if (id.isEmpty() || !ok)
                                 return;
                             // The check: it starts, reads the bytes, then gives its verdict.
                             bob->engine->requestedFileCheckStarted(key);
                             const bool same = pelagor::test::ReadFile(path) == wanted.value(id);
                             if (bob->engine->claimRequestedFile(key))
                                 bob->engine->settleRequestedFile(key, same);
                             arrivedFor.insert(key, id);
                         });
        alice->engine->setUploadSpeed(limit);
        QList<QByteArray> privateKeys;
        QList<QByteArray> privateData;
        for (int i = 0; i < 2; ++i) {
            privateData.append(RandomBytes(limit ? 300000 : 3000000));
            privateKeys.append(alice->engine->sendFile(
                WriteSource(QStringLiteral("own-%1-%2.bin").arg(limit).arg(i), privateData.last()), bob->target()));
        }
        QStringList waiting;
        for (int i = 0; i < 40; ++i) {
            const QString id = QString::number(100 + i);
            wanted.insert(id, RandomBytes(20000 + 997 * i));
            waiting.append(id);
        }
        QHash<QByteArray, QString> running; // upload key -> request ID
        QSet<QString> done;
        QElapsedTimer progress;
        progress.start();
        while (done.size() < 40 && progress.elapsed() < 60000) {
            for (auto it = running.begin(); it != running.end();) {
                if (!atAlice.uploadEnded(it.key())) {
                    ++it;
                    continue;
                }
                if (atAlice.uploadOk(it.key())) {
                    done.insert(it.value());
                    progress.restart();
                } else {
                    waiting.append(it.value()); // refused: offered again
                }
                it = running.erase(it);
            }
            while (running.size() < 3 && !waiting.isEmpty()) {
                const QString id = waiting.takeFirst();
                running.insert(SendAnswer(id, QStringLiteral("answer-%1-%2.bin").arg(limit).arg(id), wanted.value(id)), id);
            }
            QTest::qWait(20);
        }
        EXPECT_EQ(done.size(), 40);
        for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
            EXPECT_EQ(pelagor::test::ReadFile(bob->downloads + QStringLiteral("Requests/P/answer-%1-%2.bin").arg(limit).arg(it.key())),
                      it.value())
                << it.key().toStdString();
        ASSERT_TRUE(WaitFor([&] { return atAlice.uploadEnded(privateKeys.at(0)) && atAlice.uploadEnded(privateKeys.at(1)); },
                            60000));
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(atAlice.uploadOk(privateKeys.at(i)));
            EXPECT_EQ(pelagor::test::ReadFile(bob->downloads + QStringLiteral("Users/alice/own-%1-%2.bin").arg(limit).arg(i)),
                      privateData.at(i));
        }
        EXPECT_TRUE(atBob.gaveWay.isEmpty());
    }
}

// A refused answer tells both sides why: no free slot, a request completed already, a sender
// whose earlier file did not answer the request, no waiting request.
TEST_F(PeerSlots, ARefusedAnswerSaysWhyOnBothSides)
{
    PeerEngineOptions options;
    options.refusalLogMs = 0;
    MakeBob(options, 0);
    Events atAlice(*alice->engine), atBob(*bob->engine);
    const struct
    {
        PeerRefusal receiving, sending;
    } cases[] = {
        {PeerRefusal::NoDownloadSlot, PeerRefusal::Refused},
        {PeerRefusal::RequestCompleted, PeerRefusal::RefusedCompleted},
        {PeerRefusal::RequestFailedBefore, PeerRefusal::RefusedFailedBefore},
        {PeerRefusal::RequestNotWaiting, PeerRefusal::RefusedNotWaiting},
    };
    const QString path = WriteSource(QStringLiteral("answer.bin"), RandomBytes(100));
    RequestAnswer answer;
    answer.requestId = QStringLiteral("5");
    answer.size = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.receiving));
        atAlice.turnedDown.clear();
        atBob.refused.clear();
        const bool noSlot = c.receiving == PeerRefusal::NoDownloadSlot;
        bob->engine->setDownloadSlots(noSlot ? 0 : 3);
        bob->engine->setRequestOfferCheck([&c](const RequestOffer &) {
            RequestVerdict verdict;
            verdict.refusal = c.receiving;
            return verdict;
        });
        const QByteArray key = alice->engine->sendFile(path, bob->target(), &answer);
        ASSERT_TRUE(WaitFor([&] { return atAlice.uploadEnded(key) && !atBob.refused.isEmpty(); }, 10000));
        ASSERT_EQ(atAlice.turnedDown.size(), 1);
        EXPECT_EQ(atAlice.turnedDown.first().second, c.sending);
        ASSERT_EQ(atBob.refused.size(), 1);
        EXPECT_EQ(atBob.refused.first().reason, c.receiving);
        EXPECT_EQ(atBob.refused.first().ip, Addr(2));
    }
}

// Every file slot is held, one per address, by steady senders within their share: a newcomer
// is refused and told so (both sides report it), and once the holders have had their grace
// time the one that has held its slot longest gives way to it.
TEST_F(PeerSlots, ANewcomerGetsTheLongestHeldSlot)
{
    PeerEngineOptions options;
    options.maxIncomingFiles = 4;
    options.bodyGraceMs = 1500;
    MakeBob(options, 4);
    Events atAlice(*alice->engine), atBob(*bob->engine);
    Holders steady(bob->engine->listenPort(), bob->ip);
    for (int last = 4; last <= 7; ++last) {
        ASSERT_TRUE(steady.Offer(Addr(last)));
        QTest::qWait(100);
    }
    const QByteArray data = RandomBytes(20000);
    const QString path = WriteSource(QStringLiteral("newcomer.bin"), data);
    const QByteArray early = alice->engine->sendFile(path, bob->target());
    ASSERT_TRUE(WaitFor([&] { return atAlice.uploadEnded(early) && !atBob.refused.isEmpty(); }, 10000));
    EXPECT_FALSE(atAlice.uploadOk(early));
    ASSERT_EQ(atAlice.turnedDown.size(), 1);
    EXPECT_EQ(atAlice.turnedDown.first().second, PeerRefusal::Refused);
    EXPECT_EQ(atBob.refused.first().ip, Addr(2));
    EXPECT_EQ(atBob.refused.first().name, QStringLiteral("newcomer.bin"));
    EXPECT_EQ(atBob.refused.first().reason, PeerRefusal::NoFileSlot);
    EXPECT_EQ(steady.open(), 4);

    QTest::qWait(1600);
    const QByteArray later = alice->engine->sendFile(path, bob->target());
    ASSERT_TRUE(WaitFor([&] { return atAlice.uploadEnded(later); }, 15000));
    EXPECT_TRUE(atAlice.uploadOk(later));
    EXPECT_EQ(pelagor::test::ReadFile(bob->downloads + QStringLiteral("Users/alice/newcomer.bin")), data);
    EXPECT_EQ(atBob.gaveWay, QList<PeerRefusal>{PeerRefusal::GaveWayToNewcomer});
    ASSERT_EQ(steady.sockets.size(), 4);
    EXPECT_NE(steady.sockets.first()->state(), QAbstractSocket::ConnectedState) << "the first holder gave way";
    EXPECT_EQ(steady.open(), 3);
}

// An address given a held slot that drops it and offers again at once is refused: it cannot
// empty every slot one after another.
TEST_F(PeerSlots, ANewcomerThatDropsItsSlotWaitsBeforeTheNext)
{
    PeerEngineOptions options;
    options.maxIncomingFiles = 4;
    options.bodyGraceMs = 1000;
    MakeBob(options, 5);
    Events atBob(*bob->engine);
    Holders steady(bob->engine->listenPort(), bob->ip);
    for (int last = 4; last <= 7; ++last)
        ASSERT_TRUE(steady.Offer(Addr(last)));
    QTest::qWait(1200);
    Holders churner(bob->engine->listenPort(), bob->ip);
    ASSERT_TRUE(churner.Offer(Addr(8)));
    churner.sockets.first()->abort();
    QTest::qWait(200);
    ASSERT_TRUE(steady.Offer(Addr(4))) << "the slot it left is free";
    EXPECT_FALSE(churner.Offer(Addr(8))) << "a second holder cut at once";
    EXPECT_FALSE(churner.Offer(Addr(8)));
    EXPECT_EQ(steady.open(), 4);
    EXPECT_EQ(atBob.gaveWay.size(), 1);
}

// An offer that is refused does not share the upload limit, and an upload's share grows back
// once the others end.
TEST_F(PeerSlots, TheLimitIsSharedOnlyByRunningUploads)
{
    MakeBob({}, 0);
    Events atAlice(*alice->engine), atBob(*bob->engine);
    // A receiver that keeps our offer waiting, then refuses it.
    QTcpServer refuser;
    ASSERT_TRUE(refuser.listen(QHostAddress(Addr(3)), 0));
    QList<QTcpSocket *> refused;
    QObject::connect(&refuser, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = refuser.nextPendingConnection()) {
            refused.append(socket);
            QTimer::singleShot(1500, socket, [socket] {
                socket->write("1\r\n");
                socket->disconnectFromHost();
            });
        }
    });
    alice->engine->setUploadSpeed(2);
    const QByteArray big = RandomBytes(10000), small = RandomBytes(1000);
    QElapsedTimer clock;
    clock.start();
    const QByteArray bigKey = alice->engine->sendFile(WriteSource(QStringLiteral("big.bin"), big), bob->target());
    const QByteArray offerKey =
        alice->engine->sendFile(WriteSource(QStringLiteral("refused.bin"), small), {Addr(3), int(refuser.serverPort()), QString()});
    const QByteArray smallKey = alice->engine->sendFile(WriteSource(QStringLiteral("small.bin"), small), bob->target());
    ASSERT_TRUE(WaitFor([&] { return atAlice.uploadEnded(bigKey); }, 60000));
    const qint64 took = clock.elapsed();
    EXPECT_TRUE(atAlice.uploadOk(bigKey));
    EXPECT_TRUE(atAlice.uploadOk(smallKey));
    ASSERT_TRUE(WaitFor([&] { return atAlice.uploadEnded(offerKey); }, 60000));
    ASSERT_EQ(atAlice.turnedDown.size(), 1);
    EXPECT_EQ(atAlice.turnedDown.first(), qMakePair(offerKey, PeerRefusal::Refused));
    // 11,000 bytes at 2 KB/s take 5.4 s; with the refused offer counted and the share never
    // given back, the big file alone takes 14 s. The bound sits nearer the fault than the
    // paced time so that a loaded machine, which only adds to the paced time, stays under it.
    EXPECT_LT(took, 12000);
    qDeleteAll(refused);
}

// Under an upload limit everything we put on the wire keeps to it: the body, its block headers
// and the lines of offers, also of offers that are refused at once.
TEST_F(PeerSlots, EveryByteOnTheWireKeepsToTheLimit)
{
    QElapsedTimer clock;
    clock.start();
    qint64 total = 0, first = -1, last = -1;
    QList<QTcpSocket *> accepted;
    auto count = [&](QTcpSocket *socket) {
        const qint64 n = socket->readAll().size();
        if (n <= 0)
            return;
        total += n;
        if (first < 0)
            first = clock.elapsed();
        last = clock.elapsed();
    };
    // One receiver takes the file, the other refuses every offer once its lines are in.
    QTcpServer taker, refuser;
    ASSERT_TRUE(taker.listen(QHostAddress(Addr(3)), 0));
    ASSERT_TRUE(refuser.listen(QHostAddress(Addr(3)), 0));
    QObject::connect(&taker, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = taker.nextPendingConnection()) {
            accepted.append(socket);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&count, socket] { count(socket); });
            socket->write("0\r\n");
        }
    });
    QObject::connect(&refuser, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = refuser.nextPendingConnection()) {
            accepted.append(socket);
            auto lines = std::make_shared<int>(0);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&total, &first, &last, &clock, socket, lines] {
                const QByteArray got = socket->readAll();
                total += got.size();
                if (first < 0)
                    first = clock.elapsed();
                last = clock.elapsed();
                *lines += int(got.count('\n'));
                if (*lines >= 2) {
                    socket->write("1\r\n");
                    socket->disconnectFromHost();
                }
            });
        }
    });
    Events atAlice(*alice->engine);
    alice->engine->setUploadSpeed(1);
    const QString longName = QString(150, QLatin1Char('n')) + QStringLiteral(".bin");
    // Counted from the moment the offers are queued: a receiver that a loaded machine reads
    // late sees bytes bunched together, yet never more than the limit allows since then.
    clock.restart();
    QList<QByteArray> keys;
    for (int i = 0; i < 20; ++i)
        keys.append(alice->engine->sendFile(WriteSource(longName + QString::number(i), "x"),
                                            {Addr(3), int(refuser.serverPort()), QString()}));
    const QByteArray body = RandomBytes(4000);
    const QByteArray fileKey = alice->engine->sendFile(WriteSource(QStringLiteral("paced.bin"), body),
                                                       {Addr(3), int(taker.serverPort()), QString()});
    ASSERT_TRUE(WaitFor([&] { return total >= body.size() + 20 * 150; }, 40000));
    QTest::qWait(300);
    const double seconds = double(last) / 1000.0;
    // 1 KB/s, and the first piece that leaves at once.
    EXPECT_LE(double(total), 1024.0 * seconds + 300.0) << total << " bytes in " << seconds << " s";
    alice->engine->abortTransfers();
    ASSERT_TRUE(WaitFor([&] { return atAlice.uploadEnded(fileKey); }, 10000));
    qDeleteAll(accepted);
}

// Ten uploads at once to one peer (the highest upload slot setting) all get through; a
// connection over the per-address cap is closed and reported once.
TEST_F(PeerSlots, TenUploadsToOnePeerAndTheConnectionCap)
{
    MakeBob({}, 1);
    Events atAlice(*alice->engine), atBob(*bob->engine);
    alice->engine->setUploadSpeed(5);
    QList<QByteArray> keys, sent;
    for (int i = 0; i < 10; ++i) {
        sent.append(RandomBytes(2000));
        keys.append(alice->engine->sendFile(WriteSource(QStringLiteral("ten-%1.bin").arg(i), sent.last()), bob->target()));
    }
    ASSERT_TRUE(WaitFor([&] {
        for (const QByteArray &key : keys)
            if (!atAlice.uploadEnded(key))
                return false;
        return true;
    }, 30000));
    for (const QByteArray &key : keys)
        EXPECT_TRUE(atAlice.uploadOk(key));
    EXPECT_EQ(FilesBelow(bob->downloads + QStringLiteral("Users/alice")).size(), 10);
    EXPECT_TRUE(atBob.refused.isEmpty());

    const int cap = bob->engine->options().maxConnectionsPerAddress;
    QList<std::shared_ptr<QTcpSocket>> held;
    for (int i = 0; i < cap; ++i)
        held.append(RawConnect(Addr(4), bob->ip, bob->engine->listenPort()));
    QTest::qWait(200);
    for (int extra = 0; extra < 3; ++extra) {
        auto over = RawConnect(Addr(4), bob->ip, bob->engine->listenPort());
        bool closed = false;
        ReadUntilClosed(*over, 2000, &closed);
        EXPECT_TRUE(closed);
    }
    ASSERT_EQ(atBob.refused.size(), 1) << "reported once, not once a connection";
    EXPECT_EQ(atBob.refused.first().ip, Addr(4));
    EXPECT_EQ(atBob.refused.first().reason, PeerRefusal::ConnectionCap);
    for (const auto &socket : held)
        EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
}

// One address floods the request queue over its connections; another address's request list
// still gets in and is taken at the next turn.
TEST_F(PeerSlots, AFloodedQueueStillTakesAnotherPeersRequest)
{
    MakeBob({}, 1);
    RequestQueue queue;
    bob->engine->setRequestSink([&](const QString &entry) { return queue.Take(entry); });
    QStringList flood;
    for (int i = 0; i < 1100; ++i)
        flood << QStringLiteral("%1\tjunk%1.zip\t1\t\t\t\tP").arg(i + 1);
    for (int round = 0; round < 6; ++round) // one list after another, as a topped-up flood comes
        PeerEngine::SendRequestLinesNow(bob->target(), flood.mid(round * 180), QHostAddress(Addr(4)));
    ASSERT_TRUE(WaitFor([&] { return queue.Count() >= RequestQueue::PerAddress; }, 10000));
    const QString wanted = QStringLiteral("5\tgame.zip\t10\tAABBCCDD\t\t\tMAME");
    ASSERT_TRUE(PeerEngine::SendRequestLinesNow(bob->target(), {wanted}, QHostAddress(alice->ip)));
    ASSERT_TRUE(WaitFor([&] { return queue.Lines().contains(wanted + QLatin1Char('\t') + alice->ip); }, 5000));
    EXPECT_LE(queue.Count(), RequestQueue::PerAddress + 1);
    QString first, second;
    ASSERT_TRUE(queue.TakeNext(first));
    ASSERT_TRUE(queue.TakeNext(second));
    EXPECT_TRUE(first == wanted + QLatin1Char('\t') + alice->ip || second == wanted + QLatin1Char('\t') + alice->ip);
}

} // namespace
