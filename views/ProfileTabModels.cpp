/*
 * Feeds two table views from a tab's TM and TD rows. The set list holds just a row count and a
 * cache: a view asks data(), which goes through Row() to the cache, and ReadSetRow turns the
 * query's current record into a struct for the cell text and icon functions. The ROM list instead
 * reads one set completely in Load() and then answers from memory. The set list needs its database
 * and OfflineList mode in place before Reset() announces rows, because the mode decides both the
 * columns and how a record is read. Dragging from either list goes through one shared text
 * builder.
 */
#include "views/ProfileTabModels.h"

#include <set>

#include "app/Settings.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"
#include "views/ListIcons.h"

namespace {


// Shared by data() and headerData(), so a caption lines up with the cells below it.
int SetColumnAlignment(int column)
{
    switch (column) {
    case 2: return int(Qt::AlignCenter);
    case 3: return int(Qt::AlignRight | Qt::AlignVCenter);
    default: return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
}

} // namespace

// Depends on the column order of TM, since its callers select with *. A column added or moved in
// the table must be matched here.
TSetRow ReadSetRow(AbsQuery &q, bool offlineList)
{
    // Fields by position, in the table's order.
    TSetRow r;
    r.Cont = q.fields(0).asLargeInt();
    r.Id = q.fields(1).asLargeInt();
    r.Description = q.fields(2).asString();
    r.Gamename = q.fields(3).asString();
    r.Size = q.fields(4).asLargeInt();
    r.Have = q.fields(5).asLargeInt();
    r.Total = q.fields(6).asLargeInt();
    r.Master = q.fields(7).asString();
    // Positions 8 to 13 exist only when the table has at least 14 columns. Otherwise these fields
    // keep their defaults, empty texts and 0.
    if (offlineList && q.fieldCount() >= 14) {
        r.Publisher = q.fields(8).asString();
        r.Savetype = q.fields(9).asString();
        r.Comment = q.fields(10).asString();
        r.Language = q.fields(11).asString();
        r.Sourcerom = q.fields(12).asString();
        r.Locationnum = q.fields(13).asInteger();
    }
    return r;
}

TRomRow ReadRomRow(AbsQuery &q)
{
    TRomRow r;
    r.Cont = q.fields(0).asLargeInt();
    r.Romname = q.fields(1).asString();
    // Keeps a NULL size distinguishable from a real size of 0, which Space alone could not do.
    r.HasSpace = !q.fields(2).isNull();
    r.Space = q.fields(2).asLargeInt();
    r.CRC = q.fields(3).asString();
    r.MD5 = q.fields(4).asString();
    r.SHA1 = q.fields(5).asString();
    r.Type = q.fields(6).asString();
    r.Setname = q.fields(7).asLargeInt();
    r.Have = q.fields(8).asBoolean();
    return r;
}

// ---- Set list ---------------------------------------------------------------------------------

TSetListModel::TSetListModel(QObject *parent)
    : QAbstractTableModel(parent),
      cache(QStringLiteral("TM"), [this](AbsQuery &q) { return ReadSetRow(q, offline); })
{
}

// The mode switches the list between 5 and 9 columns, so views need a full reset. Cached rows go
// too: the cache's reader looks at the flag when it runs, so rows read earlier may lack the
// OfflineList fields. The row count stays as it was.
void TSetListModel::SetOfflineList(bool value)
{
    if (offline == value)
        return;
    beginResetModel();
    offline = value;
    cache.Clear();
    endResetModel();
}

// The count and the cache change together inside the reset, so no view can pair the new count with
// old rows. A negative count becomes 0.
void TSetListModel::Reset(int count)
{
    beginResetModel();
    rows = std::max(0, count);
    cache.Clear();
    endResetModel();
}

void TSetListModel::SetHeaders(const QStringList &captions)
{
    headers = captions;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

// A row at or past the count gives nullptr without asking the cache, which keeps views off the
// tables after Reset(0).
const TSetRow *TSetListModel::Row(int row) const
{
    return row < rows ? cache.Get(db, row) : nullptr;
}

// Runs its own query and leaves the cached blocks alone. The comparison is done here and not in
// SQL because the shown text is often composed, such as "3 / 10" for the file counts. An empty
// search text matches the very next row.
int TSetListModel::FindText(int from, bool forward, int column, const QString &upperText) const
{
    if (!db || !db->connected() || rows == 0)
        return -1;
    try {
        AbsQuery q;
        q.setDatabase(db);
        // Rows 1..rows are the list; rows hidden by a filter have other numbers.
        q.setSql(forward ? QStringLiteral("SELECT * FROM TM WHERE CONT > :c AND CONT <= :n ORDER BY CONT")
                         : QStringLiteral("SELECT * FROM TM WHERE CONT < :c AND CONT >= 1 ORDER BY CONT DESC"));
        // Converts the row to its CONT. From row 4 (CONT 5), forward starts at CONT 6, which is
        // row 5, and backward at CONT 4, which is row 3. From -1 the parameter is 0, so forward
        // begins at CONT 1.
        q.setParam(QStringLiteral("c"), qint64(from) + 1);
        // Only the forward statement contains :n.
        if (forward)
            q.setParam(QStringLiteral("n"), qint64(rows));
        q.open();
        for (; !q.eof(); q.next()) {
            const TSetRow r = ReadSetRow(q, offline);
            if (SetCellText(r, column, offline, Showasbytes).toUpper().contains(upperText))
                return int(r.Cont - 1);
        }
    } catch (const DbError &) {
    }
    // The search does not wrap around, and a database error ends it like a search without a match.
    return -1;
}

int TSetListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : rows;
}

int TSetListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : (offline ? 9 : 5);
}

QVariant TSetListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    // Answered before the row is fetched, because alignment depends on the column alone and should
    // not cause a database read.
    if (role == Qt::TextAlignmentRole)
        return SetColumnAlignment(index.column());
    // Views also ask for fonts, colours and more for each cell; turning those away here avoids
    // needless row lookups.
    if (role != Qt::DisplayRole && role != Qt::DecorationRole && role != Qt::ToolTipRole && role != Qt::UserRole)
        return {};
    const TSetRow *row = Row(index.row());
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return SetCellText(*row, index.column(), offline, Showasbytes);
    case Qt::DecorationRole:
        if (index.column() != 0)
            return {};
        // The state half of the icon is the same in both modes; the second half shows the location
        // on an OfflineList tab and clone or not on a plain one.
        return offline ? PairedFlagIcon(SetStateImage(*row), row->Locationnum)
                       : PairedListIcon(SetStateImage(*row), SetNormalImage(*row));
    case Qt::UserRole:
        // The set's Id, whichever column is asked, not its position in the list.
        return row->Id;
    default:
        return {};
    }
}

QVariant TSetListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    // value() gives an empty text when fewer captions than columns were set.
    if (role == Qt::DisplayRole)
        return headers.value(section);
    if (role == Qt::TextAlignmentRole)
        return SetColumnAlignment(section);
    return {};
}

Qt::ItemFlags TSetListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

// ---- ROM list ---------------------------------------------------------------------------------

TRomListModel::TRomListModel(QObject *parent) : QAbstractTableModel(parent) {}

// The old rows are dropped first, so a null or closed database or a count of 0 leaves an empty
// list. DbError is caught inside the reset, so endResetModel() still runs after a failed read.
void TRomListModel::Load(AbsDatabase *db, qint64 setKey, int count)
{
    beginResetModel();
    rows.clear();
    if (db && db->connected() && count > 0) {
        try {
            AbsQuery q;
            q.setDatabase(db);
            q.setSql(QStringLiteral("SELECT * FROM TD WHERE Setname = :s AND CONT <= :n ORDER BY CONT"));
            q.setParam(QStringLiteral("s"), setKey);
            q.setParam(QStringLiteral("n"), count);
            q.open();
            rows.reserve(size_t(count));
            for (; !q.eof(); q.next())
                rows.push_back(ReadRomRow(q));
        } catch (const DbError &) {
            // An error halfway through discards the rows already read, so a partial set is never
            // shown.
            rows.clear();
        }
    }
    endResetModel();
}

void TRomListModel::Clear()
{
    beginResetModel();
    rows.clear();
    endResetModel();
}

void TRomListModel::SetHeaders(const QStringList &captions)
{
    headers = captions;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

// The pointer leads into the vector and is invalid after the next Load() or Clear().
const TRomRow *TRomListModel::Row(int row) const
{
    return row >= 0 && row < int(rows.size()) ? &rows[size_t(row)] : nullptr;
}

int TRomListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int TRomListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 5;
}

QVariant TRomListModel::data(const QModelIndex &index, int role) const
{
    const TRomRow *row = index.isValid() ? Row(index.row()) : nullptr;
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return RomCellText(*row, index.column(), Showasbytes);
    case Qt::DecorationRole:
        if (index.column() != 0)
            return {};
        return PairedListIcon(RomStateImage(*row), RomNormalImage(*row, offline));
    case Qt::TextAlignmentRole:
        return index.column() == 1 ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant TRomListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= 5)
        return {};
    if (role == Qt::DisplayRole)
        return headers.value(section);
    if (role == Qt::TextAlignmentRole)
        return section == 1 ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags TRomListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

namespace {

// Replaces Qt's default item model format, so the advertised type matches what RowsAsText puts in.
QStringList TextMimeTypes()
{
    return {QStringLiteral("text/plain")};
}

// The rows of the indexes in row order, each the display texts of its columns joined by tabs.
QMimeData *RowsAsText(const QAbstractItemModel &model, const QModelIndexList &indexes)
{
    // A selection delivers one index per cell. The set removes the repeats and sorts, so indexes
    // in rows 7, 2, 7 give rows 2 and 7.
    std::set<int> rows;
    for (const QModelIndex &i : indexes)
        if (i.isValid())
            rows.insert(i.row());
    QStringList lines;
    for (int row : rows) {
        QStringList cells;
        // Takes every column of the row, selected or not, through data(), so the text equals what
        // the list shows.
        for (int column = 0; column < model.columnCount(); ++column)
            cells << model.index(row, column).data(Qt::DisplayRole).toString();
        lines << cells.join(QLatin1Char('\t'));
    }
    // Ownership passes to the caller, as Qt expects from mimeData().
    auto *mime = new QMimeData;
    mime->setText(lines.join(QLatin1Char('\n')));
    return mime;
}

} // namespace

QStringList TSetListModel::mimeTypes() const
{
    return TextMimeTypes();
}

QMimeData *TSetListModel::mimeData(const QModelIndexList &indexes) const
{
    return RowsAsText(*this, indexes);
}

QStringList TRomListModel::mimeTypes() const
{
    return TextMimeTypes();
}

QMimeData *TRomListModel::mimeData(const QModelIndexList &indexes) const
{
    return RowsAsText(*this, indexes);
}
