// The private chat tabs of the community window: opening, attention marks, closing, and the
// rules of the input box, with users in a Peers table of the test's own.
#include "PeerTestSupport.h"
#include "WaitFor.h"

#include "app/LangTexts.h"
#include "online/ChatRendering.h"
#include "online/CommunityClient.h"
#include "online/PeersTable.h"
#include "online/Userver.h"
#include "platform/db/AbsDatabase.h"
#include "tests/common/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class PrivateChats : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UseTestSessionKey();
        AbsDatabase &db = *window.PeersDb();
        CreatePeersTable(db, pelagor::test::NewTempDir() + QStringLiteral("/peers.pgt"));
        // Nobody listens on that port: every send is refused at once.
        const int closed = pelagor::test::FreePort();
        ApplyUserList(db, true, QStringLiteral("me"), QStringLiteral("127.0.0.6"),
                      {{QStringLiteral("ann"), QStringLiteral("127.0.0.7"), closed},
                       {QStringLiteral("ben & co"), QStringLiteral("127.0.0.8"), closed},
                       {QStringLiteral("cat"), QStringLiteral("127.0.0.9"), closed}});
        window.PeerLocalAddress = QHostAddress(QStringLiteral("127.0.0.6"));
        window.show();
    }
    qint64 Id(const char *ip) { return FindPeerIdByIP(*window.PeersDb(), QLatin1String(ip)); }
    QTextEdit *Input(const char *suffix)
    {
        return window.findChild<QTextEdit *>(QStringLiteral("CLONE_TntRichEdit3_") + QLatin1String(suffix));
    }
    QTextBrowser *Pane(const char *suffix)
    {
        return window.findChild<QTextBrowser *>(QStringLiteral("CLONE_RxRichEdit3_") + QLatin1String(suffix));
    }

    TFserver window;
};

TEST_F(PrivateChats, TabsOpenHighlightAndClose)
{
    // No chat with oneself.
    window.OpenPrivateChat(Id("127.0.0.6"), QStringLiteral("x"), true);
    EXPECT_EQ(window.PageControl2->count(), 1);
    EXPECT_FALSE(window.TntLabel4->isHidden());

    for (const char *ip : {"127.0.0.7", "127.0.0.8", "127.0.0.9"})
        window.OpenPrivateChat(Id(ip), QString(), true);
    EXPECT_EQ(window.PageControl2->count(), 4);
    EXPECT_EQ(window.Panel55->text(), QStringLiteral("3"));
    EXPECT_EQ(window.GetActiveChatSuffix(), QStringLiteral("127o0o0o9"));
    EXPECT_EQ(window.PageControl2->tabText(2), QStringLiteral("ben && co"));
    EXPECT_EQ(window.PageControl2->tabToolTip(2), QStringLiteral("ben & co"));
    EXPECT_TRUE(window.TntLabel4->isHidden());
    EXPECT_TRUE(Pane("127o0o0o7")->toPlainText().contains(GetLangText(535)));

    // A message for a chat in the background, while another page is shown: both marks.
    window.PageControl1->setCurrentWidget(window.TntTabSheet2);
    window.SyncShowPrivateMessage(Id("127.0.0.8"), QStringLiteral("psst"));
    EXPECT_EQ(window.PageControl2->count(), 4); // the open tab is reused
    EXPECT_TRUE(window.PageHighlighted(window.TabSheet3));
    EXPECT_TRUE(window.PageControl2->widget(2)->property("highlighted").toBool());
    EXPECT_TRUE(Pane("127o0o0o8")->toPlainText().contains(QStringLiteral("<ben & co>  psst")));
    window.PageControl1->setCurrentWidget(window.TabSheet3);
    window.PageControl2->setCurrentIndex(2);
    EXPECT_FALSE(window.PageControl2->widget(2)->property("highlighted").toBool());

    // Closing the first of three activates the next one, now first; the last shows the hint.
    window.PageControl2->setCurrentIndex(1);
    window.CloseActiveChatTab();
    EXPECT_EQ(window.GetActiveChatSuffix(), QStringLiteral("127o0o0o8"));
    EXPECT_EQ(window.PageControl2->indexOf(window.TabSheet4), 0);
    EXPECT_EQ(Input("127o0o0o7"), nullptr);
    window.ClearActiveChat();
    EXPECT_TRUE(Pane("127o0o0o8")->toPlainText().isEmpty());
    window.CloseAllChatTabs();
    EXPECT_EQ(window.PageControl2->count(), 1);
    EXPECT_TRUE(window.GetActiveChatSuffix().isEmpty());
    EXPECT_FALSE(window.TntLabel4->isHidden());
    EXPECT_EQ(window.Panel55->text(), QStringLiteral("0"));
}

// Coming to the Messages page puts the typing into the active chat's box; each chat's
// multi-line toggle says what it does.
TEST_F(PrivateChats, MessagesPageFocusesTheActiveInputAndTogglesHaveTheirHint)
{
    for (const char *ip : {"127.0.0.7", "127.0.0.8"})
        window.OpenPrivateChat(Id(ip), QString(), true);
    for (const char *suffix : {"127o0o0o7", "127o0o0o8"}) {
        auto *toggle = window.findChild<QToolButton *>(QStringLiteral("CLONE_TntSpeedButton8_") + QLatin1String(suffix));
        ASSERT_TRUE(toggle) << suffix;
        EXPECT_EQ(toggle->toolTip(), GetLangText(611));
    }
    for (int chat : {1, 2}) {
        SCOPED_TRACE(chat);
        window.PageControl1->setCurrentWidget(window.TntTabSheet2);
        window.TntRichEdit1->setFocus();
        window.PageControl2->setCurrentIndex(chat);
        window.PageControl1->setCurrentWidget(window.TabSheet3);
        QCoreApplication::processEvents();
        EXPECT_EQ(window.focusWidget(), Input(chat == 1 ? "127o0o0o7" : "127o0o0o8"));
    }
}

TEST_F(PrivateChats, InputBoxRules)
{
    window.OpenPrivateChat(Id("127.0.0.7"), QString(), true);
    QTextEdit *input = Input("127o0o0o7");
    ASSERT_TRUE(input);
    auto *send = window.findChild<QToolButton *>(QStringLiteral("CLONE_SpeedButton2_127o0o0o7"));
    auto *multi = window.findChild<QToolButton *>(QStringLiteral("CLONE_TntSpeedButton8_127o0o0o7"));
    ASSERT_TRUE(send && multi);

    // Pasting is cut to the room left; a full box takes nothing.
    input->setPlainText(QString(4950, QLatin1Char('a')));
    input->moveCursor(QTextCursor::End);
    QApplication::clipboard()->setText(QString(100, QLatin1Char('b')));
    QTest::keySequence(input, QKeySequence::Paste);
    EXPECT_EQ(input->toPlainText().size(), 5000);
    EXPECT_EQ(input->toPlainText().count(QLatin1Char('b')), 50);
    QTest::keySequence(input, QKeySequence::Paste);
    EXPECT_EQ(input->toPlainText().size(), 5000);

    // With the toggle down Enter breaks the line instead of sending.
    input->setPlainText(QStringLiteral("one"));
    input->moveCursor(QTextCursor::End);
    multi->setChecked(true);
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(input->toPlainText(), QStringLiteral("one\n"));

    // An emoticon replaces the selection and leaves the caret after its code.
    window.PageControl1->setCurrentWidget(window.TabSheet3);
    input->setPlainText(QStringLiteral("abcd"));
    QTextCursor cursor = input->textCursor();
    cursor.setPosition(1);
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    input->setTextCursor(cursor);
    window.EmojiClickchat(0);
    EXPECT_EQ(input->toPlainText(), QStringLiteral("a") + EmoticonCodes.at(0) + QStringLiteral("d"));
    EXPECT_EQ(input->textCursor().position(), 1 + EmoticonCodes.at(0).size());

    // A message the peer cannot take: the error line, and the text stays for another try.
    multi->setChecked(false);
    input->setPlainText(QStringLiteral("are you there?"));
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return Pane("127o0o0o7")->toPlainText().contains(GetLangText(599)); }, 8000));
    EXPECT_EQ(input->toPlainText(), QStringLiteral("are you there?"));
    EXPECT_TRUE(send->isEnabled());
    EXPECT_FALSE(Pane("127o0o0o7")->toPlainText().contains(QStringLiteral("<me>")));
}

} // namespace
