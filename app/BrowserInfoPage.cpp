/*
 * Draws two badges in code, keeps them as PNG bytes and builds a small HTML page around one of
 * them. The page holds only the picture's file address, so BuildInfoPage puts the picture into the
 * work folder first and then assembles the markup from translated texts.
 */
#include "app/BrowserInfoPage.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "app/WorkFolders.h"
#include "platform/AtomicFile.h"

namespace {

// A round badge: a blue "i" for the start page, a red cross for the error page.
QImage DrawPicture(bool start)
{
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor face = start ? QColor(52, 101, 164) : QColor(204, 0, 0);
    painter.setPen(QPen(face.darker(130), 4));
    painter.setBrush(face);
    // The circle spans 6 to 122; half of the 4-pixel pen adds 2 on each side, so the outline stays
    // within the 128 pixels.
    painter.drawEllipse(QRectF(6, 6, 116, 116));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    if (start) {
        painter.drawEllipse(QRectF(54, 26, 20, 20));
        painter.drawRoundedRect(QRectF(55, 54, 18, 50), 4, 4);
    } else {
        QPainterPath cross;
        cross.addRoundedRect(QRectF(-9, -38, 18, 76), 4, 4);
        cross.addRoundedRect(QRectF(-38, -9, 76, 18), 4, 4);
        // The two bars overlap in the middle. The default odd-even rule would leave that 18 by 18
        // square unpainted.
        cross.setFillRule(Qt::WindingFill);
        // The cross is laid out around the origin, so moving the origin to the centre first makes
        // the 45-degree turn happen in place.
        painter.translate(64, 64);
        painter.rotate(45);
        painter.drawPath(cross);
    }
    painter.end();
    return image;
}

QByteArray PngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Quotes are escaped as well as angle brackets and ampersands, so the result also fits inside a
// quoted attribute.
QByteArray Escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

} // namespace

QImage InfoPagePicture(int kind)
{
    return DrawPicture(kind == ipStartPage);
}

QByteArray BuildInfoPage(int kind)
{
    const bool start = kind == ipStartPage;
    const QString picture = WorkFolder() + (start ? QStringLiteral("info.png") : QStringLiteral("error.png"));
    // Both pictures are drawn and encoded once, at the first call of either kind; later calls only
    // write the stored bytes again.
    static const QByteArray startPng = PngBytes(DrawPicture(true));
    static const QByteArray errorPng = PngBytes(DrawPicture(false));
    if (!ReplaceFileContents(picture, start ? startPng : errorPng))
        throw FileError((QStringLiteral("Cannot write ") + picture).toStdString());

    const QString title = GetLangText(start ? 454 : 479);
    const QString line = GetLangText(start ? 457 : 480);
    // Percent-encoding turns a space in the folder's path into %20.
    const QString address = QUrl::fromLocalFile(picture).toString(QUrl::FullyEncoded);

    QByteArray page;
    page += "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">";
    page += "<title>" + Escaped(title) + "</title>";
    page += "<style type=\"text/css\"><!-- body {margin: 50px 50px 50px 50px; background-color: #FFFFFF;} "
            "body,td,th {font-family: Arial; color: #000; font-size: 12px;} --></style></head>";
    page += "<body><table width=\"100%\" border=\"0\" cellpadding=\"30\" cellspacing=\"0\" bgcolor=\"#FFFFFF\">"
            "<tr><td bgcolor=\"#FFFFFF\">"
            "<table width=\"100%\" border=\"0\" cellpadding=\"10\" cellspacing=\"0\"><tr>";
    page += "<td width=\"9%\"><img src=\"" + Escaped(address) + "\" width=\"64\" height=\"64\" alt=\"\"></td>";
    page += "<td width=\"91%\"><b>" + Escaped(line) + "</b></td>";
    page += "</tr></table></td></tr></table><div align=\"center\"></div></body></html>";
    return page;
}
