#pragma once
// An SQL query with named parameters (":p_" and any others), read forward row by row.
//
// Every value from outside goes in as a bound parameter: setParam("p_", name) and ":p_" in the
// text. Setting new SQL text forgets the previous parameters, so a value can never leak into the
// next statement. Comparisons with a parameter that may be empty need "IS", because an empty text
// is stored (and bound) as NULL.
#include <QVariantMap>
#include <functional>

#include "platform/db/AbsDataset.h"

struct sqlite3_stmt;

class AbsQuery : public AbsDataset
{
public:
    explicit AbsQuery(const QString &componentName = QString());
    ~AbsQuery() override;

    // The SQL text, kept as lines; the statement is built from the lines joined by line feeds.
    QString sqlText() const;
    QStringList sqlLines() const { return lines; }
    void setSql(const QString &text);      // closes the query, forgets the parameters
    void setSqlLines(const QStringList &text);
    void addSql(const QString &line);      // closes the query
    void clearSql() { setSql(QString()); }

    void setParam(const QString &name, const QVariant &value);
    void setParams(const QVariantMap &params);
    QVariantMap params() const { return values; }
    void clearParams() { values.clear(); }

    // Runs the first statement and stands on its first row; DbError on failure.
    void open() override;
    // Runs every statement of the text (no rows are kept); returns the rows changed.
    qint64 execSql();
    void close() override;

    void first() override; // runs the statement again from its start
    void next() override;
    bool locate(const QString &fieldNames, const QVariantList &values, unsigned options = 0) override;
    using AbsDataset::locate;
    // The number of rows the query gives (counted by the database, the cursor does not move).
    qint64 recordCount() override;

private:
    void step();
    void readRow();
    void finalize();

    QStringList lines;
    QVariantMap values;
    sqlite3_stmt *stmt = nullptr;
    qint64 rowIndex = 0; // position of the current row from the first
};

// Runs sql with its bound parameters on db and hands every row to visit, in order.
void ForEachRow(AbsDatabase &db, const QString &sql, const QVariantMap &params,
                const std::function<void(AbsQuery &row)> &visit);
