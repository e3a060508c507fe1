/*
 * Applies the length limit before a paste goes in, by cutting the clipboard text, and again once
 * text is in the box, by removing the surplus.
 */
#include "online/ChatInput.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTextCursor>
#include <QTextEdit>

bool PasteIntoChatInput(QTextEdit *box)
{
    const QMimeData *data = QApplication::clipboard()->mimeData();
    if (!box || !data || !data->hasText())
        return true;
    QTextCursor cursor = box->textCursor();
    // The insertion overwrites the selection, so that is not counted: 4990 characters with 20
    // selected leave room for 30.
    const qsizetype room = MaxChatInputLength - (box->toPlainText().size() - cursor.selectedText().size());
    if (room <= 0) {
        QApplication::beep();
        return true;
    }
    cursor.insertText(data->text().left(room));
    box->setTextCursor(cursor);
    return true;
}

void KeepChatInputWithinLimit(QTextEdit *box)
{
    const int excess = int(box->toPlainText().size()) - MaxChatInputLength;
    if (excess <= 0)
        return;
    QTextCursor cursor = box->textCursor();
    const int end = cursor.position();
    // With 5003 characters and the caret at 100, the text from 97 to 100 goes and the caret ends
    // at 97.
    if (end >= excess) {
        cursor.setPosition(end - excess);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
    } else {
        // Text set as a whole leaves the caret in front: the end goes.
        cursor.movePosition(QTextCursor::End);
        cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, excess);
    }
    cursor.removeSelectedText();
    box->setTextCursor(cursor);
    QApplication::beep();
}
