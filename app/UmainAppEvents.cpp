// The program becoming active again: the community window's chat tabs and input box catch up
// with what happened while the program was in the background.
#include <QApplication>
#include <QScrollBar>
#include <QTextEdit>

#include "app/Guarded.h"
#include "app/MainHooks.h"
#include "app/Umain.h"

namespace {

void MoveCaretToEnd(QTextEdit *box)
{
    QTextCursor cursor = box->textCursor();
    cursor.movePosition(QTextCursor::End);
    box->setTextCursor(cursor);
}

} // namespace

void TFmain::ApplicationEvents1Activate()
{
    Guarded([] {
        QWidget *community = CallHook(MainHooks.CommunityWindow);
        if (!community || QGuiApplication::applicationState() != Qt::ApplicationActive)
            return;
        if (QApplication::activeWindow() == community && community->property("tag").toInt() == 1) {
            community->setProperty("tag", 0);
            CallHook(MainHooks.UpdateChatTabs);
        }
        // The input box is visible only on the window's second page.
        if (auto *input = community->findChild<QTextEdit *>(QStringLiteral("TntRichEdit1")); input && input->isVisible())
            MoveCaretToEnd(input);
        if (auto *rich = qobject_cast<QTextEdit *>(community->focusWidget()); rich) {
            if (QScrollBar *bar = rich->verticalScrollBar())
                bar->setValue(bar->maximum());
        }
    });
}
