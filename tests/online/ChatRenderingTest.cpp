/*
 * Checks how chat lines are split, drawn and trimmed, using real QTextBrowser panes and no
 * network. The splitting test goes through Pieces, which flattens the pieces from SplitEmoticons
 * into one comparable string. The pane tests call AppendChatLine and read the result back from the
 * document as plain text, HTML or blocks. Each test builds its own pane, so line counts start from
 * an empty document.
 */
#include "online/ChatRendering.h"

#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// Writes a picture as its index in brackets and copies text unchanged, so one string shows both
// the order and the kind of the pieces. A negative emoticon index marks a text piece.
QString Pieces(const QString &text, bool emoticons)
{
    QString out;
    for (const ChatPiece &piece : SplitEmoticons(text, emoticons))
        out += piece.emoticon >= 0 ? QStringLiteral("[%1]").arg(piece.emoticon) : piece.text;
    return out;
}

TEST(ChatRendering, EmoticonCodesAreFoundInPairs)
{
    InitEmoticons();
    // The indexes expected below, up to 11, are positions in this table, so a different size stops
    // the test here.
    ASSERT_EQ(EmoticonCodes.size(), 16);
    struct Case { const char *text; const char *pieces; };
    const Case cases[] = {
        {"::)", ":[0]"},          // a colon, then the picture
        {":):)", "[0][0]"},
        {":)a", "[0]a"},
        {"end 8)", "end [11]"},
        {":d and :O", "[3] and [5]"}, // letter case does not matter
        {":", ":"},
        {"", ""},
        {"a:", "a:"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Pieces(QString::fromLatin1(c.text), true), QString::fromLatin1(c.pieces)) << c.text;
    EXPECT_EQ(Pieces(QStringLiteral(":)"), false), QStringLiteral(":)"));
}

TEST(ChatRendering, NicknamesAndTextsShowAsTyped)
{
    QTextBrowser pane;
    // Holds HTML tags, RTF and an entity together: read as markup, the tags would vanish from the
    // plain text and &amp; would shrink to &.
    const QString nick = QStringLiteral("<b>{\\rtf1 evil}</b>&amp;");
    const QString text = QStringLiteral("<img src=x> <a href='file:///etc'>x</a> {\\b bold} :)");
    AppendChatLine(&pane, text, &EmoticonImages(), QColor(0, 128, 0), nick);
    const QString plain = pane.toPlainText();
    EXPECT_TRUE(plain.contains(QLatin1Char('<') + nick + QLatin1Char('>'))) << plain.toStdString();
    // The expected text stops before the smiley, which is a picture in the pane and no longer the
    // two typed characters.
    EXPECT_TRUE(plain.contains(QStringLiteral("<img src=x> <a href='file:///etc'>x</a> {\\b bold} ")));
    // The only image is the emoticon; markup in the text made none.
    const QString html = pane.toHtml();
    // toHtml escapes a typed < as &lt;, so this counts real image elements and not the <img src=x>
    // in the message.
    EXPECT_EQ(html.count(QStringLiteral("<img")), 1);
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));

    // An empty text: only the stamp and the nickname.
    AppendChatLine(&pane, QString(), &EmoticonImages(), QColor(0, 0, 255), QStringLiteral("me"));
    EXPECT_TRUE(pane.document()->lastBlock().text().endsWith(QStringLiteral("<me>  ")));
    // A system line without pictures keeps the code as text.
    AppendChatLine(&pane, QStringLiteral("events :)"), nullptr, QColor(255, 0, 0), QString());
    EXPECT_TRUE(pane.document()->lastBlock().text().endsWith(QStringLiteral("events :)")));
    // Web addresses become links.
    AppendChatLine(&pane, QStringLiteral("see https://example.org/a?b=1 now"), nullptr, QColor(255, 0, 0), QString());
    EXPECT_TRUE(pane.toHtml().contains(QStringLiteral("href=\"https://example.org/a?b=1\"")));
}

TEST(ChatRendering, PaneKeepsAThousandLines)
{
    QTextBrowser pane;
    for (int i = 0; i < MaxChatPaneLines; ++i)
        AppendChatLine(&pane, QStringLiteral("line %1").arg(i), nullptr, Qt::black, QString());
    // A new document already has one empty block, so equality also shows that the first line fills
    // it instead of leaving a blank paragraph on top.
    EXPECT_EQ(pane.document()->blockCount(), MaxChatPaneLines);
    EXPECT_TRUE(pane.document()->firstBlock().text().endsWith(QStringLiteral("line 0")));
    AppendChatLine(&pane, QStringLiteral("one more"), nullptr, Qt::black, QString());
    EXPECT_EQ(pane.document()->blockCount(), MaxChatPaneLines);
    EXPECT_TRUE(pane.document()->firstBlock().text().endsWith(QStringLiteral("line 1")));
    EXPECT_TRUE(pane.document()->lastBlock().text().endsWith(QStringLiteral("one more")));
}

// A line shows at most as much as a chat box holds, then an ellipsis; a character of two code
// units is never cut in half.
TEST(ChatRendering, LongLinesShowTheirBeginning)
{
    // Takes two QChars, so the last case is MaxShownChatLength + 1 units long. A plain cut at the
    // limit would keep half of the pair; the expected text drops it whole and ends one unit short.
    const QString pair = QStringLiteral("\U0001F600");
    const QString full(MaxShownChatLength, QLatin1Char('a'));
    const QString ellipsis(QChar(0x2026));
    const struct
    {
        const char *what;
        QString text, shown;
    } cases[] = {
        {"as long as a box holds", full, full},
        {"one more", full + QLatin1Char('b'), full + ellipsis},
        {"30,000 without a space", QString(30000, QLatin1Char('c')), QString(MaxShownChatLength, QLatin1Char('c')) + ellipsis},
        {"a pair across the end", full.left(MaxShownChatLength - 1) + pair, full.left(MaxShownChatLength - 1) + ellipsis},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTextBrowser pane;
        AppendChatLine(&pane, c.text, &EmoticonImages(), QColor(0, 128, 0), QStringLiteral("bob"));
        const QString line = pane.document()->lastBlock().text();
        EXPECT_TRUE(line.endsWith(QStringLiteral("<bob>  ") + c.shown)) << line.right(20).toStdString();
    }
}

TEST(ChatRendering, PicturesAndLinks)
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::white);
    image.setPixel(1, 1, qRgb(1, 2, 3));
    const QImage recoloured = RecolorBitmapBackground(image, Qt::red);
    EXPECT_EQ(recoloured.pixel(0, 0), QColor(Qt::red).rgba());
    EXPECT_EQ(recoloured.pixel(1, 1), qRgb(1, 2, 3));
    const QByteArray rtf = BitmapToRtf(image);
    // The header size is written as little-endian hex: 40 is 0x28, hence 28 00 00 00.
    EXPECT_TRUE(rtf.startsWith("{\\rtf1 {\\pict\\dibitmap0 28000000")); // a 40-byte header
    EXPECT_TRUE(rtf.endsWith(" }}"));
    // The space stays as it is, not percent-encoded; the angle brackets mark where the link ends.
    EXPECT_EQ(ToFileUrlLink(QStringLiteral("/home/u/a b.zip")), QStringLiteral("<file:///home/u/a b.zip>"));
}

} // namespace
