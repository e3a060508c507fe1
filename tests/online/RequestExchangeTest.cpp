// Wanted files between two users on loopback addresses, both listed by the fake community
// server: alice is the community window (127.0.0.2), bob a peer engine with a client of his own
// (127.0.0.3), each with a folder of its own. Alice's requests reach bob; bob's answers count
// only when they are the wanted file; bob's request is answered from alice's shared folder only.
#include "FakeCommunityServer.h"
#include "PeerTestSupport.h"
#include "WaitFor.h"

#include "app/LangTexts.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/WorkFolders.h"
#include "library/MainDatabase.h"
#include "online/CommunityClient.h"
#include "online/PeersTable.h"
#include "online/RequestExchange.h"
#include "online/RequestList.h"
#include "online/RequestListModel.h"
#include "online/Userver.h"
#include "platform/db/AbsDatabase.h"
#include "scanner/FileHashing.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

using pelagor::test::NewTempDir;
using pelagor::test::ReadFile;
using pelagor::test::WriteFile;

quint16 FreePort(const QString &ip)
{
    QTcpServer probe;
    probe.listen(QHostAddress(ip), 0);
    return probe.serverPort();
}

QString CrcOf(const QByteArray &bytes)
{
    return IntToHex8(~UpdateCrc32(bytes.constData(), bytes.size(), 0xFFFFFFFFu));
}

RequestRow Wanted(const QString &file, const QByteArray &bytes)
{
    RequestRow r;
    r.filename = file;
    r.setname = QStringLiteral("game");
    r.profilename = QStringLiteral("Arcade/Set");
    r.size = bytes.size();
    r.crc = CrcOf(bytes);
    return r;
}

RequestRow RowNamed(TFserver &window, const QString &file)
{
    window.LoadRequestList();
    for (const RequestRow &r : window.RequestModel->Rows())
        if (r.filename == file)
            return r;
    return RequestRow();
}

struct BobFinished : QObject
{
    explicit BobFinished(PeerEngine &engine)
    {
        connect(&engine, &PeerEngine::uploadFinished, this, [this](const QByteArray &, bool, bool ok) { uploads << ok; });
        connect(&engine, &PeerEngine::downloadFinished, this,
                [this](const QByteArray &, const QString &, const QString &, const QString &path, bool ok) {
                    if (ok)
                        files << path;
                });
    }
    QList<bool> uploads;
    QStringList files;
};

} // namespace

TEST(RequestExchange, RequestsAnsweredOnlyByTheWantedFileBetweenTwoPeers)
{
    UseTestSessionKey();
    const QByteArray rom(65537, 'r');
    QByteArray impostor = rom;
    impostor[40000] = 'x'; // same size, another CRC
    const QByteArray other("another wanted file");

    // Alice's wanted files.
    {
        const QString file = RequestsListFile();
        if (DataModule1) // a main window of an earlier test may have left it open
            DataModule1->DBMyquerys.close();
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(file + QLatin1String(suffix));
        AbsDatabase db;
        ASSERT_TRUE(EnsureRequestDatabase(db, file));
        ASSERT_EQ(AddRequests(db, {Wanted(QStringLiteral("rom.bin"), rom), Wanted(QStringLiteral("other.bin"), other)}).added, 2);
        db.close();
    }

    // Alice shares a profile whose folder holds "shared.bin" (and a link that leads out of it).
    const QByteArray sharedBytes("the file bob wants from alice");
    const QString roms = NewTempDir(QStringLiteral("alice-roms"));
    const QString outside = NewTempDir(QStringLiteral("alice-private"));
    WriteFile(roms + QStringLiteral("/bobset/shared.bin"), sharedBytes);
    WriteFile(outside + QStringLiteral("/diary.txt"), "private");
    QFile::link(outside + QStringLiteral("/diary.txt"), roms + QStringLiteral("/bobset/diary.bin"));
    AbsDatabase library;
    library.setDatabaseFileName(NewTempDir(QStringLiteral("alice-lib")) + QStringLiteral("/main.pgx"));
    library.createDatabase();
    library.open();
    CreateMainDatabaseTables(library);
    library.execSql(QStringLiteral("INSERT INTO Profiles (ID, Description, Name, Filemode, Original, Tree, Shared, splitmerge, "
                                   "splitnomerge, MD5, SHA1, TZ, IMG) VALUES (1, 'Shared', 'Shared', '2', 'X', 0, 1, 0, 0, 0, 0, 0, 0)"));
    library.execSql(QStringLiteral("CREATE TABLE Y0001 (ID INTEGER PRIMARY KEY, Description TEXT, Gamename TEXT)"));
    library.execSql(QStringLiteral("CREATE TABLE Z0001 (ID INTEGER PRIMARY KEY, Romname TEXT, Space INTEGER, CRC TEXT, MD5 TEXT, "
                                   "SHA1 TEXT, Type TEXT, Setname INTEGER, Setnamemaster INTEGER, Have BOOLEAN, Merge BOOLEAN, "
                                   "Dupe BOOLEAN)"));
    library.execSql(QStringLiteral("INSERT INTO Y0001 VALUES (1, 'bobset', 'bobset')"));
    library.execSql(QStringLiteral("INSERT INTO Z0001 VALUES (1, 'shared.bin', :z, :c, NULL, NULL, '0', 1, 1, 1, 0, 0), "
                                   "(2, 'diary.bin', 7, 'DDDDDDDD', NULL, NULL, '0', 1, 1, 1, 0, 0)"),
                    {{QStringLiteral("z"), sharedBytes.size()}, {QStringLiteral("c"), CrcOf(sharedBytes)}});
    library.execSql(QStringLiteral("INSERT INTO Directories (Path, Profile, Type, Compression) VALUES (:p, 1, '0', 0)"),
                    {{QStringLiteral("p"), roms}});

    // Bob: an engine and a community client of his own.
    const quint16 alicePort = FreePort(QStringLiteral("127.0.0.2"));
    auto bob = MakeTestPeer(QStringLiteral("bob"), QStringLiteral("127.0.0.3"), {});
    QStringList bobOffers;
    bob->engine->setRequestOfferCheck([&](const RequestOffer &offer) {
        RequestVerdict verdict;
        verdict.kind = offer.requestId == QLatin1String("77") ? RequestVerdict::Accept : RequestVerdict::Refuse;
        verdict.profile = QStringLiteral("Alice's profile");
        return verdict;
    });
    BobFinished atBob(*bob->engine);
    RequestQueue atBobQueue;
    bob->engine->setRequestSink([&](const QString &entry) { return atBobQueue.Add(entry); });
    FakeCommunityServer server;
    server.users = {{QStringLiteral("alice"), QStringLiteral("127.0.0.2"), QString::number(alicePort)},
                    {QStringLiteral("bob"), QStringLiteral("127.0.0.3"), QString::number(bob->engine->listenPort())}};
    CommunityClientOptions bobOptions;
    bobOptions.host = QStringLiteral("127.0.0.1");
    bobOptions.port = server.port();
    bobOptions.nickname = QStringLiteral("bob");
    bobOptions.peerPort = bob->engine->listenPort();
    bobOptions.peersFile = bob->peersFile;
    bobOptions.proofWord = server.proofWord;
    bobOptions.ownAddress = QStringLiteral("127.0.0.3");
    bobOptions.aggressive = true;
    CommunityClient bobClient(bobOptions);
    bobClient.start();

    // Alice: the community window.
    Username = QStringLiteral("alice");
    Port = alicePort;
    Proofword = QString::fromLatin1(server.proofWord);
    Downloadsfolder = NewTempDir(QStringLiteral("alice-home")) + QStringLiteral("/downloads/");
    Agressive = true;
    Downslots = 3;
    Upslots = 3;
    TFserver window;
    window.LibraryDbOverride = &library;
    window.OwnAddressOverride = QStringLiteral("127.0.0.2");
    window.PeerListenAddress = window.PeerLocalAddress = QHostAddress(QStringLiteral("127.0.0.2"));
    window.show();
    window.LoadRequestList();
    window.TntEdit1->setText(QStringLiteral("Fake server"));
    window.TntEdit2->setText(QStringLiteral("127.0.0.1"));
    window.TntEdit3->setText(QString::number(server.port()));
    window.TntSpeedButton1->click();
    for (int i = 0; i < window.VirtualStringTree3->topLevelItemCount(); ++i)
        if (window.VirtualStringTree3->topLevelItem(i)->text(0) == QLatin1String("Fake server")) {
            window.VirtualStringTree3->setCurrentItem(window.VirtualStringTree3->topLevelItem(i));
            window.VirtualStringTree3->topLevelItem(i)->setSelected(true);
        }
    window.SpeedButton1->click();
    ASSERT_TRUE(WaitFor([&] { return window.Panel33->text() == QStringLiteral("0002"); }, 10000));
    ASSERT_TRUE(WaitFor([&] {
        AbsDatabase db;
        db.setDatabaseFileName(bob->peersFile);
        db.setDurability(AbsDatabase::Durability::Probe);
        db.open();
        return FindPeerIdByIP(db, QStringLiteral("127.0.0.2")) != 0;
    }, 10000));
    const PeerTarget alice{QStringLiteral("127.0.0.2"), alicePort, QStringLiteral("alice")};

    // Alice's request sender offers both wanted files to bob.
    ASSERT_TRUE(WaitFor([&] { return atBobQueue.Count() >= 2; }, 10000));
    QHash<QString, QueuedRequest> asked;
    for (const QString &entry : atBobQueue.Lines()) {
        QueuedRequest q;
        ASSERT_TRUE(ParseQueuedRequest(entry, q)) << entry.toStdString();
        EXPECT_EQ(q.address, QStringLiteral("127.0.0.2"));
        asked.insert(q.filename, q);
    }
    ASSERT_TRUE(asked.contains(QStringLiteral("rom.bin")));
    ASSERT_TRUE(asked.contains(QStringLiteral("other.bin")));
    auto answerFor = [](const QueuedRequest &q) {
        RequestAnswer a;
        a.requestId = QString::number(q.id);
        a.size = q.size;
        a.crc = q.crc;
        a.md5 = q.md5;
        a.sha1 = q.sha1;
        a.profile = q.profilename;
        return a;
    };

    // A file of the right size but another CRC: received, then refused as an answer and removed.
    const QString bobFiles = NewTempDir(QStringLiteral("bob-files"));
    RequestAnswer wrong = answerFor(asked.value(QStringLiteral("rom.bin")));
    bob->engine->sendFile(WriteFile(bobFiles + QStringLiteral("/impostor/rom.bin"), impostor), alice, &wrong);
    ASSERT_TRUE(WaitFor([&] { return atBob.uploads.size() == 1; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return window.RxRichEdit2->toPlainText().contains(GetLangText(629)); }, 10000));
    RequestRow row = RowNamed(window, QStringLiteral("rom.bin"));
    EXPECT_TRUE(row.status.isEmpty()) << "waiting again";
    const QString stored = Downloadsfolder + QStringLiteral("Requests/Arcade-Set/rom.bin");
    EXPECT_FALSE(QFile::exists(stored));

    // The wanted file: the request is completed, with where the file went.
    RequestAnswer right = answerFor(asked.value(QStringLiteral("rom.bin")));
    bob->engine->sendFile(WriteFile(bobFiles + QStringLiteral("/good/rom.bin"), rom), alice, &right);
    ASSERT_TRUE(WaitFor([&] { return RowNamed(window, QStringLiteral("rom.bin")).status == RequestStatus::Completed; }, 10000));
    row = RowNamed(window, QStringLiteral("rom.bin"));
    EXPECT_EQ(row.downpath, stored);
    EXPECT_TRUE(row.completed.isValid());
    EXPECT_EQ(ReadFile(stored), rom);
    EXPECT_TRUE(window.RxRichEdit2->toPlainText().contains(GetLangText(628)));
    // The answered request is answered: a second copy is refused.
    bob->engine->sendFile(bobFiles + QStringLiteral("/good/rom.bin"), alice, &right);
    ASSERT_TRUE(WaitFor([&] { return atBob.uploads.size() == 3; }, 10000));
    EXPECT_FALSE(atBob.uploads.last());
    // A size that differs from the request is refused before anything is sent.
    RequestAnswer otherSize = answerFor(asked.value(QStringLiteral("other.bin")));
    otherSize.size += 1;
    bob->engine->sendFile(WriteFile(bobFiles + QStringLiteral("/o/other.bin"), other + "!"), alice, &otherSize);
    ASSERT_TRUE(WaitFor([&] { return atBob.uploads.size() == 4; }, 10000));
    EXPECT_FALSE(atBob.uploads.last());
    EXPECT_TRUE(RowNamed(window, QStringLiteral("other.bin")).status.isEmpty());

    // Bob asks alice: the file in her shared folder comes; the link that leads out does not.
    const QString sharedCrc = CrcOf(sharedBytes);
    ASSERT_TRUE(PeerEngine::SendRequestLinesNow(
        alice,
        {QStringLiteral("77\tshared.bin\t%1\t%2\t\t\tShared").arg(sharedBytes.size()).arg(sharedCrc),
         QStringLiteral("78\tdiary.bin\t7\tDDDDDDDD\t\t\tShared")},
        QHostAddress(QStringLiteral("127.0.0.3"))));
    ASSERT_TRUE(WaitFor([&] { return atBob.files.size() == 1; }, 10000));
    EXPECT_EQ(ReadFile(atBob.files.first()), sharedBytes);
    EXPECT_TRUE(atBob.files.first().startsWith(bob->downloads + QStringLiteral("Requests/")));
    ASSERT_TRUE(WaitFor([&] { return window.RequestsQueue.Count() == 0; }, 5000));
    QTest::qWait(1500);
    EXPECT_EQ(atBob.files.size(), 1);
    EXPECT_EQ(FilesBelow(bob->downloads).size(), 1) << "nothing from outside the shared folder";

    window.SpeedButton1->click();
    bobClient.requestStop();
    bobClient.wait(5000);
}
