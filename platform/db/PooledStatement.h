#pragma once
// A prepared statement borrowed from the database's statement cache for one scope, and reading
// a text column without a detour through QVariant (hot loops over whole ROM tables).
#include "platform/db/AbsDatabase.h"

#include <QString>
#include <sqlite3.h>

class TPooledStatement
{
public:
    TPooledStatement(AbsDatabase &db, const QString &sql) : db(db), sql(sql) { stmt = db.acquireStatement(sql); }
    ~TPooledStatement() { db.releaseStatement(sql, stmt); }
    TPooledStatement(const TPooledStatement &) = delete;
    TPooledStatement &operator=(const TPooledStatement &) = delete;
    sqlite3_stmt *get() const { return stmt; }

private:
    AbsDatabase &db;
    QString sql;
    sqlite3_stmt *stmt = nullptr;
};

inline QString ColumnText(sqlite3_stmt *stmt, int column)
{
    const auto *text = static_cast<const char16_t *>(sqlite3_column_text16(stmt, column));
    if (!text)
        return {};
    return QString::fromUtf16(text, sqlite3_column_bytes16(stmt, column) / 2);
}
