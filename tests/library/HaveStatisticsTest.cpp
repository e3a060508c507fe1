// The have statistics walk when the ROM table names sets the set table does not hold.
#include "library/HaveStatistics.h"

#include "platform/db/AbsDatabase.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

using namespace pelagor::test;

namespace {

// Keeps what the walk reports in the order of the calls, so the test can check the order as well
// as the content. A ROM is noted as its row ID, a colon and the key it was given, such as
// "2:1*A1.BIN" for row 2 in set 1.
class TCollect : public THaveStatisticsSink
{
public:
    void AddSet(const QString &gamename, qint64) override { sets << gamename; }
    void AddRom(qint64 romId, const QString &, const QString &key) override { roms << QString::number(romId) + ":" + key; }
    QStringList sets, roms;
};

} // namespace

TEST(HaveStatisticsTest, OrphanRomRowsAreSkippedAndTheWalkGoesOn)
{
    AbsDatabase db;
    db.setDatabaseFileName(NewTempDir() + QStringLiteral("/main.pgx"));
    db.createDatabase();
    db.open();
    db.execSql("CREATE TABLE Y0001 (ID INTEGER PRIMARY KEY, Description TEXT, Gamename TEXT)");
    db.execSql("CREATE TABLE Z0001 (ID INTEGER PRIMARY KEY, Romname TEXT, Space INTEGER, CRC TEXT, MD5 TEXT, "
               "SHA1 TEXT, Type TEXT, Setname INTEGER, Setnamemaster INTEGER, Have INTEGER, Merge INTEGER, "
               "Dupe INTEGER)");
    for (const auto &[id, name] : std::initializer_list<std::pair<int, const char *>>{{1, "a"}, {2, "b"}, {4, "d"}})
        db.execSql("INSERT INTO Y0001 (ID, Gamename) VALUES (:id, :n)", {{"id", id}, {"n", name}});
    // Orphans before the first set (empty set column), between sets (3) and after the last (9).
    struct Row { int id; const char *name; QVariant set; bool have; };
    // Row 8 with set 0 is an orphan too. Row 7 belongs to set 2 but comes after row 5 of set 4, so
    // row ID order is not set order.
    const std::initializer_list<Row> rows{
        {1, "none.bin", QVariant(), true}, {2, "a1.bin", 1, true}, {3, "a2.bin", 1, true},
        {4, "lost.bin", 3, true},          {5, "d1.bin", 4, false}, {6, "late.bin", 9, true},
        {7, "b1.bin", 2, true},           {8, "zero.bin", 0, true}};
    for (const Row &r : rows)
        db.execSql("INSERT INTO Z0001 (ID, Romname, Setname, Setnamemaster, Have, Merge, Dupe) "
                   "VALUES (:id, :n, :s, :s, :h, 0, 0)",
                   {{"id", r.id}, {"n", r.name}, {"s", r.set}, {"h", r.have}});

    // Sets a and b complete, d present but empty-handed: complete 2, sets 3, present 3, ROMs 4.
    for (const int mode : {0, 1, 2, 7}) {
        // A new sink for each mode, or the lists would grow from one pass to the next.
        TCollect sink;
        EXPECT_EQ(ComputeHaveStatistics(db, "Y0001", "Z0001", mode, &sink), "2/3/3/4/0") << mode;
        EXPECT_EQ(sink.sets, (QStringList{"a", "b", "d"}));
        // Row 7 comes before row 5 because the ROMs follow their sets. Row 5 is listed though it
        // is not held, and none of the four orphans appears.
        EXPECT_EQ(sink.roms, (QStringList{"2:1*A1.BIN", "3:1*A2.BIN", "7:2*B1.BIN", "5:4*D1.BIN"}));
    }
    // The in-memory walk of the import agrees.
    const std::vector<THaveRow> byset{{0, true}, {0, true}, {1, true}, {1, true}, {2, true}, {3, true}, {4, false}, {9, true}};
    // The eight table rows again, sorted by set, with the empty set column given as 0.
    EXPECT_EQ(WalkHaveStatistics({1, 2, 4}, byset, 2).Text(), "2/3/3/4/0");
    EXPECT_EQ(WalkHaveStatistics({}, byset, 2).Text(), "0/0/0/0/0");
    // Sets without any ROM rows are not counted, so the set figure is 0 and not 2.
    EXPECT_EQ(WalkHaveStatistics({1, 2}, {}, 2).Text(), "0/0/0/0/0");
    db.close();
}
