// The database layer gathers the writes of the write-ahead log into large writes. What a commit covers must still be there for every other
// connection as soon as the commit returns, in every sync mode, and the writing connection must
// read back what it wrote in the middle of a transaction larger than its page cache.
#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/db/AbsDatabase.h"
#include "tests/common/TestSupport.h"

using namespace pelagor::test;

namespace {

// Rows, their ids and text lengths summed, and the database's own check of its pages.
QString Contents(AbsDatabase &db)
{
    return db.queryValue(QStringLiteral("SELECT COUNT(*) || ':' || IFNULL(SUM(id), 0) || ':' || IFNULL(SUM(LENGTH(v)), 0) "
                                        "|| ':' || IFNULL(MAX(v), '') FROM t"))
               .toString()
        + u'|' + db.queryValue(QStringLiteral("PRAGMA integrity_check")).toString();
}

// The same through SQLite's own file layer, without ours.
QString ContentsThroughSystemLayer(const QString &file)
{
    sqlite3 *db = nullptr;
    QString result;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        const char *sql = "SELECT COUNT(*) || ':' || IFNULL(SUM(id), 0) || ':' || IFNULL(SUM(LENGTH(v)), 0) || ':' || "
                          "IFNULL(MAX(v), '') FROM t";
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    return result;
}

} // namespace

TEST(DbLogWrites, CommittedPagesAreThereForOtherConnectionsInEverySyncMode)
{
    struct Case
    {
        const char *sync;
        int cachePages;
    };
    // A small page cache spills pages into the log inside the transaction (and writes some of
    // them again); a large one writes every page once, at the commit.
    const Case cases[] = {{"OFF", 20}, {"NORMAL", 20}, {"FULL", 20}, {"OFF", 20000}, {"NORMAL", 20000}, {"FULL", 20000}};
    for (const Case &c : cases) {
        const char *sync = c.sync;
        SCOPED_TRACE(sync);
        SCOPED_TRACE(c.cachePages);
        const QString file = NewTempDir() + QStringLiteral("/log.pgx");
        AbsDatabase writer, reader;
        writer.setDatabaseFileName(file);
        writer.createDatabase();
        writer.open();
        writer.execSql(QStringLiteral("PRAGMA synchronous = %1").arg(QLatin1String(sync)));
        // No checkpoint runs by itself, so that the readers read the log.
        writer.execSql(QStringLiteral("PRAGMA cache_size = %1").arg(c.cachePages));
        writer.execSql(QStringLiteral("PRAGMA wal_autocheckpoint = 0"));
        writer.execSql(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"));
        reader.setDatabaseFileName(file);
        reader.open();

        // A reader that holds its view from the second round on keeps the checkpoint below from
        // copying what the third wrote, and from emptying the log.
        AbsDatabase holder;
        holder.setDatabaseFileName(file);
        holder.open();
        qint64 rows = 0;
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(round);
            writer.startTransaction();
            writer.execSql(QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 4000) "
                                          "INSERT INTO t (v) SELECT printf('%0*d', 60 + x % 90, x * ")
                           + QString::number(round) + QStringLiteral(") FROM n"));
            rows += 4000;
            const QString written = Contents(writer);
            EXPECT_TRUE(written.startsWith(QString::number(rows) + u':')) << written.toStdString();
            EXPECT_TRUE(written.endsWith(QLatin1String("|ok"))) << written.toStdString();
            writer.commit();
            EXPECT_EQ(Contents(reader), written);
            EXPECT_EQ(ContentsThroughSystemLayer(file) + QLatin1String("|ok"), written);
            if (round == 2) {
                holder.execSql(QStringLiteral("BEGIN"));
                holder.queryValue(QStringLiteral("SELECT COUNT(*) FROM t"));
            }
        }
        // A checkpoint copies the pages into the database file; readers then read them there:
        // first those of the rounds before the held view, then all.
        const QString before = Contents(reader);
        writer.execSql(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        {
            AbsDatabase fresh;
            fresh.setDatabaseFileName(file);
            fresh.open();
            EXPECT_EQ(Contents(fresh), before);
        }
        holder.commit();
        holder.close();
        writer.execSql(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        EXPECT_EQ(Contents(reader), before);
        EXPECT_EQ(ContentsThroughSystemLayer(file) + QLatin1String("|ok"), before);
        reader.close();
        writer.close();
        EXPECT_EQ(ContentsThroughSystemLayer(file) + QLatin1String("|ok"), before);
    }
}

// A commit that leaves the copy into the database file to a helper: the transaction is there for
// every connection at once, the writer goes on writing while the copy runs, and by the time the
// writer is closed the pages are in the database file itself (a copy of that file alone, without
// its log, holds them), with another connection still open so that no close copies them instead.
TEST(DbLogWrites, CheckpointLeftToAHelperReachesTheDatabaseFile)
{
    const QString dir = NewTempDir();
    const QString file = dir + QStringLiteral("/later.pgx");
    AbsDatabase writer, reader;
    writer.setDatabaseFileName(file);
    writer.createDatabase();
    writer.open();
    writer.execSql(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"));
    reader.setDatabaseFileName(file);
    reader.open();
    const QString insert = QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 6000) "
                                          "INSERT INTO t (v) SELECT printf('%0*d', 60 + x % 90, x) FROM n");

    writer.startTransaction();
    writer.execSql(insert);
    const QString first = Contents(writer);
    writer.commitCheckpointLater();
    EXPECT_EQ(Contents(reader), first);
    EXPECT_EQ(writer.queryValue(QStringLiteral("PRAGMA wal_autocheckpoint")).toInt(), 1000);

    // The writer goes on while the helper copies.
    writer.startTransaction();
    writer.execSql(QStringLiteral("UPDATE t SET v = v || 'x' WHERE id % 7 = 0"));
    writer.commit();
    const QString second = Contents(writer);
    EXPECT_EQ(Contents(reader), second);
    writer.close();

    const QString alone = dir + QStringLiteral("/alone.pgx");
    ASSERT_TRUE(QFile::copy(file, alone));
    const QString copied = ContentsThroughSystemLayer(alone) + QLatin1String("|ok");
    EXPECT_TRUE(copied == first || copied == second) << copied.toStdString();
    EXPECT_EQ(Contents(reader), second);
    reader.close();
    EXPECT_EQ(ContentsThroughSystemLayer(file) + QLatin1String("|ok"), second);

    // Without a transaction the commit fails as commit() does, and later commits copy as before.
    writer.open();
    EXPECT_THROW(writer.commitCheckpointLater(), DbError);
    EXPECT_EQ(writer.queryValue(QStringLiteral("PRAGMA wal_autocheckpoint")).toInt(), 1000);
    writer.close();
}
