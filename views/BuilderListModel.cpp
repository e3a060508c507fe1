/*
 * Presents the numbered rows of the builder table as a two-level tree without holding them all in
 * memory. Load reads the CONT of the containers in ascending order and the highest CONT, and the
 * position of a row is computed from these. An index carries internal id 0 for a container and k +
 * 1 for a child of container k; index, parent, ContOf and IndexOfCont must agree on this. A cell
 * is read by way of data, RowOf and the block cache. Check clicks leave through ToggleCheck, and
 * InvalidateRows must follow a change of the checks.
 */
#include "views/BuilderListModel.h"

#include <sqlite3.h>

#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"
#include "views/ListIcons.h"

TBuilderListModel::TBuilderListModel(QObject *parent)
    : QAbstractItemModel(parent), cache(BuilderRowsWithChecks(), [](AbsQuery &q) { return ReadBuilderRow(q); })
{
}

// The reset ends the view's selection and expansion, so the caller sets them anew. The pointer is
// kept for later reads, so the database must stay alive until another Load or Clear.
void TBuilderListModel::Load(AbsDatabase *database)
{
    beginResetModel();
    db = database;
    containers.clear();
    totalRows = 0;
    cache.Clear();
    partial.clear();
    if (db && db->connected()) {
        try {
            sqlite3_stmt *st = nullptr;
            // rowid is CONT: the index on Origin answers this alone, without a visit to every row.
            db->check(sqlite3_prepare_v2(db->handle(), "SELECT rowid FROM Profiles WHERE Origin = 0 ORDER BY rowid", -1,
                                         &st, nullptr),
                      QStringLiteral("Builder containers"));
            while (sqlite3_step(st) == SQLITE_ROW)
                containers.push_back(sqlite3_column_int64(st, 0));
            sqlite3_finalize(st);
            // The highest CONT serves as the row count, which holds while CONT runs from 1 without
            // gaps; an empty table gives 0.
            totalRows = db->queryValue(QStringLiteral("SELECT IFNULL(MAX(CONT), 0) FROM Profiles")).toLongLong();
        } catch (const DbError &) {
            // An error leaves an empty list, not a half-read one: ChildCount would take the rows
            // of the unread containers for children of the last one read.
            containers.clear();
            totalRows = 0;
        }
    }
    endResetModel();
}

void TBuilderListModel::Clear()
{
    beginResetModel();
    db = nullptr;
    containers.clear();
    totalRows = 0;
    cache.Clear();
    partial.clear();
    endResetModel();
}

// No reset here: the positions of the rows stay as they are, so selection and expansion survive.
void TBuilderListModel::InvalidateRows()
{
    cache.Clear();
    partial.clear();
}

void TBuilderListModel::SetHeaders(const QStringList &captions)
{
    headers = captions;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

// The children of a container are the rows up to the next container or the end of the table. With
// containers 1 and 5 and seven rows, container 0 has 5 - 1 - 1 = 3 children (2 to 4) and container
// 1 has 8 - 5 - 1 = 2 (6 and 7).
int TBuilderListModel::ChildCount(int k) const
{
    if (k < 0 || k >= int(containers.size()))
        return 0;
    const qint64 next = k + 1 < int(containers.size()) ? containers[size_t(k + 1)] : totalRows + 1;
    return int(std::max<qint64>(0, next - containers[size_t(k)] - 1));
}

qint64 TBuilderListModel::ContOf(const QModelIndex &index) const
{
    if (!index.isValid())
        return 0;
    if (index.internalId() == 0)
        return index.row() < int(containers.size()) ? containers[size_t(index.row())] : 0;
    const int k = int(index.internalId()) - 1;
    return k < int(containers.size()) ? containers[size_t(k)] + index.row() + 1 : 0;
}

QModelIndex TBuilderListModel::IndexOfCont(qint64 cont) const
{
    // This finds the first container after cont, so the one before it owns the row. With
    // containers 1 and 5, cont 6 gives k = 1 and offset 1: child row 0 with internal id 2.
    auto it = std::upper_bound(containers.begin(), containers.end(), cont);
    if (it == containers.begin() || cont > totalRows)
        return {};
    const int k = int(it - containers.begin()) - 1;
    const qint64 offset = cont - containers[size_t(k)];
    if (offset == 0)
        return createIndex(k, 0, quintptr(0));
    return createIndex(int(offset - 1), 0, quintptr(k + 1));
}

const TBuilderRow *TBuilderListModel::RowOf(const QModelIndex &index) const
{
    const qint64 cont = ContOf(index);
    // The cache counts rows from 0, CONT from 1.
    return cont > 0 ? cache.Get(db, int(cont - 1)) : nullptr;
}

// Painting asks for this repeatedly, so the answer is kept per container until the next
// InvalidateRows, Load or Clear. A failed query counts as no unchecked child.
bool TBuilderListModel::HasUncheckedChild(qint64 cont) const
{
    auto it = partial.constFind(cont);
    if (it != partial.cend())
        return *it;
    bool unchecked = false;
    try {
        unchecked = db && db->queryValue(QStringLiteral("SELECT 1 FROM Profiles p JOIN Checks c ON c.CONT = p.rowid "
                                                        "WHERE p.Origin = :o AND c.Checked = 0 LIMIT 1"),
                                         {{QStringLiteral("o"), cont}})
                              .isValid();
    } catch (const DbError &) {
    }
    partial.insert(cont, unchecked);
    return unchecked;
}

QString TBuilderListModel::CellText(const TBuilderRow &r, int column) const
{
    switch (column) {
    case 0: return r.Filename;
    case 1:
        return Showasbytes ? FormatThousands(double(r.Space)) + QStringLiteral(" bytes") : FormatByteSize(Currency(r.Space) * CurrencyScale);
    case 2: return r.Crc;
    case 3: return r.Md5;
    case 4: return r.Sha1;
    case 5: return r.Description;
    case 6: return r.Path;
    default: return {};
    }
}

QModelIndex TBuilderListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= 7)
        return {};
    if (!parent.isValid())
        return row < int(containers.size()) ? createIndex(row, column, quintptr(0)) : QModelIndex();
    if (parent.internalId() != 0 || row >= ChildCount(parent.row()))
        return {};
    return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex TBuilderListModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    return createIndex(int(child.internalId()) - 1, 0, quintptr(0));
}

int TBuilderListModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(containers.size());
    // By Qt's convention the children hang below column 0 of a row.
    if (parent.internalId() != 0 || parent.column() != 0)
        return 0;
    return ChildCount(parent.row());
}

int TBuilderListModel::columnCount(const QModelIndex &) const
{
    return 7;
}

bool TBuilderListModel::hasChildren(const QModelIndex &parent) const
{
    return rowCount(parent) > 0;
}

QVariant TBuilderListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() == 1 ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    // Roles that are not served leave before RowOf, so they cost no read from the table.
    if (role != Qt::DisplayRole && role != Qt::DecorationRole && role != Qt::CheckStateRole)
        return {};
    if ((role == Qt::DecorationRole || role == Qt::CheckStateRole) && index.column() != 0)
        return {};
    const TBuilderRow *row = RowOf(index);
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return CellText(*row, index.column());
    case Qt::CheckStateRole:
        // An unchecked container shows an empty box whatever its children hold; the query for them
        // runs for checked containers only.
        if (!row->Checked)
            return Qt::Unchecked;
        return row->IsContainer() && HasUncheckedChild(row->Cont) ? Qt::PartiallyChecked : Qt::Checked;
    case Qt::DecorationRole:
        if (row->IsContainer() || row->Filename.endsWith(QLatin1Char('\\')))
            return ListIcon(30);
        return ListIcon(row->Type == 1 ? 21 : row->Type == 2 ? 22 : 20);
    default:
        return {};
    }
}

bool TBuilderListModel::setData(const QModelIndex &index, const QVariant &, int role)
{
    // The view asks for the other state; the page decides what the click does to every row.
    if (role != Qt::CheckStateRole || index.column() != 0 || !ToggleCheck)
        return false;
    const qint64 cont = ContOf(index);
    if (cont <= 0)
        return false;
    // The value the view passes is not used, as the page flips the stored state. The page also
    // repaints, so no dataChanged is sent here.
    ToggleCheck(cont);
    return true;
}

QVariant TBuilderListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= 7)
        return {};
    if (role == Qt::DisplayRole)
        return headers.value(section);
    if (role == Qt::TextAlignmentRole)
        return section == 1 ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags TBuilderListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    if (index.internalId() != 0)
        f |= Qt::ItemNeverHasChildren;
    return f;
}
