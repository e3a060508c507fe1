#include "FakeCommunityServer.h"

#include "app/CauseTexts.h"
#include "app/LangTexts.h"
#include "app/Settings.h"
#include "tests/common/TestSupport.h"
#include "tests/online/SortColourCheck.h"
#include "online/ChatRendering.h"
#include "online/CommunityClient.h"
#include "online/ServerPasswords.h"
#include "online/Userver.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QDateTime>
#include <QProcess>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTabWidget>
#include <QGuiApplication>
#include <QTest>

#include "WaitFor.h"
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

QStringList Names(QTreeWidget *list, int column = 0)
{
    QStringList names;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        names << list->topLevelItem(i)->text(column);
    return names;
}

void Insert(TFserver &window, const QString &description, const QString &address, const QString &port)
{
    window.TntEdit1->setText(description);
    window.TntEdit2->setText(address);
    window.TntEdit3->setText(port);
    window.TntSpeedButton1->click();
}

// Servers of earlier tests in the same run stay in the list under the same name: a port, when
// given, picks this test's own row.
void SelectServer(TFserver &window, const QString &description, const QString &port = QString())
{
    for (int i = 0; i < window.VirtualStringTree3->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = window.VirtualStringTree3->topLevelItem(i);
        if (item->text(0) == description && (port.isEmpty() || item->text(3) == port)) {
            window.VirtualStringTree3->clearSelection();
            window.VirtualStringTree3->setCurrentItem(item);
            item->setSelected(true);
        }
    }
}

TEST(CommunityWindow, ConnectsListsUsersAndChats)
{
    FakeCommunityServer server;
    server.users = {{QStringLiteral("alice"), QStringLiteral("127.0.0.2"), QStringLiteral("10001")},
                    {QStringLiteral("bob <b>&amp;"), QStringLiteral("127.0.0.3"), QStringLiteral("10002")}};
    Username = QStringLiteral("tester");
    Port = pelagor::test::FreePort();
    Downloadsfolder = pelagor::test::NewTempDir(QStringLiteral("downloads")) + QLatin1Char('/');
    Agressive = true;

    TFserver window;
    window.RetryIntervalMs = 2000;
    window.show();
    const QString port = QString::number(server.port());
    Insert(window, QStringLiteral("Fake server"), QStringLiteral("127.0.0.1"), port);
    Insert(window, QString(), QStringLiteral("Other.EXAMPLE"), QStringLiteral("99999"));
    EXPECT_TRUE(Names(window.VirtualStringTree3).contains(QStringLiteral("Fake server")));
    EXPECT_TRUE(Names(window.VirtualStringTree3, 1).contains(QStringLiteral("other.example")));
    EXPECT_TRUE(Names(window.VirtualStringTree3, 3).contains(QStringLiteral("10000")));
    // The same server again: the message panel, which Esc closes.
    Insert(window, QStringLiteral("again"), QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(window.Panel38->isVisible());
    EXPECT_EQ(window.MessageBody->text(), GetLangText(597));
    QTest::keyClick(&window, Qt::Key_Escape);
    // The panel shrinks into its centre before it goes.
    EXPECT_TRUE(WaitFor([&] { return !window.Panel38->isVisible(); }, 2000));
    EXPECT_TRUE(window.isVisible());

    SelectServer(window, QStringLiteral("Fake server"), port);
    window.SpeedButton1->click();
    EXPECT_TRUE(window.SpeedButton1->isChecked());
    EXPECT_FALSE(window.SpeedButton1->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return (window.Panel33->text()) == (QStringLiteral("0003")); }, 10000)) << "waiting";
    EXPECT_EQ(window.CommunityState(), CommunityConnected);
    EXPECT_TRUE(window.SpeedButton1->isEnabled());
    EXPECT_EQ(Names(window.VirtualStringTree1),
              (QStringList{QStringLiteral("alice"), QStringLiteral("bob <b>&amp;"), QStringLiteral("tester")}));
    EXPECT_TRUE(window.TntPanel5->text().contains(QStringLiteral("[Fake server] - 127.0.0.1:") + port));
    ASSERT_TRUE(WaitFor([&] { return bool(window.RxRichEdit1->toPlainText().contains(QStringLiteral("Welcome to the test server "))); }, 5000)) << "waiting";
    EXPECT_TRUE(window.RxRichEdit1->toPlainText().contains(GetLangText(601)));
    EXPECT_TRUE(window.RxRichEdit2->toPlainText().contains(GetLangText(587)));

    server.addMessage(QStringLiteral("127.0.0.2"), QStringLiteral("hello from alice :) see www.example.org"));
    server.addMessage(QStringLiteral("127.0.0.3"), QStringLiteral("bob here {\\b not bold}"));
    server.addMessage(QStringLiteral("127.0.0.99"), QStringLiteral("from nobody on the list"));
    ASSERT_TRUE(WaitFor([&] { return bool(window.RxRichEdit1->toPlainText().contains(QStringLiteral("<bob <b>&amp;> "))); }, 5000)) << "waiting";
    EXPECT_TRUE(window.RxRichEdit1->toPlainText().contains(QStringLiteral("<alice>  hello from alice ")));
    EXPECT_TRUE(window.RxRichEdit1->toPlainText().contains(QStringLiteral("{\\b not bold}")));
    EXPECT_FALSE(window.RxRichEdit1->toPlainText().contains(QStringLiteral("from nobody")));

    ASSERT_TRUE(WaitFor([&] { return bool(window.TntSpeedButton4->isEnabled()); }, 3000)) << "waiting";
    window.TntRichEdit1->setPlainText(QStringLiteral("  hi all \u00e9 :D \n"));
    window.TntSpeedButton4->click();
    ASSERT_TRUE(WaitFor([&] { return (server.received) == (QStringList{QStringLiteral("hi all \u00e9 :D")}); }, 5000)) << "waiting";
    EXPECT_TRUE(window.TntRichEdit1->toPlainText().isEmpty());
    ASSERT_TRUE(WaitFor([&] { return bool(window.TntSpeedButton4->isEnabled()); }, 3000)) << "waiting";
    // The server relays the own line back: it is not shown a second time.
    QTest::qWait(600);
    EXPECT_EQ(window.RxRichEdit1->toPlainText().count(QStringLiteral("hi all")), 1);
    // A blank message only clears the box.
    window.TntRichEdit1->setPlainText(QStringLiteral("   "));
    window.TntSpeedButton4->click();
    EXPECT_TRUE(window.TntRichEdit1->toPlainText().isEmpty());
    EXPECT_EQ(server.received.size(), 1);

    // 20,000 lines in one poll: the pane changes once and keeps its last lines.
    int changes = 0;
    QObject::connect(window.RxRichEdit1->document(), &QTextDocument::contentsChanged, &window, [&] { ++changes; });
    for (int i = 0; i < 20000; ++i)
        server.addMessage(QStringLiteral("127.0.0.2"), QStringLiteral("flood %1").arg(i));
    ASSERT_TRUE(WaitFor([&] { return window.RxRichEdit1->toPlainText().contains(QStringLiteral("flood 19999")); }, 30000));
    EXPECT_LE(changes, 2);
    EXPECT_LE(window.RxRichEdit1->document()->blockCount(), MaxChatPaneLines);
    EXPECT_TRUE(window.RxRichEdit1->toPlainText().contains(QStringLiteral("flood 19000")));
    EXPECT_FALSE(window.RxRichEdit1->toPlainText().contains(QStringLiteral("flood 18999")));

    const QString shots = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        window.PageControl1->setCurrentWidget(window.TntTabSheet2);
        window.resize(900, 560);
        window.raise();
        window.activateWindow();
        QTest::qWait(1500);
        EXPECT_TRUE(window.grab().save(shots + QStringLiteral("/community-window.png")));
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                         shots + QStringLiteral("/community-screen.png")});
    }

    // The server in use cannot be deleted.
    SelectServer(window, QStringLiteral("Fake server"), port);
    window.Delete1Click();
    EXPECT_EQ(window.MessageBody->text(), GetLangText(598));
    window.TntSpeedButton2->click();
    EXPECT_TRUE(Names(window.VirtualStringTree3).contains(QStringLiteral("Fake server")));

    // The server goes away: the connection is lost, logged, and retried.
    server.dropClients();
    ASSERT_TRUE(WaitFor([&] { return window.RxRichEdit2->toPlainText().contains(GetLangText(552)); }, 5000));
    EXPECT_EQ(window.CommunityState(), int(CommunityDisconnected));
    EXPECT_EQ(window.Panel33->text(), QStringLiteral("0000"));
    ASSERT_TRUE(WaitFor([&] { return (window.Panel33->text()) == (QStringLiteral("0003")); }, 10000)) << "waiting";
    EXPECT_EQ(server.logins, 2);

    // Disconnect by the user.
    window.SpeedButton1->click();
    EXPECT_FALSE(window.SpeedButton1->isChecked());
    EXPECT_EQ(window.CommunityState(), CommunityDisconnected);
    EXPECT_EQ(window.Panel33->text(), QStringLiteral("0000"));
    EXPECT_TRUE(window.VirtualStringTree1->topLevelItemCount() == 0);
    EXPECT_TRUE(window.RxRichEdit2->toPlainText().contains(GetLangText(588)));
    EXPECT_FALSE(window.TntSpeedButton4->isEnabled());
    SelectServer(window, QStringLiteral("other.example"));
    window.Delete1Click();
    EXPECT_FALSE(Names(window.VirtualStringTree3, 1).contains(QStringLiteral("other.example")));
}

// The servers list paints its sorted column in the button colour, and the colour follows a
// header click.
TEST(CommunityWindow, ServersListColoursItsSortedColumn)
{
    TFserver window;
    window.resize(900, 500);
    window.show();
    QTreeWidget *list = window.VirtualStringTree3;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ExpectSortColourFollowsHeaderClicks(list);
}

TEST(CommunityWindow, ConnectNeedsOneSelectedServerAndTrayPictures)
{
    TFserver window;
    window.VirtualStringTree3->clearSelection();
    window.SpeedButton1->click();
    EXPECT_FALSE(window.SpeedButton1->isChecked());
    EXPECT_TRUE(window.SpeedButton1->isEnabled());
    EXPECT_EQ(window.CommunityState(), CommunityDisconnected);

    EXPECT_EQ(CommunityTrayImage(CommunityDisconnected, false), 34);
    EXPECT_EQ(CommunityTrayImage(CommunityConnected, false), 35);
    EXPECT_EQ(CommunityTrayImage(CommunityConnecting, false), 37);
    EXPECT_EQ(CommunityTrayImage(CommunityConnected, true), 42);
}

} // namespace

// The message and bandwidth panels grow from their centre in 150 ms and shrink back into it
// when they go; at rest they hold their whole place.
TEST(CommunityWindow, PanelsGrowFromTheirCentreAndShrinkBack)
{
    TFserver window;
    window.resize(800, 600);
    window.show();
    const struct
    {
        QWidget *panel;
        std::function<void()> show, hide;
    } cases[] = {
        {window.Panel38, [&] { window.ShowMessagePanel(597, true); }, [&] { window.TntSpeedButton3->click(); }},
        {window.TntPanel6, [&] { window.ShowBandwidthPanel(true); }, [&] { QTest::keyClick(&window, Qt::Key_Escape); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.panel->objectName().toStdString());
        c.show();
        ASSERT_TRUE(c.panel->isVisible());
        auto *growing = c.panel->findChild<QPropertyAnimation *>();
        ASSERT_NE(growing, nullptr) << "the panel came up without its animation";
        EXPECT_EQ(growing->duration(), 150);
        const QRect whole = growing->endValue().toRect();
        EXPECT_EQ(growing->startValue().toRect().size(), QSize(0, 0));
        EXPECT_EQ(growing->startValue().toRect().topLeft(), whole.center());
        ASSERT_TRUE(WaitFor([&] { return c.panel->findChild<QPropertyAnimation *>() == nullptr; }, 2000));
        EXPECT_EQ(c.panel->geometry(), whole);

        c.hide();
        EXPECT_TRUE(c.panel->isVisible()) << "it shrinks first";
        auto *shrinking = c.panel->findChild<QPropertyAnimation *>();
        ASSERT_NE(shrinking, nullptr);
        EXPECT_EQ(shrinking->duration(), 150);
        EXPECT_EQ(shrinking->endValue().toRect(), QRect(whole.center(), QSize(0, 0)));
        ASSERT_TRUE(WaitFor([&] { return !c.panel->isVisible(); }, 2000));
        EXPECT_EQ(c.panel->geometry(), whole) << "the next show starts from its whole place";
        EXPECT_TRUE(window.PageControl1->isEnabled());
    }
}

// A transfer that moved nothing for a second keeps the time left it showed; once bytes move
// again the estimate follows them. Percentages read as the user writes numbers.
TEST(CommunityWindow, TimeLeftStaysWhileATransferStalls)
{
    TFserver window;
    window.TransfersTimer->stop();
    window.Createuploadline(QByteArray("k1"), 1000, QStringLiteral("/tmp/x.bin"), QStringLiteral("bob"), QStringLiteral("p"));
    ASSERT_EQ(window.UploadLines.size(), 1);
    Ttransfers *line = window.UploadLines.first();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    line->startedMs = now - 1000;
    window.updateuploadline(QByteArray("k1"), 100);
    window.UpdateTransferStatistics();
    EXPECT_EQ(line->etaText, QStringLiteral("00:00:09"));
    EXPECT_EQ(line->rate, 100);

    // Four seconds later nothing more has moved: the last estimate stays.
    line->startedMs = now - 5000;
    window.UpdateTransferStatistics();
    EXPECT_EQ(line->rate, 0);
    EXPECT_EQ(line->etaText, QStringLiteral("00:00:09"));

    line->startedMs = now - 2000;
    window.updateuploadline(QByteArray("k1"), 250);
    window.UpdateTransferStatistics();
    EXPECT_EQ(line->etaText, QStringLiteral("00:00:06"));
    ASSERT_NE(line->gauge, nullptr);
    EXPECT_EQ(line->gauge->format(), QStringLiteral("25,00 %"));
}

// The Server page's note on where passwords are kept is always shown: a German user reads it in
// German, on the page as the window system shows it, and it follows a change of the language.
TEST(CommunityWindow, TheServerPagesPasswordNoteFollowsTheLanguage)
{
    const int savedLang = Lang;
    Lang = 2;
    TFserver window;
    QLabel *note = window.findChild<QLabel *>(QStringLiteral("PasswordNote"));
    ASSERT_NE(note, nullptr);
    for (int i = 0; i < window.PageControl1->count(); ++i)
        if (window.PageControl1->widget(i)->isAncestorOf(note))
            window.PageControl1->setCurrentIndex(i);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(200);
    EXPECT_TRUE(note->isVisible());
    EXPECT_FALSE(note->visibleRegion().isEmpty()) << "the note is on the page, not hidden under something";
    QImage shot;
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        shot = window.screen()->grabWindow(window.winId()).toImage();
    if (shot.isNull())
        shot = window.grab().toImage();
    if (const QString folder = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR"); !folder.isEmpty())
        shot.save(folder + QStringLiteral("/community-server-note.png"));
    const QString german = note->text();
    const QStringList germanForms{GetLangText(txcPasswordsInSecretService),
                                  GetLangText(txcPasswordsInFile).arg(ServerPasswordFile())};
    Lang = 0;
    window.ApplyLanguage();
    const QString english = note->text();
    const QStringList englishForms{GetLangText(txcPasswordsInSecretService),
                                   GetLangText(txcPasswordsInFile).arg(ServerPasswordFile())};
    Lang = savedLang;
    EXPECT_TRUE(germanForms.contains(german)) << german.toStdString();
    EXPECT_FALSE(german.contains(QLatin1String("secret service"))) << german.toStdString();
    EXPECT_TRUE(englishForms.contains(english)) << english.toStdString();
    EXPECT_NE(german, english);
}
