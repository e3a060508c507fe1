#pragma once
// The rows of the community window's request list (VirtualStringTree2), read from Querys in the
// sorted column's order at each load.
#include <QAbstractTableModel>
#include <QList>

#include "online/RequestList.h"

class RequestListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit RequestListModel(QObject *parent = nullptr);

    void SetRows(const QList<RequestRow> &rows);
    const QList<RequestRow> &Rows() const { return rows; }
    const RequestRow *Row(int row) const { return row >= 0 && row < rows.size() ? &rows[row] : nullptr; }
    void SetHeaders(const QStringList &captions);
    // Waiting rows show the paused picture while requests are paused.
    void SetPaused(bool on);
    // The sorted column gets the button face colour when the setting asks for it; -1 none.
    void SetSortColumn(int column);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static constexpr int ColumnCount = 11;
    // The Querys field each column sorts by.
    static QString SortField(int column);
    // The text of a cell.
    static QString CellText(const RequestRow &row, int column);
    // The state picture's number: waiting 0 (3 while paused), "D" 1, "C" 2, "S" 4.
    static int StateImage(const RequestRow &row, bool paused);

private:
    QList<RequestRow> rows;
    QStringList headers;
    bool paused = false;
    int sortColumn = -1;
};
