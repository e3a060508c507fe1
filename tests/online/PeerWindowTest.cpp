// The community window as one peer (alice on 127.0.0.2) and a second peer of its own (bob on
// 127.0.0.3), both listed by the fake community server: private chats both ways, files both
// ways with their transfer lines and event lines.
#include "FakeCommunityServer.h"
#include "PeerTestSupport.h"
#include "WaitFor.h"

#include "app/LangTexts.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "online/CommunityClient.h"
#include "online/LineScrambler.h"
#include "online/PeerWire.h"
#include "online/PeersTable.h"
#include "platform/db/AbsDatabase.h"
#include "online/Userver.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QProcess>
#include <QProgressBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <atomic>
#include <gtest/gtest.h>

namespace {

// Sizes are shown with the user's decimal point.
QString InUserDecimals(const char *text)
{
    return QString::fromLatin1(text).replace(QLatin1Char('.'), UserLocale().decimalPoint());
}


template <typename T>
T *Child(QWidget &window, const QString &name)
{
    return window.findChild<T *>(name);
}

void SelectServer(TFserver &window, const QString &description)
{
    for (int i = 0; i < window.VirtualStringTree3->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = window.VirtualStringTree3->topLevelItem(i);
        if (item->text(0) == description) {
            window.VirtualStringTree3->setCurrentItem(item);
            item->setSelected(true);
        }
    }
}

struct Received : QObject
{
    explicit Received(PeerEngine &engine)
    {
        connect(&engine, &PeerEngine::privateMessage, this,
                [this](qint64, const QString &, const QString &text) { messages << text; });
        connect(&engine, &PeerEngine::downloadFinished, this,
                [this](const QByteArray &, const QString &, const QString &, const QString &path, bool ok) {
                    if (ok)
                        files << path;
                });
    }
    QStringList messages, files;
};

TEST(PeerWindow, PrivateChatAndFilesBetweenTwoListedPeers)
{
    UseTestSessionKey();
    const quint16 alicePort = pelagor::test::FreePort(QStringLiteral("127.0.0.2"));
    // Bob: an engine and a community client of his own, with his own folder.
    auto bob = MakeTestPeer(QStringLiteral("bob"), QStringLiteral("127.0.0.3"), {});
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
    Received atBob(*bob->engine);

    // Alice: the community window.
    Username = QStringLiteral("alice");
    Port = alicePort;
    Proofword = QString::fromLatin1(server.proofWord);
    const QString aliceHome = pelagor::test::NewTempDir(QStringLiteral("alice"));
    Downloadsfolder = aliceHome + QStringLiteral("/downloads/");
    Agressive = true;
    TFserver window;
    std::atomic<bool> lowDisk{false};
    std::atomic<int> roomyLooks{-1}; // when not negative: looks that see room before the disk fills
    window.PeerDiskSpaceOverride = [&lowDisk, &roomyLooks](const QString &, qint64 &freeBytes, qint64 &totalBytes) {
        totalBytes = qint64(1) << 40;
        const bool low = lowDisk || (roomyLooks >= 0 && roomyLooks-- == 0);
        if (low)
            roomyLooks = 0;
        freeBytes = low ? qint64(1) << 30 : qint64(1) << 39; // 1 GiB is within 5 % of 1 TiB
        return true;
    };
    window.OwnAddressOverride = QStringLiteral("127.0.0.2");
    window.PeerListenAddress = window.PeerLocalAddress = QHostAddress(QStringLiteral("127.0.0.2"));
    window.resize(900, 560);
    window.show();
    window.TntEdit1->setText(QStringLiteral("Fake server"));
    window.TntEdit2->setText(QStringLiteral("127.0.0.1"));
    window.TntEdit3->setText(QString::number(server.port()));
    window.TntSpeedButton1->click();
    SelectServer(window, QStringLiteral("Fake server"));
    window.SpeedButton1->click();
    ASSERT_TRUE(WaitFor([&] { return window.Panel33->text() == QStringLiteral("0002"); }, 10000));
    ASSERT_TRUE(window.PeerServer()->isListening());
    EXPECT_EQ(window.PeerServer()->listenPort(), alicePort);
    ASSERT_TRUE(WaitFor([&] { return bobClient.state() == CommunityConnected; }, 10000));
    // Bob's Peers table lists alice after his next poll.
    ASSERT_TRUE(WaitFor([&] {
        AbsDatabase db;
        db.setDatabaseFileName(bob->peersFile);
        db.setDurability(AbsDatabase::Durability::Probe);
        db.open();
        return FindPeerIdByIP(db, QStringLiteral("127.0.0.2")) != 0;
    }, 10000));
    const PeerTarget alice{QStringLiteral("127.0.0.2"), alicePort, QStringLiteral("alice")};

    // Bob writes first: alice's chat with him opens on its own and draws attention.
    window.PageControl1->setCurrentWidget(window.TntTabSheet2);
    ASSERT_TRUE(PeerEngine::SendMessageNow(alice, QStringLiteral("hi alice :)"), QHostAddress(QStringLiteral("127.0.0.3"))));
    ASSERT_TRUE(WaitFor([&] { return Child<QWidget>(window, QStringLiteral("CLONE_TabSheet4_127o0o0o3")) != nullptr; }, 5000));
    auto *pane = Child<QTextBrowser>(window, QStringLiteral("CLONE_RxRichEdit3_127o0o0o3"));
    ASSERT_TRUE(pane);
    ASSERT_TRUE(WaitFor([&] { return pane->toPlainText().contains(QStringLiteral("<bob>")); }, 3000));
    EXPECT_TRUE(pane->toPlainText().contains(GetLangText(535)));
    EXPECT_TRUE(window.PageHighlighted(window.TabSheet3));
    // A second message reuses the tab.
    ASSERT_TRUE(PeerEngine::SendMessageNow(alice, QStringLiteral("again"), QHostAddress(QStringLiteral("127.0.0.3"))));
    ASSERT_TRUE(WaitFor([&] { return pane->toPlainText().contains(QStringLiteral("again")); }, 3000));
    EXPECT_EQ(window.PageControl2->count(), 2);

    // Alice answers from the chat tab; Enter sends.
    window.PageControl1->setCurrentWidget(window.TabSheet3);
    window.PageControl2->setCurrentIndex(1);
    EXPECT_EQ(window.GetActiveChatSuffix(), QStringLiteral("127o0o0o3"));
    EXPECT_EQ(window.Panel55->text(), QStringLiteral("1"));
    auto *input = Child<QTextEdit>(window, QStringLiteral("CLONE_TntRichEdit3_127o0o0o3"));
    ASSERT_TRUE(input);
    input->setPlainText(QStringLiteral("  hello bob \u00e9  "));
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return atBob.messages.contains(QStringLiteral("hello bob \u00e9")); }, 5000));
    ASSERT_TRUE(WaitFor([&] { return input->toPlainText().isEmpty(); }, 3000));
    EXPECT_TRUE(pane->toPlainText().contains(QStringLiteral("<alice>  hello bob")));
    // A blank message only clears the box.
    input->setPlainText(QStringLiteral("   "));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(input->toPlainText().isEmpty());

    // Alice shares a file from the chat; bob gets it in his folder for her.
    const QString out = pelagor::test::NewTempDir(QStringLiteral("out"));
    const QByteArray data(65537, 'p');
    const QString shared = pelagor::test::WriteFile(out + QStringLiteral("/shared.bin"), data);
    window.ChooseShareFileHook = [&](const QString &, const QString &) { return shared; };
    ASSERT_FALSE(window.VirtualStringTree1->selectedItems().isEmpty());
    window.TntSpeedButton7->click();
    ASSERT_TRUE(WaitFor([&] { return atBob.files.size() == 1; }, 10000));
    EXPECT_EQ(atBob.files.first(), bob->downloads + QStringLiteral("Users/alice/shared.bin"));
    EXPECT_EQ(pelagor::test::ReadFile(atBob.files.first()), data);
    ASSERT_TRUE(WaitFor([&] { return window.RxRichEdit2->toPlainText().contains(GetLangText(609)); }, 5000));
    EXPECT_EQ(window.UploadLines.size(), 0);

    // Bob sends alice two files of one name: the second is kept beside the first.
    for (int copy = 0; copy < 2; ++copy)
        bob->engine->sendFile(shared, alice);
    ASSERT_TRUE(WaitFor([&] { return window.RxRichEdit2->toPlainText().count(GetLangText(607)) == 2; }, 10000));
    EXPECT_EQ(pelagor::test::ReadFile(Downloadsfolder + QStringLiteral("Users/bob/shared.bin")), data);
    EXPECT_EQ(pelagor::test::ReadFile(Downloadsfolder + QStringLiteral("Users/bob/shared(1).bin")), data);
    EXPECT_EQ(window.DownloadLines.size(), 0);
    EXPECT_EQ(window.TntSpeedButton10->text(), QStringLiteral("0/") + QString::number(Downslots));

    // On a disk that is nearly full a file is refused before its body, and the Events say so.
    lowDisk = true;
    bob->engine->sendFile(shared, alice);
    ASSERT_TRUE(WaitFor([&] { return window.RxRichEdit2->toPlainText().contains(QStringLiteral("must stay free")); }, 10000));
    EXPECT_TRUE(window.RxRichEdit2->toPlainText().contains(GetLangText(608) + QStringLiteral(" shared.bin")));
    EXPECT_FALSE(QFile::exists(Downloadsfolder + QStringLiteral("Users/bob/shared(2).bin")));
    EXPECT_EQ(window.DownloadLines.size(), 0);
    lowDisk = false;
    // The disk fills while a file arrives: the download stops, and its line says why.
    {
        const QString big = pelagor::test::WriteFile(out + QStringLiteral("/big.bin"), QByteArray(3 << 20, 'b'));
        roomyLooks = 1; // the offer's look sees room, the first write's does not
        bob->engine->sendFile(big, alice);
        ASSERT_TRUE(WaitFor([&] { return window.RxRichEdit2->toPlainText().contains(QStringLiteral("stopped")); }, 10000));
        EXPECT_TRUE(window.RxRichEdit2->toPlainText().contains(
            GetLangText(608) + QStringLiteral(" ") + Downloadsfolder + QStringLiteral("Users/bob/big.bin - stopped, not enough free disk space: ") + InUserDecimals("51.20 GB must stay free")))
            << window.RxRichEdit2->toPlainText().toStdString();
        EXPECT_FALSE(QFile::exists(Downloadsfolder + QStringLiteral("Users/bob/big.bin")));
        roomyLooks = -1;
    }
    // Both reasons are written in the user's language.
    {
        struct Restore
        {
            int language = Lang;
            ~Restore() { Lang = language; }
        } restore;
        Lang = 1; // Spanish
        const qsizetype english = window.RxRichEdit2->toPlainText().count(QStringLiteral("must stay free"));
        lowDisk = true;
        bob->engine->sendFile(shared, alice);
        ASSERT_TRUE(WaitFor([&] { return window.RxRichEdit2->toPlainText().contains(GetLangText(804).section(u':', 0, 0)); }, 10000))
            << window.RxRichEdit2->toPlainText().toStdString();
        lowDisk = false;
        const QString big = pelagor::test::WriteFile(out + QStringLiteral("/big.bin"), QByteArray(3 << 20, 'b'));
        roomyLooks = 1;
        bob->engine->sendFile(big, alice);
        ASSERT_TRUE(WaitFor([&] { return window.RxRichEdit2->toPlainText().contains(GetLangText(805).section(u':', 0, 0)); }, 10000))
            << window.RxRichEdit2->toPlainText().toStdString();
        roomyLooks = -1;
        EXPECT_EQ(window.RxRichEdit2->toPlainText().count(QStringLiteral("must stay free")), english) << "no reason in English";
    }
    // A size far beyond any disk is named as it was announced.
    {
        auto huge = RawConnect(QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.2"), alicePort);
        huge->write("F\r\n" + ScramblePeerText(QStringLiteral("huge.bin\t9223372036854775807")).value() + "\r\n");
        huge->flush();
        ASSERT_TRUE(WaitFor([&] { return window.RxRichEdit2->toPlainText().contains(QStringLiteral("huge.bin")); }, 10000));
        EXPECT_TRUE(window.RxRichEdit2->toPlainText().contains(QStringLiteral("huge.bin (") + InUserDecimals("8388607.99 TB)")))
            << window.RxRichEdit2->toPlainText().toStdString();
        EXPECT_FALSE(window.RxRichEdit2->toPlainText().contains(InUserDecimals("-1.00")));
    }

    // The users menu: chat, share and the user's downloads for bob; nothing for the own row.
    for (int i = 0; i < window.VirtualStringTree1->topLevelItemCount(); ++i) {
        QTreeWidgetItem *user = window.VirtualStringTree1->topLevelItem(i);
        window.VirtualStringTree1->setCurrentItem(user);
        user->setSelected(true);
        window.TntPopupMenu3Popup();
        const bool other = user->text(0) == QStringLiteral("bob");
        EXPECT_EQ(window.setchat1->isEnabled(), other) << user->text(0).toStdString();
        EXPECT_EQ(window.sendfile1->isEnabled(), other);
        EXPECT_EQ(window.Opendir1->isEnabled(), other);
    }

    // A slow transfer shows its line while it runs.
    bob->engine->setUploadSpeed(64);
    const QString big = pelagor::test::WriteFile(out + QStringLiteral("/big.bin"), QByteArray(3 << 20, 'b'));
    bob->engine->sendFile(big, alice);
    ASSERT_TRUE(WaitFor([&] { return window.DownloadLines.size() == 1; }, 5000));
    ASSERT_TRUE(WaitFor([&] { return window.DownloadLines.first()->transferred > 0; }, 5000));
    QTest::qWait(1100);
    QTreeWidgetItem *line = window.VirtualStringTree4->topLevelItem(0);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(0), QStringLiteral("big.bin"));
    EXPECT_EQ(line->text(6), QStringLiteral("bob"));
    EXPECT_TRUE(line->text(3).endsWith(QStringLiteral("/s")));
    auto *gauge = qobject_cast<QProgressBar *>(window.VirtualStringTree4->itemWidget(line, 2));
    ASSERT_TRUE(gauge);
    EXPECT_TRUE(gauge->format().endsWith(QStringLiteral(" %")));

    // Alice's own upload at 1 KB/s: its line moves within the first block, and the time left
    // follows the real rate (150 KB at 1 KB/s is over two minutes, never a few seconds).
    {
        struct Restore
        {
            int speed = Upspeed;
            ~Restore() { Upspeed = speed; }
        } restore;
        Upspeed = 1;
        window.PeerServer()->setUploadSpeed(1);
        const QString slow = pelagor::test::WriteFile(out + QStringLiteral("/slow.bin"), QByteArray(150 * 1024, 's'));
        window.ChooseShareFileHook = [&](const QString &, const QString &) { return slow; };
        window.PageControl1->setCurrentWidget(window.TabSheet3);
        window.PageControl2->setCurrentIndex(1);
        window.TntSpeedButton7->click();
        ASSERT_TRUE(WaitFor([&] { return window.UploadLines.size() == 1; }, 5000));
        Ttransfers *upload = window.UploadLines.first();
        ASSERT_TRUE(WaitFor([&] { return upload->transferred > 0; }, 8000)) << "nothing shown for the first 32 KB";
        EXPECT_LT(upload->transferred, 32768);
        ASSERT_TRUE(WaitFor([&] { return upload->etaText.count(u':') == 2; }, 5000)) << upload->etaText.toStdString();
        QTest::qWait(2500);
        const QStringList parts = upload->etaText.split(u':');
        ASSERT_EQ(parts.size(), 3) << upload->etaText.toStdString();
        const int seconds = parts[0].toInt() * 3600 + parts[1].toInt() * 60 + parts[2].toInt();
        EXPECT_GT(seconds, 60) << upload->etaText.toStdString();
        EXPECT_LT(seconds, 600) << upload->etaText.toStdString();
    }

    const QString shots = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        window.raise();
        window.activateWindow();
        window.PageControl1->setCurrentWidget(window.TabSheet1);
        QTest::qWait(2500);
        EXPECT_TRUE(window.grab().save(shots + QStringLiteral("/peer-transfer.png")));
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                         shots + QStringLiteral("/peer-transfer-screen.png")});
        window.PageControl1->setCurrentWidget(window.TabSheet3);
        QTest::qWait(800);
        EXPECT_TRUE(window.grab().save(shots + QStringLiteral("/peer-chat.png")));
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                         shots + QStringLiteral("/peer-chat-screen.png")});
    }

    // Bob opens more connections than one address may hold (as many private files as one address
    // may send at once, then connections that have not said what they bring): the one over the
    // cap is closed at once, and alice's events say why.
    QList<std::shared_ptr<QTcpSocket>> crowd;
    bool closed = false, filesFull = false;
    for (int i = 0; i < 24 && !closed; ++i) {
        crowd.append(RawConnect(QStringLiteral("127.0.0.3"), alice.ip, alice.port));
        if (!filesFull)
            crowd.last()->write("F\r\n" + ScramblePeerText(QStringLiteral("crowd%1.bin\t1000000").arg(i)).value() + "\r\n");
        const QByteArray answer = ReadUntilClosed(*crowd.last(), 300, &closed);
        if (!filesFull && answer == "1\r\n") { // its private files are at their bound
            filesFull = true;
            closed = false;
            continue;
        }
        EXPECT_EQ(answer, closed || filesFull ? QByteArray() : QByteArray("0\r\n"));
    }
    EXPECT_TRUE(filesFull);
    EXPECT_TRUE(closed);
    ASSERT_TRUE(WaitFor([&] { return window.RxRichEdit2->toPlainText().contains(GetLangText(752)); }, 5000));
    crowd.clear();

    // Disconnecting ends the running transfer as failed; nothing of it stays.
    window.SpeedButton1->click();
    ASSERT_TRUE(WaitFor([&] { return window.RxRichEdit2->toPlainText().contains(GetLangText(608)); }, 8000));
    EXPECT_FALSE(QFile::exists(Downloadsfolder + QStringLiteral("Users/bob/big.bin")));
    EXPECT_FALSE(window.PeerServer()->isListening());

    // Closing the last chat shows the hint again.
    window.CloseActiveChatTab();
    EXPECT_EQ(window.PageControl2->count(), 1);
    EXPECT_TRUE(window.GetActiveChatSuffix().isEmpty());
    EXPECT_FALSE(window.TntLabel4->isHidden());
    bobClient.requestStop();
    bobClient.wait(5000);
}

} // namespace
