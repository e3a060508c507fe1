/*
 * Feeds the profile list from the work table, reading a row when the view asks for it and keeping
 * recent ones in a cache. Cell texts, pictures and drag data all get their row through Row(), so
 * whoever changes the work table must call Reset or Invalidate, or old rows stay on screen. The
 * pictures are painted once for each key and then kept in static tables for the life of the
 * program; as they use QPixmap, they belong to the GUI thread.
 */
#include "library/ProfileListModel.h"

#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"

namespace {


// Fields are read by name, so the column order of the work table does not matter here.
TProfileRow ReadRow(AbsQuery &q)
{
    TProfileRow r;
    r.Cont = q.fieldByName(QStringLiteral("CONT")).asLargeInt();
    r.Id = q.fieldByName(QStringLiteral("ID")).asLargeInt();
    r.Description = q.fieldByName(QStringLiteral("Description")).asString();
    r.Name = q.fieldByName(QStringLiteral("Name")).asString();
    r.Havesets = q.fieldByName(QStringLiteral("Havesets")).asLargeInt();
    AbsField &haveroms = q.fieldByName(QStringLiteral("Haveroms"));
    // Scanned keeps "no value" apart from a real 0, which the number alone could not show.
    r.Scanned = !haveroms.isNull();
    r.Haveroms = haveroms.asLargeInt();
    r.Version = q.fieldByName(QStringLiteral("Version")).asString();
    r.Filemode = q.fieldByName(QStringLiteral("Filemode")).asString();
    AbsField &lastscan = q.fieldByName(QStringLiteral("Lastscan"));
    // A null date leaves Lastscan an invalid QDateTime; Added is treated the same way.
    if (!lastscan.isNull())
        r.Lastscan = lastscan.asDateTime();
    r.Totalsets = q.fieldByName(QStringLiteral("Totalsets")).asLargeInt();
    r.Totalroms = q.fieldByName(QStringLiteral("Totalroms")).asLargeInt();
    AbsField &added = q.fieldByName(QStringLiteral("Added"));
    if (!added.isNull())
        r.Added = added.asDateTime();
    r.Original = q.fieldByName(QStringLiteral("Original")).asString();
    r.Tree = q.fieldByName(QStringLiteral("Tree")).asLargeInt();
    r.Shared = q.fieldByName(QStringLiteral("Shared")).asBoolean();
    r.Path = q.fieldByName(QStringLiteral("Path")).asString();
    return r;
}

// The match is on the exact upper-case letter; anything else, a lower-case letter included,
// becomes grey.
QColor FormatColour(QChar letter)
{
    switch (letter.unicode()) {
    case 'X': return QColor(52, 101, 164);
    case 'S': return QColor(117, 80, 123);
    case 'C': return QColor(78, 154, 6);
    case 'O': return QColor(206, 92, 0);
    case 'R': return QColor(164, 0, 0);
    case 'H': return QColor(85, 87, 83);
    case 'D': return QColor(196, 160, 0);
    default: return QColor(136, 138, 133);
    }
}

} // namespace

TProfileListModel::TProfileListModel(QObject *parent)
    : QAbstractTableModel(parent), cache(QStringLiteral("Profiles"), ReadRow)
{
}

// The cache is cleared between beginResetModel and endResetModel, so views that ask again after
// the reset get new rows. The reset also makes views drop their selection and current row. A
// negative count is taken as 0.
void TProfileListModel::Reset(int count)
{
    beginResetModel();
    rows = std::max(0, count);
    cache.Clear();
    endResetModel();
}

// The row count stays as it is, so selection and scroll position survive, unlike with Reset. An
// empty list sends no signal, as it has no valid last index to name.
void TProfileListModel::Invalidate()
{
    cache.Clear();
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, ColumnCount - 1));
}

void TProfileListModel::SetHeaders(const QStringList &captions)
{
    headers = captions;
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

// The pointer leads into the cache, which Reset and Invalidate clear. Use it at once and do not
// keep it.
const TProfileRow *TProfileListModel::Row(int row) const
{
    return row < rows ? cache.Get(db, row) : nullptr;
}

int TProfileListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent means a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : rows;
}

int TProfileListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TProfileListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const TProfileRow *row = Row(index.row());
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return ProfileCellText(*row, index.column());
    case Qt::DecorationRole:
        if (index.column() == 0)
            return ProfileRowIcon(ProfileRowStateImage(*row), row->Original);
        return {};
    case Qt::TextAlignmentRole:
        switch (index.column()) {
        case 1: case 4: case 5: return int(Qt::AlignCenter);
        case 2: case 3: case 6: case 7: return int(Qt::AlignRight | Qt::AlignVCenter);
        default: return int(Qt::AlignLeft | Qt::AlignVCenter);
        }
    case Qt::UserRole:
        return row->Id;
    default:
        return {};
    }
}

QVariant TProfileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    // value() gives an empty text while no captions have been set.
    if (role == Qt::DisplayRole)
        return headers.value(section);
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags TProfileListModel::flags(const QModelIndex &index) const
{
    // The invalid index stands for the empty area below the rows, which must accept drops too.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList TProfileListModel::mimeTypes() const
{
    // The second type is there for files dragged in from outside; mimeData itself writes the
    // profile IDs alone.
    return {ProfileRowsMimeType, QStringLiteral("text/uri-list")};
}

// A selected row arrives as one index for each of its 10 columns. Two rows with IDs 7 and 12 come
// as 20 indexes and leave as "7", a line break and "12". The caller owns the returned object.
QMimeData *TProfileListModel::mimeData(const QModelIndexList &indexes) const
{
    QList<int> seen;
    QStringList ids;
    for (const QModelIndex &i : indexes) {
        if (seen.contains(i.row()))
            continue;
        seen.append(i.row());
        if (const TProfileRow *row = Row(i.row()))
            ids << QString::number(row->Id);
    }
    auto *mime = new QMimeData;
    mime->setData(ProfileRowsMimeType, ids.join(QLatin1Char('\n')).toUtf8());
    return mime;
}

QIcon FormatLetterIcon(const QString &letter)
{
    static QHash<QString, QIcon> cache;
    auto it = cache.find(letter);
    if (it != cache.end())
        return it.value();
    QPixmap pix(16, 16);
    // A new QPixmap has undefined contents, so it is cleared before painting.
    pix.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is copied into the icon.
        QPainter p(&pix);
        p.setRenderHint(QPainter::Antialiasing);
        // An empty letter is drawn as "?". Of a longer text the first character is drawn, although
        // the whole text is the cache key.
        const QChar ch = letter.isEmpty() ? QChar(u'?') : letter.at(0);
        p.setBrush(FormatColour(ch));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
        QFont f = p.font();
        f.setPixelSize(11);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString(ch));
    }
    return cache.insert(letter, QIcon(pix)).value();
}

QIcon ProfileStateIcon(int stateImage)
{
    static QHash<int, QIcon> cache;
    auto it = cache.find(stateImage);
    if (it != cache.end())
        return it.value();
    static const QColor colours[4] = {QColor(78, 154, 6), QColor(237, 212, 0), QColor(204, 0, 0), QColor(186, 189, 182)};
    QPixmap pix(16, 16);
    pix.fill(Qt::transparent);
    {
        QPainter p(&pix);
        p.setRenderHint(QPainter::Antialiasing);
        // State image 5 gives 5 % 4 = 1, the second colour, and being at least 4 it also gets the
        // badge. The clamp keeps a negative number inside the array.
        const QColor c = colours[std::clamp(stateImage % 4, 0, 3)];
        QRadialGradient g(QPointF(6, 6), 8);
        g.setColorAt(0, c.lighter(160));
        g.setColorAt(1, c);
        p.setBrush(g);
        p.setPen(QPen(c.darker(150), 1));
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
        if (stateImage >= 4) {
            // A shared profile: a small blue badge at the lower right.
            p.setBrush(QColor(52, 101, 164));
            p.setPen(QPen(Qt::white, 1));
            p.drawEllipse(QRectF(9, 9, 6.5, 6.5));
        }
    }
    return cache.insert(stateImage, QIcon(pix)).value();
}

QIcon ProfileRowIcon(int stateImage, const QString &letter)
{
    static QHash<QString, QIcon> cache;
    // State images run from 0 to 7, a single digit, so the number and the letter after it cannot
    // run together: 5 and "X" make "5X".
    const QString key = QString::number(stateImage) + letter;
    auto it = cache.find(key);
    if (it != cache.end())
        return it.value();
    // 16 for the state, a gap of 2 and 16 for the format make 34, the icon width the list view
    // sets.
    QPixmap pix(34, 16);
    pix.fill(Qt::transparent);
    {
        QPainter p(&pix);
        p.drawPixmap(0, 0, ProfileStateIcon(stateImage).pixmap(16, 16));
        p.drawPixmap(18, 0, FormatLetterIcon(letter).pixmap(16, 16));
    }
    return cache.insert(key, QIcon(pix)).value();
}
