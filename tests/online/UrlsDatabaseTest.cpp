// The browser's database: history rows and completion, favourites, and a file that is not ours.
#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include "online/UrlsDatabase.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"
#include "tests/common/PeakMemory.h"
#include "tests/common/TestSupport.h"

namespace {

// Gives each TEST_F a new urls.lst in its own temporary folder, so row counts start from an empty
// History table. Addresses go in through AddHistoryRows and come back through HistoryUrls or
// CompleteAddress; favourites go through SaveFavourite and LoadFavourites. The tests of a foreign
// file or an impossible folder use a database of their own instead.
class UrlsDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = pelagor::test::NewTempDir(QStringLiteral("urls"));
        path = dir + QStringLiteral("/urls.lst");
        // A failed ASSERT in SetUp makes googletest skip the test body, so no query runs on a
        // database that did not open.
        ASSERT_TRUE(OpenUrlsDatabaseAt(db, path));
    }

    // Reads the table directly, past the completion's limit of ten and its handling of letter
    // case, so a count here is the count of stored rows.
    QStringList HistoryUrls()
    {
        QStringList urls;
        AbsQuery q;
        q.setDatabase(&db);
        q.setSql(QStringLiteral("SELECT Url FROM History ORDER BY ID"));
        q.open();
        for (; !q.eof(); q.next())
            urls << q.fields(0).asString();
        return urls;
    }

    QString dir;
    QString path;
    AbsDatabase db{QStringLiteral("DBUrlsTest"), QStringLiteral("DBURLsTest")};
};

} // namespace

TEST_F(UrlsDatabaseTest, HistoryKeepsEachAddressOnce)
{
    AddHistoryRows(db, QStringLiteral("http://www.site.example/dir/page.html"));
    EXPECT_EQ(HistoryUrls().size(), 9);
    AddHistoryRows(db, QStringLiteral("http://www.site.example/dir/other.html"));
    EXPECT_EQ(HistoryUrls().size(), 12); // the host and folder rows existed already
    AddHistoryRows(db, QStringLiteral("about:blank"));
    AddHistoryRows(db, QStringLiteral("http://x.example/") + QString(300, u'a'));
    EXPECT_EQ(HistoryUrls().size(), 14); // too long for the table: only its short prefixes
    EXPECT_TRUE(HistoryUrls().contains(QStringLiteral("x.example")));
}

// A page may send itself to an address of many thousand pieces, and its rows are made at every
// title change on the window's thread: only the rows that fit the table may be built.
TEST_F(UrlsDatabaseTest, AVeryLongAddressCostsOnlyItsLength)
{
    // 23 characters of host and 12,000 pieces of 3 make 36,023 characters. Building every prefix
    // would take about 216 million characters for one form alone, over 400 MB in UTF-16, far above
    // the 64 MiB allowed below.
    QString address = QStringLiteral("http://www.long.example");
    for (int i = 0; i < 12000; ++i)
        address += QStringLiteral("/ab");
    const qint64 grewKb = pelagor::test::PeakMemoryGrowthKb([&] { AddHistoryRows(db, address); });
    EXPECT_LT(grewKb, 64 * 1024) << "KiB of peak memory for the rows of a " << address.size() << "-character address";
    const QStringList urls = HistoryUrls();
    // Every prefix that fits is there, each also without "http://" and "http://www.".
    EXPECT_TRUE(urls.contains(QStringLiteral("long.example/ab/ab")));
    EXPECT_EQ(std::count_if(urls.cbegin(), urls.cend(), [](const QString &u) { return u.size() > 255; }), 0);
    int longest = 0;
    for (const QString &url : urls)
        longest = std::max(longest, int(url.size()));
    // Guards against passing the size check by storing too little. With 3 characters a piece, the
    // form long.example (12) reaches exactly 12 + 81 x 3 = 255, so the longest row must come close
    // to the limit.
    EXPECT_GT(longest, 250);
}

TEST_F(UrlsDatabaseTest, CompletionKeepsTypedCaseAndTakesTenInOrder)
{
    // The number is padded to two digits so that text order is page order; unpadded, page10 would
    // sort before page2.
    for (int i = 0; i < 12; ++i)
        AddHistoryRows(db, QStringLiteral("http://Games.example/page%1").arg(i, 2, 10, QLatin1Char('0')));
    AddHistoryRows(db, QStringLiteral("http://gamma.example/"));

    const QStringList items = CompleteAddress(db, QStringLiteral("GAMES.EX"));
    // Thirteen rows match (the host and 12 pages) and ten are returned: the host, then page00 to
    // page08. The typed part replaces the stored letters and the rest keeps its own case, so
    // GAMES.EX and Games.example give GAMES.EXample.
    ASSERT_EQ(items.size(), 10);
    EXPECT_EQ(items.first(), "GAMES.EXample");
    EXPECT_EQ(items.at(1), "GAMES.EXample/page00");
    EXPECT_EQ(items.last(), "GAMES.EXample/page08");
    // Both hosts match gam, and games sorts before gamma. With gamm a single item is left, which
    // also shows that the closing slash of the address made no row of its own.
    EXPECT_EQ(CompleteAddress(db, QStringLiteral("gam")).first(), "games.example");
    EXPECT_EQ(CompleteAddress(db, QStringLiteral("gamm")), QStringList{"gamma.example"});
    EXPECT_TRUE(CompleteAddress(db, QStringLiteral("gz")).isEmpty());
    EXPECT_TRUE(CompleteAddress(db, QString()).isEmpty());
}

TEST_F(UrlsDatabaseTest, PercentAndUnderscoreAreLiteral)
{
    // The addresses come in pairs that differ just where the SQL LIKE wildcards would match: read
    // as a pattern, 50% would find 50xoff too, and my_ would find myXpage. A lone % or _ would
    // then match rows although no address starts with it.
    AddHistoryRows(db, QStringLiteral("http://a.example/50%off"));
    AddHistoryRows(db, QStringLiteral("http://a.example/50xoff"));
    AddHistoryRows(db, QStringLiteral("http://a.example/my_page"));
    AddHistoryRows(db, QStringLiteral("http://a.example/myXpage"));
    EXPECT_EQ(CompleteAddress(db, QStringLiteral("a.example/50%")), QStringList{"a.example/50%off"});
    EXPECT_EQ(CompleteAddress(db, QStringLiteral("a.example/my_")), QStringList{"a.example/my_page"});
    EXPECT_TRUE(CompleteAddress(db, QStringLiteral("%")).isEmpty());
    EXPECT_TRUE(CompleteAddress(db, QStringLiteral("_")).isEmpty());
}

TEST_F(UrlsDatabaseTest, CompletionWalksTheCaseInsensitiveIndex)
{
    AbsQuery q;
    q.setDatabase(&db);
    // UNOCASE is not one of SQLite's built-in collations, so the connection must have it
    // registered. An index serves both the range and the ORDER BY only if its collation is the
    // same as theirs.
    q.setSql(QStringLiteral("EXPLAIN QUERY PLAN SELECT Url FROM History WHERE Url COLLATE UNOCASE >= :t "
                            "ORDER BY Url COLLATE UNOCASE LIMIT :n"));
    q.setParam(QStringLiteral("t"), QStringLiteral("a"));
    q.setParam(QStringLiteral("n"), 10);
    q.open();
    QString plan;
    // The last column of EXPLAIN QUERY PLAN holds the readable step. TEMP B-TREE there would mean
    // a separate sort of all matching rows before the LIMIT could take ten.
    for (; !q.eof(); q.next())
        plan += q.fields(q.fieldCount() - 1).asString() + QStringLiteral(" | ");
    EXPECT_TRUE(plan.contains(QStringLiteral("History_I2"))) << plan.toStdString();
    EXPECT_FALSE(plan.contains(QStringLiteral("TEMP B-TREE"))) << plan.toStdString();
}

TEST_F(UrlsDatabaseTest, FavouritesAddUpdateDeleteAndPersist)
{
    // The saved text is trimmed, and one of spaces alone becomes "---", so every entry has
    // something to show in a list.
    const qint64 a = SaveFavourite(db, QStringLiteral("http://a.example/"), QStringLiteral("  Alpha "), "BM-a");
    const qint64 b = SaveFavourite(db, QStringLiteral("http://b.example/"), QStringLiteral("   "), QByteArray());
    const qint64 c = SaveFavourite(db, QStringLiteral("http://c.example/"), QStringLiteral("Gamma"), "BM-c");
    const qint64 d = SaveFavourite(db, QStringLiteral("http://d.example/"), QStringLiteral("Delta"), "BM-d");
    QList<TFavourite> list = LoadFavourites(db, 1);
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list.at(0).description, "Alpha");
    EXPECT_EQ(list.at(1).description, "---");
    EXPECT_EQ(list.at(0).icon, "BM-a");
    EXPECT_TRUE(list.at(1).icon.isEmpty());

    // The same page again (other letter case) keeps one favourite with the later time.
    const QDateTime first = list.at(0).added;
    // The times are compared with a strict greater-than, so the second save must fall on a later
    // millisecond.
    QTest::qSleep(5);
    EXPECT_EQ(SaveFavourite(db, QStringLiteral("HTTP://A.EXAMPLE/"), QStringLiteral("Alpha 2"), "BM-a2"), a);
    list = LoadFavourites(db, 1);
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list.at(0).description, "Alpha 2");
    EXPECT_GT(list.at(0).added, first);

    DeleteFavourites(db, {b, d}); // not next to each other in the list
    // Reading through a newly opened file proves that the changes reached the disk. The reversed
    // order puts c before a.
    db.close();
    ASSERT_TRUE(OpenUrlsDatabaseAt(db, path));
    list = LoadFavourites(db, 0, true);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).id, c);
    EXPECT_EQ(list.at(1).id, a);
}

TEST(UrlsDatabaseFile, AFileThatIsNotOursIsMovedAside)
{
    const QString dir = pelagor::test::NewTempDir(QStringLiteral("notours"));
    const QString path = dir + QStringLiteral("/urls.lst");
    pelagor::test::WriteFile(path, "not a database at all");
    {
        // The inner block ends this connection before the file is deleted and made anew below.
        AbsDatabase db;
        ASSERT_TRUE(OpenUrlsDatabaseAt(db, path));
        EXPECT_TRUE(db.tableExists(QStringLiteral("History")));
        db.close();
    }
    EXPECT_EQ(pelagor::test::ReadFile(dir + QStringLiteral("/urls.lst.bad")), "not a database at all");

    // An SQLite file without History: moved aside too, next to the first one.
    QFile::remove(path);
    {
        // This file is valid SQLite, so opening it succeeds and just the missing table tells that
        // it is foreign. The name urls.lst.bad is already taken, so the second file needs another
        // one; two .bad names at the end show that the first was not overwritten.
        AbsDatabase other;
        other.setDatabaseFileName(path);
        other.createDatabase();
        other.open();
        other.execSql(QStringLiteral("CREATE TABLE Mine (x INTEGER)"));
        other.close();
    }
    AbsDatabase db;
    ASSERT_TRUE(OpenUrlsDatabaseAt(db, path));
    db.close();
    const QStringList names = QDir(dir).entryList(QDir::Files, QDir::Name);
    EXPECT_TRUE(names.contains(QStringLiteral("urls.lst.bad")));
    EXPECT_EQ(names.filter(QStringLiteral(".bad")).size(), 2) << names.join(QLatin1Char(' ')).toStdString();
}

TEST(UrlsDatabaseFile, AnUnreadableFolderGivesFalse)
{
    AbsDatabase db;
    // /proc is made by the kernel and takes no new folders, even from root, so the failure does
    // not depend on who runs the test.
    EXPECT_FALSE(OpenUrlsDatabaseAt(db, QStringLiteral("/proc/no-such-folder/urls.lst")));
}
