#pragma once
// The profile list's model: a virtual table over the work table "Profiles" of "Profilesview".
// It holds no rows of its own beyond a small window of recently read blocks; row i is the work
// row with CONT = i + 1, read when the view asks for it.
#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QList>
#include <vector>

#include "library/ProfileListData.h"
#include "platform/db/NumberedRowCache.h"

class AbsDatabase;

// The mime type of dragged profile-list rows: the profile IDs as decimal text, one a line.
inline const QString ProfileRowsMimeType = QStringLiteral("application/x-pelagor-profile-ids");

class TProfileListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TProfileListModel(QObject *parent = nullptr);

    // The work database the rows come from (opened by the caller).
    void SetDatabase(AbsDatabase *view) { db = view; }
    // Sets the row count after a refresh (0 empties the list) and forgets every cached row.
    void Reset(int rows);
    // Forgets the cached rows (after a row of the work table changed in place).
    void Invalidate();

    // The row, or nullptr when out of range or unreadable.
    const TProfileRow *Row(int row) const;
    // Column captions (language texts); refreshed on translation.
    void SetHeaders(const QStringList &captions);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    // Sorting is a new query, run by the page on a header click.
    void sort(int, Qt::SortOrder) override {}

    static constexpr int ColumnCount = 10;
private:
    AbsDatabase *db = nullptr;
    int rows = 0;
    QStringList headers;
    TNumberedRowCache<TProfileRow> cache;
};

// The 16 x 16 pictures of the list, drawn by our own code.
QIcon FormatLetterIcon(const QString &letter);
QIcon ProfileStateIcon(int stateImage);
// The state picture and the format picture side by side (column 0 of a row).
QIcon ProfileRowIcon(int stateImage, const QString &letter);
