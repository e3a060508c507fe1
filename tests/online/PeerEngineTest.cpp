// The peer engine between two peers on 127.0.0.2 and 127.0.0.3, and against hostile raw
// clients: what arrives, where it lands, and what is refused.
#include "PeerTestSupport.h"
#include "WaitFor.h"

#include "online/LineScrambler.h"
#include "online/PeerWire.h"
#include "online/RequestExchange.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QMutex>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <sys/stat.h>

namespace {

struct Finished
{
    QByteArray key;
    QString requestId, profile, path;
    bool ok = false;
};

// Collects an engine's signals on the test's thread.
struct Recorder : QObject
{
    explicit Recorder(PeerEngine &engine)
    {
        connect(&engine, &PeerEngine::privateMessage, this,
                [this](qint64 id, const QString &ip, const QString &text) { messages.append({id, ip, text}); });
        connect(&engine, &PeerEngine::downloadStarted, this,
                [this](const QByteArray &key, qint64, const QString &path) { started.append({key, path}); });
        connect(&engine, &PeerEngine::downloadFinished, this,
                [this](const QByteArray &key, const QString &id, const QString &profile, const QString &path, bool ok) {
                    finished.append({key, id, profile, path, ok});
                });
        connect(&engine, &PeerEngine::uploadFinished, this,
                [this](const QByteArray &key, bool started, bool ok) { uploads.append({key, started, ok}); });
        connect(&engine, &PeerEngine::messageSent, this, [this](quint64 tag, bool ok) { sent.append({tag, ok}); });
    }
    struct Message { qint64 id; QString ip, text; };
    struct Upload { QByteArray key; bool started, ok; };
    QList<Message> messages;
    QList<QPair<QByteArray, QString>> started;
    QList<Finished> finished;
    QList<Upload> uploads;
    QList<QPair<quint64, bool>> sent;
};

QByteArray RandomBytes(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(QRandomGenerator::global()->bounded(256));
    return data;
}

class PeerPair : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UseTestSessionKey();
        alice = MakeTestPeer(QStringLiteral("alice"), QStringLiteral("127.0.0.2"),
                             {{QStringLiteral("bob"), QStringLiteral("127.0.0.3")}});
        bob = MakeTestPeer(QStringLiteral("bob"), QStringLiteral("127.0.0.3"),
                           {{QStringLiteral("alice"), QStringLiteral("127.0.0.2")}, {QStringLiteral("mallory"), QStringLiteral("127.0.0.4")}});
        ASSERT_TRUE(alice->engine->isListening());
        ASSERT_TRUE(bob->engine->isListening());
    }

    // Sends the file from alice to bob and waits for both ends.
    Finished Send(const QString &path, Recorder &aliceSide, Recorder &bobSide)
    {
        const int before = int(bobSide.finished.size());
        const QByteArray key = alice->engine->sendFile(path, bob->target());
        EXPECT_TRUE(WaitFor([&] { return bobSide.finished.size() > before; }, 20000));
        EXPECT_TRUE(WaitFor([&] {
            for (const auto &u : aliceSide.uploads)
                if (u.key == key)
                    return true;
            return false;
        }, 20000));
        return bobSide.finished.isEmpty() ? Finished{} : bobSide.finished.last();
    }

    std::unique_ptr<TestPeer> alice, bob;
};

TEST_F(PeerPair, PrivateMessagesTravelBothWays)
{
    Recorder a(*alice->engine), b(*bob->engine);
    const QString hello = QStringLiteral("hello bob \u00e9\u4e2d :) tab\there");
    alice->engine->sendMessage(bob->target(), hello, 7);
    ASSERT_TRUE(WaitFor([&] { return !b.messages.isEmpty() && !a.sent.isEmpty(); }, 5000));
    EXPECT_EQ(b.messages.first().ip, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(b.messages.first().text, hello);
    EXPECT_GT(b.messages.first().id, 0);
    EXPECT_EQ(a.sent.first(), qMakePair(quint64(7), true));

    bob->engine->sendMessage(alice->target(), QStringLiteral("line one\nline two"), 8);
    ASSERT_TRUE(WaitFor([&] { return !a.messages.isEmpty(); }, 5000));
    EXPECT_EQ(a.messages.first().ip, QStringLiteral("127.0.0.3"));
    EXPECT_EQ(a.messages.first().text, QStringLiteral("line one\nline two"));

    // Nobody listens there: the sender hears of the failure.
    alice->engine->sendMessage({QStringLiteral("127.0.0.3"), 1, QStringLiteral("bob")}, QStringLiteral("x"), 9);
    ASSERT_TRUE(WaitFor([&] { return a.sent.size() == 2; }, 8000));
    EXPECT_EQ(a.sent.last(), qMakePair(quint64(9), false));
}

TEST_F(PeerPair, FilesArriveWholeUnderTheSendersFolder)
{
    Recorder a(*alice->engine), b(*bob->engine);
    const QString out = pelagor::test::NewTempDir(QStringLiteral("out"));
    // Sizes around the block size, an empty file, and one that needs several file reads.
    const qint64 sizes[] = {0, 1, 32767, 32768, 65537, (1 << 20) + 3};
    for (qint64 size : sizes) {
        SCOPED_TRACE(size);
        const QString name = QStringLiteral("file-%1.bin").arg(size);
        const QByteArray data = RandomBytes(size);
        const QString path = pelagor::test::WriteFile(out + QLatin1Char('/') + name, data);
        const Finished done = Send(path, a, b);
        EXPECT_TRUE(done.ok);
        EXPECT_EQ(done.path, bob->downloads + QStringLiteral("Users/alice/") + name);
        EXPECT_EQ(pelagor::test::ReadFile(done.path), data);
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(done.path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        EXPECT_TRUE(a.uploads.last().started && a.uploads.last().ok);
    }
    // The same name again: a second copy beside the first, never over it.
    const QString again = pelagor::test::WriteFile(out + QStringLiteral("/file-1.bin"), "new");
    const Finished second = Send(again, a, b);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.path, bob->downloads + QStringLiteral("Users/alice/file-1(1).bin"));
    EXPECT_EQ(pelagor::test::ReadFile(second.path), QByteArray("new"));
    EXPECT_EQ(pelagor::test::ReadFile(bob->downloads + QStringLiteral("Users/alice/file-1.bin")).size(), 1);
    EXPECT_EQ(FilesBelow(bob->downloads).size(), std::size(sizes) + 1);
}

// A receiver of our own that answers "0" and records the framing the sender uses.
TEST_F(PeerPair, SenderUsesFullBlocksEachAfterItsBigEndianLength)
{
    QTcpServer receiver;
    ASSERT_TRUE(receiver.listen(QHostAddress(QStringLiteral("127.0.0.4")), 0));
    const QString path = pelagor::test::WriteFile(pelagor::test::NewTempDir() + QStringLiteral("/f.bin"), RandomBytes(65537));
    Recorder a(*alice->engine);
    alice->engine->sendFile(path, {QStringLiteral("127.0.0.4"), int(receiver.serverPort()), QStringLiteral("x")});
    ASSERT_TRUE(receiver.waitForNewConnection(60000));
    std::unique_ptr<QTcpSocket> socket(receiver.nextPendingConnection());
    QByteArray data;
    while (data.count('\n') < 2 && socket->waitForReadyRead(60000))
        data += socket->readAll();
    const QList<QByteArray> lines = data.split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.at(0), QByteArray("F\r"));
    EXPECT_EQ(UnscramblePeerText(lines.at(1).chopped(1)).value_or(QString()), QStringLiteral("f.bin\t65537"));
    socket->write("0\r\n");
    QByteArray body = data.mid(lines.at(0).size() + lines.at(1).size() + 2);
    while (body.size() < 65537 + 12 && (socket->bytesAvailable() > 0 || socket->waitForReadyRead(60000)))
        body += socket->readAll();
    ASSERT_EQ(body.size(), 65537 + 12);
    socket->disconnectFromHost(); // as a receiver does once it has the file
    QList<quint32> blocks;
    for (qsizetype at = 0; at < body.size();) {
        const quint32 length = ReadPeerBlockHeader(body.constData() + at);
        blocks.append(length);
        at += 4 + length;
    }
    EXPECT_EQ(blocks, (QList<quint32>{32768, 32768, 1}));
    EXPECT_EQ(body.mid(0, 4), QByteArray::fromHex("00008000"));
    ASSERT_TRUE(WaitFor([&] { return !a.uploads.isEmpty(); }, 5000));
    EXPECT_TRUE(a.uploads.first().ok);
}

// A hostile client talks raw to bob; each case ends with the connection closed, no file
// anywhere, and bob still receiving a good file afterwards.
TEST_F(PeerPair, HostileClientsAreRefusedAndLeaveNothing)
{
    Recorder b(*bob->engine);
    const quint16 port = bob->engine->listenPort();
    auto fileLine = [](const QString &name, const QString &size) {
        return "F\r\n" + ScramblePeerText(name + QLatin1Char('\t') + size).value() + "\r\n";
    };
    struct Case
    {
        const char *what;
        QString from;
        QByteArray bytes;
        QByteArray answer; // what bob writes back before closing
    };
    const QByteArray header = fileLine(QStringLiteral("x.bin"), QStringLiteral("100"));
    const Case cases[] = {
        {"unlisted address", QStringLiteral("127.0.0.9"), header, ""},
        {"the own row's address", QStringLiteral("127.0.0.3"), header, ""},
        {"unknown command", QStringLiteral("127.0.0.2"), "GET / HTTP/1.0\r\n\r\n", ""},
        {"negative size", QStringLiteral("127.0.0.2"), fileLine(QStringLiteral("x.bin"), QStringLiteral("-5")), ""},
        {"size not a number", QStringLiteral("127.0.0.2"), fileLine(QStringLiteral("x.bin"), QStringLiteral("12x")), ""},
        {"size over 64 bits", QStringLiteral("127.0.0.2"), fileLine(QStringLiteral("x.bin"), QStringLiteral("99999999999999999999")), ""},
        {"name ..", QStringLiteral("127.0.0.2"), fileLine(QStringLiteral(".."), QStringLiteral("3")), ""},
        {"empty name", QStringLiteral("127.0.0.2"), fileLine(QString(), QStringLiteral("3")), ""},
        {"more than the disk holds", QStringLiteral("127.0.0.2"), fileLine(QStringLiteral("x.bin"), QStringLiteral("9000000000000000000")), ""},
        {"huge block length", QStringLiteral("127.0.0.2"), header + QByteArray::fromHex("7FFFFFFF") + "abc", "0\r\n"},
        {"block of nothing", QStringLiteral("127.0.0.2"), header + QByteArray::fromHex("00000000"), "0\r\n"},
        {"block past the size", QStringLiteral("127.0.0.2"), header + QByteArray::fromHex("00000065") + QByteArray(101, 'x'), "0\r\n"},
        {"stop mid-block", QStringLiteral("127.0.0.2"), header + QByteArray::fromHex("00000064") + QByteArray(50, 'x'), "0\r\n"},
        {"line without end", QStringLiteral("127.0.0.2"), "F\r\n" + QByteArray(PeerMaxLineLength + 10, 'A'), ""},
        {"not scrambled", QStringLiteral("127.0.0.2"), "F\r\nplain text\tname\r\n", ""},
        {"offer without requests", QStringLiteral("127.0.0.2"),
         "S\r\n" + ScrambleWithSessionKey("1\t3\tAABBCCDD\t\t").value() + "\r\n", "4\r\n"}, // no request waits for it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto socket = RawConnect(c.from, bob->ip, port);
        ASSERT_EQ(socket->state(), QAbstractSocket::ConnectedState);
        socket->write(c.bytes);
        socket->flush();
        // Closing our side after the bytes: a stop in the middle of whatever was sent.
        if (QByteArray(c.what) == "stop mid-block") {
            socket->waitForBytesWritten(1000);
            QTest::qWait(100);
            socket->disconnectFromHost();
        }
        bool closed = false;
        const QByteArray got = ReadUntilClosed(*socket, 4000, &closed);
        EXPECT_TRUE(closed || socket->state() != QAbstractSocket::ConnectedState);
        EXPECT_EQ(got, c.answer);
    }
    // Every download that started ended as failed, and nothing is left anywhere.
    ASSERT_TRUE(WaitFor([&] { return b.finished.size() == b.started.size(); }, 5000));
    for (const Finished &f : b.finished)
        EXPECT_FALSE(f.ok);
    EXPECT_EQ(FilesBelow(bob->home), (QStringList{QStringLiteral("peers.pgt")}));
    EXPECT_EQ(bob->engine->runningDownloads(), 0);

    // A name with a separator stays one file inside the sender's folder; bob still works.
    auto socket = RawConnect(QStringLiteral("127.0.0.2"), bob->ip, port);
    socket->write(fileLine(QStringLiteral("a/b"), QStringLiteral("3")) + QByteArray::fromHex("00000003") + "abc");
    ReadUntilClosed(*socket, 4000);
    ASSERT_TRUE(WaitFor([&] { return !b.finished.isEmpty() && b.finished.last().ok; }, 5000));
    EXPECT_EQ(FilesBelow(bob->home), (QStringList{QStringLiteral("downloads/Users/alice/a-b"), QStringLiteral("peers.pgt")}));
}

TEST_F(PeerPair, SilentPeerTimesOutMidBlockAndLeavesNothing)
{
    bob.reset();
    PeerEngineOptions quick;
    quick.timeoutMs = 400;
    bob = MakeTestPeer(QStringLiteral("bob"), QStringLiteral("127.0.0.3"), {{QStringLiteral("alice"), QStringLiteral("127.0.0.2")}}, quick);
    Recorder b(*bob->engine);
    auto socket = RawConnect(QStringLiteral("127.0.0.2"), bob->ip, bob->engine->listenPort());
    socket->write("F\r\n" + ScramblePeerText(QStringLiteral("slow.bin\t100")).value() + "\r\n"
                  + QByteArray::fromHex("00000064") + QByteArray(10, 'x'));
    bool closed = false;
    EXPECT_EQ(ReadUntilClosed(*socket, 4000, &closed), QByteArray("0\r\n"));
    EXPECT_TRUE(closed);
    ASSERT_TRUE(WaitFor([&] { return b.finished.size() == 1; }, 3000));
    EXPECT_FALSE(b.finished.first().ok);
    EXPECT_EQ(FilesBelow(bob->downloads), QStringList());
}

TEST_F(PeerPair, RequestedFilesNeedAnAcceptedOffer)
{
    Recorder a(*alice->engine), b(*bob->engine);
    QList<RequestOffer> offers;
    QMutex lock;
    bob->engine->setRequestOfferCheck([&](const RequestOffer &offer) {
        QMutexLocker locker(&lock);
        offers.append(offer);
        RequestVerdict verdict;
        if (offer.requestId == QLatin1String("7"))
            verdict = {RequestVerdict::Accept, QStringLiteral("Arcade/Set\\One")};
        else if (offer.requestId == QLatin1String("x"))
            verdict.kind = RequestVerdict::Drop;
        return verdict;
    });
    const QByteArray data = RandomBytes(40000);
    const QString path = pelagor::test::WriteFile(pelagor::test::NewTempDir() + QStringLiteral("/rom.zip"), data);
    RequestAnswer answer{QStringLiteral("7"), 40000, QStringLiteral("DEADBEEF"), QString(), QStringLiteral("ABC"), QStringLiteral("Arcade")};
    const QByteArray key = alice->engine->sendFile(path, bob->target(), &answer);
    ASSERT_TRUE(WaitFor([&] { return b.finished.size() == 1 && a.uploads.size() == 1; }, 10000));
    const QString stored = bob->downloads + QStringLiteral("Requests/Arcade-Set-One/rom.zip");
    EXPECT_TRUE(b.finished.first().ok);
    EXPECT_EQ(b.finished.first().path, stored);
    EXPECT_EQ(b.finished.first().requestId, QStringLiteral("7"));
    EXPECT_EQ(pelagor::test::ReadFile(stored), data);
    EXPECT_EQ(a.uploads.first().key, key);
    EXPECT_TRUE(a.uploads.first().started && a.uploads.first().ok);
    ASSERT_EQ(offers.size(), 1);
    EXPECT_EQ(offers.first().size, QStringLiteral("40000"));
    EXPECT_EQ(offers.first().crc, QStringLiteral("DEADBEEF"));
    EXPECT_EQ(offers.first().md5, QString());
    EXPECT_EQ(offers.first().sha1, QStringLiteral("ABC"));
    EXPECT_EQ(offers.first().peerIp, QStringLiteral("127.0.0.2"));

    // The same file again: already there, so nothing is written and the first stays.
    alice->engine->sendFile(pelagor::test::WriteFile(path, "other"), bob->target(), &answer);
    // Refused, dropped, and no free slot: the sender never starts.
    QList<QByteArray> neverStarted;
    answer.requestId = QStringLiteral("8");
    neverStarted << alice->engine->sendFile(path, bob->target(), &answer);
    answer.requestId = QStringLiteral("x");
    neverStarted << alice->engine->sendFile(path, bob->target(), &answer);
    ASSERT_TRUE(WaitFor([&] { return a.uploads.size() == 4; }, 10000));
    bob->engine->setDownloadSlots(0);
    answer.requestId = QStringLiteral("7");
    neverStarted << alice->engine->sendFile(path, bob->target(), &answer);
    ASSERT_TRUE(WaitFor([&] { return a.uploads.size() == 5; }, 10000));
    for (const auto &upload : a.uploads) {
        if (neverStarted.contains(upload.key)) {
            EXPECT_FALSE(upload.started) << upload.key.constData();
            EXPECT_FALSE(upload.ok) << upload.key.constData();
        }
    }
    EXPECT_EQ(offers.size(), 4); // the one without a slot never reached the check
    EXPECT_EQ(pelagor::test::ReadFile(stored), data);
    EXPECT_EQ(FilesBelow(bob->downloads), (QStringList{QStringLiteral("Requests/Arcade-Set-One/rom.zip")}));
}

TEST_F(PeerPair, RequestLinesGoToTheQueueUntilItIsFull)
{
    // A queue that holds up to 1,000 entries and then one more, as the window's does.
    QMutex lock;
    QStringList queue;
    bob->engine->setRequestSink([&](const QString &entry) {
        QMutexLocker locker(&lock);
        queue.append(entry);
        return queue.size() <= 1000 ? RequestTaken::New : RequestTaken::Stop;
    });
    auto queued = [&] {
        QMutexLocker locker(&lock);
        return queue;
    };
    const PeerTarget to = bob->target();
    const QString line = QStringLiteral("1\tgame.zip\t10\tAABBCCDD\t\t\tMAME \u00e9");
    EXPECT_TRUE(PeerEngine::SendRequestLinesNow(to, {line, QStringLiteral("2\tother.zip\t5\t\t\t\tMAME")},
                                                QHostAddress(alice->ip)));
    EXPECT_TRUE(PeerEngine::SendRequestLinesNow(to, {line}, QHostAddress(QStringLiteral("127.0.0.4"))));
    ASSERT_TRUE(WaitFor([&] { return queued().size() == 3; }, 5000));
    EXPECT_EQ(queued().first(), line + QStringLiteral("\t127.0.0.2"));
    EXPECT_TRUE(queued().contains(line + QStringLiteral("\t127.0.0.4")));
    // Once the queue says it is full the list is read no further.
    QStringList many;
    for (int i = 0; i < 1100; ++i)
        many << QStringLiteral("%1\tf%1.zip\t1\t\t\t\tP").arg(i + 10);
    PeerEngine::SendRequestLinesNow(to, many, QHostAddress(alice->ip));
    ASSERT_TRUE(WaitFor([&] { return queued().size() == 1001; }, 5000));
    QTest::qWait(300);
    EXPECT_EQ(queued().size(), 1001);
    // Without a queue nothing is read at all.
    bob->engine->setRequestSink(nullptr);
    PeerEngine::SendRequestLinesNow(to, {line}, QHostAddress(alice->ip));
    QTest::qWait(200);
    EXPECT_EQ(queued().size(), 1001);
}

// Under an upload limit one block takes longer than the receiver waits for one: the bytes keep
// coming in small pieces, so the file still arrives whole.
TEST_F(PeerPair, ThrottledUploadsKeepTheReceiverWaiting)
{
    bob.reset();
    PeerEngineOptions quick;
    quick.timeoutMs = 400;
    bob = MakeTestPeer(QStringLiteral("bob"), QStringLiteral("127.0.0.3"), {{QStringLiteral("alice"), QStringLiteral("127.0.0.2")}}, quick);
    Recorder a(*alice->engine), b(*bob->engine);
    alice->engine->setUploadSpeed(16); // 16 KB/s: a block takes two seconds
    // Bob's download limit is below the rate he last saw: he pauses his reading each second.
    bob->engine->setDownloadSpeed(1);
    bob->engine->setDownloadRate(1000);
    const QByteArray data = RandomBytes(40000);
    const QString path = pelagor::test::WriteFile(pelagor::test::NewTempDir() + QStringLiteral("/slow.bin"), data);
    alice->engine->sendFile(path, bob->target());
    ASSERT_TRUE(WaitFor([&] { return b.finished.size() == 1 && a.uploads.size() == 1; }, 20000));
    EXPECT_TRUE(b.finished.first().ok);
    EXPECT_EQ(pelagor::test::ReadFile(b.finished.first().path), data);
    EXPECT_TRUE(a.uploads.first().ok);
}

TEST_F(PeerPair, ConnectionsAreCappedPerAddress)
{
    bob.reset();
    PeerEngineOptions capped;
    capped.maxConnectionsPerAddress = 2;
    bob = MakeTestPeer(QStringLiteral("bob"), QStringLiteral("127.0.0.3"), {{QStringLiteral("alice"), QStringLiteral("127.0.0.2")}}, capped);
    QList<std::shared_ptr<QTcpSocket>> held;
    for (int i = 0; i < 2; ++i) {
        held.append(RawConnect(QStringLiteral("127.0.0.2"), bob->ip, bob->engine->listenPort()));
        QTest::qWait(50);
    }
    auto third = RawConnect(QStringLiteral("127.0.0.2"), bob->ip, bob->engine->listenPort());
    bool closed = false;
    ReadUntilClosed(*third, 2000, &closed);
    EXPECT_TRUE(closed);
    for (const auto &socket : held)
        EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    // Once one goes, a new one is let in (a private message gets through).
    held.first()->abort();
    QTest::qWait(200);
    Recorder b(*bob->engine);
    EXPECT_TRUE(PeerEngine::SendMessageNow({bob->ip, int(bob->engine->listenPort()), QString()}, QStringLiteral("hi"),
                                           QHostAddress(QStringLiteral("127.0.0.2"))));
    EXPECT_TRUE(WaitFor([&] { return b.messages.size() == 1; }, 3000));
}

TEST_F(PeerPair, IncomingFilesAreCapped)
{
    bob.reset();
    PeerEngineOptions capped;
    capped.maxIncomingFiles = 1;
    bob = MakeTestPeer(QStringLiteral("bob"), QStringLiteral("127.0.0.3"), {{QStringLiteral("alice"), QStringLiteral("127.0.0.2")}}, capped);
    auto fileLine = [](const char *name) {
        return "F\r\n" + ScramblePeerText(QLatin1String(name) + QStringLiteral("\t4")).value() + "\r\n";
    };
    auto first = RawConnect(QStringLiteral("127.0.0.2"), bob->ip, bob->engine->listenPort());
    first->write(fileLine("one") + QByteArray::fromHex("00000004") + "ab");
    ASSERT_TRUE(first->waitForReadyRead(60000));
    EXPECT_EQ(first->readAll(), QByteArray("0\r\n"));
    auto second = RawConnect(QStringLiteral("127.0.0.2"), bob->ip, bob->engine->listenPort());
    second->write(fileLine("two"));
    bool closed = false;
    EXPECT_EQ(ReadUntilClosed(*second, 3000, &closed), QByteArray("1\r\n")) << "refused, and told so";
    EXPECT_TRUE(closed);
    first->write("cd");
    first->disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(bob->downloads + QStringLiteral("Users/alice/one")); }, 3000));
    EXPECT_EQ(pelagor::test::ReadFile(bob->downloads + QStringLiteral("Users/alice/one")), QByteArray("abcd"));
}

// A body that trickles, each piece well within the time-out of a read, keeps its slot while
// nobody else needs it; once its grace time has passed below the floor rate it gives way to an
// offer that finds every slot taken.
TEST_F(PeerPair, TricklingBodyGivesWayOnlyToAWaitingOffer)
{
    bob.reset();
    PeerEngineOptions floor;
    floor.maxIncomingFiles = 1;
    floor.bodyGraceMs = 1000;
    floor.minBodyRate = 1024;
    bob = MakeTestPeer(QStringLiteral("bob"), QStringLiteral("127.0.0.3"),
                       {{QStringLiteral("alice"), QStringLiteral("127.0.0.2")}, {QStringLiteral("mallory"), QStringLiteral("127.0.0.4")}},
                       floor);
    Recorder b(*bob->engine);
    auto socket = RawConnect(QStringLiteral("127.0.0.2"), bob->ip, bob->engine->listenPort());
    socket->write("F\r\n" + ScramblePeerText(QStringLiteral("trickle.bin\t100000")).value() + "\r\n"
                  + QByteArray::fromHex("00008000"));
    ASSERT_TRUE(socket->waitForReadyRead(60000));
    EXPECT_EQ(socket->readAll(), QByteArray("0\r\n"));
    bool closed = false;
    for (int i = 0; i < 10 && !closed; ++i) { // 2 s: twice the grace time, far below the floor
        socket->write("t");
        socket->flush();
        ReadUntilClosed(*socket, 200, &closed);
    }
    EXPECT_FALSE(closed) << "cut for its pace alone";
    EXPECT_EQ(bob->engine->runningDownloads(), 1);

    // Another offer needs the one slot: the trickling body goes, the offer is taken.
    auto other = RawConnect(QStringLiteral("127.0.0.4"), bob->ip, bob->engine->listenPort());
    other->write("F\r\n" + ScramblePeerText(QStringLiteral("small.bin\t10")).value() + "\r\n");
    ASSERT_TRUE(other->waitForReadyRead(60000));
    EXPECT_EQ(other->readAll(), QByteArray("0\r\n"));
    other->write(QByteArray::fromHex("0000000a") + "0123456789");
    other->flush();
    ReadUntilClosed(*socket, 3000, &closed);
    EXPECT_TRUE(closed);
    ASSERT_TRUE(WaitFor([&] { return b.finished.size() == 2; }, 5000));
    EXPECT_FALSE(b.finished.first().ok);
    EXPECT_TRUE(b.finished.last().ok);
    EXPECT_EQ(FilesBelow(bob->downloads), QStringList{QStringLiteral("Users/mallory/small.bin")});
}

// Our own sender at the lowest upload limit, alone and sharing it with more uploads than the
// limit has kilobytes, stays below the receiver's floor rate and may fall silent between pieces
// for longer than a read waits: the files still arrive whole.
TEST_F(PeerPair, OwnUploadsAtTheLowestLimitAreNeverCut)
{
    bob.reset();
    PeerEngineOptions receiver;
    receiver.bodyGraceMs = 1000; // the floor applies after a second here
    receiver.minBodyRate = 1024;
    receiver.timeoutMs = 1000;
    bob = MakeTestPeer(QStringLiteral("bob"), QStringLiteral("127.0.0.3"), {{QStringLiteral("alice"), QStringLiteral("127.0.0.2")}}, receiver);
    Recorder a(*alice->engine), b(*bob->engine);
    alice->engine->setUploadSpeed(1); // 1 KB/s, block headers included, shared by the uploads
    const struct
    {
        int uploads;
        qint64 size;
    } cases[] = {{1, 2500}, {3, 1100}};
    const QString out = pelagor::test::NewTempDir(QStringLiteral("slow"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uploads);
        const qsizetype before = b.finished.size();
        QList<QByteArray> sent;
        for (int i = 0; i < c.uploads; ++i) {
            sent.append(RandomBytes(c.size));
            const QString path = pelagor::test::WriteFile(out + QStringLiteral("/u%1-%2.bin").arg(c.uploads).arg(i), sent.last());
            alice->engine->sendFile(path, bob->target());
        }
        ASSERT_TRUE(WaitFor([&] { return b.finished.size() == before + c.uploads && a.uploads.size() == before + c.uploads; }, 30000));
        for (qsizetype i = before; i < b.finished.size(); ++i) {
            EXPECT_TRUE(b.finished.at(i).ok);
            EXPECT_TRUE(sent.contains(pelagor::test::ReadFile(b.finished.at(i).path)));
            EXPECT_TRUE(a.uploads.at(i).ok);
        }
    }
}

// Two addresses with steady bodies hold every file slot: an offer from a third address still
// gets one, from the address holding more than its share.
TEST_F(PeerPair, FewAddressesCannotHoldEveryFileSlot)
{
    bob.reset();
    PeerEngineOptions fileSlots;
    fileSlots.maxIncomingFiles = 4;
    bob = MakeTestPeer(QStringLiteral("bob"), QStringLiteral("127.0.0.3"),
                       {{QStringLiteral("alice"), QStringLiteral("127.0.0.2")},
                        {QStringLiteral("mallory"), QStringLiteral("127.0.0.4")},
                        {QStringLiteral("carol"), QStringLiteral("127.0.0.5")}},
                       fileSlots);
    Recorder b(*bob->engine);
    const quint16 port = bob->engine->listenPort();
    auto offer = [](const QString &name, qint64 size) {
        return "F\r\n" + ScramblePeerText(name + QLatin1Char('\t') + QString::number(size)).value() + "\r\n";
    };
    QList<std::shared_ptr<QTcpSocket>> holders;
    for (const char *from : {"127.0.0.2", "127.0.0.2", "127.0.0.4", "127.0.0.4"}) {
        holders.append(RawConnect(QLatin1String(from), bob->ip, port));
        holders.last()->write(offer(QStringLiteral("big%1.bin").arg(holders.size()), 1000000) + QByteArray::fromHex("00008000"));
        ASSERT_TRUE(holders.last()->waitForReadyRead(60000));
        EXPECT_EQ(holders.last()->readAll(), QByteArray("0\r\n"));
    }
    ASSERT_EQ(bob->engine->runningDownloads(), 4);
    for (int i = 0; i < 3; ++i) // steady senders
        for (const auto &holder : holders) {
            holder->write(QByteArray(2000, 'h'));
            holder->waitForBytesWritten(1000);
            QTest::qWait(50);
        }
    auto third = RawConnect(QStringLiteral("127.0.0.5"), bob->ip, port);
    third->write(offer(QStringLiteral("small.bin"), 10));
    ASSERT_TRUE(third->waitForReadyRead(60000)) << "refused";
    EXPECT_EQ(third->readAll(), QByteArray("0\r\n"));
    third->write(QByteArray::fromHex("0000000a") + "0123456789");
    third->flush();
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(bob->downloads + QStringLiteral("Users/carol/small.bin")); }, 5000));
    QTest::qWait(200);
    int open = 0;
    for (const auto &holder : holders)
        open += holder->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    EXPECT_EQ(open, 3) << "one body gave way";
}

// Listed addresses holding every connection: one from another address makes room, so a
// private message always gets through.
TEST_F(PeerPair, AMessageFindsRoomAmongHeldConnections)
{
    bob.reset();
    PeerEngineOptions capped;
    capped.maxConnections = 4;
    capped.maxConnectionsPerAddress = 2;
    bob = MakeTestPeer(QStringLiteral("bob"), QStringLiteral("127.0.0.3"),
                       {{QStringLiteral("alice"), QStringLiteral("127.0.0.2")},
                        {QStringLiteral("mallory"), QStringLiteral("127.0.0.4")},
                        {QStringLiteral("carol"), QStringLiteral("127.0.0.5")}},
                       capped);
    Recorder b(*bob->engine);
    QList<std::shared_ptr<QTcpSocket>> held;
    for (const char *from : {"127.0.0.4", "127.0.0.4", "127.0.0.5", "127.0.0.5"}) {
        held.append(RawConnect(QLatin1String(from), bob->ip, bob->engine->listenPort()));
        QTest::qWait(50);
    }
    for (const auto &socket : held)
        ASSERT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    ASSERT_TRUE(PeerEngine::SendMessageNow({bob->ip, int(bob->engine->listenPort()), QString()}, QStringLiteral("hi"),
                                           QHostAddress(QStringLiteral("127.0.0.2"))));
    ASSERT_TRUE(WaitFor([&] { return b.messages.size() == 1; }, 3000));
    EXPECT_EQ(b.messages.first().text, QStringLiteral("hi"));
    // One connection of an address above its share made room; the others stay.
    QTest::qWait(200);
    int open = 0;
    for (const auto &socket : held)
        open += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    EXPECT_EQ(open, 3);
}

// A request list keeps its time only with lines the queue did not hold: one that repeats a
// queued line ends at the time-out, one that brings new lines goes on.
TEST_F(PeerPair, RequestListsThatBringNothingNewEnd)
{
    bob.reset();
    PeerEngineOptions quick;
    quick.timeoutMs = 1000;
    bob = MakeTestPeer(QStringLiteral("bob"), QStringLiteral("127.0.0.3"), {{QStringLiteral("alice"), QStringLiteral("127.0.0.2")}}, quick);
    RequestQueue queue;
    bob->engine->setRequestSink([&](const QString &entry) { return queue.Take(entry); });
    auto line = [](int id) {
        return ScramblePeerText(QStringLiteral("%1\tf%1.zip\t1\t\t\t\tP").arg(id)).value() + "\r\n";
    };
    auto repeating = RawConnect(QStringLiteral("127.0.0.2"), bob->ip, bob->engine->listenPort());
    auto fresh = RawConnect(QStringLiteral("127.0.0.2"), bob->ip, bob->engine->listenPort());
    repeating->write("R\r\n" + line(1));
    fresh->write("R\r\n" + line(100));
    bool repeatingClosed = false, freshClosed = false;
    for (int i = 0; i < 12; ++i) { // 3 s, three times the time-out
        if (!repeatingClosed)
            repeating->write(line(1));
        if (!freshClosed)
            fresh->write(line(101 + i));
        ReadUntilClosed(*repeating, 125, &repeatingClosed);
        ReadUntilClosed(*fresh, 125, &freshClosed);
    }
    EXPECT_TRUE(repeatingClosed);
    EXPECT_FALSE(freshClosed);
    EXPECT_EQ(queue.Count(), 14);
}

// The disk keeps a reserve: the larger of 256 MiB and 5 % of it. A file whose own size would eat
// into it is refused before its body and reported ("F" before its "0", "S" after the announced
// size); a running download is stopped when what it writes would.
TEST_F(PeerPair, FilesThatWouldEatIntoTheDiskReserveAreRefused)
{
    constexpr qint64 MiB = qint64(1) << 20;
    struct Disk
    {
        std::atomic<qint64> free{0}, total{0};
    };
    auto disk = std::make_shared<Disk>();
    bob.reset();
    PeerEngineOptions probed;
    probed.diskSpace = [disk](const QString &folder, qint64 &freeBytes, qint64 &totalBytes) {
        EXPECT_TRUE(folder.contains(QStringLiteral("/downloads/"))) << folder.toStdString();
        freeBytes = disk->free.load();
        totalBytes = disk->total.load();
        return true;
    };
    bob = MakeTestPeer(QStringLiteral("bob"), QStringLiteral("127.0.0.3"), {{QStringLiteral("alice"), QStringLiteral("127.0.0.2")}}, probed);
    bob->engine->setRequestOfferCheck([](const RequestOffer &) {
        return RequestVerdict{RequestVerdict::Accept, QStringLiteral("Arcade")};
    });
    struct Refusal
    {
        QString ip, nickname, name;
        qint64 size;
        QString profile;
        qint64 keepFree;
    };
    QList<Refusal> refused;
    QObject::connect(bob->engine.get(), &PeerEngine::downloadRefused, bob->engine.get(),
                     [&](const QString &ip, const QString &nick, const QString &name, qint64 size, const QString &profile,
                         qint64 keepFree) { refused.append({ip, nick, name, size, profile, keepFree}); });
    const quint16 port = bob->engine->listenPort();
    auto privateFile = [](qint64 size) {
        return "F\r\n" + ScramblePeerText(QStringLiteral("big.bin\t") + QString::number(size)).value() + "\r\n";
    };
    auto requested = [](qint64 size) {
        return "S\r\n" + ScrambleWithSessionKey("5\t3\tAABBCCDD\t\t").value() + "\r\n"
            + ScramblePeerText(QStringLiteral("set.zip")).value() + "\r\n" + QByteArray::number(size) + "\r\n";
    };
    struct Case
    {
        const char *what;
        qint64 free, total;
        QByteArray bytes;
        QByteArray answer; // before the close
        qint64 keepFree;   // 0: taken
    };
    const Case cases[] = {
        {"leaves exactly 256 MiB", 300 * MiB, 1024 * MiB, privateFile(44 * MiB), "0\r\n", 0},
        {"one byte more", 300 * MiB, 1024 * MiB, privateFile(44 * MiB + 1), "", 256 * MiB},
        {"5 % of a large disk", 1024 * MiB, 10240 * MiB, privateFile(512 * MiB), "0\r\n", 0},
        {"one byte past 5 %", 1024 * MiB, 10240 * MiB, privateFile(512 * MiB + 1), "", 512 * MiB},
        {"disk already within the reserve", 100 * MiB, 1024 * MiB, privateFile(1), "", 256 * MiB},
        {"requested archive too big", 300 * MiB, 1024 * MiB, requested(45 * MiB), "0\r\n", 256 * MiB},
        {"requested archive that fits", 300 * MiB, 1024 * MiB, requested(40 * MiB), "0\r\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        disk->free = c.free;
        disk->total = c.total;
        const qsizetype before = refused.size();
        auto socket = RawConnect(QStringLiteral("127.0.0.2"), bob->ip, port);
        socket->write(c.bytes);
        socket->flush();
        bool closed = false;
        QByteArray got;
        if (c.keepFree == 0) {
            // Taken: the body is awaited; going away ends it.
            ASSERT_TRUE(WaitFor([&] { got += socket->readAll(); return bob->engine->runningDownloads() == 1; }, 3000));
            // The answer may still be on its way when the download is already counted.
            WaitFor([&] { got += socket->readAll(); return got.size() >= c.answer.size(); }, 3000);
            socket->abort();
            ASSERT_TRUE(WaitFor([&] { return bob->engine->runningDownloads() == 0; }, 3000));
        } else {
            got = ReadUntilClosed(*socket, 3000, &closed);
            EXPECT_TRUE(closed);
        }
        EXPECT_EQ(got, c.answer);
        if (c.keepFree == 0) {
            EXPECT_EQ(refused.size(), before);
            continue;
        }
        ASSERT_EQ(refused.size(), before + 1);
        EXPECT_EQ(refused.last().ip, QStringLiteral("127.0.0.2"));
        EXPECT_EQ(refused.last().nickname, QStringLiteral("alice"));
        EXPECT_EQ(refused.last().keepFree, c.keepFree);
        EXPECT_EQ(refused.last().profile, QByteArray(c.what).startsWith("requested") ? QStringLiteral("Arcade") : QString());
    }

    // What other downloads announce does not count: a huge file fed slowly leaves room for the
    // others, which are judged by their own size against what is free.
    constexpr qint64 GiB = qint64(1) << 30;
    disk->free = 80 * GiB;
    disk->total = 252 * GiB; // 12.6 GiB must stay free
    QList<QPair<QByteArray, qint64>> outOfSpace;
    QObject::connect(bob->engine.get(), &PeerEngine::downloadOutOfSpace, bob->engine.get(),
                     [&](const QByteArray &key, qint64 keepFree) { outOfSpace.append({key, keepFree}); });
    Recorder b(*bob->engine);
    const qsizetype refusedBefore = refused.size();
    auto huge = RawConnect(QStringLiteral("127.0.0.2"), bob->ip, port);
    huge->write(privateFile(66 * GiB) + QByteArray::fromHex("00008000") + QByteArray(1000, 'h'));
    ASSERT_TRUE(huge->waitForReadyRead(60000));
    EXPECT_EQ(huge->readAll(), QByteArray("0\r\n"));
    auto second = RawConnect(QStringLiteral("127.0.0.2"), bob->ip, port);
    second->write(privateFile(4 * MiB));
    ASSERT_TRUE(second->waitForReadyRead(60000)) << "refused for what another download announced";
    EXPECT_EQ(second->readAll(), QByteArray("0\r\n"));
    EXPECT_EQ(refused.size(), refusedBefore);

    // What a download really writes does count: once writing the next bytes would leave less
    // than the reserve, it is stopped, says why, and leaves nothing.
    disk->free = qint64(12.6 * GiB) + 512 * 1024;
    QByteArray body;
    for (int i = 0; i < 64; ++i)
        body += QByteArray::fromHex("00008000") + QByteArray(32768, char('a' + i % 26));
    second->write(body);
    bool closed = false;
    ReadUntilClosed(*second, 5000, &closed);
    EXPECT_TRUE(closed);
    ASSERT_TRUE(WaitFor([&] { return b.finished.size() == 1; }, 3000));
    EXPECT_FALSE(b.finished.first().ok);
    ASSERT_EQ(outOfSpace.size(), 1);
    EXPECT_EQ(outOfSpace.first().first, b.finished.first().key);
    EXPECT_EQ(outOfSpace.first().second, qint64(252 * GiB) * 5 / 100);
    EXPECT_EQ(huge->state(), QAbstractSocket::ConnectedState) << "the download that wrote nothing goes on";
    huge->abort();
    ASSERT_TRUE(WaitFor([&] { return bob->engine->runningDownloads() == 0; }, 3000));
    EXPECT_EQ(FilesBelow(bob->downloads), QStringList()) << "nothing written for a refused file";
}

// The answer to a request may be the set's archive: its own size follows the offer's.
TEST_F(PeerPair, RequestedFileArrivesAtItsAnnouncedSize)
{
    Recorder b(*bob->engine);
    bob->engine->setRequestOfferCheck([](const RequestOffer &offer) {
        RequestVerdict verdict;
        if (offer.size == QLatin1String("5"))
            verdict = {RequestVerdict::Accept, QStringLiteral("Arcade")};
        return verdict;
    });
    auto socket = RawConnect(QStringLiteral("127.0.0.2"), bob->ip, bob->engine->listenPort());
    socket->write("S\r\n" + ScrambleWithSessionKey("9\t5\tAABBCCDD\t\t").value() + "\r\n"
                  + ScramblePeerText(QStringLiteral("set.zip")).value() + "\r\n9\r\n" + QByteArray::fromHex("00000009")
                  + "123456789");
    socket->flush();
    bool closed = false;
    // Taken, and (with nothing to judge it by here) kept.
    EXPECT_EQ(ReadUntilClosed(*socket, 3000, &closed), QByteArray("0\r\nK\r\n"));
    ASSERT_TRUE(WaitFor([&] { return b.finished.size() == 1; }, 3000));
    EXPECT_TRUE(b.finished.first().ok);
    EXPECT_EQ(b.finished.first().requestId, QStringLiteral("9"));
    EXPECT_EQ(pelagor::test::ReadFile(bob->downloads + QStringLiteral("Requests/Arcade/set.zip")), QByteArray("123456789"));
}

// An accepted offer names the largest file its set can come in: a larger one is not taken, and
// nothing is written for it.
TEST_F(PeerPair, RequestedFilesLargerThanTheirSetAreNotTaken)
{
    Recorder b(*bob->engine);
    bob->engine->setRequestOfferCheck([](const RequestOffer &offer) {
        RequestVerdict verdict{RequestVerdict::Accept, QStringLiteral("Arcade")};
        verdict.sizeLimit = offer.requestId.toLongLong();
        return verdict;
    });
    for (const qint64 limit : {8, 9}) {
        SCOPED_TRACE(limit);
        auto socket = RawConnect(QStringLiteral("127.0.0.2"), bob->ip, bob->engine->listenPort());
        socket->write("S\r\n" + ScrambleWithSessionKey(QByteArray::number(limit) + "\t5\tAABBCCDD\t\t").value() + "\r\n"
                      + ScramblePeerText(QStringLiteral("set.zip")).value() + "\r\n9\r\n" + QByteArray::fromHex("00000009")
                      + "123456789");
        socket->flush();
        bool closed = false;
        // The receiver says "K" only for an answer it keeps.
        EXPECT_EQ(ReadUntilClosed(*socket, 3000, &closed), limit == 9 ? QByteArray("0\r\nK\r\n") : QByteArray("0\r\n"));
        EXPECT_TRUE(closed);
        if (limit == 9) {
            ASSERT_TRUE(WaitFor([&] { return b.finished.size() == 1; }, 3000));
            EXPECT_TRUE(b.finished.first().ok);
        } else {
            EXPECT_TRUE(b.finished.isEmpty() || !b.finished.first().ok);
            EXPECT_TRUE(FilesBelow(bob->downloads).isEmpty());
        }
    }
    EXPECT_EQ(pelagor::test::ReadFile(bob->downloads + QStringLiteral("Requests/Arcade/set.zip")), QByteArray("123456789"));
}

// Alice sends answers to bob, who holds them for their verdict and takes every offer; lines and
// blocks wait 400 ms, so a hold is 2.4 s.
class PeerVerdict : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UseTestSessionKey();
        options.timeoutMs = 400;
        alice = MakeTestPeer(QStringLiteral("alice"), QStringLiteral("127.0.0.2"),
                             {{QStringLiteral("bob"), QStringLiteral("127.0.0.3")}}, options);
        bob = MakeTestPeer(QStringLiteral("bob"), QStringLiteral("127.0.0.3"),
                           {{QStringLiteral("alice"), QStringLiteral("127.0.0.2")}}, options);
        ASSERT_TRUE(bob->engine->isListening());
        bob->engine->setHoldRequestedFiles(true);
        bob->engine->setRequestOfferCheck([](const RequestOffer &) {
            return RequestVerdict{RequestVerdict::Accept, QStringLiteral("Arcade")};
        });
    }
    PeerEngineOptions options;
    std::unique_ptr<TestPeer> alice, bob;
};

// The sender of a requested file learns what became of it: the receiver holds the connection
// while a check reads the file, which may take longer than the line time-out, and closes in order
// only for a file it kept. A check that never ends tells the sender the file was not kept.
TEST_F(PeerVerdict, TheSenderHearsTheVerdictAlsoAfterASlowCheck)
{
    struct Case
    {
        int checkMs; // -1: the check never ends
        bool kept;
    };
    const Case cases[] = {{0, true}, {0, false}, {1000, true}, {1000, false}, {-1, false}};
    Recorder a(*alice->engine), b(*bob->engine);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.checkMs) + (c.kept ? " ms, kept" : " ms, dropped"));
        const int before = int(b.finished.size());
        const QString path = pelagor::test::WriteFile(pelagor::test::NewTempDir() + QStringLiteral("/set%1.zip").arg(++n),
                                                      RandomBytes(70000));
        RequestAnswer answer{QString::number(n), 70000, QStringLiteral("DEADBEEF"), QString(), QString(), QStringLiteral("Arcade")};
        const QByteArray key = alice->engine->sendFile(path, bob->target(), &answer);
        ASSERT_TRUE(WaitFor([&] { return b.finished.size() > before; }, 10000));
        if (c.checkMs >= 0)
            QTimer::singleShot(c.checkMs, bob->engine.get(),
                               [&, arrived = b.finished.last().key, kept = c.kept] { bob->engine->settleRequestedFile(arrived, kept); });
        const Recorder::Upload *upload = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            for (const auto &u : a.uploads)
                if (u.key == key)
                    upload = &u;
            return upload != nullptr;
        }, 20000));
        EXPECT_TRUE(upload->started);
        EXPECT_EQ(upload->ok, c.kept);
    }
}

// Four answers arrive while the checkers are busy: three are checked at once and take longer than
// their hold, the fourth waits for a checker longer than a hold and is then checked in time.
// The hold is the check's, so the fourth is kept and its sender hears so, only after the
// verdict; a sender hears "kept" exactly when the receiver could still give that verdict.
TEST_F(PeerVerdict, TheHoldStartsWhenTheCheckStarts)
{
    const qint64 hold = PeerVerdictHoldMs(70000, options.timeoutMs); // 2.4 s
    Recorder a(*alice->engine), b(*bob->engine);
    QList<QByteArray> passed;
    QObject::connect(bob->engine.get(), &PeerEngine::requestedFileHoldPassed, bob->engine.get(),
                     [&](const QByteArray &key) { passed.append(key); });
    QList<QByteArray> uploads;
    const QString folder = pelagor::test::NewTempDir();
    for (int n = 1; n <= 4; ++n) {
        const QString path = pelagor::test::WriteFile(folder + QStringLiteral("/set%1.zip").arg(n), RandomBytes(70000));
        RequestAnswer answer{QString::number(n), 70000, QStringLiteral("DEADBEEF"), QString(), QString(), QStringLiteral("Arcade")};
        uploads.append(alice->engine->sendFile(path, bob->target(), &answer));
        ASSERT_TRUE(WaitFor([&] { return b.finished.size() == n; }, 10000));
        ASSERT_TRUE(b.finished.last().ok);
        if (n < 4) // three checkers take the first three at once
            bob->engine->requestedFileCheckStarted(b.finished.last().key);
    }
    auto ended = [&](const QByteArray &key) -> const Recorder::Upload * {
        for (const auto &u : a.uploads)
            if (u.key == key)
                return &u;
        return nullptr;
    };
    // The three checks run past their holds, and the fourth waits for a checker longer than a
    // hold.
    QElapsedTimer waited;
    waited.start();
    ASSERT_TRUE(WaitFor([&] { return passed.size() == 3; }, 30000)) << "a hold that began with its check outlived it";
    QTest::qWait(int(std::max<qint64>(0, hold + 500 - waited.elapsed())));
    EXPECT_EQ(ended(uploads.at(3)), nullptr) << "the waiting file's sender gave up or heard a word";
    for (int i = 0; i < 3; ++i) {
        const QByteArray key = b.finished.at(i).key;
        const bool held = bob->engine->claimRequestedFile(key);
        EXPECT_FALSE(held) << "a hold that began with its check outlived it";
        EXPECT_TRUE(passed.contains(key));
        bob->engine->settleRequestedFile(key, true);
    }
    // A checker frees: the fourth, queued for longer than a hold, is checked and kept in time.
    const QByteArray fourth = b.finished.at(3).key;
    bob->engine->requestedFileCheckStarted(fourth);
    QTest::qWait(300);
    EXPECT_EQ(ended(uploads.at(3)), nullptr) << "kept before the verdict";
    ASSERT_TRUE(bob->engine->claimRequestedFile(fourth));
    bob->engine->settleRequestedFile(fourth, true);
    ASSERT_TRUE(WaitFor([&] { return a.uploads.size() == 4; }, 20000));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(ended(uploads.at(i)), nullptr);
        EXPECT_FALSE(ended(uploads.at(i))->ok) << "told kept after its hold passed";
    }
    EXPECT_TRUE(ended(uploads.at(3))->started);
    EXPECT_TRUE(ended(uploads.at(3))->ok) << "a file kept, its sender told it failed";
    EXPECT_FALSE(passed.contains(fourth));
}

// A receiver that closes in order without saying it kept the file, or that says something else,
// has not kept it: only the receiver's word after its verdict counts.
TEST_F(PeerVerdict, OnlyTheReceiversWordSaysKept)
{
    Recorder a(*alice->engine);
    const struct
    {
        const char *what;
        QByteArray after; // written after the last byte of the body, then the close
        bool kept;
    } cases[] = {
        {"an orderly close at once", "", false},
        {"waiting, then an orderly close", "W\r\nW\r\n", false},
        {"something else", "0\r\n", false},
        {"waiting, then kept", "W\r\nK\r\n", true},
    };
    QTcpServer receiver; // in bob's place
    ASSERT_TRUE(receiver.listen(QHostAddress(QStringLiteral("127.0.0.3")), 0));
    const QByteArray data = RandomBytes(5000);
    const QString path = pelagor::test::WriteFile(pelagor::test::NewTempDir() + QStringLiteral("/set.zip"), data);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RequestAnswer answer{QStringLiteral("5"), 5000, QStringLiteral("DEADBEEF"), QString(), QString(), QStringLiteral("Arcade")};
        const QByteArray key = alice->engine->sendFile(path, {QStringLiteral("127.0.0.3"), int(receiver.serverPort()), QString()}, &answer);
        ASSERT_TRUE(receiver.waitForNewConnection(60000));
        std::unique_ptr<QTcpSocket> socket(receiver.nextPendingConnection());
        QByteArray got;
        ASSERT_TRUE(WaitFor([&] { got += socket->readAll(); return got.count('\n') >= 2; }, 5000));
        socket->write("0\r\n");
        // The name, the size and the body (one block).
        ASSERT_TRUE(WaitFor([&] { got += socket->readAll(); return got.endsWith(data.right(32)); }, 5000));
        socket->write(c.after);
        socket->flush();
        socket->disconnectFromHost();
        ASSERT_TRUE(WaitFor([&] {
            for (const auto &u : a.uploads)
                if (u.key == key)
                    return true;
            return false;
        }, 10000));
        EXPECT_EQ(a.uploads.last().ok, c.kept);
    }
}

// Listening on every address, a peer arrives in its IPv4-mapped form and is still recognised.
TEST(PeerEngine, MappedAddressesMatchTheirIPv4Form)
{
    UseTestSessionKey();
    auto bob = MakeTestPeer(QStringLiteral("bob"), QStringLiteral("127.0.0.3"), {{QStringLiteral("alice"), QStringLiteral("127.0.0.2")}}, {}, true);
    Recorder b(*bob->engine);
    EXPECT_TRUE(PeerEngine::SendMessageNow({QStringLiteral("127.0.0.3"), int(bob->engine->listenPort()), QString()},
                                           QStringLiteral("via any"), QHostAddress(QStringLiteral("127.0.0.2"))));
    ASSERT_TRUE(WaitFor([&] { return b.messages.size() == 1; }, 3000));
    EXPECT_EQ(b.messages.first().ip, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(PeerIPv4Text(QHostAddress(QStringLiteral("::ffff:10.0.0.7"))), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(PeerIPv4Text(QHostAddress(QStringLiteral("::1"))), QString());
}

TEST(PeerWire, NamesFromPeersStayOneFileName)
{
    const QString longName = QString(300, QChar(0x00e9)) + QStringLiteral(".zip");
    const struct { QString in, out; } cases[] = {
        {QStringLiteral("game.zip"), QStringLiteral("game.zip")},
        {QStringLiteral(".."), QString()},
        {QStringLiteral("."), QString()},
        {QString(), QString()},
        {QStringLiteral("/"), QStringLiteral("-")},
        {QStringLiteral("a/b"), QStringLiteral("a-b")},
        {QStringLiteral("..\\..\\x"), QStringLiteral("-..-x")},
        {QStringLiteral("..hidden.zip"), QStringLiteral("hidden.zip")},
        {QStringLiteral(".profile"), QStringLiteral("profile")},
        {QStringLiteral("bell\x07" "and\nnew"), QStringLiteral("bell-and-new")},
        {QStringLiteral("name..."), QStringLiteral("name")},
        {longName, QString(125, QChar(0x00e9)) + QStringLiteral(".zip")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(ReceivedFileName(c.in), c.out);
        EXPECT_LE(ReceivedFileName(c.in).toUtf8().size(), 255);
    }
}

TEST(PeerWire, SizesAreDigitsOnly)
{
    EXPECT_EQ(ParsePeerSize("0").value_or(-1), 0);
    EXPECT_EQ(ParsePeerSize("3000000000").value_or(-1), 3000000000LL);
    EXPECT_EQ(ParsePeerSize("9223372036854775807").value_or(-1), std::numeric_limits<qint64>::max());
    for (const char *bad : {"", "-1", "+1", " 1", "1 ", "9223372036854775808", "0x10", "1e3"})
        EXPECT_FALSE(ParsePeerSize(bad).has_value()) << bad;
    EXPECT_EQ(PeerBlockCount(0), 0);
    EXPECT_EQ(PeerBlockCount(65537), 3);
    EXPECT_EQ(PeerBlockHeader(32768), QByteArray::fromHex("00008000"));
}

} // namespace
