#pragma once
// The builder list's model: containers at the top level, their children below, every cell read
// from the builder table on demand (rows read in blocks and a few blocks kept). The model holds
// only the CONT of each container: a child's row follows from its container's and its position.
#include <QAbstractItemModel>
#include <QHash>
#include <functional>
#include <vector>

#include "platform/db/NumberedRowCache.h"
#include "views/BuilderTable.h"

class AbsDatabase;

class TBuilderListModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit TBuilderListModel(QObject *parent = nullptr);

    // Reads the container numbers from the table (nothing for a closed database).
    void Load(AbsDatabase *db);
    void Clear();
    // Forgets the rows read so far (after checks changed); the view repaints what it shows.
    void InvalidateRows();
    void SetHeaders(const QStringList &captions);

    // The CONT of a node, 0 for none; the node of a CONT.
    qint64 ContOf(const QModelIndex &index) const;
    QModelIndex IndexOfCont(qint64 cont) const;
    const TBuilderRow *RowOf(const QModelIndex &index) const;
    QString CellText(const TBuilderRow &row, int column) const;
    int ContainerCount() const { return int(containers.size()); }
    qint64 TotalRows() const { return totalRows; }
    AbsDatabase *Database() const { return db; }

    // A click on a check box: (CONT) -> the page applies the check rules.
    std::function<void(qint64 cont)> ToggleCheck;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    int ChildCount(int container) const;
    bool HasUncheckedChild(qint64 cont) const;

    AbsDatabase *db = nullptr;
    std::vector<qint64> containers; // CONT of container k
    qint64 totalRows = 0;
    QStringList headers;
    TNumberedRowCache<TBuilderRow> cache;
    mutable QHash<qint64, bool> partial;
};
