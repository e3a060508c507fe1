// The updater's search against a catalogue server started by the test.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/CauseTexts.h"
#include "app/LangTexts.h"
#include "app/DatSources.h"
#include "app/Settings.h"
#include "app/WorkFolders.h"
#include "online/LineScrambler.h"
#include "online/UpdaterSearch.h"
#include "tests/online/LoopbackHttp.h"
#include "tests/online/UpdaterTestSupport.h"

using namespace pelagor::test;

namespace {

// Gives four rows in offered groups, a number the tests below count on, and a fifth under a header
// that is not offered. The first row has no version and takes the header's, which becomes
// "0.2020-01-01" and so equals profile 1. The text ends without closing its last group, which must
// not count as an error.
const QByteArray kCatalogue =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<Tosec collection=\"ROMs\" version=\"2020-01-01\" url=\"http://tosec.test/\">\r\n"
    "  <datfile>\r\n"
    "    <name>Atari - ST</name>\r\n"
    "    <description>Atari &amp; friends &lt;ST&gt;</description>\r\n"
    "    <downloadUrl>http://tosec.test/st.zip</downloadUrl>\r\n"
    "  </datfile>\r\n"
    "  <datfile>\r\n"
    "    <name>Commodore - Amiga</name>\r\n"
    "    <version>2021-05-05</version>\r\n"
    "    <extra name=\"downloadUrl\">http://tosec.test/amiga.zip</extra>\r\n"
    "  </datfile>\r\n"
    "</Tosec>\r\n"
    "<Arcade collection=\"MAME - Softwarelists\">\r\n"
    "  <url>http://mame.test/</url>\r\n"
    "  <softwarelist>\r\n"
    "    <name>a2600</name>\r\n"
    "    <version>0.250</version>\r\n"
    "  </softwarelist>\r\n"
    "  <hashfile>\r\n"
    "    <name>hashes</name>\r\n"
    "  </hashfile>\r\n"
    "</Arcade>\r\n"
    "<Pocket collection=\"heaven\">\r\n"
    "  <datfile>\r\n"
    "    <name>Never listed</name>\r\n"
    "  </datfile>\r\n";

// Every test gets a fresh folder, main database and loopback server, and SetUp leaves a search
// that is ready to run. Tests change the server's answers or the search's fields and then call
// Run. The limits are global, reached through a reference, so they are reset both before and after
// each test.
class UpdaterSearchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UpdaterLimits() = TUpdaterLimits{};
        // One second keeps the stalled download case short; the test of the stop flag raises it
        // again.
        UpdaterLimits().stallSeconds = 1;
        dir = NewTempDir(QStringLiteral("search"));
        CreateTestMainDatabase(mainDb, dir + QStringLiteral("/main.pgx"));
        // The "(TOSEC-" in the description is what lets this profile and the next count for the
        // Tosec group; without it their rows would come out as new.
        AddTestProfile(mainDb, {1, QStringLiteral("Atari - ST"), QStringLiteral("0.2020-01-01"), {}, {},
                                QStringLiteral("Atari ST (TOSEC-v2020)")});
        AddTestProfile(mainDb, {2, QStringLiteral("Commodore - Amiga"), QStringLiteral("2020-01-01"), {}, {},
                                QStringLiteral("Amiga (TOSEC-v2020)")});
        // For the profiles marked "O" the fifth value, the author, holds the address of a version
        // file on the test server. The search fetches it and compares its first line with the
        // version given here.
        AddTestProfile(mainDb, {3, QStringLiteral("Handheld"), QStringLiteral("1.2"), {}, server.Url(QStringLiteral("/h.txt")),
                                QStringLiteral("Handheld"), QStringLiteral("O")});
        AddTestProfile(mainDb, {4, QStringLiteral("Console"), QStringLiteral("1.02"), {}, server.Url(QStringLiteral("/c.txt")),
                                QStringLiteral("Console"), QStringLiteral("O")});
        // The server is given no answer for this path, so this profile yields an entry in
        // offlineListErrors instead of a row.
        AddTestProfile(mainDb, {5, QStringLiteral("Gone"), QStringLiteral("1"), {}, server.Url(QStringLiteral("/missing.txt")),
                                QStringLiteral("Gone"), QStringLiteral("O")});
        server.Set("/h.txt", "1.02\r\n");
        // Trailing blanks and a second line check that only the trimmed first line is taken as the
        // version.
        server.Set("/c.txt", "1.02   \r\nsecond line\r\n");
        // Group 11 is the type that OfflineList rows carry; 0 and 27 cover the catalogue's Tosec
        // and Arcade headers.
        for (int group : {0, 27, 3, 11})
            search.offeredGroups << DatGroupNameByNumber(QString::number(group));
        search.offlineListOffered = true;
        search.catalogueUrl = server.Url(QStringLiteral("/catalogue.zip"));
    }
    void TearDown() override
    {
        updaterDb.close();
        mainDb.close();
        UpdaterLimits() = TUpdaterLimits{};
    }

    // Runs the whole search and reads the result back from the updater database. Tests call it
    // repeatedly with the same search object and database, so each run must replace the previous
    // rows and the previous catalogueError.
    std::vector<TUpdaterRow> Run()
    {
        SearchUpdates(mainDb, updaterDb, search);
        return ReadUpdaterRows(updaterDb);
    }

    // Declared first and therefore destroyed last, after the search and both databases.
    LoopbackHttp server;
    QString dir;
    AbsDatabase mainDb;
    AbsDatabase updaterDb;
    TUpdaterSearch search;
};

// Catalogue rows come first, in the order of the list, followed by the OfflineList rows in the
// order of their profiles. The second archive member must add nothing.
TEST_F(UpdaterSearchTest, CatalogueRowsAndOfflineListRows)
{
    server.Set("/catalogue.zip", MakeZip({{QStringLiteral("updates.xml"), kCatalogue},
                                          {QStringLiteral("zz-other.txt"), "ignored"}}));
    const std::vector<TUpdaterRow> rows = Run();
    EXPECT_EQ(search.catalogueError, QString());
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].Name, QStringLiteral("Atari - ST"));
    EXPECT_EQ(rows[0].Description, QStringLiteral("Atari & friends -ST-"));
    EXPECT_EQ(rows[0].Version, QStringLiteral("0.2020-01-01"));
    EXPECT_EQ(rows[0].Status, usUpToDate);
    EXPECT_EQ(rows[0].Url, QStringLiteral("http://tosec.test/"));
    EXPECT_EQ(rows[0].Downurl, QStringLiteral("http://tosec.test/st.zip"));
    EXPECT_EQ(rows[1].Name, QStringLiteral("Commodore - Amiga"));
    // The row's own version 2021-05-05 is compared with the profile's 2020-01-01; the header's
    // version is not used here.
    EXPECT_EQ(rows[1].Status, usOutdated);
    EXPECT_EQ(rows[1].Downurl, QStringLiteral("http://tosec.test/amiga.zip"));
    EXPECT_EQ(rows[2].Name, QStringLiteral("a2600"));
    EXPECT_EQ(rows[2].Type, 27);
    EXPECT_EQ(rows[2].Status, usNew);
    EXPECT_EQ(rows[3].Name, QStringLiteral("hashes"));
    // OfflineList rows: trimmed versions compared; an unreadable version file gives no row.
    EXPECT_EQ(rows[4].Name, QStringLiteral("Handheld"));
    EXPECT_EQ(rows[4].Type, 11);
    // An OfflineList row keeps the ID of its profile in Url, here 3 for "Handheld", and not a web
    // address.
    EXPECT_EQ(rows[4].Url, QStringLiteral("3"));
    EXPECT_EQ(rows[4].Status, usOutdated) << "1.02 against 1.2";
    EXPECT_EQ(rows[5].Name, QStringLiteral("Console"));
    EXPECT_EQ(rows[5].Version, QStringLiteral("1.02"));
    EXPECT_EQ(rows[5].Status, usUpToDate) << "a padded first line still matches";
    EXPECT_EQ(search.offlineListErrors.size(), 1);
    // The progress count must end exactly at its total, even though one version file could not be
    // read.
    EXPECT_EQ(search.lineCounter.load(), search.lineTotal.load());
    EXPECT_FALSE(QFile::exists(UpdatesDbFile()));
}

// Only the list (the first member) is written out, and never past the size it declares: a member
// whose deflate stream inflates to megabytes behind a header that claims 1,000 bytes stops the
// search with that reason, and another such member beside the list is never touched.
TEST_F(UpdaterSearchTest, OnlyTheListIsWrittenAndNeverPastItsDeclaredSize)
{
    if (!Installed("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const QString lyingList = WriteLyingZip(dir + QStringLiteral("/lying-list.zip"), QStringLiteral("updates.xml"),
                                            kCatalogue, 8 << 20, 1000, 0x12345678);
    // The list itself is sound here and only the member beside it declares 1000 bytes for 8 << 20,
    // that is 8,388,608, bytes of data. The search must succeed as if that member were not there.
    const QString lyingOther =
        WriteLyingZip(dir + QStringLiteral("/lying-other.zip"), QStringLiteral("zz-other.txt"), "filler\n", 8 << 20,
                      1000, 0x12345678, {{QStringLiteral("updates.xml"), kCatalogue}});
    ASSERT_FALSE(lyingList.isEmpty());
    ASSERT_FALSE(lyingOther.isEmpty());

    server.Set("/catalogue.zip", ReadFile(lyingOther));
    std::vector<TUpdaterRow> rows = Run();
    EXPECT_EQ(search.catalogueError, QString());
    EXPECT_EQ(rows.size(), 6u) << "four catalogue rows and two OfflineList rows";

    // The failing archive comes second on purpose: the count falling from six to two also shows
    // that the catalogue rows of the successful run are gone.
    server.Set("/catalogue.zip", ReadFile(lyingList));
    rows = Run();
    EXPECT_TRUE(search.catalogueError.contains(
        QStringLiteral("updates.xml holds more data than its header declares (1000 bytes)")))
        << search.catalogueError.toStdString();
    EXPECT_EQ(rows.size(), 2u) << "only the OfflineList rows";
    EXPECT_FALSE(QFile::exists(UpdatesDbFile()));
}

TEST_F(UpdaterSearchTest, FaultsLeaveEveryFileAndReportAClearError)
{
    // Files a careless extraction or clean-up would overwrite or delete.
    const QString outside = WriteFile(WorkFolder() + QStringLiteral("evil.txt"), "keep");
    // These two carry the same name as the list inside the archive, so unpacking it straight into
    // either folder would replace them.
    const QString sameName = WriteFile(TempFolder() + QStringLiteral("updates.xml"), "mine");
    const QString workSameName = WriteFile(WorkFolder() + QStringLiteral("updates.xml"), "mine too");
    const QByteArray good = MakeZip({{QStringLiteral("updates.xml"), kCatalogue}});

    struct Case
    {
        const char *what;
        HttpAnswer answer;
        // Zero stands for the default limit. The 100 of the oversize case is below any archive
        // with this member: its zip headers and the two copies of the 11-letter name alone take 30
        // + 11 + 46 + 11 + 22 = 120 bytes.
        qint64 maxBytes;
    } cases[] = {
        {"404", {404, "gone", HttpAnswer::Whole}, 0},
        {"cut short", {200, good, HttpAnswer::CutShort}, 0},
        {"stalled", {200, good, HttpAnswer::Stall}, 0},
        {"oversize", {200, good, HttpAnswer::Whole}, 100},
        {"not a zip", {200, "plain text", HttpAnswer::Whole}, 0},
        {"dot-dot member", {200, MakeZip({{QStringLiteral("../evil.txt"), "overwritten"}, {QStringLiteral("a.xml"), kCatalogue}}), HttpAnswer::Whole}, 0},
        {"empty archive", {200, MakeZip({}), HttpAnswer::Whole}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew in every round; otherwise the 100 bytes of the oversize case would also make
        // the later cases fail, and for the wrong reason.
        UpdaterLimits().catalogueMaxBytes = c.maxBytes > 0 ? c.maxBytes : TUpdaterLimits{}.catalogueMaxBytes;
        server.Set("/catalogue.zip", c.answer);
        const std::vector<TUpdaterRow> rows = Run();
        EXPECT_FALSE(search.catalogueError.isEmpty());
        // A failed catalogue must not cost the user the OfflineList rows, which come from their
        // own addresses. As an ASSERT it also guards the access to rows[0].
        ASSERT_EQ(rows.size(), 2u) << "only the OfflineList rows";
        EXPECT_EQ(rows[0].Type, 11);
        EXPECT_EQ(ReadFile(outside), "keep");
        EXPECT_EQ(ReadFile(sameName), "mine");
        EXPECT_EQ(ReadFile(workSameName), "mine too");
        EXPECT_FALSE(QFile::exists(UpdatesDbFile()));
    }
    // Nothing was left behind in the work folder but what was there.
    const QStringList left = QDir(WorkFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Working files of the search start with "updater-", so such a name would mean that one of the
    // failed runs did not clean up.
    for (const QString &name : left)
        EXPECT_FALSE(name.startsWith(QStringLiteral("updater-"))) << name.toStdString();
}

TEST_F(UpdaterSearchTest, NoAddressContactsNobody)
{
    // Updatecatalogue is a global setting, so it is cleared at the start and again at the end to
    // keep this test's values from reaching others.
    Updatecatalogue.clear();
    EXPECT_EQ(UpdateCatalogueAddress(), QString());
    search.catalogueUrl = UpdateCatalogueAddress();
    // With the OfflineList part off, an empty result depends on the catalogue alone.
    search.offlineListOffered = false;
    const std::vector<TUpdaterRow> rows = Run();
    EXPECT_TRUE(rows.empty());
    EXPECT_FALSE(search.catalogueError.isEmpty());

    // A plain address is used as it stands; a scrambled one is unscrambled with the program key.
    Updatecatalogue = server.Url(QStringLiteral("/catalogue.zip"));
    EXPECT_EQ(UpdateCatalogueAddress(), server.Url(QStringLiteral("/catalogue.zip")));
    Updatecatalogue = QString::fromLatin1(
        *ScrambleText(0, server.Url(QStringLiteral("/catalogue.zip")).toUtf8(), Programkey.toLatin1()));
    EXPECT_EQ(UpdateCatalogueAddress(), server.Url(QStringLiteral("/catalogue.zip")));
    // An address of another kind gives the same empty result as no address at all, so the search
    // needs to handle only one case.
    Updatecatalogue = QStringLiteral("file:///etc/passwd");
    EXPECT_EQ(UpdateCatalogueAddress(), QString()) << "only web addresses";
    Updatecatalogue.clear();
}

TEST_F(UpdaterSearchTest, StopEndsAStalledDownloadAtOnce)
{
    // Raised from one second to sixty so that the stall limit cannot end the download first; only
    // the stop flag can finish it within the bound checked below.
    UpdaterLimits().stallSeconds = 60;
    server.Set("/catalogue.zip", HttpAnswer{200, QByteArray(100000, 'x'), HttpAnswer::Stall});
    search.offlineListOffered = false;
    QElapsedTimer clock;
    clock.start();
    // Run blocks this thread, so the flag has to be set from another one. The 300 milliseconds
    // give the download time to start, and the join must come before the thread object goes out of
    // scope, since destroying a joinable thread ends the program.
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        search.stop = true;
    });
    Run();
    stopper.join();
    // Well before the stall would end it, however loaded the machine.
    EXPECT_LT(clock.elapsed(), 30000);
    // Stopping counts as a failure to read the catalogue, so it leaves an error text too.
    EXPECT_FALSE(search.catalogueError.isEmpty());
}

} // namespace

namespace {

// The updater's panel shows why the catalogue could not be read; with the default settings (no
// address) and with a server that fails, a German user reads it in German.
TEST_F(UpdaterSearchTest, CatalogueFailuresReadInTheUsersLanguage)
{
    // Lang is global. It is put back in every round before the checks, and these are EXPECTs, so a
    // failed case cannot leave the other language set.
    const int savedLang = Lang;
    struct Case
    {
        const char *what;
        bool noAddress;
        HttpAnswer answer;
        int text;            // the failure's text
        int cause;           // the cause's text, 0: none
        const char *english; // none of it may show
    } cases[] = {
        {"no address", true, {}, txcNoCatalogueAddress, 0, "No update catalogue address"},
        {"404", false, {404, "gone", HttpAnswer::Whole}, txcDownloadError, txcHttpStatus, "HTTP status"},
        {"not a zip", false, {200, "plain text", HttpAnswer::Whole}, txcCatalogueNotZip, txcNotAZip, "ot a zip archive"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Lang = 2;
        search.catalogueUrl = c.noAddress ? QString() : server.Url(QStringLiteral("/catalogue.zip"));
        if (!c.noAddress)
            server.Set("/catalogue.zip", c.answer);
        Run();
        const QString shown = search.catalogueError;
        // Takes the part of the translated text before its first placeholder, because what is
        // filled in differs from case to case. A text like "Error %1 in file" would be reduced to
        // "Error ".
        const QString text = GetLangText(c.text).section(QStringLiteral("%1"), 0, 0);
        // Without a cause this stays empty, and since every string contains the empty one, the
        // check below then passes by itself.
        const QString cause = c.cause ? GetLangText(c.cause).section(QStringLiteral("%1"), 0, 0) : QString();
        Lang = savedLang;
        EXPECT_TRUE(shown.startsWith(text)) << shown.toStdString();
        EXPECT_TRUE(shown.contains(cause)) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QLatin1String(c.english))) << shown.toStdString();
    }
}

} // namespace
