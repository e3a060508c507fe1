// The profile list's queries and counts, the copy into the work table, and the folder table work
// (rename, move with merging, delete), on folder names holding "_", "%" and "'".
#include <QVariantMap>
#include <gtest/gtest.h>

#include "app/TextHelpers.h"
#include "library/FolderTreeData.h"
#include "library/ProfileListData.h"
#include "platform/db/AbsDatabase.h"
#include "tests/library/ImportTestSupport.h"

using namespace pelagor::test;

namespace {

// Runs the profile list queries and the folder table functions against real database files and
// compares rows, counts and order. Two databases take part: db holds Profiles and Tree, and view
// is the work database that FillProfilesView fills with numbered rows for display. A test first
// inserts folders, because a profile row needs a folder id, then inserts profiles, and reads the
// outcome through Listed, CountProfiles or plain SQL. Cell texts and the typed search need no
// tables and are tested on values alone.
class ProfileDataTest : public ImportDatabaseTest
{
protected:
    // The view database opens after the base set-up and closes before the base tear-down, so it
    // lives inside the lifetime of the fixture it extends.
    void SetUp() override
    {
        ImportDatabaseTest::SetUp();
        view.setDatabaseFileName(dir + QStringLiteral("/profiles.pgt"));
        view.createDatabase();
        view.open();
    }
    void TearDown() override
    {
        view.close();
        ImportDatabaseTest::TearDown();
    }

    // The path must end in a backslash, the form in which the folder table keeps paths. The id is
    // looked up by path after the insert, and Profile takes it as its folder.
    qint64 Folder(const QString &path)
    {
        AddFolderRow(db, path);
        return FolderIdOfPath(db, path);
    }
    // haveroms: QVariant() for never scanned.
    qint64 Profile(const QString &description, qint64 folder, const QVariant &haveroms, qint64 totalroms,
                   bool shared = false)
    {
        // Both Description and Name take :d. A null haveroms is stored as NULL, which is how a
        // never-scanned profile differs from one scanned with nothing found (0).
        db.execSql(QStringLiteral("INSERT INTO Profiles (Description, Name, Havesets, Haveroms, Filemode, Totalsets, "
                                  "Totalroms, Original, Tree, Shared) VALUES (:d, :d, 0, :h, '1', 5, :t, 'C', :f, :s)"),
                   {{QStringLiteral("d"), description},
                    {QStringLiteral("h"), haveroms},
                    {QStringLiteral("t"), totalroms},
                    {QStringLiteral("f"), folder},
                    {QStringLiteral("s"), shared}});
        // The highest ID is the row just inserted, because ids ascend and nothing else writes to
        // this database meanwhile.
        return db.queryValue(QStringLiteral("SELECT MAX(ID) FROM Profiles")).toLongLong();
    }
    // CONT numbers the work table rows from 1 in list order, so reading by number keeps the sort
    // order under test. A gap in the numbers would show up as an empty string in the result.
    QStringList Listed(const TProfileListRequest &request)
    {
        TProfileListCounts counts;
        const qint64 rows = FillProfilesView(db, view, request, counts);
        QStringList out;
        for (qint64 i = 1; i <= rows; ++i)
            out << view.queryValue(QStringLiteral("SELECT Description FROM Profiles WHERE CONT = :c"), {{QStringLiteral("c"), i}}).toString();
        return out;
    }
    // Statuses and sorting keep their defaults: no status condition, and ascending by description.
    static TProfileListRequest InFolder(const QString &path, bool recursive)
    {
        TProfileListRequest r;
        r.folder.kind = TProfileFolderFilter::Folder;
        r.folder.path = path;
        r.folder.recursive = recursive;
        return r;
    }

    AbsDatabase view;
};

TEST_F(ProfileDataTest, StatusFiltersAndCounts)
{
    Profile(QStringLiteral("complete"), 0, 10, 10, true);
    Profile(QStringLiteral("incomplete"), 0, 3, 10);
    Profile(QStringLiteral("empty"), 0, 0, 10);
    Profile(QStringLiteral("never"), 0, QVariant(), 10);
    // Folder 7 is the existing "Arcade\" folder, so this row also tells the default folder apart
    // from all folders.
    Profile(QStringLiteral("zero of zero"), 7, 0, 0); // complete and empty at once

    TProfileListCounts counts;
    CountProfiles(db, {}, counts);
    // 10/10 and 0/0 both count as complete, and 0/10 and 0/0 both as empty. The status counts
    // therefore add up to 6 for 5 profiles, and the total can't be derived from them.
    EXPECT_EQ(counts.status[psComplete], 2);
    EXPECT_EQ(counts.status[psIncomplete], 1);
    EXPECT_EQ(counts.status[psEmpty], 2);
    EXPECT_EQ(counts.status[psNeverScanned], 1);
    EXPECT_EQ(counts.total, 5);
    EXPECT_EQ(counts.sharedTotal, 1);

    TProfileListRequest all;
    EXPECT_EQ(Listed(all).size(), 5) << "all four filters down: no status condition";
    TProfileListRequest some;
    // Positions 1 and 3 let incomplete and never scanned through. The 0/0 row is complete and
    // empty, both switched off, so it stays out.
    some.statuses = {false, true, false, true};
    EXPECT_EQ(Listed(some), (QStringList{QStringLiteral("incomplete"), QStringLiteral("never")}));
    TProfileListRequest none;
    // Four filters off mean an empty list, not an unfiltered one. Only four filters on drop the
    // condition.
    none.statuses = {false, false, false, false};
    EXPECT_TRUE(Listed(none).isEmpty());

    TProfileListRequest defaults;
    // Default takes the rows of folder 0 alone, which leaves out the one in folder 7.
    defaults.folder.kind = TProfileFolderFilter::Default;
    EXPECT_EQ(Listed(defaults).size(), 4);
}

TEST_F(ProfileDataTest, RecursiveFolderUsesAPrefixNotAPattern)
{
    // "A_%'" would match "AB%'x" and friends as a LIKE pattern.
    const qint64 odd = Folder(QStringLiteral("A_%'\\"));
    const qint64 oddChild = Folder(QStringLiteral("A_%'\\Sub\\"));
    const qint64 lookalike = Folder(QStringLiteral("AB%'x\\"));
    // This name equals the searched folder up to the apostrophe and differs only where the
    // backslash should follow, so a prefix compared without its separator would wrongly include
    // it.
    const qint64 lookalike2 = Folder(QStringLiteral("A_%'X\\"));
    Profile(QStringLiteral("own"), odd, 1, 1);
    Profile(QStringLiteral("child"), oddChild, 1, 1);
    Profile(QStringLiteral("other"), lookalike, 1, 1);
    Profile(QStringLiteral("other2"), lookalike2, 1, 1);

    // The apostrophe would end a quoted SQL literal, so this also fails if the path is pasted
    // unescaped into the statement.
    EXPECT_EQ(Listed(InFolder(QStringLiteral("A_%'\\"), false)), QStringList{QStringLiteral("own")});
    EXPECT_EQ(Listed(InFolder(QStringLiteral("a_%'\\"), true)), (QStringList{QStringLiteral("child"), QStringLiteral("own")}))
        << "case-insensitive prefix, own folder and subfolders only";
    TProfileListCounts counts;
    // Counting takes only the folder part of a request. The two complete profiles are "own" and
    // "child", each 1 of 1.
    CountProfiles(db, InFolder(QStringLiteral("A_%'\\"), true).folder, counts);
    EXPECT_EQ(counts.status[psComplete], 2);
    // An unknown folder gives an empty list instead of falling back to all folders.
    EXPECT_TRUE(Listed(InFolder(QStringLiteral("Missing\\"), false)).isEmpty());
}

TEST_F(ProfileDataTest, SortOrderAndCopiedRow)
{
    Profile(QStringLiteral("beta"), 7, 2, 10);
    Profile(QStringLiteral("Alpha"), 0, QVariant(), 30);
    Profile(QStringLiteral("gamma"), 0, 7, 20);
    TProfileListRequest r;
    EXPECT_EQ(Listed(r), (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("gamma")}));
    r.descending = true;
    EXPECT_EQ(Listed(r), (QStringList{QStringLiteral("gamma"), QStringLiteral("beta"), QStringLiteral("Alpha")}));
    // In plain byte order "A" (65) would come before "\" (92). The expected order results when
    // letters compare in lower case, where "a" is 97, so beta in "Arcade\" comes last.
    r.sortColumn = 9; // folder path: "\" before "Arcade\"
    r.descending = false;
    EXPECT_EQ(Listed(r).last(), QStringLiteral("beta"));

    // The never-scanned row keeps its empty Haveroms in the work table.
    TProfileListRequest byDescription;
    TProfileListCounts counts;
    // Refilling replaces the rows of the earlier calls and numbers from 1 again: Alpha is 1, beta
    // 2, gamma 3.
    FillProfilesView(db, view, byDescription, counts);
    EXPECT_FALSE(view.queryValue(QStringLiteral("SELECT Haveroms FROM Profiles WHERE CONT = 1")).isValid());
    EXPECT_EQ(view.queryValue(QStringLiteral("SELECT Path FROM Profiles WHERE CONT = 2")).toString(), QStringLiteral("Arcade\\"));
    // A stored 0 stays 0, while the NULL in Haveroms of the same row stays NULL.
    EXPECT_EQ(view.queryValue(QStringLiteral("SELECT Havesets FROM Profiles WHERE CONT = 1")).toLongLong(), 0);
}

TEST_F(ProfileDataTest, RowStatusAndCells)
{
    struct Case
    {
        bool scanned;
        qint64 have, total;
        bool shared;
        int image;
    };
    // Images 0 to 3 stand for complete, incomplete, empty and never scanned, and sharing adds 4: 3
    // of 10 shared is 1 + 4 = 5. A 0 of 0 row fits two statuses but gets the image for complete,
    // 0, or 4 when shared.
    const Case cases[] = {
        {false, 0, 10, false, 3}, {true, 0, 10, false, 2}, {true, 10, 10, false, 0},
        {true, 3, 10, true, 5},   {true, 0, 0, false, 0}, {true, 0, 0, true, 4},
    };
    for (const Case &c : cases) {
        TProfileRow row;
        row.Scanned = c.scanned;
        row.Haveroms = c.have;
        row.Totalroms = c.total;
        row.Shared = c.shared;
        EXPECT_EQ(ProfileRowStateImage(row), c.image) << c.have << "/" << c.total;
    }
    TProfileRow never;
    never.Totalsets = 1234;
    never.Totalroms = 5;
    // A default-constructed QLocale copies the current default. It is put back below because the
    // default is process-wide and would change the number formats in later tests.
    const QLocale saved;
    ApplyUserDateTimeFormats(QLocale(QLocale::German, QLocale::Germany));
    // An unscanned row shows a dash in place of its count of sets, while the total still gets the
    // German thousands separator.
    EXPECT_EQ(ProfileCellText(never, 2), QStringLiteral(" -  / 1.234"));
    QLocale::setDefault(saved);
    EXPECT_EQ(ProfileCellText(never, 7), QString()) << "no last scan";
    never.Shared = true;
    EXPECT_EQ(ProfileCellText(never, 5), QStringLiteral("X"));
}

// The list shows counts and stamps as every other place of the program does: in the user's formats.
TEST(ProfileListCells, CountsAndStampsInTheUsersFormats)
{
    TProfileRow row;
    row.Scanned = true;
    row.Havesets = 1500;
    row.Totalsets = 2254;
    // A single-digit morning hour and an evening hour show the differences: 08 against 8 AM, and
    // 21 against 9 PM.
    row.Added = QDateTime(QDate(2026, 12, 17), QTime(8, 30, 5));
    row.Lastscan = QDateTime(QDate(2026, 12, 18), QTime(21, 0, 59));
    const struct
    {
        QLocale locale;
        const char *sets, *added, *lastScan;
    } cases[] = {
        {QLocale(QLocale::German, QLocale::Germany), "1.500 / 2.254", "17.12.26 08:30:05", "18.12.26 21:00:59"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "1,500 / 2,254", "12/17/26 8:30:05 AM", "12/18/26 9:00:59 PM"},
    };
    const QLocale saved;
    for (const auto &c : cases) {
        // ProfileCellText takes no locale argument, so the formats must be applied before the
        // cells are read.
        ApplyUserDateTimeFormats(c.locale);
        EXPECT_EQ(ProfileCellText(row, 2).toStdString(), c.sets);
        EXPECT_EQ(ProfileCellText(row, 6).toStdString(), c.added);
        EXPECT_EQ(ProfileCellText(row, 7).toStdString(), c.lastScan);
    }
    QLocale::setDefault(saved);
}

TEST(ProfileListSearch, TypedTextMatchesOverTheShorterLength)
{
    struct Case
    {
        const char *description, *typed;
        bool match;
    };
    // Only as many characters as the shorter text has are compared. "Nintendo - Game Boy" has 19,
    // so the longer typed text matches on its first 19. "Game Girl" already fails at the 17th
    // character, B against G.
    const Case cases[] = {
        {"Nintendo - Game Boy", "Nintendo - Game Boy Color", true}, // the shorter description
        {"Nintendo - Game Boy Color", "nintendo - g", true},        // ASCII letters ignore case
        {"Nintendo - Game Boy", "Sega", false},
        {"Nintendo - Game Boy", "Nintendo - Game Girl", false},
        {"\u00c9t\u00e9", "\u00e9t\u00e9", false}, // only ASCII letters fold
        {"\u00e9t\u00e9 2024", "\u00e9t\u00e9", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TypedTextMatches(QString::fromUtf8(c.description), QString::fromUtf8(c.typed)), c.match)
            << c.description << " / " << c.typed;
}

// ---- Folder table work ----

TEST_F(ProfileDataTest, RenameTouchesOnlyTheFolderAndItsSubfolders)
{
    const qint64 a = Folder(QStringLiteral("A_%\\"));
    const qint64 ab = Folder(QStringLiteral("A_%\\B\\"));
    const qint64 look = Folder(QStringLiteral("AX%\\"));
    // The old path comes with its trailing backslash and may differ in case, but the new name is
    // given bare and the rename adds the separator.
    RenameFolderRows(db, QStringLiteral("a_%\\"), QStringLiteral("New"));
    auto path = [&](qint64 id) {
        return db.queryValue(QStringLiteral("SELECT Path FROM Tree WHERE ID = :i"), {{QStringLiteral("i"), id}}).toString();
    };
    EXPECT_EQ(path(a), QStringLiteral("New\\"));
    // Only the leading part is exchanged: "A_%\B\" keeps its tail "B\" and its id, so profiles
    // pointing to that id need no change.
    EXPECT_EQ(path(ab), QStringLiteral("New\\B\\"));
    // As a LIKE pattern "a_%\" would fit "AX%\" too, so this row shows that the path is compared
    // literally.
    EXPECT_EQ(path(look), QStringLiteral("AX%\\"));
    EXPECT_EQ(path(0), QStringLiteral("\\"));
}

TEST_F(ProfileDataTest, MoveMergesIntoAnExistingFolderLevelByLevel)
{
    const qint64 x = Folder(QStringLiteral("X\\"));
    const qint64 xa = Folder(QStringLiteral("X\\A\\"));
    const qint64 xab = Folder(QStringLiteral("X\\A\\B\\"));
    const qint64 a = Folder(QStringLiteral("A\\"));
    const qint64 p1 = Profile(QStringLiteral("in X\\A"), xa, 1, 1);
    const qint64 p2 = Profile(QStringLiteral("in X\\A\\B"), xab, 1, 1);
    // Asked before the move, while the old rows exist. The deepest result is "A\B\", which has 4
    // characters.
    EXPECT_EQ(LongestPathAfterMove(db, QStringLiteral("X\\A\\"), QString()), 4);
    MoveFolderRows(db, QStringLiteral("X\\A\\"), QString()); // to the top level, where "A\" exists
    auto treeOf = [&](qint64 id) {
        return db.queryValue(QStringLiteral("SELECT Tree FROM Profiles WHERE ID = :i"), {{QStringLiteral("i"), id}}).toLongLong();
    };
    // The profile must point to the surviving folder, because the row of the moved folder is
    // removed after the merge.
    EXPECT_EQ(treeOf(p1), a) << "merged into the existing folder";
    EXPECT_FALSE(db.queryValue(QStringLiteral("SELECT 1 FROM Tree WHERE ID = :i"), {{QStringLiteral("i"), xa}}).isValid());
    EXPECT_EQ(FolderIdOfPath(db, QStringLiteral("A\\B\\")), xab) << "a child without a twin is moved";
    // The row of "B" keeps its id and gets a new path, so its profile stays attached without being
    // touched.
    EXPECT_EQ(treeOf(p2), xab);
    EXPECT_EQ(FolderIdOfPath(db, QStringLiteral("X\\")), x);
}

TEST_F(ProfileDataTest, DeleteRemovesDeepestFirstAndStops)
{
    const qint64 a = Folder(QStringLiteral("A%\\"));
    const qint64 ab = Folder(QStringLiteral("A%\\B\\"));
    const qint64 other = Folder(QStringLiteral("AB\\"));
    const qint64 pa = Profile(QStringLiteral("a"), a, 1, 1);
    Profile(QStringLiteral("b"), ab, 1, 1);
    const qint64 keep = Profile(QStringLiteral("keep"), other, 1, 1);
    // The profile's own table, named by its id padded to four digits: id 1 gives "Y0001". Profile
    // "b" has no such table, so the delete must also cope with an absent one.
    db.execSql(QStringLiteral("CREATE TABLE Y%1 (ID INTEGER)").arg(pa, 4, 10, QLatin1Char('0')));

    QStringList order;
    int calls = 0;
    TFolderDeleteCallbacks stopAfterFirst;
    stopAfterFirst.progress = [&](const QString &d) { order << d; };
    // The first two questions are answered with no and the third with yes, which ends the run
    // after "b" is reported and before "a".
    stopAfterFirst.stopRequested = [&] { return ++calls > 2; };
    EXPECT_FALSE(DeleteFolderRows(db, QStringLiteral("A%\\"), stopAfterFirst));
    EXPECT_EQ(order, QStringList{QStringLiteral("b")}) << "the subfolder first";
    // A stopped run leaves the parent folder in place, so a second run can finish the work.
    EXPECT_TRUE(db.queryValue(QStringLiteral("SELECT 1 FROM Tree WHERE ID = :i"), {{QStringLiteral("i"), a}}).isValid());

    // Empty callbacks are allowed: the run then reports nothing and can't be stopped.
    EXPECT_TRUE(DeleteFolderRows(db, QStringLiteral("A%\\"), {}));
    EXPECT_EQ(db.queryValue(QStringLiteral("SELECT COUNT(*) FROM Profiles")).toInt(), 1);
    // "AB\" would fit "A%\" as a LIKE pattern, so its surviving profile shows that only the real
    // subtree went.
    EXPECT_EQ(db.queryValue(QStringLiteral("SELECT ID FROM Profiles")).toLongLong(), keep);
    EXPECT_FALSE(db.tableExists(QStringLiteral("Y%1").arg(pa, 4, 10, QLatin1Char('0'))));
    EXPECT_TRUE(db.queryValue(QStringLiteral("SELECT 1 FROM Tree WHERE ID = :i"), {{QStringLiteral("i"), other}}).isValid());
}

TEST_F(ProfileDataTest, FolderNamesAreCleaned)
{
    // A backslash separates folder levels, so one inside a name would create a level. Both slashes
    // become "-" and outer blanks go.
    EXPECT_EQ(CleanFolderName(QStringLiteral("  a/b\\c  ")), QStringLiteral("a-b-c"));
    // Nothing but dots and blanks leaves an empty name, which the new-folder dialog refuses.
    EXPECT_EQ(CleanFolderName(QStringLiteral(" . . ")), QString());
    EXPECT_EQ(CleanFolderName(QStringLiteral("100%_x")), QStringLiteral("100%_x"));
}

} // namespace
