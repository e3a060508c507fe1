#include "scanner/HaveWriter.h"

#include "platform/db/AbsDatabase.h"
#include "platform/db/DbTypes.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

using namespace pelagor::test;

namespace {

class HaveWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        db.setDatabaseFileName(NewTempDir() + QStringLiteral("/main.pgx"));
        db.createDatabase();
        db.open();
        db.execSql("CREATE TABLE Z0001 (ID INTEGER PRIMARY KEY, Romname TEXT, Have INTEGER)");
        db.execSql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                   "INSERT INTO Z0001 (ID, Romname, Have) SELECT i, 'r', 0 FROM n");
    }
    void TearDown() override { db.close(); }

    QString Present()
    {
        const QVariant text = db.queryValue("SELECT group_concat(ID, ',') FROM (SELECT ID FROM Z0001 WHERE Have = 1 ORDER BY ID)");
        return text.toString();
    }

    AbsDatabase db;
};

} // namespace

// Every batch handed over is in the table once Settle() returns, also inside a transaction the
// caller then commits; batches written behind a row it later clears do not set it again.
TEST_F(HaveWriterTest, BatchesAreInTheTableWhenSettled)
{
    db.startTransaction();
    THaveWriter writer(db, QStringLiteral("Z0001"));
    std::vector<qint64> many;
    for (qint64 id = 1000; id < 3000; ++id)
        many.push_back(id);
    writer.Write({1, 2, 3});
    writer.Write(many);
    writer.Write({});
    writer.Write({2999, 5});
    writer.Settle();
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM Z0001 WHERE Have = 1").toLongLong(), 2004);
    db.execSql("UPDATE Z0001 SET Have = 0 WHERE ID = 5");
    writer.Settle();
    EXPECT_EQ(db.queryValue("SELECT Have FROM Z0001 WHERE ID = 5").toLongLong(), 0);
    db.commit(true);
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM Z0001 WHERE Have = 1").toLongLong(), 2003);
}

// A write that fails on the writer's thread reaches the caller once; the rows before it stay
// written and later batches are still written.
TEST_F(HaveWriterTest, AFailedWriteIsReportedOnceAndLaterBatchesGoOn)
{
    db.execSql("CREATE TRIGGER refuse BEFORE UPDATE OF Have ON Z0001 WHEN NEW.ID = 5 "
               "BEGIN SELECT RAISE(ABORT, 'row 5 refused'); END");
    THaveWriter writer(db, QStringLiteral("Z0001"));
    writer.Write({1, 2, 3});
    writer.Write({4, 5, 6});
    try {
        writer.Settle();
        ADD_FAILURE() << "the failed write was not reported";
    } catch (const DbError &e) {
        EXPECT_NE(QString::fromStdString(e.what()).indexOf("row 5 refused"), -1) << e.what();
    }
    writer.Write({8});
    EXPECT_NO_THROW(writer.Settle());
    EXPECT_EQ(Present(), QStringLiteral("1,2,3,4,8"));
}
