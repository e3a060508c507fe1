// Completion statistics over the profiles of a main database.
#include <gtest/gtest.h>

#include "library/MainDatabase.h"
#include "platform/db/AbsDatabase.h"
#include "tests/common/TestSupport.h"
#include "views/StatisticsData.h"

using namespace pelagor::test;

namespace {

// Fixture that gives a test its own main database: a file in a new temporary folder, opened, with
// the main tables already created. Tests add profiles and then pass db to ComputeStatistics.
class StatisticsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        db.setDatabaseFileName(NewTempDir(QStringLiteral("stats")) + QStringLiteral("/main.pgx"));
        db.createDatabase();
        db.open();
        CreateMainDatabaseTables(db);
    }
    // haveRoms < 0: never scanned.
    void AddProfile(qint64 haveSets, qint64 totalSets, qint64 haveRoms, qint64 totalRoms)
    {
        // A negative haveRoms stores NULL in both Havesets and Haveroms, so haveSets is then
        // ignored. The totals are stored in either case, which is why an unscanned profile still
        // counts towards the total sums.
        db.execSql(QStringLiteral("INSERT INTO Profiles (Description, Name, Filemode, Original, Tree, Havesets, "
                                  "Totalsets, Haveroms, Totalroms) VALUES ('p', 'n', '0', 'X', 1, :hs, :ts, :hr, :tr)"),
                   {{QStringLiteral("hs"), haveRoms < 0 ? QVariant() : QVariant(haveSets)},
                    {QStringLiteral("ts"), totalSets},
                    {QStringLiteral("hr"), haveRoms < 0 ? QVariant() : QVariant(haveRoms)},
                    {QStringLiteral("tr"), totalRoms}});
    }
    AbsDatabase db;
};

} // namespace

// The labels are written as the user reads numbers: the test process is a German user's.
TEST(ChartBarTest, HeightsAndLabels)
{
    // Heights are cut to whole percents and the second bar takes the rest, so 2 of 3 gives 66 and
    // 34. The labels are rounded separately to two decimals, hence 66,67% beside a height of 66.
    const struct { qint64 present, total; int h0, h1; const char *l0, *l1; } cases[] = {
        {1, 3, 33, 67, "33,33%", "66,67%"},
        {5, 5, 100, 0, "100,00%", "0,00%"},
        {0, 5, 0, 100, "0,00%", "100,00%"},
        {0, 0, 0, 0, "0,00%", "0,00%"}, // no sets at all: nothing to draw, no division by zero
        {2, 3, 66, 34, "66,67%", "33,33%"},
        // Sums far beyond 32 bits times 100.
        {4'000'000'000'000LL, 8'000'000'000'000LL, 50, 50, "50,00%", "50,00%"},
    };
    for (const auto &c : cases) {
        const auto bars = PresentMissingBars(c.present, c.total);
        EXPECT_EQ(bars[0].height, c.h0) << c.present << "/" << c.total;
        EXPECT_EQ(bars[1].height, c.h1) << c.present << "/" << c.total;
        EXPECT_EQ(bars[0].label, QLatin1String(c.l0));
        EXPECT_EQ(bars[1].label, QLatin1String(c.l1));
    }
    EXPECT_EQ(FormatCount(1234567), QStringLiteral("1.234.567"));
    EXPECT_EQ(FormatCount(0), QStringLiteral("0"));
}

TEST_F(StatisticsTest, CountsEveryClassOfProfile)
{
    AddProfile(1, 3, 10, 30);  // partial
    AddProfile(2, 2, 20, 20);  // complete
    AddProfile(0, 4, 0, 40);   // empty
    AddProfile(0, 5, -1, 50);  // never scanned
    AddProfile(0, 0, 0, 0);    // no ROMs: both complete and empty
    const TStatistics s = ComputeStatistics(db);
    EXPECT_EQ(s.profiles, 5);
    // The classes overlap: the profile without ROMs counts as complete and as empty, so 2 + 1 + 2
    // + 1 makes 6 over five profiles.
    EXPECT_EQ(s.complete, 2);
    EXPECT_EQ(s.partial, 1);
    EXPECT_EQ(s.empty, 2);
    EXPECT_EQ(s.neverScanned, 1);
    EXPECT_EQ(s.haveSets, 3);
    // 3 + 2 + 4 + 5 + 0: the unscanned profile's 5 sets are included, although it adds nothing to
    // haveSets.
    EXPECT_EQ(s.totalSets, 14);
    EXPECT_EQ(s.haveRoms, 30);
    EXPECT_EQ(s.totalRoms, 140);
    EXPECT_EQ(s.setBars[0].height, 21); // 300 / 14
    EXPECT_EQ(s.setBars[1].height, 79);
    EXPECT_EQ(s.profileBars[0].label, QStringLiteral("40,00%"));
    EXPECT_EQ(s.profileBars[3].height, 20);
}

TEST_F(StatisticsTest, NeverScannedProfilesAloneGiveEmptySums)
{
    AddProfile(0, 0, -1, 0);
    const TStatistics s = ComputeStatistics(db);
    // With only NULL in Haveroms there is no sum to read. The flag tells this apart from a real
    // sum of 0, while haveRoms itself still reads 0.
    EXPECT_FALSE(s.havePresentRoms);
    EXPECT_EQ(s.haveRoms, 0);
    EXPECT_EQ(s.romBars[0].height, 0);
    EXPECT_EQ(s.romBars[1].height, 0);
    EXPECT_EQ(s.romBars[0].label, QStringLiteral("0,00%"));
    EXPECT_EQ(s.neverScanned, 1);
    EXPECT_EQ(s.profileBars[3].height, 100);
}

TEST_F(StatisticsTest, SixtyFourBitSums)
{
    AddProfile(3'000'000'000LL, 3'000'000'000LL, 3'000'000'000LL, 6'000'000'000LL);
    AddProfile(0, 3'000'000'000LL, 0, 6'000'000'000LL);
    const TStatistics s = ComputeStatistics(db);
    EXPECT_EQ(s.totalRoms, 12'000'000'000LL);
    // 3,000,000,000 of 12,000,000,000 ROMs is 25 percent; the total does not fit in 32 bits.
    EXPECT_EQ(s.romBars[0].height, 25);
    EXPECT_EQ(s.setBars[0].label, QStringLiteral("50,00%"));
}
