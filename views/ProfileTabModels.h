#pragma once
// The two virtual lists of a profile tab. The set list reads TM rows by number (CONT = row + 1)
// in blocks and keeps a few blocks; the ROM list holds the rows of the one set shown, loaded by
// the tab when the selection moves to another set (never from data()).
#include <QAbstractTableModel>
#include <QMimeData>
#include <QHash>
#include <QList>
#include <vector>

#include "views/ProfileTabRows.h"
#include "platform/db/NumberedRowCache.h"

class AbsDatabase;

// A list whose rows can be searched by their shown text without going through the view.
class TSearchableModel
{
public:
    virtual ~TSearchableModel() = default;
    // The first row after (forward) or before `from` whose cell text in the column, upper-cased,
    // holds `upperText`; from = -1 (forward) or rowCount() (backward) starts at the ends.
    // -1 when none does.
    virtual int FindText(int from, bool forward, int column, const QString &upperText) const = 0;
};

class TSetListModel : public QAbstractTableModel, public TSearchableModel
{
    Q_OBJECT
public:
    explicit TSetListModel(QObject *parent = nullptr);

    void SetDatabase(AbsDatabase *tabDatabase) { db = tabDatabase; }
    void SetOfflineList(bool offline);
    bool OfflineList() const { return offline; }
    // New row count; forgets every cached row (0 while the tables are rebuilt).
    void Reset(int rows);
    void SetHeaders(const QStringList &captions);

    const TSetRow *Row(int row) const;
    int FindText(int from, bool forward, int column, const QString &upperText) const override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Dragged rows are copies: their texts, one line per row, the columns separated by tabs.
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    // Sorting is a reload of the tab, started by its header click.
    void sort(int, Qt::SortOrder) override {}

private:
    AbsDatabase *db = nullptr;
    bool offline = false;
    int rows = 0;
    QStringList headers;
    TNumberedRowCache<TSetRow> cache;
};

class TRomListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TRomListModel(QObject *parent = nullptr);

    void SetOfflineList(bool offline) { this->offline = offline; }
    // Shows the first `count` TD rows of the set (CONT 1..count); an empty list for count 0.
    void Load(AbsDatabase *tabDatabase, qint64 setKey, int count);
    void Clear();
    void SetHeaders(const QStringList &captions);
    const TRomRow *Row(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Dragged rows are copies: their texts, one line per row, the columns separated by tabs.
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    void sort(int, Qt::SortOrder) override {}

private:
    bool offline = false;
    std::vector<TRomRow> rows;
    QStringList headers;
};

// Reads the TM / TD row the query stands on.
class AbsQuery;
TSetRow ReadSetRow(AbsQuery &q, bool offlineList);
TRomRow ReadRomRow(AbsQuery &q);
