/*
 * Paints the small icons of the lists in code and keeps each finished one for reuse. A number
 * picks a drawing in Draw, which paints it on a transparent 16 x 16 pixmap; location flags are
 * coloured and labelled from their own number, and the paired icons put two icons side by side.
 * The caches are plain statics without a lock, and QPixmap belongs to the GUI thread, so the
 * functions are to be called from there.
 */
#include "views/ListIcons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap Blank()
{
    QPixmap pix(16, 16);
    // A new QPixmap holds undefined pixels until it is filled.
    pix.fill(Qt::transparent);
    return pix;
}

// A round lamp: green, yellow, red.
void DrawLamp(QPainter &p, const QColor &c)
{
    // The light spot sits at (6, 6), up and left of the lamp's centre at (8, 8), which makes it
    // look round.
    QRadialGradient g(QPointF(6, 6), 8);
    g.setColorAt(0, c.lighter(160));
    g.setColorAt(1, c);
    p.setBrush(g);
    p.setPen(QPen(c.darker(150), 1));
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
}

void DrawTick(QPainter &p, bool present)
{
    if (present) {
        p.setPen(QPen(QColor(78, 154, 6), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath path;
        path.moveTo(3, 8.5);
        path.lineTo(6.5, 12);
        path.lineTo(13, 4);
        // drawPath also fills an open path with the current brush; NoBrush leaves just the stroke.
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    } else {
        p.setPen(QPen(QColor(204, 0, 0), 2.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
    }
}

// A cartridge-like box for sets: blue, with a second box behind it for a clone.
void DrawSet(QPainter &p, bool clone)
{
    // Drawn first, so the blue box covers the corner where they overlap: the rear one spans 5.5 to
    // 14.5 across, the front one 1.5 to 10.5.
    if (clone) {
        p.setPen(QPen(QColor(92, 53, 102), 1));
        p.setBrush(QColor(173, 127, 168));
        p.drawRoundedRect(QRectF(5.5, 1.5, 9, 9), 1.5, 1.5);
    }
    p.setPen(QPen(QColor(32, 74, 135), 1));
    p.setBrush(QColor(114, 159, 207));
    p.drawRoundedRect(clone ? QRectF(1.5, 5.5, 9, 9) : QRectF(2.5, 2.5, 11, 11), 1.5, 1.5);
}

// A chip for ROMs, a note for samples, a disc for disks; grey when the row has no usable hash.
void DrawRom(QPainter &p, int kind, bool noHash)
{
    const QColor ink = noHash ? QColor(136, 138, 133) : QColor(46, 52, 54);
    switch (kind) {
    case 1: { // sample
        p.setPen(QPen(QColor(196, 160, 0), 1.6));
        p.setBrush(QColor(237, 212, 0));
        p.drawEllipse(QRectF(3, 10, 4.5, 3.5));
        p.drawLine(QPointF(7.2, 11.5), QPointF(7.2, 3));
        p.drawLine(QPointF(7.2, 3), QPointF(12, 5));
        break;
    }
    case 2: { // disk
        p.setPen(QPen(ink, 1));
        p.setBrush(noHash ? QColor(211, 215, 207) : QColor(252, 175, 62));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(6, 6, 4, 4));
        break;
    }
    default: { // ROM chip
        p.setPen(QPen(ink, 1));
        p.setBrush(noHash ? QColor(211, 215, 207) : QColor(85, 87, 83));
        p.drawRect(QRectF(4.5, 2.5, 7, 11));
        // y takes 4, 7 and 10, which gives three pins on each side.
        for (int y = 4; y <= 12; y += 3) {
            p.drawLine(QPointF(2, y), QPointF(4.5, y));
            p.drawLine(QPointF(11.5, y), QPointF(14, y));
        }
        break;
    }
    }
}

void DrawFolder(QPainter &p)
{
    p.setPen(QPen(QColor(196, 160, 0), 1));
    p.setBrush(QColor(252, 233, 79));
    QPainterPath path;
    path.moveTo(1.5, 3.5);
    path.lineTo(6, 3.5);
    path.lineTo(7.5, 5);
    path.lineTo(14.5, 5);
    path.lineTo(14.5, 13.5);
    path.lineTo(1.5, 13.5);
    path.closeSubpath();
    p.drawPath(path);
}

QPixmap Draw(int index)
{
    QPixmap pix = Blank();
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
    case 8: DrawLamp(p, QColor(78, 154, 6)); break;
    case 9: DrawLamp(p, QColor(237, 212, 0)); break;
    case 10: DrawLamp(p, QColor(204, 0, 0)); break;
    case 11: DrawTick(p, true); break;
    case 12: DrawTick(p, false); break;
    case 17: DrawSet(p, false); break;
    case 18: DrawSet(p, true); break;
    case 20: DrawRom(p, 0, false); break;
    case 21: DrawRom(p, 1, false); break;
    case 22: DrawRom(p, 2, false); break;
    // The grey forms exist for kinds 0 and 2; a sample's colours do not depend on noHash.
    case 28: DrawRom(p, 0, true); break;
    case 29: DrawRom(p, 2, true); break;
    case 30: DrawFolder(p); break;
    // An unknown index gives an empty transparent icon, and ListIcon caches that as well.
    default: break;
    }
    return pix;
}

} // namespace

QIcon ListIcon(int index)
{
    static QHash<int, QIcon> cache;
    auto it = cache.find(index);
    if (it == cache.end())
        it = cache.insert(index, QIcon(Draw(index)));
    return it.value();
}

QIcon LocationFlagIcon(int locationnum)
{
    static QHash<int, QIcon> cache;
    auto it = cache.find(locationnum);
    if (it != cache.end())
        return it.value();
    QPixmap pix = Blank();
    {
        QPainter p(&pix);
        p.setRenderHint(QPainter::Antialiasing);
        // Steps of 47 degrees keep neighbouring numbers apart in hue: 7 gives 329, and 8 gives
        // 376, which wraps to 16. The number must not be negative, or the hue would be too.
        const QColor c = QColor::fromHsv((locationnum * 47) % 360, 150, 210);
        p.setPen(QPen(c.darker(160), 1));
        p.setBrush(c);
        p.drawRect(QRectF(1.5, 3.5, 13, 9));
        QFont f = p.font();
        f.setPixelSize(8);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(QRect(1, 3, 14, 10), Qt::AlignCenter, QString::number(locationnum));
    }
    return cache.insert(locationnum, QIcon(pix)).value();
}

namespace {

// Each caller passes a cache of its own, since the same key means a list icon for one and a
// location for the other.
QIcon Paired(const QIcon &left, const QIcon &right, QHash<qint64, QIcon> &cache, qint64 key)
{
    auto it = cache.find(key);
    if (it != cache.end())
        return it.value();
    // Two icons of 16 with a gap of 2, so the right one starts at 18.
    QPixmap pix(34, 16);
    pix.fill(Qt::transparent);
    {
        QPainter p(&pix);
        p.drawPixmap(0, 0, left.pixmap(16, 16));
        p.drawPixmap(18, 0, right.pixmap(16, 16));
    }
    return cache.insert(key, QIcon(pix)).value();
}

} // namespace

QIcon PairedListIcon(int stateIndex, int normalIndex)
{
    static QHash<qint64, QIcon> cache;
    // The state goes in the upper 32 bits: 8 with 20 gives 34359738388. The cast to quint32 keeps
    // a negative second number from setting the upper bits.
    return Paired(ListIcon(stateIndex), ListIcon(normalIndex), cache, qint64(stateIndex) << 32 | quint32(normalIndex));
}

QIcon PairedFlagIcon(int stateIndex, int locationnum)
{
    static QHash<qint64, QIcon> cache;
    return Paired(ListIcon(stateIndex), LocationFlagIcon(locationnum), cache, qint64(stateIndex) << 32 | quint32(locationnum));
}
