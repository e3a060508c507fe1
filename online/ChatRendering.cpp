/*
 * Turns chat text into formatted lines of a QTextEdit pane, with helpers for the text and pictures
 * around it. AppendChatLine makes room, writes the time and name and cuts the message;
 * SplitEmoticons then breaks it into text and picture pieces, and InsertRun writes the text with
 * its links. An emoticon is known throughout by its index, which ties together EmoticonCodes,
 * EmoticonImages and the drawing code. Pictures are recoloured to the pane's background and stored
 * in its document.
 */
#include "online/ChatRendering.h"
#include "app/TextHelpers.h"

#include <QBuffer>
#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>

QStringList EmoticonCodes;

namespace {

// The position here is the emoticon's index: DrawEmoticon chooses face, eyes and mouth by it, and
// EmoticonImages draws exactly 16. A new or moved code needs both changed with it.
const char *const kCodes[] = {":)", ";)", ":(", ":D", ":P", ":o", ":S", ":'",
                              ":#", ":$", "8@", "8)", "8D", "8|", "^|", ":@"};

QImage DrawEmoticon(int index)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    // The face leaves the corner pixel white, and RecolorBitmapBackground takes that pixel as the
    // colour to replace.
    image.fill(QColor(255, 255, 255));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const bool glasses = index >= 10 && index <= 13;
    p.setBrush(index == 15 ? QColor(240, 80, 60) : index == 9 ? QColor(250, 170, 150) : QColor(255, 214, 40));
    p.setPen(QPen(QColor(150, 100, 0), 1));
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(Qt::black);
    if (glasses) {
        p.setBrush(QColor(40, 40, 40));
        p.drawRect(QRectF(3, 4.5, 4, 3));
        p.drawRect(QRectF(9, 4.5, 4, 3));
        p.drawLine(QPointF(7, 5.5), QPointF(9, 5.5));
    } else if (index == 1) {
        p.drawEllipse(QPointF(5.5, 6), 1, 1.3);
        p.drawLine(QPointF(9.5, 6.2), QPointF(12, 6.2));
    } else {
        p.drawEllipse(QPointF(5.5, 6), 1, 1.3);
        p.drawEllipse(QPointF(10.5, 6), 1, 1.3);
    }
    p.setBrush(Qt::NoBrush);
    QPainterPath mouth;
    switch (index) {
    case 2: case 15: // sad, angry
        mouth.moveTo(4.5, 12.5);
        mouth.quadTo(8, 9, 11.5, 12.5);
        break;
    case 3: case 12: // big grin
        p.setBrush(Qt::white);
        mouth.moveTo(4, 9.5);
        mouth.lineTo(12, 9.5);
        mouth.quadTo(8, 15, 4, 9.5);
        break;
    case 4: // tongue
        mouth.moveTo(4.5, 10.5);
        mouth.lineTo(11.5, 10.5);
        p.drawPath(mouth);
        p.setBrush(QColor(230, 60, 80));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(7, 10.5, 3, 3));
        return image;
    case 5: // surprised
        p.drawEllipse(QPointF(8, 11), 1.6, 2);
        return image;
    case 6: case 13: case 14: // confused, flat
        mouth.moveTo(4.5, 11);
        mouth.lineTo(11.5, index == 6 ? 10 : 11);
        break;
    case 7: // crying
        p.setPen(QPen(QColor(60, 120, 230), 1.5));
        p.drawLine(QPointF(5, 8), QPointF(5, 11));
        p.setPen(QPen(Qt::black, 1.2));
        mouth.moveTo(6, 12.5);
        mouth.quadTo(8, 10.5, 10, 12.5);
        break;
    case 8: // sealed lips
        mouth.moveTo(4.5, 11);
        mouth.lineTo(11.5, 11);
        for (double x = 6; x <= 10; x += 2) {
            mouth.moveTo(x, 10);
            mouth.lineTo(x, 12);
        }
        break;
    case 10: // grim
        mouth.moveTo(4.5, 11.5);
        mouth.quadTo(8, 10, 11.5, 11.5);
        break;
    default: // smiles
        mouth.moveTo(4.5, 10);
        mouth.quadTo(8, 13.5, 11.5, 10);
        break;
    }
    p.drawPath(mouth);
    return image;
}

// Compiled once and then shared. A match stops before a double quote or an angle bracket, so the
// closing bracket that ToFileUrlLink adds stays outside the link.
const QRegularExpression &LinkPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"((?:https?://|ftp://|file://|www\.)[^\s<>"]+)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Inserts a run of plain characters; web and file addresses become links.
void InsertRun(QTextCursor &cursor, const QString &run, const QTextCharFormat &format)
{
    QString text = run;
    // The pair goes first, or one Windows line end would become two breaks. A line separator stays
    // inside the paragraph, so a message of several lines still counts as one in ChatLineCount.
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    text.replace(QLatin1Char('\r'), QChar::LineSeparator);
    qsizetype at = 0;
    auto it = LinkPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        if (match.capturedStart() > at)
            cursor.insertText(text.mid(at, match.capturedStart() - at), format);
        QString target = match.captured();
        if (target.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
            target.prepend(QStringLiteral("http://"));
        QTextCharFormat link = format;
        link.setAnchor(true);
        link.setAnchorHref(target);
        link.setFontUnderline(true);
        cursor.insertText(match.captured(), link);
        at = match.capturedEnd();
    }
    if (at < text.size())
        cursor.insertText(text.mid(at), format);
}

QTextCursor EndCursor(QTextEdit *pane)
{
    QTextCursor cursor(pane->document());
    cursor.movePosition(QTextCursor::End);
    return cursor;
}

QString TimeStamp()
{
    return UserDateTimeText(QDateTime::currentDateTime());
}

// Paragraphs in the pane, not counting the empty one a new document starts with.
int ChatLineCount(QTextDocument *doc)
{
    const int blocks = doc->blockCount();
    return doc->isEmpty() ? 0 : blocks;
}

} // namespace

void InitEmoticons()
{
    EmoticonCodes.clear();
    for (const char *code : kCodes)
        EmoticonCodes.append(QString::fromLatin1(code));
}

const QList<QImage> &EmoticonImages()
{
    static const QList<QImage> images = [] {
        QList<QImage> list;
        for (int i = 0; i < 16; ++i)
            list.append(DrawEmoticon(i));
        return list;
    }();
    return images;
}

// Scans from left to right and tries the two characters at i against the codes, ignoring case. "Hi
// :p!" gives {-1, "Hi "}, {4, ""} and {-1, "!"}. Without emoticons the text comes back as one
// piece, and empty text gives an empty list.
QList<ChatPiece> SplitEmoticons(const QString &text, bool withEmoticons)
{
    if (EmoticonCodes.isEmpty())
        InitEmoticons();
    QList<ChatPiece> pieces;
    QString pending;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i + 1 < text.size() && withEmoticons) {
            const QString pair = text.mid(i, 2).toUpper();
            int found = -1;
            for (int c = 0; c < EmoticonCodes.size() && found < 0; ++c)
                if (EmoticonCodes.at(c).toUpper() == pair)
                    found = c;
            if (found >= 0) {
                if (!pending.isEmpty())
                    pieces.append({-1, pending});
                pending.clear();
                pieces.append({found, QString()});
                ++i; // the second character belongs to the code
                continue;
            }
        }
        pending.append(text.at(i));
    }
    if (!pending.isEmpty())
        pieces.append({-1, pending});
    return pieces;
}

void AppendChatLine(QTextEdit *pane, const QString &text, const QList<QImage> *emoticons,
                    const QColor &colour, const QString &nickname)
{
    if (!pane)
        return;
    QTextDocument *doc = pane->document();
    if (ChatLineCount(doc) >= MaxChatPaneLines) {
        QTextCursor first(doc->firstBlock());
        // Reaching to the start of the next block takes the paragraph break along; otherwise an
        // empty first paragraph would stay and the count would not fall.
        first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        first.removeSelectedText();
    }
    QTextCursor cursor = EndCursor(pane);
    if (!doc->isEmpty())
        cursor.insertBlock();
    QTextCharFormat stamp;
    stamp.setForeground(colour);
    QTextCharFormat body = stamp;
    // A line with a nickname shows stamp and name in the given colour, with the name alone bold,
    // and the message in the pane's own text colour. Without one the whole line is bold in the
    // given colour.
    if (!nickname.isEmpty()) {
        stamp.setFontWeight(QFont::Normal);
        cursor.insertText(QLatin1Char('[') + TimeStamp() + QStringLiteral("] "), stamp);
        QTextCharFormat nick = stamp;
        nick.setFontWeight(QFont::Bold);
        cursor.insertText(QLatin1Char('<') + nickname + QStringLiteral("> "), nick);
        body.setFontWeight(QFont::Normal);
        body.setForeground(pane->palette().color(QPalette::Text));
        cursor.insertText(QStringLiteral(" "), body);
    } else {
        stamp.setFontWeight(QFont::Bold);
        cursor.insertText(QLatin1Char('[') + TimeStamp() + QStringLiteral("] "), stamp);
        body.setFontWeight(QFont::Bold);
    }
    const QColor background = pane->palette().color(QPalette::Base);
    QString shown = text;
    if (shown.size() > MaxShownChatLength) {
        // The cut comes before the search for emoticons, so a code counts as two characters, and
        // one split by the cut shows its first character as text. The ellipsis comes on top of the
        // limit.
        qsizetype cut = MaxShownChatLength;
        if (shown.at(cut - 1).isHighSurrogate())
            --cut; // never half a character
        shown.truncate(cut);
        shown.append(QChar(0x2026));
    }
    for (const ChatPiece &piece : SplitEmoticons(shown, emoticons != nullptr)) {
        if (piece.emoticon < 0 || !emoticons || piece.emoticon >= emoticons->size()) {
            InsertRun(cursor, piece.emoticon < 0 ? piece.text : EmoticonCodes.value(piece.emoticon), body);
            continue;
        }
        // The background is part of the name, as in emoticon-3-ffffff: a picture is recoloured
        // once per document and colour, and lines written after a change of palette get a fresh
        // one while older lines keep theirs.
        const QString name = QStringLiteral("emoticon-%1-%2").arg(piece.emoticon).arg(background.name().mid(1));
        const QUrl url(QStringLiteral("pelagor:") + name);
        if (doc->resource(QTextDocument::ImageResource, url).isNull())
            doc->addResource(QTextDocument::ImageResource, url,
                             RecolorBitmapBackground(emoticons->at(piece.emoticon), background));
        QTextImageFormat image;
        image.setName(url.toString());
        image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        cursor.insertImage(image);
        cursor.setCharFormat(body);
    }
    ScrollRichEditToEnd(pane);
}

// Adds a paragraph without a time stamp; emoticon codes stay as characters because SplitEmoticons
// is not called, but links still work. It neither drops old lines at the limit nor scrolls the
// pane.
void AppendEmoticonText(QTextEdit *pane, const QString &text, const QColor &colour)
{
    if (!pane)
        return;
    QTextCursor cursor = EndCursor(pane);
    if (!pane->document()->isEmpty())
        cursor.insertBlock();
    QTextCharFormat format;
    format.setForeground(colour);
    format.setFontWeight(QFont::Normal);
    InsertRun(cursor, text, format);
}

void ScrollRichEditToEnd(QTextEdit *pane)
{
    if (!pane)
        return;
    QTextCursor cursor = pane->textCursor();
    cursor.movePosition(QTextCursor::End);
    pane->setTextCursor(cursor);
    pane->ensureCursorVisible();
    if (QScrollBar *bar = pane->verticalScrollBar())
        bar->setValue(bar->maximum());
}

// Whitespace and control characters go from both ends, while those inside the message stay. The
// second loop stops at start, so a message of blanks alone gives an empty string.
QString TrimMessage(const QString &text)
{
    qsizetype start = 0, end = text.size();
    auto blank = [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString ToFileUrlLink(const QString &path)
{
    return QStringLiteral("<file://") + path + QLatin1Char('>');
}

// Takes out the formatting by passing the text through plain text, then puts the selection back.
// The mark on the box ends a nested call at once, should the change signal of setPlainText lead
// back here. Setting the text also clears the undo history.
void RefreshRichEditText(QTextEdit *box)
{
    if (!box || box->property("pelagorRefreshing").toBool())
        return;
    box->setProperty("pelagorRefreshing", true);
    const QTextCursor old = box->textCursor();
    const int start = old.selectionStart();
    const int end = old.selectionEnd();
    const bool caretAtStart = old.position() == start && end != start;
    const QString text = box->toPlainText();
    box->setPlainText(text);
    QTextCursor cursor = box->textCursor();
    const int length = int(text.size());
    // The anchor is set first and the caret second. A selection dragged from 4 back to 1 gets
    // anchor 4 and caret 1 again, so extending it with Shift goes on from the same side.
    if (caretAtStart) {
        cursor.setPosition(std::min(end, length));
        cursor.setPosition(std::min(start, length), QTextCursor::KeepAnchor);
    } else {
        cursor.setPosition(std::min(start, length));
        cursor.setPosition(std::min(end, length), QTextCursor::KeepAnchor);
    }
    box->setTextCursor(cursor);
    box->setProperty("pelagorRefreshing", false);
}

QImage RecolorBitmapBackground(const QImage &image, const QColor &colour)
{
    if (image.isNull())
        return image;
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    // A pixel exactly equal to the top left one is replaced wherever it lies; blended edge pixels
    // differ and stay. Reading it needs an image that is not null, hence the early return.
    const QRgb background = out.pixel(0, 0);
    const QRgb replacement = colour.rgba();
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if (line[x] == background)
                line[x] = replacement;
    }
    return out;
}

QByteArray BitmapToRtf(const QImage &image)
{
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    // RGB32 has no transparency, so the bitmap is written without an alpha channel. An image that
    // cannot be saved leaves bmp empty and gives a group without picture data.
    image.convertToFormat(QImage::Format_RGB32).save(&buffer, "BMP");
    // The file header (14 bytes) is not part of the device-independent form.
    const QByteArray dib = bmp.size() > 14 ? bmp.mid(14) : QByteArray();
    return QByteArray("{\\rtf1 {\\pict\\dibitmap0 ") + dib.toHex().toUpper() + QByteArray(" }}");
}
