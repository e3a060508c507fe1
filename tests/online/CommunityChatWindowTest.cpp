// The community window on a main window, against the fake community server: a private chat that a
// message opens is shown, the hint and its shadow go when a chat is shown, the chat tabs' menu,
// the public input's length rule, the own row behind a router, and server lines without an end.
#include "FakeCommunityServer.h"
#include "WaitFor.h"

#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "online/ChatRendering.h"
#include "online/CommunityClient.h"
#include "online/PeerEngine.h"
#include "online/PeersTable.h"
#include "online/Userver.h"
#include "platform/KeepAwake.h"
#include "tests/common/TestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Servers of earlier tests stay in the list: the row is found by its port.
void SelectServer(TFserver &window, quint16 port)
{
    QTreeWidget *list = window.VirtualStringTree3;
    list->clearSelection();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = list->topLevelItem(i);
        if (item->text(3) == QString::number(port)) {
            list->setCurrentItem(item);
            item->setSelected(true);
        }
    }
}

QStringList Names(QTreeWidget *list)
{
    QStringList names;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        names << list->topLevelItem(i)->text(0);
    return names;
}

class CommunityChatWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UseDryRunKeepAwake();
        InstallDataModuleHooks();
        CreateDataModule();
        main = new TFmain; // the hint's shadow and the tab close button belong to it
        Username = QStringLiteral("tester");
        Port = pelagor::test::FreePort(QStringLiteral("127.0.0.2"));
        Proofword = QString::fromLatin1(server.proofWord);
        Downloadsfolder = pelagor::test::NewTempDir(QStringLiteral("downloads")) + QLatin1Char('/');
        Agressive = true;
        Iplookupjson.clear(); // as shipped: the program asks no outside host by itself
        Iplookuppage.clear();
        window = std::make_unique<TFserver>();
        window->resize(900, 560);
    }
    void TearDown() override
    {
        window.reset();
        DataModule1->CloseAllDatabases();
        delete main;
        MainHooks = TMainHooks{};
    }

    // Connects to the fake server and waits until the users list shows `users` rows.
    void Connect(int users)
    {
        window->show();
        window->TntEdit1->setText(QStringLiteral("Fake server"));
        window->TntEdit2->setText(QStringLiteral("127.0.0.1"));
        window->TntEdit3->setText(QString::number(server.port()));
        window->TntSpeedButton1->click();
        SelectServer(*window, server.port());
        ASSERT_EQ(window->VirtualStringTree3->selectedItems().size(), 1);
        window->SpeedButton1->click();
        ASSERT_TRUE(WaitFor([&] { return window->Panel33->text() == QStringLiteral("%1").arg(users, 4, 10, QLatin1Char('0')); },
                            60000))
            << window->Panel33->text().toStdString();
    }
    // The peer listening on 127.0.0.2, where the window's own peer server listens.
    void ListenAsAlice()
    {
        window->OwnAddressOverride = QStringLiteral("127.0.0.2");
        window->PeerListenAddress = window->PeerLocalAddress = QHostAddress(QStringLiteral("127.0.0.2"));
    }
    qint64 Id(const char *ip) { return FindPeerIdByIP(*window->PeersDb(), QLatin1String(ip)); }
    QLabel *HintShadow() { return window->findChild<QLabel *>(QStringLiteral("CLONE_TntLabel4_")); }
    QStringList ChatOrder()
    {
        QStringList suffixes;
        for (int i = 0; i < window->PageControl2->count(); ++i)
            suffixes << window->PageControl2->widget(i)->objectName().section(QLatin1Char('_'), 2);
        return suffixes;
    }
    QMenu *ChatTabMenu() { return window->PageControl2->findChild<QMenu *>(QStringLiteral("PopupMenu6")); }
    QAction *MenuAction(const char *name) { return ChatTabMenu()->findChild<QAction *>(QLatin1String(name)); }
    // A right click on the chat tab at that index, as the user gives it.
    void RightClickChatTab(int index)
    {
        QTabBar *bar = window->PageControl2->tabBar();
        QTest::mouseClick(bar, Qt::RightButton, {}, bar->tabRect(index).center());
    }

    FakeCommunityServer server;
    TFmain *main = nullptr;
    std::unique_ptr<TFserver> window;
};

TEST_F(CommunityChatWindow, FirstPrivateMessageShowsItsChatAndTheHintGoesWithItsShadow)
{
    ListenAsAlice();
    server.users = {{QStringLiteral("alice"), QStringLiteral("127.0.0.2"), QString::number(Port)},
                    {QStringLiteral("bob"), QStringLiteral("127.0.0.3"), QStringLiteral("10002")}};
    Connect(2);
    window->PageControl1->setCurrentWidget(window->TabSheet3);
    EXPECT_FALSE(window->TntLabel4->isHidden());
    ASSERT_TRUE(HintShadow());
    EXPECT_FALSE(HintShadow()->isHidden());

    // Bob writes while the public chat is shown and no chat is open.
    window->PageControl1->setCurrentWidget(window->TntTabSheet2);
    const PeerTarget alice{QStringLiteral("127.0.0.2"), Port, QStringLiteral("alice")};
    ASSERT_TRUE(PeerEngine::SendMessageNow(alice, QStringLiteral("are you there?"), QHostAddress(QStringLiteral("127.0.0.3"))));
    ASSERT_TRUE(WaitFor([&] { return window->findChild<QWidget *>(QStringLiteral("CLONE_TabSheet4_127o0o0o3")); }, 60000));
    EXPECT_TRUE(window->PageHighlighted(window->TabSheet3));
    // The "Messages" page then shows the chat with the message, not the hint.
    window->PageControl1->setCurrentWidget(window->TabSheet3);
    EXPECT_EQ(window->GetActiveChatSuffix(), QStringLiteral("127o0o0o3"));
    EXPECT_TRUE(window->PageControl2->isVisible());
    EXPECT_TRUE(window->TntLabel4->isHidden());
    EXPECT_TRUE(HintShadow()->isHidden());
    auto *pane = window->findChild<QTextBrowser *>(QStringLiteral("CLONE_RxRichEdit3_127o0o0o3"));
    ASSERT_TRUE(pane);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_TRUE(pane->toPlainText().contains(QStringLiteral("<bob>  are you there?")));

    // Closed, the hint and its shadow come back; a chat opened by hand takes both away again.
    window->CloseActiveChatTab();
    EXPECT_FALSE(window->TntLabel4->isHidden());
    EXPECT_FALSE(HintShadow()->isHidden());
    window->OpenPrivateChat(Id("127.0.0.3"), QString(), true);
    EXPECT_TRUE(window->TntLabel4->isHidden());
    EXPECT_TRUE(HintShadow()->isHidden());

    // A message for another chat while one is shown leaves the shown one in front.
    server.users.append({QStringLiteral("carol"), QStringLiteral("127.0.0.4"), QStringLiteral("10003")});
    server.stamp = "2";
    ASSERT_TRUE(WaitFor([&] { return Id("127.0.0.4") != 0; }, 60000));
    ASSERT_TRUE(PeerEngine::SendMessageNow(alice, QStringLiteral("me too"), QHostAddress(QStringLiteral("127.0.0.4"))));
    ASSERT_TRUE(WaitFor([&] { return window->findChild<QWidget *>(QStringLiteral("CLONE_TabSheet4_127o0o0o4")); }, 60000));
    EXPECT_EQ(window->GetActiveChatSuffix(), QStringLiteral("127o0o0o3"));
    EXPECT_TRUE(window->PageControl2->widget(2)->property("highlighted").toBool());
}

// What the screen shows of the "Messages" page: the hint's grey shadow is drawn while the hint
// is shown and nowhere once a chat is. Run on a real display by the display tests.
TEST_F(CommunityChatWindow, ScreenShowsTheChatNotTheHintsShadow)
{
    ListenAsAlice();
    server.users = {{QStringLiteral("alice"), QStringLiteral("127.0.0.2"), QString::number(Port)},
                    {QStringLiteral("bob"), QStringLiteral("127.0.0.3"), QStringLiteral("10002")}};
    Connect(2);
    window->raise();
    window->activateWindow();
    window->PageControl1->setCurrentWidget(window->TabSheet3);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QLabel *shadow = HintShadow();
    ASSERT_TRUE(shadow);
    // The band the hint's text takes in the middle of the chat area, in window coordinates.
    const QFontMetrics metrics(shadow->font());
    const QRect area(shadow->mapTo(window.get(), QPoint(0, 0)), shadow->size());
    const int textWidth = std::min(area.width(), metrics.horizontalAdvance(GetLangText(534)) + 8);
    const QRect band(area.center().x() - textWidth / 2, area.center().y() - metrics.height(), textWidth,
                     2 * metrics.height());
    auto screen = [&](const QString &name) {
        QTest::qWait(400);
        QImage shot;
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            shot = window->screen()->grabWindow(window->winId()).toImage();
        if (shot.isNull())
            shot = window->grab().toImage();
        const QString folder = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            shot.save(folder + QLatin1Char('/') + name);
        return shot.convertToFormat(QImage::Format_RGB32);
    };
    // The shadow's grey: equal channels near 192, which neither the page nor a pane uses.
    auto shadowPixels = [&](const QImage &shot) {
        int count = 0;
        for (int y = std::max(0, band.top()); y <= std::min(shot.height() - 1, band.bottom()); ++y)
            for (int x = std::max(0, band.left()); x <= std::min(shot.width() - 1, band.right()); ++x) {
                const QColor c = shot.pixelColor(x, y);
                count += c.red() == c.green() && c.green() == c.blue() && c.red() >= 186 && c.red() <= 198;
            }
        return count;
    };
    const int withHint = shadowPixels(screen(QStringLiteral("community-chat-hint.png")));
    ASSERT_GE(withHint, 10) << "the hint's shadow is not where it is looked for";

    const PeerTarget alice{QStringLiteral("127.0.0.2"), Port, QStringLiteral("alice")};
    window->PageControl1->setCurrentWidget(window->TntTabSheet2);
    ASSERT_TRUE(PeerEngine::SendMessageNow(alice, QStringLiteral("are you there?"), QHostAddress(QStringLiteral("127.0.0.3"))));
    ASSERT_TRUE(WaitFor([&] { return window->findChild<QWidget *>(QStringLiteral("CLONE_TabSheet4_127o0o0o3")); }, 60000));
    window->PageControl1->setCurrentWidget(window->TabSheet3);
    const QImage shown = screen(QStringLiteral("community-chat-shown.png"));
    auto *pane = window->findChild<QTextBrowser *>(QStringLiteral("CLONE_RxRichEdit3_127o0o0o3"));
    ASSERT_TRUE(pane);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_LE(shadowPixels(shown), withHint / 10) << "the hint's shadow is drawn over the chat";
    // The pane is on the screen, painted: its upper part holds the lines.
    const QRect paneArea(pane->mapTo(window.get(), QPoint(0, 0)), QSize(pane->width(), pane->height() / 3));
    const QImage top = shown.copy(paneArea);
    int inked = 0;
    for (int y = 0; y < top.height(); ++y)
        for (int x = 0; x < top.width(); ++x)
            inked += qGray(top.pixel(x, y)) < 128;
    EXPECT_GT(inked, 20) << "no text in the chat pane";
}

TEST_F(CommunityChatWindow, ChatTabsHaveTheTabMenu)
{
    ListenAsAlice();
    server.users = {{QStringLiteral("alice"), QStringLiteral("127.0.0.2"), QString::number(Port)},
                    {QStringLiteral("bob"), QStringLiteral("127.0.0.3"), QStringLiteral("10002")},
                    {QStringLiteral("carol"), QStringLiteral("127.0.0.4"), QStringLiteral("10003")},
                    {QStringLiteral("dave"), QStringLiteral("127.0.0.5"), QStringLiteral("10004")}};
    Connect(4);
    for (const char *ip : {"127.0.0.3", "127.0.0.4", "127.0.0.5"})
        window->OpenPrivateChat(Id(ip), QString(), true);
    ASSERT_EQ(ChatOrder(), (QStringList{QString(), QStringLiteral("127o0o0o3"), QStringLiteral("127o0o0o4"),
                                         QStringLiteral("127o0o0o5")}));
    ASSERT_TRUE(ChatTabMenu());

    // The tab under the mouse becomes the active one; where it stands decides what can move.
    struct Case
    {
        int tab;
        bool first, last;
    } cases[] = {{1, false, true}, {2, true, true}, {3, true, false}};
    for (const Case &c : cases) {
        RightClickChatTab(c.tab);
        EXPECT_EQ(window->PageControl2->currentIndex(), c.tab);
        EXPECT_TRUE(ChatTabMenu()->isVisible());
        EXPECT_EQ(MenuAction("Gotofirst1")->isEnabled(), c.first) << c.tab;
        EXPECT_EQ(MenuAction("Gotolast1")->isEnabled(), c.last) << c.tab;
        EXPECT_TRUE(MenuAction("Close1")->isEnabled());
        EXPECT_EQ(MenuAction("Newtab1"), nullptr);
        ChatTabMenu()->close();
    }

    // Carol to the front, bob to the end: the hidden template stays first.
    RightClickChatTab(2);
    ChatTabMenu()->close();
    MenuAction("Gotofirst1")->trigger();
    RightClickChatTab(2);
    ChatTabMenu()->close();
    EXPECT_EQ(window->GetActiveChatSuffix(), QStringLiteral("127o0o0o3"));
    MenuAction("Gotolast1")->trigger();
    EXPECT_EQ(ChatOrder(), (QStringList{QString(), QStringLiteral("127o0o0o4"), QStringLiteral("127o0o0o5"),
                                        QStringLiteral("127o0o0o3")}));
    EXPECT_EQ(window->GetActiveChatSuffix(), QStringLiteral("127o0o0o3"));
    EXPECT_EQ(window->PageControl2->tabText(3), QStringLiteral("bob"));

    // Close works on the tab the right click chose.
    RightClickChatTab(2);
    ChatTabMenu()->close();
    MenuAction("Close1")->trigger();
    EXPECT_EQ(ChatOrder(), (QStringList{QString(), QStringLiteral("127o0o0o4"), QStringLiteral("127o0o0o3")}));
    EXPECT_EQ(window->Panel55->text(), QStringLiteral("2"));
}

TEST_F(CommunityChatWindow, PublicInputPasteKeepsTheTextAfterTheCaret)
{
    QTextEdit *input = window->TntRichEdit1;
    window->show();
    auto caretAt = [&](int position) {
        QTextCursor cursor = input->textCursor();
        cursor.setPosition(position);
        input->setTextCursor(cursor);
    };
    const QString before(10, QLatin1Char('a')), after(4980, QLatin1Char('z'));
    QApplication::clipboard()->setText(QString(20, QLatin1Char('X')));

    // Ten characters of room: the paste is cut, what follows the caret stays whole.
    input->setPlainText(before + after);
    caretAt(10);
    QTest::keySequence(input, QKeySequence::Paste);
    EXPECT_EQ(input->toPlainText(), before + QString(10, QLatin1Char('X')) + after);
    EXPECT_EQ(input->textCursor().position(), 20);

    // A full box takes nothing.
    const QString full = input->toPlainText();
    caretAt(5);
    QTest::keySequence(input, QKeySequence::Paste);
    EXPECT_EQ(input->toPlainText(), full);

    // A selection counts as room.
    QTextCursor cursor = input->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    input->setTextCursor(cursor);
    QTest::keySequence(input, QKeySequence::Paste);
    EXPECT_EQ(input->toPlainText(), QStringLiteral("XXXX") + full.mid(4));

    // Typing into a full box with the caret inside loses nothing after the caret.
    caretAt(2);
    QTest::keyClicks(input, QStringLiteral("qq"));
    EXPECT_EQ(input->toPlainText(), QStringLiteral("XXXX") + full.mid(4));
}

TEST_F(CommunityChatWindow, BehindARouterTheServersEntryOfThisLoginIsTheOwnRow)
{
    // The server sees the router's address; another user of the same nickname has another port.
    server.clientAddress = QStringLiteral("127.0.0.50");
    server.users = {{QStringLiteral("alice"), QStringLiteral("127.0.0.2"), QStringLiteral("10001")},
                    {QStringLiteral("tester"), QStringLiteral("127.0.0.50"), QString::number(Port)},
                    {QStringLiteral("tester"), QStringLiteral("127.0.0.60"), QString::number(Port + 1)}};
    Connect(3);
    EXPECT_EQ(Names(window->VirtualStringTree1),
              (QStringList{QStringLiteral("alice"), QStringLiteral("tester"), QStringLiteral("tester")}));
    EXPECT_EQ(window->OwnAddress(), QStringLiteral("127.0.0.50"));
    PeerRow own;
    ASSERT_TRUE(FindPeerById(*window->PeersDb(), Id("127.0.0.50"), own));
    EXPECT_TRUE(own.yourself);
    EXPECT_EQ(own.port, 0);
    // No chat with oneself; the other tester is someone else.
    window->OpenPrivateChat(Id("127.0.0.50"), QString(), true);
    EXPECT_EQ(window->PageControl2->count(), 1);
    window->OpenPrivateChat(Id("127.0.0.60"), QString(), true);
    EXPECT_EQ(window->PageControl2->count(), 2);

    // The own public line comes back from the server under the router's address: shown once.
    ASSERT_TRUE(WaitFor([&] { return window->TntSpeedButton4->isEnabled(); }, 60000));
    window->TntRichEdit1->setPlainText(QStringLiteral("hello from behind"));
    window->TntSpeedButton4->click();
    ASSERT_TRUE(WaitFor([&] { return server.received.size() == 1; }, 60000));
    server.addMessage(QStringLiteral("127.0.0.2"), QStringLiteral("after it"));
    ASSERT_TRUE(WaitFor([&] { return window->RxRichEdit1->toPlainText().contains(QStringLiteral("after it")); }, 60000));
    EXPECT_EQ(window->RxRichEdit1->toPlainText().count(QStringLiteral("hello from behind")), 1);
}

TEST_F(CommunityChatWindow, ServerLineWithoutAnEndDropsTheConnection)
{
    // 10 MiB and no line end, as the answer to the poll or to the welcome.
    const QByteArray endless(10 << 20, 'w');
    for (const bool welcome : {false, true}) {
        SCOPED_TRACE(welcome ? "welcome" : "poll");
        FakeCommunityServer hostile;
        hostile.welcome = QStringLiteral("Plain welcome");
        const QString name = welcome ? QStringLiteral("Endless welcome") : QStringLiteral("Endless stamp");
        window = std::make_unique<TFserver>();
        window->show();
        window->TntEdit1->setText(name);
        window->TntEdit2->setText(QStringLiteral("127.0.0.1"));
        window->TntEdit3->setText(QString::number(hostile.port()));
        window->TntSpeedButton1->click();
        SelectServer(*window, hostile.port());
        ASSERT_EQ(window->VirtualStringTree3->selectedItems().size(), 1);
        if (welcome)
            hostile.rawWelcomeAnswer = endless;
        window->SpeedButton1->click();
        if (!welcome) {
            ASSERT_TRUE(WaitFor([&] { return window->RxRichEdit1->toPlainText().contains(hostile.welcome); }, 60000));
            hostile.rawStampAnswer = endless;
        }
        ASSERT_TRUE(WaitFor([&] { return window->RxRichEdit2->toPlainText().contains(GetLangText(552)); }, 60000));
        EXPECT_EQ(window->CommunityState(), int(CommunityDisconnected));
        EXPECT_EQ(window->Panel33->text(), QStringLiteral("0000"));
        // The client closed its end: what it had buffered of the line is gone with the socket.
        ASSERT_TRUE(WaitFor([&] { return hostile.disconnects == 1; }, 60000));
        EXPECT_EQ(hostile.logins, 1);
        window->SpeedButton1->click();
        window->WaitForStoppedClients(60000);
    }
}

// Notes the longest wait of the event loop: a timer due every 5 ms that measures the time since
// it last ran.
struct EventLoopGaps : QObject
{
    EventLoopGaps()
    {
        connect(&timer, &QTimer::timeout, this, [this] { longest = std::max(longest, since.restart()); });
        since.start();
        timer.start(5);
    }
    QTimer timer;
    QElapsedTimer since;
    qint64 longest = 0;
};

// Lines of thousands of characters without a space, private (30,000, as a peer may send) and
// public (8,000, as a server may relay), keep the window answering while they arrive, while
// their pages are shown and while the window is resized. Each line shows its beginning, and no
// paragraph the panes lay out is longer than that beginning. The event loop's longest wait is
// compared with the same round run with short lines just before, under whatever else loads the
// machine, never with a fixed figure.
TEST_F(CommunityChatWindow, LongUnbrokenLinesKeepTheWindowAnswering)
{
    ListenAsAlice();
    server.users = {{QStringLiteral("alice"), QStringLiteral("127.0.0.2"), QString::number(Port)},
                    {QStringLiteral("bob"), QStringLiteral("127.0.0.3"), QStringLiteral("10002")}};
    Connect(2);
    window->PageControl1->setCurrentWidget(window->TabSheet3);
    QTextBrowser *privatePane = nullptr;
    // Three private and three public lines of these lengths, then the pages shown in turn and
    // the window resized; the longest wait of the event loop meanwhile.
    auto round = [&](QChar privateChar, int privateLength, QChar publicChar, int publicLength) -> qint64 {
        const QString privateLine(privateLength, privateChar), publicLine(publicLength, publicChar);
        EventLoopGaps gaps;
        std::atomic<int> sent{0};
        std::thread bob([&] {
            const PeerTarget alice{QStringLiteral("127.0.0.2"), Port, QStringLiteral("alice")};
            for (int i = 0; i < 3; ++i)
                if (PeerEngine::SendMessageNow(alice, privateLine, QHostAddress(QStringLiteral("127.0.0.3"))))
                    ++sent;
        });
        for (int i = 0; i < 3; ++i)
            server.addMessage(QStringLiteral("127.0.0.3"), publicLine);
        const QString privateStart = QStringLiteral("<bob>  ") + QString(100, privateChar);
        const QString publicStart = QStringLiteral("<bob>  ") + QString(100, publicChar);
        const bool arrived = WaitFor([&] {
            privatePane = window->findChild<QTextBrowser *>(QStringLiteral("CLONE_RxRichEdit3_127o0o0o3"));
            return privatePane && privatePane->toPlainText().count(privateStart) == 3
                && window->RxRichEdit1->toPlainText().count(publicStart) == 3;
        }, 60000);
        bob.join();
        EXPECT_TRUE(arrived);
        EXPECT_EQ(sent.load(), 3);
        if (!arrived)
            return -1;
        for (QWidget *page : {window->TntTabSheet2, window->TabSheet3, window->TntTabSheet2}) {
            window->PageControl1->setCurrentWidget(page);
            QTest::qWait(100);
        }
        for (const QSize size : {QSize(700, 500), QSize(1000, 640)}) {
            window->resize(size);
            QTest::qWait(150);
        }
        QTest::qWait(100);
        return gaps.longest;
    };
    const qint64 shortLines = round(QLatin1Char('a'), 100, QLatin1Char('b'), 100);
    ASSERT_GE(shortLines, 0);
    const qint64 longLines = round(QLatin1Char('p'), 30000, QLatin1Char('q'), 8000);
    ASSERT_GE(longLines, 0);
    const QString shownPrivate = QStringLiteral("<bob>  ") + QString(MaxShownChatLength, QLatin1Char('p')) + QChar(0x2026);
    const QString shownPublic = QStringLiteral("<bob>  ") + QString(MaxShownChatLength, QLatin1Char('q')) + QChar(0x2026);
    EXPECT_EQ(privatePane->toPlainText().count(shownPrivate), 3);
    EXPECT_EQ(window->RxRichEdit1->toPlainText().count(shownPublic), 3);
    // What the panes lay out: no paragraph holds more than a shown line and its sender.
    for (QTextBrowser *pane : {privatePane, window->RxRichEdit1}) {
        int longestBlock = 0;
        for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next())
            longestBlock = std::max(longestBlock, block.length());
        EXPECT_LE(longestBlock, MaxShownChatLength + 100) << pane->objectName().toStdString();
    }
    EXPECT_LE(longLines, 4 * shortLines + 500)
        << "the window did not answer for " << longLines << " ms with long lines, " << shortLines
        << " ms with short ones";
}

} // namespace
