#include "scanner/MatchLists.h"

#include "platform/db/AbsDatabase.h"
#include "tests/common/TestSupport.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <set>

using namespace pelagor::test;

namespace {

class MatchListsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        db.setDatabaseFileName(NewTempDir() + QStringLiteral("/main.pgx"));
        db.createDatabase();
        db.open();
        db.execSql("CREATE TABLE Y0001 (ID INTEGER PRIMARY KEY, Description TEXT, Gamename TEXT)");
        db.execSql("CREATE TABLE Z0001 (ID INTEGER PRIMARY KEY, Romname TEXT, Space INTEGER, CRC TEXT, MD5 TEXT, "
                   "SHA1 TEXT, Type TEXT, Setname INTEGER, Setnamemaster INTEGER, Have INTEGER, Merge INTEGER, "
                   "Dupe INTEGER)");
    }
    void TearDown() override { db.close(); }

    void Set(qint64 id, const QString &name)
    {
        db.execSql("INSERT INTO Y0001 (ID, Gamename) VALUES (:id, :n)", {{"id", id}, {"n", name}});
    }
    void Rom(qint64 id, const QString &name, qint64 set, qint64 master, bool have = false, bool merge = false,
             bool dupe = false)
    {
        db.execSql("INSERT INTO Z0001 (ID, Romname, Setname, Setnamemaster, Have, Merge, Dupe) "
                   "VALUES (:id, :n, :s, :m, :h, :mg, :d)",
                   {{"id", id}, {"n", name}, {"s", set}, {"m", master}, {"h", have}, {"mg", merge}, {"d", dupe}});
    }

    AbsDatabase db;
};

// Every index whose record has the hash, by walking outward from what the search found.
template <typename Record>
std::set<qint64> RunOf(const std::vector<Record> &list, int found, const QByteArray &hash)
{
    std::set<qint64> ids;
    if (found < 0)
        return ids;
    int low = found, high = found;
    while (low > 0 && list[size_t(low - 1)].Hash == hash)
        --low;
    while (high + 1 < int(list.size()) && list[size_t(high + 1)].Hash == hash)
        ++high;
    for (int i = low; i <= high; ++i)
        ids.insert(list[size_t(i)].RomId);
    return ids;
}

} // namespace

TEST_F(MatchListsTest, StatisticsFillTheSetAndRomListsSortedByKey)
{
    // Two sets whose names differ only in case share one key; a clone counts under its master
    // in mode 0 and under itself otherwise.
    Set(1, "Game");
    Set(2, "GAME");
    Set(3, "clone");
    Rom(10, "b.bin", 1, 1, true);
    Rom(11, "a.bin", 1, 1, true);
    Rom(12, "x.bin", 2, 2);
    Rom(13, "c.bin", 3, 1, true);
    Rom(14, "dup.bin", 3, 1, false, false, true);

    TMatchLists lists;
    EXPECT_EQ(ComputeHaveStatistics(db, "Y0001", "Z0001", smNotSplit, &lists), "1/2/3/4/0");
    ASSERT_EQ(lists.Sets.size(), 2u);
    EXPECT_EQ(lists.Sets[0].Key, "GAME");
    EXPECT_EQ(lists.Sets[1].Key, "GAME");
    const int found = FindSetByKey(lists.Sets, "GAME");
    EXPECT_TRUE(found == 0 || found == 1);
    EXPECT_EQ(FindSetByKey(lists.Sets, "Game"), -1); // keys compare exactly
    EXPECT_EQ(FindSetByKey(lists.Sets, "CLONE"), -1); // no rows of its own in mode 0
    // ROM keys: the set column (master here), "*", the upper-cased name; sorted.
    QStringList keys;
    for (const Trecroms &r : lists.Roms)
        keys << r.Key;
    EXPECT_EQ(keys, (QStringList{"1*A.BIN", "1*B.BIN", "1*C.BIN", "2*X.BIN"}));
    EXPECT_EQ(lists.Roms[size_t(FindRomByKey(lists.Roms, "1*C.BIN"))].RomId, 13);
    EXPECT_EQ(FindRomByKey(lists.Roms, "3*C.BIN"), -1);

    // The lists are never cleared by the walk; the caller does that.
    lists.ClearMatchLists();
    EXPECT_EQ(ComputeHaveStatistics(db, "Y0001", "Z0001", smSplitNotMerged, &lists), "1/3/3/5/1");
    EXPECT_EQ(FindSetByKey(lists.Sets, "CLONE") >= 0, true);
    EXPECT_GE(FindRomByKey(lists.Roms, "3*DUP.BIN"), 0);
    EXPECT_EQ(ComputeHaveStatistics(db, "Y0001", "Z0001", smSplitNotMerged, &lists), "1/3/3/5/1");
    EXPECT_EQ(lists.Sets.size(), 6u);
    lists.ClearMatchLists();
    EXPECT_TRUE(lists.Sets.empty() && lists.Roms.empty() && lists.Crcs.empty());
}

TEST(MatchListsSearch, EveryRunOfEqualHashesIsFoundWhole)
{
    // Lists of every length up to 40 with many repeated texts (and empty ones), checked against
    // a plain scan for every text present and some absent.
    QRandomGenerator generator(12);
    const QList<QByteArray> pool{"", "00000000", "0000ABCD", "1234ABCD", "FFFFFFFF", "EDCB5432"};
    for (int length = 0; length <= 40; ++length) {
        TMatchLists lists;
        for (int i = 0; i < length; ++i) {
            const QByteArray crc = pool[int(generator.bounded(qint64(pool.size())))];
            lists.AddRomHashes(i + 1, crc, crc.isEmpty() ? QByteArray() : crc + crc + crc + crc,
                               QByteArray(40, char('0' + generator.bounded(3))));
        }
        EXPECT_FALSE(lists.HashListsSorted());
        lists.SortHashLists();
        ASSERT_TRUE(lists.HashListsSorted());
        for (const QByteArray &crc : pool + QList<QByteArray>{"00000001", "ZZZZZZZZ"}) {
            std::set<qint64> expected;
            for (const Treccrcs &r : lists.Crcs)
                if (r.Hash == crc)
                    expected.insert(r.RomId);
            const int found = lists.FindCrcRecord(crc);
            EXPECT_EQ(found < 0, expected.empty()) << length << " " << crc.constData();
            EXPECT_EQ(RunOf(lists.Crcs, found, crc), expected) << length << " " << crc.constData();
            const QByteArray md5 = crc.isEmpty() ? QByteArray() : crc + crc + crc + crc;
            std::set<qint64> expectedMd5;
            for (const Trecmd5s &r : lists.Md5s)
                if (r.Hash == md5)
                    expectedMd5.insert(r.RomId);
            EXPECT_EQ(RunOf(lists.Md5s, lists.FindMd5Record(md5), md5), expectedMd5);
        }
        for (char c : {'0', '1', '2', '3'}) {
            const QByteArray sha(40, c);
            std::set<qint64> expected;
            for (const Trecsha1s &r : lists.Sha1s)
                if (r.Hash == sha)
                    expected.insert(r.RomId);
            EXPECT_EQ(RunOf(lists.Sha1s, lists.FindSha1Record(sha), sha), expected);
        }
        // Adding a row makes the lists unsorted again until the next sort.
        lists.AddRomHashes(99, "00000000", {}, {});
        EXPECT_FALSE(lists.HashListsSorted());
    }
}

TEST(MatchListsSearch, OrdersAreExactBytesAndCodeUnits)
{
    // Byte order puts digits before letters; UTF-16 order keeps case apart.
    EXPECT_LT(CompareHashRecords(Treccrcs(1, "0000000A"), Treccrcs(2, "A0000000")), 0);
    EXPECT_EQ(CompareMd5Records(Trecmd5s(1, "AB"), Trecmd5s(2, "AB")), 0);
    EXPECT_GT(CompareSha1Records(Trecsha1s(1, "B"), Trecsha1s(2, "AB")), 0);
    EXPECT_LT(CompareSetsByKey(Trecsets("a", "A", 1), Trecsets("a", "a", 2)), 0);
    EXPECT_LT(CompareRomsByKey(Trecroms(1, "x", "1*X"), Trecroms(2, "x", QStringLiteral("1*\u00C9"))), 0);
}

// Finishing the lists gives the order one sort of the records gives, for lists small and large
// (sorted in pieces), with and without equal keys (which keep the order that sort gives them).
TEST(MatchListsSort, FinishedListsAreInTheOrderOfOneSort)
{
    struct TCase
    {
        int roms;
        int equalEvery; // every n-th record repeats the key of the one before; 0 never
    };
    for (const TCase c : {TCase{50, 0}, TCase{20000, 0}, TCase{50001, 0}, TCase{20000, 997}, TCase{40000, 3}}) {
        QRandomGenerator random(quint32(c.roms * 31 + c.equalEvery));
        TMatchLists lists;
        QString previous;
        for (int i = 0; i < c.roms; ++i) {
            QString key = QString::number(random.bounded(5000)) + u'*'
                          + QString::number(random.generate64(), 36).toUpper() + QStringLiteral(".BIN");
            if (c.equalEvery > 0 && i > 0 && i % c.equalEvery == 0)
                key = previous;
            previous = key;
            lists.AddRom(i + 1, QStringLiteral("rom%1").arg(i), key);
            if (i % 4 == 0)
                lists.AddSet(QStringLiteral("set%1").arg(random.bounded(100000)), i);
        }
        std::vector<Trecroms> expected = lists.Roms;
        std::sort(expected.begin(), expected.end(),
                  [](const Trecroms &a, const Trecroms &b) { return CompareRomsByKey(a, b) < 0; });
        std::vector<Trecsets> expectedSets = lists.Sets;
        std::sort(expectedSets.begin(), expectedSets.end(),
                  [](const Trecsets &a, const Trecsets &b) { return CompareSetsByKey(a, b) < 0; });
        lists.Finish();
        ASSERT_EQ(lists.Roms.size(), expected.size());
        int differences = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            differences += lists.Roms[i].RomId != expected[i].RomId || lists.Roms[i].Key != expected[i].Key;
        EXPECT_EQ(differences, 0) << c.roms << " records, equal keys every " << c.equalEvery;
        ASSERT_EQ(lists.Sets.size(), expectedSets.size());
        for (size_t i = 0; i < expectedSets.size(); ++i)
            ASSERT_EQ(lists.Sets[i].SetId, expectedSets[i].SetId) << c.roms << " records";
    }
}
