#pragma once
// A cursor over one table in row order (the auto-increment key), with editing.
//
// Rows are read ahead in small batches and no statement is left running between calls, so an
// open cursor never holds the file (or a transaction) open. Any change made through the same
// database discards the rows read ahead, so the cursor never shows a stale row. Moving away from
// a row being edited or inserted posts it first.
#include <QHash>
#include <deque>

#include "platform/db/AbsDataset.h"

class AbsTable : public AbsDataset
{
public:
    explicit AbsTable(const QString &componentName = QString());
    ~AbsTable() override;

    QString tableName() const { return table; }
    void setTableName(const QString &name); // closes the cursor first

    // Definitions used by createTable().
    FieldDefs fieldDefs;
    IndexDefs indexDefs;

    bool exists();
    // Creates the table from fieldDefs and indexDefs; DbError when it exists. With deferIndexes
    // the indexes are built by createIndexes() or at the latest when the cursor closes.
    void createTable(bool deferIndexes = false);
    void createIndexes();
    void emptyTable();
    void deleteTable(); // drops the table; DbError when it does not exist
    void renameTable(const QString &newName);

    void open() override;
    void close() override;

    void first() override;
    void next() override;
    void last();
    void prior();
    bool locate(const QString &fieldNames, const QVariantList &values, unsigned options = 0) override;
    using AbsDataset::locate;
    qint64 recordCount() override;

    void edit();
    void insert();
    void append() { insert(); } // rows are kept in key order, so both add a row at the end
    void post();
    void cancel();
    void deleteRecord();

    // The row id of the current row (equal to the auto-increment key); 0 when there is none.
    qint64 currentRowId() const { return rowId; }

private:
    struct BufferedRow
    {
        qint64 rowId;
        std::vector<QVariant> values;
    };

    void requireOpenCursor() const;
    void postIfEditing();
    // Reads the next rows after (or, backward, before) the row id; false when there is none.
    bool fetch(qint64 after, bool backward, int limit);
    void takeFromBatch();
    bool moveToRowId(qint64 id);
    void insertRow();
    void updateRow();

    QString table;
    QString quoted;
    QString fetchSql, fetchBackSql, insertSql;
    QHash<QByteArray, QString> updateSql; // by the set of changed columns
    struct sqlite3_stmt *insertStmt = nullptr;
    qint64 rowId = 0;
    std::deque<BufferedRow> batch;
    quint64 batchGeneration = 0;
    int batchSize = 16;
    std::vector<QVariant> savedRow; // the row as it was before edit(), for cancel()
};
