// Reading the update catalogue and comparing its DATs with the local profiles.
#include <gtest/gtest.h>

#include "app/DatSources.h"
#include "online/DatUpdate.h"
#include "online/UpdateCatalogue.h"

namespace {

// The tags are passed without their closing bracket. The cases fix how the parts are built:
// underscores in the element name become spaces, the collection is joined on with " - ", and a
// version without a dot gets "0." in front, so "3" becomes "0.3" while "1.5" and "1.0" stay as
// they are. A missing attribute gives an empty string, and so does each field of an empty tag.
TEST(UpdateCatalogue, GroupHeaders)
{
    struct Case
    {
        const char *tag;
        const char *name;
        const char *version;
        const char *address;
    } cases[] = {
        {"<Tosec collection=\"ROMs\" version=\"2020-01-01\"", "Tosec - ROMs", "0.2020-01-01", ""},
        {"<Tosec collection=\"ROMs\" version=\"1.5\"", "Tosec - ROMs", "1.5", ""},
        {"<Arcade_Group collection=\"MAME\"", "Arcade Group - MAME", "", ""},
        {"<No-Intro collection=\"Public\" url=\"http://example.test/ni\" version=\"3\"", "No-Intro - Public", "0.3",
         "http://example.test/ni"},
        {"<Big_Group url=\"http://h.test/\"", "Big Group", "", "http://h.test/"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?", "?xml", "1.0", ""},
        {"", "", "", ""},
    };
    for (const Case &c : cases) {
        const TGroupHeader header = ParseGroupHeader(QString::fromUtf8(c.tag));
        EXPECT_EQ(header.name, QString::fromUtf8(c.name)) << c.tag;
        EXPECT_EQ(header.version, QString::fromUtf8(c.version)) << c.tag;
        EXPECT_EQ(header.address, QString::fromUtf8(c.address)) << c.tag;
    }
    // The name of group 24 wins over whatever follows its opening words in a header.
    const QString group24 = DatGroupNameByNumber(QStringLiteral("24"));
    // The input is lower-cased but the stored spelling is expected back, so the match must ignore
    // case and return the group's own name instead of the header's text.
    EXPECT_EQ(ParseGroupHeader(QLatin1Char('<') + group24.toLower() + QStringLiteral(" extra")).name, group24);
}

// Normalised versions are meant for comparing, not for showing. Brackets, hyphens, slashes,
// backslashes and blanks drop out, so "(1-02)" equals "102" and " 2020/01\02 " becomes "20200102".
// Dots stay, which keeps "1.2" apart from "12". Leading zeros go, case is ignored, and a version
// made of brackets alone ends up empty.
TEST(UpdateCatalogue, VersionNormalisation)
{
    EXPECT_EQ(NormaliseVersion(QStringLiteral("(1-02)")), NormaliseVersion(QStringLiteral("102")));
    EXPECT_EQ(NormaliseVersion(QStringLiteral("rev1.2")), NormaliseVersion(QStringLiteral("REV1.2")));
    EXPECT_EQ(NormaliseVersion(QStringLiteral("007")), QStringLiteral("7"));
    EXPECT_NE(NormaliseVersion(QStringLiteral("1.2")), NormaliseVersion(QStringLiteral("12")));
    EXPECT_EQ(NormaliseVersion(QStringLiteral(" 2020/01\\02 ")), QStringLiteral("20200102"));
    EXPECT_EQ(NormaliseVersion(QStringLiteral("()")), QString());
}

// Fills TLocalProfile by position: name, version, date, author, description. All five are strings,
// so reordering the struct's fields would still compile and quietly put values in the wrong place.
TLocalProfile Profile(const char *name, const char *version, const char *date = "", const char *author = "",
                      const char *description = "")
{
    return {QString::fromUtf8(name), QString::fromUtf8(version), QString::fromUtf8(date), QString::fromUtf8(author),
            QString::fromUtf8(description)};
}

// One index serves every case; the group number decides which profiles of that name count and
// whether dates matter. For "Nintendo - Game Boy" at 20200101 with the date 2021-01-01, group 1
// answers outdated because the profile says 2020-01-01, while groups 21 and 22 answer up to date.
// If no profile counts, the result is usNew, not usOutdated.
TEST(UpdateCatalogue, ComparisonRules)
{
    TProfileIndex index;
    index.Add(Profile("Nintendo - Game Boy", "20200101", "2020-01-01", "No-Intro"));
    // The two names differ only in case and must both stay in the index: version 2.0 is up to date
    // through the second, while 3.0 matches neither and is outdated.
    index.Add(Profile("Two", "1.0"));
    index.Add(Profile("TWO", "2.0"));
    // The author text ties this profile to group 2. The same name and version are up to date there
    // but new for group 1.
    index.Add(Profile("Sega - Saturn", "1.5", "", "redump.org team"));
    // Here the description decides: it contains "(TOSEC-", so the profile counts for group 0 but
    // not for group 1.
    index.Add(Profile("Atari - ST", "1.0", "", "", "Atari ST - Games (TOSEC-v2020)"));
    index.Add(Profile("Plain", "1.0", "", "", "Plain"));
    index.Add(Profile("Trurip", "1.0", "", "TruRip DAT Generator"));

    struct Case
    {
        int group;
        const char *name, *version, *date;
        int status;
    } cases[] = {
        {4, "Nowhere", "1", "", usNew},
        {1, "nintendo - game boy", "20200101", "", usUpToDate},           // name ignoring case, no date
        {1, "Nintendo - Game Boy", "20200101", "2020-01-01", usUpToDate}, // same date
        {1, "Nintendo - Game Boy", "20200101", "2021-01-01", usOutdated}, // other date
        {21, "Nintendo - Game Boy", "20200101", "2021-01-01", usUpToDate}, // dates not compared
        {22, "Nintendo - Game Boy", "20200101", "2021-01-01", usUpToDate},
        {1, "Nintendo - Game Boy", "20210101", "", usOutdated},
        {4, " Two ", "2.0", "", usUpToDate}, // one of two namesakes matches
        {4, "Two", "3.0", "", usOutdated},
        {4, "Two", "", "", usNew},           // no version: nothing counts
        {2, "Sega - Saturn", "1.5", "", usUpToDate},
        {1, "Sega - Saturn", "1.5", "", usNew}, // a Redump profile is not No-Intro's
        {0, "Atari - ST", "1.0", "", usUpToDate},
        {7, "Plain", "1.0", "", usNew}, // TOSEC groups need "(TOSEC-"
        {1, "Atari - ST", "1.0", "", usNew},
        {1, "Trurip", "1.0", "", usNew},
        {2, "Plain", "1.0", "", usNew},
    };
    for (const Case &c : cases)
        EXPECT_EQ(index.CompareProfileVersion(c.group, QString::fromUtf8(c.name), QString::fromUtf8(c.version),
                                              QString::fromUtf8(c.date)),
                  c.status)
            << c.group << " " << c.name << " " << c.version << " " << c.date;
}

// The reader is fed one line at a time and carries the current group and the half-built row from
// call to call, so the order of the lines matters. A row reaches onRow when its datfile,
// softwarelist or hashfile element closes, and values it lacks are filled in from the group
// header.
TEST(UpdateCatalogue, ReaderRowsGroupsAndEscapes)
{
    TProfileIndex index;
    // This profile has the name of the first catalogue row but no "(TOSEC-" in its description, so
    // that row must still come out as new.
    index.Add(Profile("Game & Watch", "2.0"));
    const QString tosec = DatGroupNameByNumber(QStringLiteral("0"));
    const QString mame = DatGroupNameByNumber(QStringLiteral("27"));
    const QString misc = DatGroupNameByNumber(QStringLiteral("22"));
    std::vector<TUpdaterRow> rows;
    // The first argument lists the names of the groups on offer; rows under a header that belongs
    // to none of them are dropped.
    TCatalogueReader reader({tosec, mame, misc}, &index);
    reader.onRow = [&](TUpdaterRow &row) { rows.push_back(row); };
    const QStringList lines = {
        QStringLiteral("<?xml version=\"1.0\"?>"),
        QStringLiteral("<datfile>"), // before any group header (the declaration is not a group)
        QStringLiteral("<name>Orphan</name>"),
        QStringLiteral("</datfile>"),
        QStringLiteral("<Tosec collection=\"ROMs\" version=\"2020-01-01\" url=\"http://tosec.test/\">"),
        QStringLiteral("  <datfile>"),
        QStringLiteral("    <name>Game &amp; Watch</name>"),
        QStringLiteral("    <description>G&amp;W &lt;all&gt; &apos;n&apos; &#233;</description>"),
        QStringLiteral("    <downloadUrl>http://tosec.test/gw.zip</downloadUrl>"),
        QStringLiteral("  </datfile>"),
        QStringLiteral("  <url>http://ignored.test/</url>"),
        QStringLiteral("  <datfile>"),
        QStringLiteral("    <name>Second</name>"),
        QStringLiteral("    <version>9</version>"),
        QStringLiteral("    <date>2021</date>"),
        QStringLiteral("    <extra name=\"downloadUrl\">http://tosec.test/2.zip</extra>"),
        QStringLiteral("  </datfile>"),
        QStringLiteral("</Tosec>"),
        QStringLiteral("<Arcade collection=\"MAME - Softwarelists\">"),
        QStringLiteral("<url>http://mame.test/</url>"),
        QStringLiteral("<softwarelist>"),
        QStringLiteral("<name>a2600</name>"),
        QStringLiteral("<version>0.250</version>"),
        QStringLiteral("<downloadUrl>http://mame.test/a.zip</downloadUrl>"),
        QStringLiteral("</softwarelist>"),
        QStringLiteral("<hashfile>"),
        QStringLiteral("<name>hash</name>"),
        QStringLiteral("</hashfile>"),
        QStringLiteral("<Redump collection=\"Public\">"), // not offered: its rows disappear
        QStringLiteral("<datfile>"),
        QStringLiteral("<name>Hidden</name>"),
        QStringLiteral("</datfile>"),
        QStringLiteral("<DatsSite collection=\"Custom\" version=\"7\">"),
        QStringLiteral("<datfile>"),
        QStringLiteral("<name>Custom one</name>"),
        QStringLiteral("</datfile>"),
    };
    for (const QString &line : lines)
        reader.ReadLine(line);

    // Seven row elements go in and five come out: two from Tosec, two from Arcade and one from
    // DatsSite. "Orphan" stands before the first group and "Hidden" belongs to a group that is not
    // offered. This is an ASSERT because the lines below index into the vector.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].Name, QStringLiteral("Game & Watch"));
    // Escaped angle brackets come out as hyphens, so "&lt;all&gt;" reads "-all-", while the
    // ampersand, the apostrophe and the numeric escape become their real characters.
    EXPECT_EQ(rows[0].Description, QStringLiteral("G&W -all- 'n' \u00e9"));
    EXPECT_EQ(rows[0].Version, QStringLiteral("0.2020-01-01")) << "the group version";
    EXPECT_EQ(rows[0].Type, 0);
    EXPECT_EQ(rows[0].Url, QStringLiteral("http://tosec.test/"));
    EXPECT_EQ(rows[0].Downurl, QStringLiteral("http://tosec.test/gw.zip"));
    EXPECT_EQ(rows[0].Status, usNew) << "the only namesake is no TOSEC profile";
    EXPECT_EQ(rows[1].Version, QStringLiteral("9")) << "a row keeps its own version";
    EXPECT_EQ(rows[1].Date, QStringLiteral("2021"));
    // The download link may come in a downloadUrl element, as in the first row, or in an extra
    // element carrying that name, as here.
    EXPECT_EQ(rows[1].Downurl, QStringLiteral("http://tosec.test/2.zip"));
    EXPECT_EQ(rows[1].Url, QStringLiteral("http://tosec.test/")) << "the header's address stays";
    EXPECT_EQ(rows[2].Name, QStringLiteral("a2600"));
    EXPECT_EQ(rows[2].Type, 27);
    EXPECT_EQ(rows[2].Url, QStringLiteral("http://mame.test/")) << "first <url> after a header without one";
    EXPECT_EQ(rows[3].Name, QStringLiteral("hash"));
    EXPECT_EQ(rows[4].Name, QStringLiteral("Custom one"));
    // The "Custom" collection of DatsSite is listed under group 22. Its row has no version of its
    // own, so the header's "7" is used and becomes "0.7".
    EXPECT_EQ(rows[4].Type, 22);
    EXPECT_EQ(rows[4].Version, QStringLiteral("0.7"));
}

// The name is only required once the row closes: the line with two elements and no name passes,
// and the closing tag throws. The index may be null when no comparison is wanted.
TEST(UpdateCatalogue, RowWithoutNameEndsTheReading)
{
    TCatalogueReader reader({DatGroupNameByNumber(QStringLiteral("4"))}, nullptr);
    reader.ReadLine(QStringLiteral("<Arcade collection=\"MAME\">"));
    reader.ReadLine(QStringLiteral("<datfile><version>1</version>"));
    EXPECT_THROW(reader.ReadLine(QStringLiteral("</datfile>")), std::exception);
}

// The first argument is a position in a list whose entry 0 means all types, so 6 selects Type 5
// and 3 selects Type 2. The three flags choose the statuses to show, and the last two arguments
// give the sort column and direction, 1 ascending and 2 descending. The strings are compared
// exactly, including the blank in "(Status = 1 )".
TEST(UpdaterList, QueryFollowsTheFilters)
{
    EXPECT_EQ(UpdaterListQuery(6, false, true, false, 0, 1),
              (QStringList{QStringLiteral("SELECT * FROM Updater WHERE Type = 5 AND (Status = 1 )"),
                           QStringLiteral("ORDER BY name ASC")}));
    // With all types and all three flags set there is nothing to filter, so the WHERE clause
    // disappears altogether.
    EXPECT_EQ(UpdaterListQuery(0, true, true, true, 2, 2),
              (QStringList{QStringLiteral("SELECT * FROM Updater "), QStringLiteral("ORDER BY description DESC")}));
    // Column -1 with direction 0 means unsorted: the second string is empty, but the list still
    // has two entries. Without a type condition the statuses need no brackets.
    EXPECT_EQ(UpdaterListQuery(0, true, false, true, -1, 0),
              (QStringList{QStringLiteral("SELECT * FROM Updater WHERE Status = 2 OR Status = 0"), QString()}));
    EXPECT_EQ(UpdaterListQuery(3, true, true, true, 3, 1).first(), QStringLiteral("SELECT * FROM Updater WHERE Type = 2"));
}

} // namespace
