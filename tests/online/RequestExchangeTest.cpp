// Wanted files between two users on loopback addresses, both listed by the fake community
// server: alice is the community window (127.0.0.2), bob a peer engine with a client of his own
// (127.0.0.3), each with a folder of its own. Alice's requests reach bob; bob's answers count
// only when they are the wanted file or an archive that holds it; bob's request is answered from
// alice's shared folder only.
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
#include "platform/archive/RarHeaderReader.h"
#include "platform/db/AbsDatabase.h"
#include "scanner/FileHashing.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <atomic>

namespace {

using pelagor::test::NewTempDir;
using pelagor::test::ReadFile;
using pelagor::test::WriteFile;
using pelagor::test::RarFixture;
using pelagor::test::RunSevenZip;
using pelagor::test::SevenZipTool;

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
        connect(&engine, &PeerEngine::uploadFinished, this, [this](const QByteArray &, bool started, bool ok) {
            uploads << ok;
            uploadsStarted << started;
        });
        connect(&engine, &PeerEngine::downloadFinished, this,
                [this](const QByteArray &, const QString &, const QString &, const QString &path, bool ok) {
                    if (ok)
                        files << path;
                });
    }
    QList<bool> uploads, uploadsStarted;
    QStringList files;
};

// Alice (the community window) and bob, both logged in to the fake server and listed to each
// other. Alice wants the given files and shares the profile "Shared", whose folder holds
// bobset/shared.bin (and a link that leads out of it); bob accepts offers for his request 77.
class AliceAndBob : public ::testing::Test
{
protected:
    void Connect(const QList<RequestRow> &wanted);
    void TearDown() override
    {
        if (window && window->SpeedButton1->isChecked())
            window->SpeedButton1->click();
        if (bobClient) {
            bobClient->requestStop();
            bobClient->wait(5000);
        }
    }

    static RequestAnswer AnswerFor(const RequestRow &row)
    {
        RequestAnswer a;
        a.requestId = QString::number(row.id);
        a.size = row.size;
        a.crc = row.crc;
        a.md5 = row.md5;
        a.sha1 = row.sha1;
        a.profile = row.profilename;
        return a;
    }

    const QByteArray sharedBytes{"the file bob wants from alice"};
    AbsDatabase library;
    RequestQueue atBobQueue;
    std::unique_ptr<TestPeer> bob;
    std::unique_ptr<BobFinished> atBob;
    FakeCommunityServer server;
    std::unique_ptr<CommunityClient> bobClient;
    std::unique_ptr<TFserver> window;
    PeerTarget alice;
};

void AliceAndBob::Connect(const QList<RequestRow> &wanted)
{
    UseTestSessionKey();
    // Alice's wanted files.
    {
        const QString file = RequestsListFile();
        if (DataModule1) // a main window of an earlier test may have left it open
            DataModule1->DBMyquerys.close();
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(file + QLatin1String(suffix));
        AbsDatabase db;
        ASSERT_TRUE(EnsureRequestDatabase(db, file));
        ASSERT_EQ(AddRequests(db, wanted).added, wanted.size());
        db.close();
    }

    // Alice's shared profile.
    const QString roms = NewTempDir(QStringLiteral("alice-roms"));
    const QString outside = NewTempDir(QStringLiteral("alice-private"));
    WriteFile(roms + QStringLiteral("/bobset/shared.bin"), sharedBytes);
    WriteFile(outside + QStringLiteral("/diary.txt"), "private");
    QFile::link(outside + QStringLiteral("/diary.txt"), roms + QStringLiteral("/bobset/diary.bin"));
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
    const quint16 alicePort = pelagor::test::FreePort(QStringLiteral("127.0.0.2"));
    bob = MakeTestPeer(QStringLiteral("bob"), QStringLiteral("127.0.0.3"), {});
    bob->engine->setRequestOfferCheck([](const RequestOffer &offer) {
        RequestVerdict verdict;
        verdict.kind = offer.requestId == QLatin1String("77") ? RequestVerdict::Accept : RequestVerdict::Refuse;
        verdict.profile = QStringLiteral("Alice's profile");
        return verdict;
    });
    atBob = std::make_unique<BobFinished>(*bob->engine);
    bob->engine->setRequestSink([this](const QString &entry) { return atBobQueue.Take(entry); });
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
    bobClient = std::make_unique<CommunityClient>(bobOptions);
    bobClient->start();

    // Alice: the community window.
    Username = QStringLiteral("alice");
    Port = alicePort;
    Proofword = QString::fromLatin1(server.proofWord);
    Downloadsfolder = NewTempDir(QStringLiteral("alice-home")) + QStringLiteral("/downloads/");
    Agressive = true;
    Downslots = 3;
    Upslots = 3;
    window = std::make_unique<TFserver>();
    window->LibraryDbOverride = &library;
    window->OwnAddressOverride = QStringLiteral("127.0.0.2");
    window->PeerListenAddress = window->PeerLocalAddress = QHostAddress(QStringLiteral("127.0.0.2"));
    window->show();
    window->LoadRequestList();
    window->TntEdit1->setText(QStringLiteral("Fake server"));
    window->TntEdit2->setText(QStringLiteral("127.0.0.1"));
    window->TntEdit3->setText(QString::number(server.port()));
    window->TntSpeedButton1->click();
    for (int i = 0; i < window->VirtualStringTree3->topLevelItemCount(); ++i)
        if (window->VirtualStringTree3->topLevelItem(i)->text(0) == QLatin1String("Fake server")) {
            window->VirtualStringTree3->setCurrentItem(window->VirtualStringTree3->topLevelItem(i));
            window->VirtualStringTree3->topLevelItem(i)->setSelected(true);
        }
    window->SpeedButton1->click();
    ASSERT_TRUE(WaitFor([&] { return window->Panel33->text() == QStringLiteral("0002"); }, 10000));
    ASSERT_TRUE(WaitFor([&] {
        AbsDatabase db;
        db.setDatabaseFileName(bob->peersFile);
        db.setDurability(AbsDatabase::Durability::Probe);
        db.open();
        return FindPeerIdByIP(db, QStringLiteral("127.0.0.2")) != 0;
    }, 10000));
    alice = {QStringLiteral("127.0.0.2"), alicePort, QStringLiteral("alice")};
}

} // namespace

TEST_F(AliceAndBob, RequestsAnsweredOnlyByTheWantedFileBetweenTwoPeers)
{
    const QByteArray rom(65537, 'r');
    QByteArray impostor = rom;
    impostor[40000] = 'x'; // same size, another CRC
    const QByteArray other("another wanted file");
    Connect({Wanted(QStringLiteral("rom.bin"), rom), Wanted(QStringLiteral("other.bin"), other)});
    if (HasFatalFailure())
        return;
    TFserver &w = *window;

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

    // A size that differs from the request is refused before anything is sent.
    const QString bobFiles = NewTempDir(QStringLiteral("bob-files"));
    RequestAnswer otherSize = answerFor(asked.value(QStringLiteral("other.bin")));
    otherSize.size += 1;
    bob->engine->sendFile(WriteFile(bobFiles + QStringLiteral("/o/other.bin"), other + "!"), alice, &otherSize);
    ASSERT_TRUE(WaitFor([&] { return atBob->uploads.size() == 1; }, 10000));
    EXPECT_FALSE(atBob->uploads.last());
    EXPECT_TRUE(RowNamed(w, QStringLiteral("other.bin")).status.isEmpty());

    // A file of the right size but another CRC: received, then refused as an answer and removed.
    RequestAnswer wrong = answerFor(asked.value(QStringLiteral("rom.bin")));
    bob->engine->sendFile(WriteFile(bobFiles + QStringLiteral("/impostor/rom.bin"), impostor), alice, &wrong);
    ASSERT_TRUE(WaitFor([&] { return atBob->uploads.size() == 2; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return w.RxRichEdit2->toPlainText().contains(GetLangText(629)); }, 10000));
    RequestRow row = RowNamed(w, QStringLiteral("rom.bin"));
    EXPECT_TRUE(row.status.isEmpty()) << "waiting again";
    EXPECT_FALSE(atBob->uploads.last()) << "the sender learns that its file was dropped";
    const QString stored = Downloadsfolder + QStringLiteral("Requests/Arcade-Set/rom.bin");
    EXPECT_FALSE(QFile::exists(stored));
    // Bob's files are not taken for that request again in this session, not even another one.
    RequestAnswer right = answerFor(asked.value(QStringLiteral("rom.bin")));
    bob->engine->sendFile(WriteFile(bobFiles + QStringLiteral("/good/rom.bin"), rom), alice, &right);
    ASSERT_TRUE(WaitFor([&] { return atBob->uploads.size() == 3; }, 10000));
    EXPECT_FALSE(atBob->uploads.last());
    EXPECT_TRUE(RowNamed(w, QStringLiteral("rom.bin")).status.isEmpty());
    EXPECT_FALSE(QFile::exists(stored));

    // The wanted file of another request: completed, with where the file went.
    const QString otherStored = Downloadsfolder + QStringLiteral("Requests/Arcade-Set/other.bin");
    RequestAnswer otherRight = answerFor(asked.value(QStringLiteral("other.bin")));
    bob->engine->sendFile(WriteFile(bobFiles + QStringLiteral("/good/other.bin"), other), alice, &otherRight);
    ASSERT_TRUE(WaitFor([&] { return RowNamed(w, QStringLiteral("other.bin")).status == RequestStatus::Completed; }, 10000));
    row = RowNamed(w, QStringLiteral("other.bin"));
    EXPECT_EQ(row.downpath, otherStored);
    EXPECT_TRUE(row.completed.isValid());
    EXPECT_EQ(ReadFile(otherStored), other);
    EXPECT_TRUE(w.RxRichEdit2->toPlainText().contains(GetLangText(628)));
    // The answered request is answered: a second copy is refused.
    bob->engine->sendFile(bobFiles + QStringLiteral("/good/other.bin"), alice, &otherRight);
    ASSERT_TRUE(WaitFor([&] { return atBob->uploads.size() == 5; }, 10000));
    EXPECT_FALSE(atBob->uploads.last());

    // Bob asks alice: the file in her shared folder comes; the link that leads out does not.
    const QString sharedCrc = CrcOf(sharedBytes);
    ASSERT_TRUE(PeerEngine::SendRequestLinesNow(
        alice,
        {QStringLiteral("77\tshared.bin\t%1\t%2\t\t\tShared").arg(sharedBytes.size()).arg(sharedCrc),
         QStringLiteral("78\tdiary.bin\t7\tDDDDDDDD\t\t\tShared")},
        QHostAddress(QStringLiteral("127.0.0.3"))));
    ASSERT_TRUE(WaitFor([&] { return atBob->files.size() == 1; }, 10000));
    EXPECT_EQ(ReadFile(atBob->files.first()), sharedBytes);
    EXPECT_TRUE(atBob->files.first().startsWith(bob->downloads + QStringLiteral("Requests/")));
    ASSERT_TRUE(WaitFor([&] { return w.RequestsQueue.Count() == 0; }, 5000));
    QTest::qWait(1500);
    EXPECT_EQ(atBob->files.size(), 1);
    EXPECT_EQ(FilesBelow(bob->downloads).size(), 1) << "nothing from outside the shared folder";
    ASSERT_TRUE(WaitFor([&] { return w.RxRichEdit2->toPlainText().count(GetLangText(630)) == 1; }, 5000));
    // Bob asks again (his copy took the file as nothing he wanted): alice does not send the
    // same file for the same request again.
    ASSERT_TRUE(PeerEngine::SendRequestLinesNow(
        alice, {QStringLiteral("77\tshared.bin\t%1\t%2\t\t\tShared").arg(sharedBytes.size()).arg(sharedCrc)},
        QHostAddress(QStringLiteral("127.0.0.3"))));
    QTest::qWait(300);
    ASSERT_TRUE(WaitFor([&] { return w.RequestsQueue.Count() == 0; }, 5000));
    QTest::qWait(1500);
    EXPECT_EQ(w.RxRichEdit2->toPlainText().count(GetLangText(630)), 1);
    EXPECT_EQ(w.RxRichEdit2->toPlainText().count(GetLangText(631)), 0);
    EXPECT_EQ(w.UploadLines.size(), 0);
}

// A requester that keeps asking for a file it refuses does not get an offer each time: the
// refusal is logged once and the same answer waits before it is offered again.
TEST_F(AliceAndBob, RefusedAnswersWaitBeforeTheyAreOfferedAgain)
{
    Connect({});
    if (HasFatalFailure())
        return;
    TFserver &w = *window;
    std::atomic<int> offers{0};
    bob->engine->setRequestOfferCheck([&offers](const RequestOffer &) {
        ++offers;
        return RequestVerdict{}; // refused
    });
    const QString line = QStringLiteral("79\tshared.bin\t%1\t%2\t\t\tShared").arg(sharedBytes.size()).arg(CrcOf(sharedBytes));
    QElapsedTimer asking;
    asking.start();
    while (asking.elapsed() < 4500) {
        PeerEngine::SendRequestLinesNow(alice, {line}, QHostAddress(QStringLiteral("127.0.0.3")));
        QTest::qWait(400);
    }
    ASSERT_TRUE(WaitFor([&] { return w.RequestsQueue.Count() == 0; }, 5000));
    QTest::qWait(1200);
    EXPECT_EQ(offers.load(), 1) << "offered again while the requester kept asking";
    EXPECT_EQ(w.RxRichEdit2->toPlainText().count(GetLangText(765)), 1); // no request of bob's waits for it
    EXPECT_EQ(w.RxRichEdit2->toPlainText().count(GetLangText(631)), 0) << "a refused offer is no failed upload";
    EXPECT_EQ(w.UploadLines.size(), 0);
}

// Bob's answers that alice refuses are logged with their true cause on both sides: a request
// completed already, a request bob's earlier file did not answer, a request alice does not have,
// and no free download slot.
TEST_F(AliceAndBob, RefusedAnswersSayWhyOnBothSides)
{
    const QByteArray done("done"), failed("failed");
    Connect({Wanted(QStringLiteral("done.bin"), done), Wanted(QStringLiteral("failed.bin"), failed)});
    if (HasFatalFailure())
        return;
    TFserver &w = *window;
    const RequestRow completed = RowNamed(w, QStringLiteral("done.bin"));
    const RequestRow failedBefore = RowNamed(w, QStringLiteral("failed.bin"));
    ASSERT_TRUE(FinishRequestDownload(*w.RequestsDb(), completed.id, Downloadsfolder + QStringLiteral("x"), true));
    {
        QMutexLocker locker(&w.notAnsweringLock);
        w.NotAnswering.insert(QString::number(failedBefore.id) + QStringLiteral("\t127.0.0.3"));
    }
    QList<PeerRefusal> atBobRefused;
    QObject::connect(bob->engine.get(), &PeerEngine::uploadRefused, window.get(),
                     [&](const QByteArray &, const QString &, const QString &, PeerRefusal reason) { atBobRefused << reason; });
    RequestAnswer unknown = AnswerFor(failedBefore);
    unknown.requestId = QStringLiteral("999999");
    const struct
    {
        const char *what;
        RequestAnswer answer;
        int downloadSlots;
        int aliceText;
        PeerRefusal atBob;
    } cases[] = {
        {"completed", AnswerFor(completed), 3, 760, PeerRefusal::RefusedCompleted},
        {"failed before", AnswerFor(failedBefore), 3, 761, PeerRefusal::RefusedFailedBefore},
        {"no such request", unknown, 3, 762, PeerRefusal::RefusedNotWaiting},
        {"no free slot", AnswerFor(failedBefore), 0, 751, PeerRefusal::Refused},
    };
    const QString source = WriteFile(NewTempDir(QStringLiteral("bob-answers")) + QStringLiteral("/answer.bin"), "x");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        w.PeerServer()->setDownloadSlots(c.downloadSlots);
        atBobRefused.clear();
        bob->engine->sendFile(source, alice, &c.answer);
        ASSERT_TRUE(WaitFor([&] { return !atBobRefused.isEmpty(); }, 10000));
        EXPECT_EQ(atBobRefused.first(), c.atBob);
        ASSERT_TRUE(WaitFor([&] { return w.RxRichEdit2->toPlainText().contains(GetLangText(c.aliceText)); }, 5000));
    }
    const QString log = w.RxRichEdit2->toPlainText();
    EXPECT_EQ(log.count(GetLangText(751)), 1) << log.toStdString();
    EXPECT_EQ(w.DownloadLines.size(), 0);
}

// A sharer whose sets are archived sends the set's whole zip, 7z or rar: it is taken at its own
// size and answers the request when one of its members is the wanted ROM; an archive without it
// goes, and the request waits again.
TEST_F(AliceAndBob, ArchivedSetsAnswerRequestsThroughTheirMembers)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QString bobFiles = NewTempDir(QStringLiteral("bob-sets"));
    auto archive = [&](const QString &name, const QString &type, const QString &member, const QByteArray &bytes) {
        const QString folder = NewTempDir(QStringLiteral("bob-set"));
        WriteFile(folder + QLatin1Char('/') + member, bytes);
        WriteFile(folder + QStringLiteral("/readme.txt"), "another member of the set");
        EXPECT_TRUE(RunSevenZip(folder, {QStringLiteral("a"), QStringLiteral("-t") + type, bobFiles + QLatin1Char('/') + name,
                                         member, QStringLiteral("readme.txt")}));
        return bobFiles + QLatin1Char('/') + name;
    };
    const QByteArray zipped("the rom kept in a zip"), sevened("the rom kept in a 7z, a little longer"),
        absent("a rom nobody has");
    const QString zip = archive(QStringLiteral("set1.zip"), QStringLiteral("zip"), QStringLiteral("zipped.bin"), zipped);
    const QString sevenZip = archive(QStringLiteral("set2.7z"), QStringLiteral("7z"), QStringLiteral("sevened.bin"), sevened);
    const QString unrelated = archive(QStringLiteral("set4.zip"), QStringLiteral("zip"), QStringLiteral("unrelated.bin"), "x");
    // No RAR writer exists here: a sample archive and one of its members.
    const QString rar = bobFiles + QStringLiteral("/set3.rar");
    ASSERT_TRUE(QFile::copy(RarFixture("read_format_rar5_stored.rar"), rar));
    const ArchiveListing rarListing = ListRarArchive(rar);
    ASSERT_TRUE(rarListing.ok && !rarListing.members.isEmpty()) << rarListing.error.toStdString();
    const ArchiveMember rarMember = rarListing.members.first();
    ASSERT_TRUE(rarMember.hasCrc);
    RequestRow inRar = Wanted(QStringLiteral("rarred.bin"), QByteArray());
    inRar.size = qint64(rarMember.size);
    inRar.crc = IntToHex8(rarMember.crc);

    // The zip's other member is wanted too: the zip that comes for the first answers it as well.
    // So does the 7z's, paused while that archive comes: once it waits again, the archive already
    // there answers it.
    const RequestRow readme = Wanted(QStringLiteral("readme.txt"), "another member of the set");
    RequestRow readme7z = readme;
    readme7z.setname = QStringLiteral("game2");
    Connect({Wanted(QStringLiteral("zipped.bin"), zipped), Wanted(QStringLiteral("sevened.bin"), sevened), inRar,
             Wanted(QStringLiteral("absent.bin"), absent), readme, readme7z,
             Wanted(QStringLiteral("nowhere.bin"), "in none of the archives")});
    if (HasFatalFailure())
        return;
    TFserver &w = *window;
    auto rowOfSet = [&](const QString &file, const QString &set) {
        w.LoadRequestList();
        for (const RequestRow &r : w.RequestModel->Rows())
            if (r.filename == file && r.setname == set)
                return r;
        return RequestRow();
    };
    const qint64 pausedId = rowOfSet(QStringLiteral("readme.txt"), QStringLiteral("game2")).id;
    ASSERT_GT(pausedId, 0);
    ASSERT_EQ(SetRequestsField(*w.RequestsDb(), {pausedId}, QStringLiteral("Status"), RequestStatus::Stopped), 1);

    struct Case
    {
        const char *wanted;
        QString sent;
        bool answers;
    };
    const Case cases[] = {{"zipped.bin", zip, true},
                          {"sevened.bin", sevenZip, true},
                          {"rarred.bin", rar, true},
                          {"absent.bin", unrelated, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wanted);
        const RequestRow wanted = RowNamed(w, QLatin1String(c.wanted));
        ASSERT_GT(wanted.id, 0);
        ASSERT_NE(QFileInfo(c.sent).size(), wanted.size) << "the archive is not the ROM's size";
        const RequestAnswer answer = AnswerFor(wanted);
        const qsizetype uploads = atBob->uploads.size();
        const int refusals = int(w.RxRichEdit2->toPlainText().count(GetLangText(629)));
        bob->engine->sendFile(c.sent, alice, &answer);
        ASSERT_TRUE(WaitFor([&] { return atBob->uploads.size() > uploads; }, 10000));
        EXPECT_EQ(atBob->uploads.last(), c.answers) << "the sender learns whether its archive was kept";
        const QString stored = Downloadsfolder + QStringLiteral("Requests/Arcade-Set/") + QFileInfo(c.sent).fileName();
        if (c.answers) {
            ASSERT_TRUE(WaitFor([&] { return RowNamed(w, QLatin1String(c.wanted)).status == RequestStatus::Completed; }, 10000));
            EXPECT_EQ(RowNamed(w, QLatin1String(c.wanted)).downpath, stored);
            EXPECT_EQ(ReadFile(stored), ReadFile(c.sent));
        } else {
            ASSERT_TRUE(WaitFor([&] { return w.RxRichEdit2->toPlainText().count(GetLangText(629)) > refusals; }, 10000));
            EXPECT_TRUE(RowNamed(w, QLatin1String(c.wanted)).status.isEmpty()) << "waiting again";
            EXPECT_FALSE(QFile::exists(stored));
        }
    }
    EXPECT_EQ(w.RxRichEdit2->toPlainText().count(GetLangText(628)), 3);
    EXPECT_EQ(w.DownloadLines.size(), 0);
    const RequestRow second = rowOfSet(QStringLiteral("readme.txt"), QStringLiteral("game"));
    EXPECT_EQ(second.status, RequestStatus::Completed);
    EXPECT_EQ(second.downpath, Downloadsfolder + QStringLiteral("Requests/Arcade-Set/set1.zip"));
    EXPECT_EQ(rowOfSet(QStringLiteral("readme.txt"), QStringLiteral("game2")).status, RequestStatus::Stopped);

    // The paused one waits again; the 7z offered for it is already there: nothing is received,
    // the archive stays as it is, and it answers the request.
    const QString stored7z = Downloadsfolder + QStringLiteral("Requests/Arcade-Set/set2.7z");
    const QByteArray before7z = ReadFile(stored7z);
    ASSERT_EQ(SetRequestsField(*w.RequestsDb(), {pausedId}, QStringLiteral("Status"), QString()), 1);
    const RequestAnswer again = AnswerFor(rowOfSet(QStringLiteral("readme.txt"), QStringLiteral("game2")));
    bob->engine->sendFile(sevenZip, alice, &again);
    ASSERT_TRUE(WaitFor([&] { return rowOfSet(QStringLiteral("readme.txt"), QStringLiteral("game2")).status == RequestStatus::Completed; }, 10000));
    EXPECT_EQ(rowOfSet(QStringLiteral("readme.txt"), QStringLiteral("game2")).downpath, stored7z);
    EXPECT_EQ(ReadFile(stored7z), before7z);
    EXPECT_EQ(w.DownloadLines.size(), 0);

    // An archive already there that does not answer the request: that peer's offers for it,
    // which could never be stored, are not taken again.
    const RequestAnswer nowhere = AnswerFor(RowNamed(w, QStringLiteral("nowhere.bin")));
    for (int offer = 0; offer < 2; ++offer) {
        const qsizetype uploads = atBob->uploads.size();
        bob->engine->sendFile(zip, alice, &nowhere);
        ASSERT_TRUE(WaitFor([&] { return atBob->uploads.size() > uploads; }, 10000));
        EXPECT_FALSE(atBob->uploads.last());
        EXPECT_EQ(atBob->uploadsStarted.last(), offer == 0) << offer;
        // The file there is checked on a worker: its verdict, not the sender's end, marks the peer.
        ASSERT_TRUE(WaitFor([&] {
            QMutexLocker locker(&w.notAnsweringLock);
            return std::any_of(w.NotAnswering.cbegin(), w.NotAnswering.cend(),
                               [&](const QString &mark) { return mark.startsWith(nowhere.requestId + QLatin1Char('\t')); });
        }, 10000));
    }
    EXPECT_TRUE(RowNamed(w, QStringLiteral("nowhere.bin")).status.isEmpty());
    EXPECT_EQ(ReadFile(Downloadsfolder + QStringLiteral("Requests/Arcade-Set/set1.zip")), ReadFile(zip));
}

namespace {

// A zip made by Python's zipfile whose one member is `size` zero bytes, written in pieces; the
// member's CRC in out. Empty when Python is not there.
QString PythonZeroZip(const QString &path, const QString &member, qint64 size, QString &crc)
{
    static const char script[] = "import sys, zipfile, zlib\n"
                                 "path, name, size = sys.argv[1], sys.argv[2], int(sys.argv[3])\n"
                                 "block = bytes(1 << 20); crc = 0; left = size\n"
                                 "with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
                                 "    with z.open(name, 'w', force_zip64=True) as f:\n"
                                 "        while left > 0:\n"
                                 "            piece = block[:min(left, len(block))]\n"
                                 "            f.write(piece); crc = zlib.crc32(piece, crc); left -= len(piece)\n"
                                 "print('%08X' % crc)\n";
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        return QString();
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path, member, QString::number(size)});
    if (!python.waitForFinished(120000) || python.exitCode() != 0)
        return QString();
    crc = QString::fromLatin1(python.readAllStandardOutput().trimmed());
    return path;
}

} // namespace

// A listed peer answers with archives that would take long to read: the window refuses a zip
// whose directory entries overlap and one whose members hold more than the request's set, both
// before reading them, saying why in the user's language; a sound answer of a gigabyte is read on
// a worker while the window goes on answering, its line showing the check, and completes.
TEST_F(AliceAndBob, LargeAndHostileAnswersAreCheckedWithoutFreezingTheWindow)
{
    const QString bobFiles = NewTempDir(QStringLiteral("bob-bombs"));
    const qint64 big = qint64(1) << 30;
    QString bigCrc;
    if (PythonZeroZip(bobFiles + QStringLiteral("/bigset.zip"), QStringLiteral("big.bin"), big, bigCrc).isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    const QString overlapping = WriteOverlappingZip(bobFiles + QStringLiteral("/bomb.zip"), 8 << 20, 20, false);
    ASSERT_FALSE(overlapping.isEmpty());
    const QString oversized = WriteOverlappingZip(bobFiles + QStringLiteral("/fat.zip"), 1 << 20, 1, false);
    ASSERT_FALSE(oversized.isEmpty());

    RequestRow bigRow = Wanted(QStringLiteral("big.bin"), QByteArray());
    bigRow.size = big;
    bigRow.crc = bigCrc;
    RequestRow small = Wanted(QStringLiteral("small.bin"), "a small rom");
    small.setname = QStringLiteral("small set");
    const RequestRow other = Wanted(QStringLiteral("other.bin"), "another rom of the big set");
    Connect({bigRow, small, other});
    if (HasFatalFailure())
        return;
    TFserver &w = *window;

    struct Case
    {
        QString sent, wanted;
        int reason;
    };
    const Case refused[] = {{overlapping, QStringLiteral("other.bin"), 803}, {oversized, QStringLiteral("small.bin"), 802}};
    for (const Case &c : refused) {
        SCOPED_TRACE(c.sent.toStdString());
        const qsizetype uploads = atBob->uploads.size();
        const RequestAnswer answer = AnswerFor(RowNamed(w, c.wanted));
        bob->engine->sendFile(c.sent, alice, &answer);
        ASSERT_TRUE(WaitFor([&] { return atBob->uploads.size() > uploads; }, 20000));
        EXPECT_FALSE(atBob->uploads.last()) << "the sender learns its archive was dropped";
        ASSERT_TRUE(WaitFor([&] { return w.RxRichEdit2->toPlainText().contains(GetLangText(c.reason)); }, 10000))
            << w.RxRichEdit2->toPlainText().toStdString();
        EXPECT_TRUE(RowNamed(w, c.wanted).status.isEmpty()) << "waiting again";
        EXPECT_FALSE(QFile::exists(Downloadsfolder + QStringLiteral("Requests/Arcade-Set/") + QFileInfo(c.sent).fileName()));
    }

    // The sound answer: the event loop never waits long while its gigabyte is read.
    const RequestAnswer answer = AnswerFor(RowNamed(w, QStringLiteral("big.bin")));
    bob->engine->sendFile(bobFiles + QStringLiteral("/bigset.zip"), alice, &answer);
    QElapsedTimer tick, total;
    tick.start();
    total.start();
    qint64 worst = 0, checkingMs = 0;
    bool sawChecking = false, sawProgress = false;
    while (!(sawChecking && w.DownloadLines.isEmpty()) && total.elapsed() < 120000) {
        QTest::qWait(5);
        const qint64 gap = tick.restart();
        worst = std::max(worst, gap);
        for (const Ttransfers *line : std::as_const(w.DownloadLines))
            if (line->checking) {
                sawChecking = sawChecking || line->etaText == GetLangText(800);
                sawProgress = sawProgress || (line->transferred > 0 && line->transferred < line->size);
                checkingMs += gap;
            }
    }
    ASSERT_EQ(RowNamed(w, QStringLiteral("big.bin")).status, RequestStatus::Completed);
    EXPECT_TRUE(sawChecking) << "the line says it is being checked";
    EXPECT_TRUE(sawProgress) << "and how far the check is";
    // A generous margin: the check itself takes seconds, a frozen window would wait all of them;
    // on a loaded machine the check and the margin grow together.
    EXPECT_LT(worst, std::max<qint64>(1000, checkingMs / 3)) << "longest wait of the event loop, ms; the check took " << checkingMs << " ms";
    EXPECT_TRUE(w.RxRichEdit2->toPlainText().contains(GetLangText(628)));
    EXPECT_EQ(w.DownloadLines.size(), 0);
}

// An answer is never taken in larger than an archive of its set can weigh: the offer is
// accepted, its size line ends the transfer, nothing is written and the request waits on. The
// file would answer the request: a zip of the wanted ROM behind 256 MiB of nothing (a
// self-extractor's stub, as far as readers can tell).
TEST_F(AliceAndBob, AnswersLargerThanTheirSetAreNotTaken)
{
    RequestRow small = Wanted(QStringLiteral("small.bin"), "a small rom");
    small.setname = QStringLiteral("small set");
    const qint64 size = qint64(256) << 20;
    ASSERT_LT(ReceivedAnswerSizeLimit(SetExtent{small.size, 1}), size) << "far above a one-ROM set and its headers";
    const QString huge = NewTempDir(QStringLiteral("bob-huge")) + QStringLiteral("/small set.zip");
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile\n"
                                 "with open(sys.argv[1], 'wb') as f: f.truncate(%1)\n"
                                 "with zipfile.ZipFile(sys.argv[1], 'a') as z: z.writestr('small.bin', b'a small rom')\n")
                      .arg(size),
                  huge});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        GTEST_SKIP() << "python3 is not installed";
    Connect({small});
    if (HasFatalFailure())
        return;
    TFserver &w = *window;
    const qsizetype uploads = atBob->uploads.size();
    const RequestAnswer answer = AnswerFor(RowNamed(w, QStringLiteral("small.bin")));
    bob->engine->sendFile(huge, alice, &answer);
    ASSERT_TRUE(WaitFor([&] { return atBob->uploads.size() > uploads; }, 20000));
    EXPECT_FALSE(atBob->uploads.last()) << "the sender learns its file was not taken";
    EXPECT_TRUE(RowNamed(w, QStringLiteral("small.bin")).status.isEmpty()) << "waiting again";
    EXPECT_TRUE(FilesBelow(Downloadsfolder).isEmpty()) << FilesBelow(Downloadsfolder).join(u',').toStdString();
}
