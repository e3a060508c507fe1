/*
 * Feeds a table view with request rows, one row per request, and turns each field into the text,
 * icon or background the view asks for. SetRows hands in rows that are already ordered; nothing
 * here sorts them, SetSortColumn only marks which column to tint. SortField supplies the field
 * name that LoadRequests accepts, so a header click can become a new query. The pause flag affects
 * nothing but the state icon in column 0.
 */
#include "online/RequestListModel.h"

#include "app/LangTexts.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "library/ProfileListData.h"
#include "views/ListIcons.h"

#include <QApplication>
#include <QIcon>
#include <QPalette>
#include <QPainter>
#include <QPixmap>

namespace {

// Small state pictures drawn here: a dot in the state's colour, a bar pair for paused.
QIcon StatePicture(int image)
{
    // Each picture is drawn at its first use and kept; a null icon in the cache means not drawn
    // yet.
    static QIcon cache[5];
    if (image < 0 || image > 4)
        return QIcon();
    if (!cache[image].isNull())
        return cache[image];
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colours[] = {QColor(240, 170, 0), QColor(40, 110, 230), QColor(40, 170, 60), QColor(150, 150, 150),
                              QColor(200, 60, 50)};
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(colours[image]);
    // Image 3 is the pair of bars, every other number a dot.
    if (image == 3) {
        p.drawRect(QRectF(4.5, 3.5, 2.5, 9));
        p.drawRect(QRectF(9, 3.5, 2.5, 9));
    } else {
        p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
    }
    cache[image] = QIcon(pixmap);
    return cache[image];
}

} // namespace

RequestListModel::RequestListModel(QObject *parent) : QAbstractTableModel(parent) {}

void RequestListModel::SetRows(const QList<RequestRow> &newRows)
{
    beginResetModel();
    rows = newRows;
    endResetModel();
}

void RequestListModel::SetHeaders(const QStringList &captions)
{
    headers = captions;
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void RequestListModel::SetPaused(bool on)
{
    if (paused == on)
        return;
    paused = on;
    // With no rows the last index would be row -1, so nothing is emitted. Only the icon in column
    // 0 depends on the flag.
    if (!rows.isEmpty())
        emit dataChanged(index(0, 0), index(int(rows.size()) - 1, 0), {Qt::DecorationRole});
}

void RequestListModel::SetSortColumn(int column)
{
    sortColumn = column;
    // The whole table is announced because the old sort column must lose its tint as the new one
    // gains it.
    if (!rows.isEmpty())
        emit dataChanged(index(0, 0), index(int(rows.size()) - 1, ColumnCount - 1), {Qt::BackgroundRole});
}

int RequestListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int RequestListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString RequestListModel::SortField(int column)
{
    // The order must match the cases in CellText, or a click would sort by another column than the
    // one shown. A column outside the range, such as -1, gives "ID".
    static const char *const fields[ColumnCount] = {"Filename", "Setname", "Profilename", "Priority", "Size_", "CRC",
                                                    "MD5",      "SHA1",    "Added",       "Completed", "Downpath"};
    return column >= 0 && column < ColumnCount ? QLatin1String(fields[column]) : QStringLiteral("ID");
}

QString RequestListModel::CellText(const RequestRow &row, int column)
{
    switch (column) {
    case 0: return row.filename;
    case 1: return row.setname;
    case 2: return row.profilename;
    // Anything but "2" or "0", including the default "1", gets text 47.
    case 3: return GetLangText(row.priority == QLatin1String("2") ? 46 : row.priority == QLatin1String("0") ? 48 : 47);
    case 4:
        return Showasbytes ? FormatThousands(double(row.size)) + QStringLiteral(" bytes")
                           : FormatByteSize(row.size * CurrencyScale);
    case 5: return row.crc;
    case 6: return row.md5;
    case 7: return row.sha1;
    case 8: return ProfileDateTimeText(row.added);
    case 9: return ProfileDateTimeText(row.completed);
    case 10: return row.downpath;
    default: return QString();
    }
}

// The row's own status wins over the pause: a "D" row stays 1 while paused, and only a row with
// none of the three statuses changes from 0 to 3.
int RequestListModel::StateImage(const RequestRow &row, bool paused)
{
    if (row.status == RequestStatus::Downloading)
        return 1;
    if (row.status == RequestStatus::Completed)
        return 2;
    if (row.status == RequestStatus::Stopped)
        return 4;
    return paused ? 3 : 0;
}

QVariant RequestListModel::data(const QModelIndex &index, int role) const
{
    const RequestRow *row = Row(index.row());
    if (!row)
        return QVariant();
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return CellText(*row, index.column());
    if (role == Qt::DecorationRole && index.column() == 0) {
        QIcon state = StatePicture(StateImage(*row, paused));
        // The type is clamped to 0..2, so a stored 7 gives icon 22 and -1 gives icon 20.
        QIcon type = ListIcon(20 + qBound(0, row->type, 2));
        // Two 16-pixel icons with a gap of 2 make the width of 34; the second starts at 18.
        QPixmap pair(34, 16);
        pair.fill(Qt::transparent);
        QPainter p(&pair);
        state.paint(&p, QRect(0, 0, 16, 16));
        type.paint(&p, QRect(18, 0, 16, 16));
        return QIcon(pair);
    }
    if (role == Qt::BackgroundRole && Colorsortcolumns && index.column() == sortColumn)
        return QApplication::palette().button();
    // Any column yields the database ID, which SetRequestsField and DeleteRequests take, so a
    // selection need not rely on row numbers.
    if (role == Qt::UserRole)
        return row->id;
    return QVariant();
}

QVariant RequestListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Sections without a caption fall through to Qt's default, the section number counted from 1.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers.size())
        return headers.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}
