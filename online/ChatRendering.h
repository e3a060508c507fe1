#pragma once
// Lines of the community window's read-only chat panes (public chat, private chats, events): a
// time stamp, an optional bold nickname and a text whose two-character emoticon codes become
// small pictures. Texts go into the panes through character formats, never as markup, so a
// nickname or message can only ever show as the characters it holds.
#include "online/ChatInput.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

class QTextEdit;

// The 16 codes; a code's position is the index of its picture.
extern QStringList EmoticonCodes;
void InitEmoticons();
// The pictures, 16 x 16, in code order (drawn once).
const QList<QImage> &EmoticonImages();

// A pane keeps at most this many chat lines: the oldest goes when a new one would pass it.
constexpr int MaxChatPaneLines = 1000;
// A chat line shows at most this much of its text (as much as a chat box holds), then an
// ellipsis: a peer may send a private line of some 32,000 characters and a server a public one
// of some 8,000, and laying out such a line without a space takes long enough to freeze the
// window. What is passed on or kept elsewhere stays whole.
constexpr int MaxShownChatLength = MaxChatInputLength;

// Appends one chat line. With a nickname: "[date time] " and "<nickname> " in bold, then the
// text in the pane's text colour. Without: a system line, all bold in colour. emoticons may be
// null (codes stay text). Links in the text become clickable. Scrolls the pane to its end. Only
// the first MaxShownChatLength characters of the text are shown.
void AppendChatLine(QTextEdit *pane, const QString &text, const QList<QImage> *emoticons,
                    const QColor &colour, const QString &nickname);
// Appends the text as one paragraph in colour: no time stamp, no pictures, no scrolling.
void AppendEmoticonText(QTextEdit *pane, const QString &text, const QColor &colour);
void ScrollRichEditToEnd(QTextEdit *pane);
// A typed message without the blanks and control characters at its ends (line breaks inside stay).
QString TrimMessage(const QString &text);
// "<file://" + path + ">", the path unchanged.
QString ToFileUrlLink(const QString &path);
// Re-assigns an input box's text as plain text, keeping the selection (drops pasted formatting).
void RefreshRichEditText(QTextEdit *box);

// Every pixel of the top-left pixel's colour painted in colour.
QImage RecolorBitmapBackground(const QImage &image, const QColor &colour);
// "{\rtf1 {\pict\dibitmap0 " + the device-independent bitmap (header and bits) in upper-case
// hexadecimal + " }}".
QByteArray BitmapToRtf(const QImage &image);

// The pieces of a chat text in order: plain runs and emoticon indexes (-1 for a plain run).
struct ChatPiece
{
    int emoticon = -1;
    QString text;
};
QList<ChatPiece> SplitEmoticons(const QString &text, bool withEmoticons);
