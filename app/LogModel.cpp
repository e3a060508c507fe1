#include "app/LogModel.h"

#include <QPainter>
#include <QPixmap>
#include <iterator>

namespace {

constexpr int kPictureSize = 16;

// One picture per icon code the writers of log entries use; codes without a picture of their
// own get a plain document.
const char *const kEntryPictureNames[] = {
    "document-open",          // 0
    "document-new",           // 1
    "format-text-plaintext",  // 2 name case fixed
    "edit-cut",               // 3 trimmed file accepted
    "folder",                 // 4
    "changes-prevent",        // 5 file in use
    "media-skip-forward",     // 6 step skipped
    "image-x-generic",        // 7 image downloaded
    "document-save-as",       // 8 moved to the backup folder
    "document-edit",          // 9 extension fixed
    "drive-harddisk",         // 10 drive or disk notice
    "folder-new",             // 11 empty folder removed
    "text-x-generic",         // 12 header rules
    "action-unavailable",     // 13 skipped by rules
    "folder-open",            // 14 suggested folder
    "system-search",          // 15 found folder
    "document-properties",    // 16 chosen folder
    "package-x-generic",      // 17 archive
    "edit-copy",              // 18 duplicate
    "dialog-warning",         // 19 inverted CRC accepted
    "media-optical",          // 20 disk
    "emblem-documents",       // 21 MD5
    "emblem-system",          // 22 SHA-1
};

// The kind pictures are drawn here so that they read the same whatever the icon theme: a disc in
// the kind's colour with its sign.
QIcon DrawKindPicture(int kind)
{
    QPixmap picture(kPictureSize, kPictureSize);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    static const QColor colours[] = {QColor(52, 101, 164), QColor(46, 139, 60), QColor(230, 145, 0), QColor(204, 0, 0)};
    const QColor colour = kind >= 0 && kind <= 3 ? colours[kind] : QColor(128, 128, 128);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(1, 1, kPictureSize - 2, kPictureSize - 2));
    QPen pen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (kind) {
    case lekHeader: // i
        painter.drawPoint(QPointF(8, 4.6));
        painter.drawLine(QPointF(8, 7.5), QPointF(8, 12));
        break;
    case lekDone: // tick
        painter.drawPolyline(QPolygonF({QPointF(4.5, 8.5), QPointF(7, 11), QPointF(11.5, 5)}));
        break;
    case lekWarning: // !
        painter.drawLine(QPointF(8, 4), QPointF(8, 8.5));
        painter.drawPoint(QPointF(8, 11.8));
        break;
    case lekError: // cross
        painter.drawLine(QPointF(5, 5), QPointF(11, 11));
        painter.drawLine(QPointF(11, 5), QPointF(5, 11));
        break;
    default:
        break;
    }
    return QIcon(picture);
}

} // namespace

TLogModel::TLogModel(QObject *parent) : QAbstractTableModel(parent)
{
}

int TLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(entries.size());
}

int TLogModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant TLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(entries.size()))
        return {};
    const TLogEntry &entry = entries[size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case 0:
            return entry.message;
        case 1:
            return entry.detail;
        case 2:
            return entry.extra;
        default:
            return {};
        }
    }
    if (role == Qt::DecorationRole && index.column() == 0)
        return RowPicture(entry);
    return {};
}

QVariant TLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < titles.size())
        return titles.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TLogModel::SetTitles(const QStringList &newTitles)
{
    titles = newTitles;
    emit headerDataChanged(Qt::Horizontal, 0, 2);
}

int TLogModel::Append(std::vector<TLogEntry> &&batch, int limit)
{
    limit = std::max(limit, 1);
    const size_t skip = batch.size() > size_t(limit) ? batch.size() - size_t(limit) : 0;
    const int adding = int(batch.size() - skip);
    if (adding <= 0)
        return 0;
    const int drop = std::max(0, int(entries.size()) + adding - limit);
    if (drop > 0) {
        beginRemoveRows(QModelIndex(), 0, drop - 1);
        if (drop == int(entries.size())) {
            // Every row goes (a flood): hand the whole list over at once.
            std::deque<TLogEntry> gone;
            gone.swap(entries);
            for (int &counter : counters)
                counter = 0;
            DisposeLogEntries(std::move(gone));
        } else {
            std::vector<TLogEntry> gone;
            gone.reserve(size_t(drop));
            for (int i = 0; i < drop; ++i) {
                const int kind = entries.front().kind;
                if (kind >= 1 && kind <= 3)
                    --counters[kind];
                gone.push_back(std::move(entries.front()));
                entries.pop_front();
            }
            DisposeLogEntries(std::move(gone));
        }
        endRemoveRows();
    }
    const int first = int(entries.size());
    beginInsertRows(QModelIndex(), first, first + adding - 1);
    for (size_t i = skip; i < batch.size(); ++i) {
        const int kind = batch[i].kind;
        if (kind >= 1 && kind <= 3)
            ++counters[kind];
        entries.push_back(std::move(batch[i]));
    }
    endInsertRows();
    if (skip > 0) {
        std::vector<TLogEntry> skipped(std::make_move_iterator(batch.begin()),
                                       std::make_move_iterator(batch.begin() + std::ptrdiff_t(skip)));
        DisposeLogEntries(std::move(skipped));
    }
    return adding;
}

void TLogModel::Clear()
{
    beginResetModel();
    std::deque<TLogEntry> gone;
    gone.swap(entries);
    for (int &counter : counters)
        counter = 0;
    endResetModel();
    DisposeLogEntries(std::move(gone));
}

QIcon TLogModel::KindPicture(int kind)
{
    static QHash<int, QIcon> cache;
    auto it = cache.find(kind);
    if (it == cache.end())
        it = cache.insert(kind, DrawKindPicture(kind));
    return *it;
}

QIcon TLogModel::EntryPicture(int icon)
{
    if (icon < 0)
        return QIcon();
    const int count = int(sizeof(kEntryPictureNames) / sizeof(kEntryPictureNames[0]));
    const char *name = icon < count ? kEntryPictureNames[icon] : "text-x-generic";
    QIcon picture = QIcon::fromTheme(QString::fromLatin1(name));
    if (picture.isNull())
        picture = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    return picture;
}

void TLogModel::PreparePictures()
{
    // Theme pictures are read and drawn on first use, tens of milliseconds for the lot: done
    // once here rather than at the first paint of a busy log.
    const int count = int(sizeof(kEntryPictureNames) / sizeof(kEntryPictureNames[0]));
    for (int icon = -1; icon <= count; ++icon)
        EntryPixmap(icon);
    for (int kind = 0; kind <= 3; ++kind)
        KindPicture(kind).pixmap(kPictureSize, kPictureSize);
}

QPixmap TLogModel::EntryPixmap(int icon)
{
    static QHash<int, QPixmap> cache;
    const int count = int(sizeof(kEntryPictureNames) / sizeof(kEntryPictureNames[0]));
    const int key = icon < 0 ? -1 : std::min(icon, count);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, key < 0 ? QPixmap() : EntryPicture(key).pixmap(kPictureSize, kPictureSize));
    return *it;
}

QIcon TLogModel::RowPicture(const TLogEntry &entry) const
{
    // Both pictures in one, kind first, as the row's state picture and picture; built once per
    // pair and shared by every row that has it.
    const qint64 key = (qint64(entry.kind) << 32) | quint32(entry.icon);
    auto it = pictures.find(key);
    if (it != pictures.end())
        return *it;
    QPixmap both(2 * kPictureSize + 2, kPictureSize);
    both.fill(Qt::transparent);
    {
        QPainter painter(&both);
        painter.drawPixmap(0, 0, KindPicture(entry.kind).pixmap(kPictureSize, kPictureSize));
        const QPixmap own = EntryPixmap(entry.icon);
        if (!own.isNull())
            painter.drawPixmap(kPictureSize + 2, 0, own);
    }
    return *pictures.insert(key, QIcon(both));
}
