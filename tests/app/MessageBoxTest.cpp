/*
 * Drives the program's message boxes through ScriptedMessages, which supplies queued answers in
 * place of a user and records what was asked. Built without an argument, it answers on its own and
 * its record is read back; built with true, the real box opens and its buttons are pressed.
 * Answers must be queued before the call that consumes them, and an onShown hook set before it
 * too, because each call returns only once its box is answered. What a test wants to know about
 * the box itself is copied inside that hook.
 */
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

#include "app/Settings.h"
#include "app/Umain.h"
#include "app/Umessage.h"

// Boxes work without a main window: every test here runs with none.

TEST(MessageBoxes, ScriptedAnswersAreReturnedAndRecorded)
{
    ASSERT_EQ(Fmain, nullptr);
    ScriptedMessages script;
    // Answers come back in the order they were pushed, so q1 takes 2 and q4 takes -1.
    for (int answer : {2, 1, 0, -1})
        script.PushAnswer(answer);
    EXPECT_EQ(AskQuestion(QStringLiteral("q1"), true), 2);
    EXPECT_EQ(AskQuestion(QStringLiteral("q2"), true), 1);
    EXPECT_EQ(AskQuestion(QStringLiteral("q3"), true), 0);
    EXPECT_EQ(AskQuestion(QStringLiteral("q4"), true), -1);
    // The four queued answers are used up here; a question with none left is answered 0, which is
    // no.
    EXPECT_EQ(AskQuestion(QStringLiteral("empty queue")), 0);
    ShowWarningMessage(QStringLiteral("w"));
    ShowErrorMessage(QStringLiteral("e"));
    ShowInfoMessage(QStringLiteral("i"));

    const auto &shown = script.Shown();
    // Five questions and three messages make 8 records. Indexes 0 to 4 are the questions and 5 to
    // 7 the messages; the assertion stops the test before a short list is indexed.
    ASSERT_EQ(shown.size(), 8);
    EXPECT_EQ(shown[0].kind, mkQuestion);
    EXPECT_TRUE(shown[0].toAll);
    EXPECT_EQ(shown[4].text, QStringLiteral("empty queue"));
    EXPECT_EQ(shown[5].kind, mkWarning);
    EXPECT_EQ(shown[6].kind, mkError);
    EXPECT_EQ(shown[7].kind, mkInformation);
    // A plain message is recorded with answer 1 although nothing was queued for it.
    EXPECT_EQ(shown[7].answer, 1);
}

// The real window, answered by pressing its buttons.
struct ButtonCase
{
    // The answer whose button is to be pressed: 1 is yes, 0 is no, while 2 and -1 exist only with
    // the to-all buttons.
    int scripted;
    bool toAll;
    // Differs from scripted only where the box lacks the button for it.
    int expected;
};

class MessageBoxButtons : public ::testing::TestWithParam<ButtonCase>
{
};

TEST_P(MessageBoxButtons, EachButtonGivesItsAnswer)
{
    const ButtonCase c = GetParam();
    ScriptedMessages script(true);
    script.PushAnswer(c.scripted);
    EXPECT_EQ(AskQuestion(QStringLiteral("Question?"), c.toAll), c.expected);
    EXPECT_EQ(Fmessage, nullptr) << "the box is destroyed after its call";
}

INSTANTIATE_TEST_SUITE_P(Answers, MessageBoxButtons,
                         ::testing::Values(ButtonCase{2, true, 2}, ButtonCase{1, true, 1}, ButtonCase{0, true, 0},
                                           ButtonCase{-1, true, -1}, ButtonCase{1, false, 1},
                                           ButtonCase{0, false, 0},
                                           // Without the to-all buttons those answers cannot be given:
                                           // the box is closed instead, which answers no.
                                           ButtonCase{2, false, 0}, ButtonCase{-1, false, 0}));

TEST(MessageBoxes, ButtonsAndHeadingFollowTheKind)
{
    ScriptedMessages script(true);
    struct Seen
    {
        QList<int> visibleLefts;
        QString ok;
        QString heading;
        QString title;
        int kind;
        bool focusOnNo;
    };
    // Holds copied values, not box pointers, since each box is gone once its call returns.
    QList<Seen> seen;
    script.onShown = [&](TFmessage *box) {
        Seen s;
        // Collects the left edges in button order, so the expected lists check the buttons' order
        // as well as their places.
        for (QPushButton *b : {box->BitBtn1, box->BitBtn2, box->BitBtn3, box->BitBtn4}) {
            if (b->isVisible())
                s.visibleLefts.append(b->x());
        }
        s.ok = box->BitBtn2->text();
        s.heading = box->Label1->text();
        s.title = box->windowTitle();
        s.kind = box->Kind();
        s.focusOnNo = box->BitBtn3->hasFocus() || QApplication::focusWidget() == box->BitBtn3;
        seen.append(s);
    };
    script.PushAnswer(0);
    AskQuestion(QStringLiteral("two buttons"));
    script.PushAnswer(0);
    AskQuestion(QStringLiteral("four buttons"), true);
    ShowWarningMessage(QStringLiteral("warn"));
    ShowErrorMessage(QStringLiteral("err"));
    ShowInfoMessage(QStringLiteral("info"));

    ASSERT_EQ(seen.size(), 5);
    // Buttons sit 100 apart: two take the middle places of the row of four, and a single one
    // stands at 159, halfway between 109 and 209.
    EXPECT_EQ(seen[0].visibleLefts, (QList<int>{109, 209}));
    EXPECT_EQ(seen[0].heading, QStringLiteral("Question message"));
    EXPECT_EQ(seen[0].title, QStringLiteral("Message"));
    EXPECT_EQ(seen[0].ok, QStringLiteral("Yes"));
    EXPECT_EQ(seen[1].visibleLefts, (QList<int>{9, 109, 209, 309}));
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(seen[i].visibleLefts, (QList<int>{159})) << i;
        EXPECT_EQ(seen[i].ok, QStringLiteral("Ok")) << i;
    }
    EXPECT_EQ(seen[2].heading, QStringLiteral("Warning message"));
    EXPECT_EQ(seen[3].heading, QStringLiteral("Error message"));
    EXPECT_EQ(seen[4].heading, QStringLiteral("Information message"));
    EXPECT_EQ(seen[2].kind, mkWarning);
    EXPECT_EQ(seen[3].kind, mkError);
    EXPECT_EQ(seen[4].kind, mkInformation);
}

TEST(MessageBoxes, EscAndEnterAnswerNo)
{
    for (int key : {int(Qt::Key_Escape), int(Qt::Key_Return)}) {
        ScriptedMessages script(true);
        script.PushAnswer(99); // no button for it: the test presses a key instead
        // No answer has the value -5, so a hook that never ran would fail the check below.
        int answerBeforeClose = -5;
        script.onShown = [&](TFmessage *box) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box, Qt::Key(key));
            // Read while the box still exists; it shows that the key itself set the answer, before
            // the call returned.
            answerBeforeClose = box->Tag();
        };
        EXPECT_EQ(AskQuestion(QStringLiteral("Sure?"), true), 0) << key;
        EXPECT_EQ(answerBeforeClose, 0);
    }
}

TEST(MessageBoxes, BodyHasOneParagraphPerLineWithoutOuterBlankLines)
{
    ScriptedMessages script(true);
    QString body;
    int blocks = 0;
    script.onShown = [&](TFmessage *box) {
        body = box->BodyText();
        blocks = box->Richedit1->document()->blockCount();
    };
    // Leading breaks and spaces go, as do the trailing breaks, and the "\n\r" before "third"
    // counts as one break, leaving three paragraphs.
    ShowInfoMessage(QStringLiteral("\r\n\n  first line\nsecond line\n\rthird\n\n"));
    EXPECT_EQ(body, QStringLiteral("first line\nsecond line\nthird"));
    EXPECT_EQ(blocks, 3);

    ShowWarningMessage(QString());
    // The body still held the previous text, so an empty one proves that the box was shown for a
    // null string too.
    EXPECT_TRUE(body.isEmpty());
}
