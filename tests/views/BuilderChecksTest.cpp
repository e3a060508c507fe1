// The builder's check rules (by hand, on selected rows, uncheck all, invert), every selection
// rule on a small table, and the XML export read back by an XML parser and by our own DAT import.
#include <QDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "app/PathHelpers.h"
#include "library/DatImport.h"
#include "library/MainDatabase.h"
#include "platform/db/AbsDatabase.h"
#include "tests/common/TestSupport.h"
#include "tests/library/ImportTestSupport.h"
#include "tests/views/ProfileTabFixture.h"
#include "views/BuilderChecks.h"
#include "views/BuilderExport.h"
#include "views/BuilderTable.h"

using namespace pelagor::test;

namespace {

// game (1) with game.zip (2), GAME.ZIP (3), readme.txt (4); zipped (5) with a.bin (6);
// other (7) with d\ (8) and d\x.zip (9).
class BuilderTableTest : public ::testing::Test
{
protected:
    // Rows are numbered from 1 in the order they are added, and a child belongs to the container
    // added last. The case tables below use these numbers, so a row inserted in the middle would
    // shift them all. New rows start out checked.
    void SetUp() override
    {
        dir = NewTempDir(QStringLiteral("checks"));
        CreateBuilderDatabase(db, dir + QStringLiteral("/constructor.pgt"));
        TBuilderTableWriter w(db);
        w.AddContainer(QStringLiteral("game"), QStringLiteral("The game"), QString());
        w.AddChild(QStringLiteral("game.zip"), 10, QStringLiteral("00000001"), {}, {}, {}, 0);
        w.AddChild(QStringLiteral("GAME.ZIP"), 20, QStringLiteral("00000002"), {}, {}, {}, 0);
        w.AddChild(QStringLiteral("readme.txt"), 30, QStringLiteral("00000003"), {}, {}, {}, 0);
        w.AddContainer(QStringLiteral("zipped"), QStringLiteral("Zipped"), QString());
        w.AddChild(QStringLiteral("a.bin"), 40, QStringLiteral("00000004"), {}, {}, {}, 0);
        w.AddContainer(QStringLiteral("other"), QStringLiteral("Other"), QString());
        w.AddChild(QStringLiteral("d\\"), 0, QStringLiteral("00000000"), {}, {}, {}, 0);
        w.AddChild(QStringLiteral("d\\x.zip"), 50, QStringLiteral("00000005"), {}, {}, {}, 0);
        db.createIndexes(QStringLiteral("Profiles"));
    }
    void TearDown() override { db.close(); }

    // The checked rows' numbers.
    QString Checked()
    {
        QStringList out;
        // Asks for each of the nine rows singly. A row without an entry in Checks gives a null
        // value, which reads as 0 and so as unchecked.
        for (qint64 cont = 1; cont <= 9; ++cont)
            if (db.queryValue(QStringLiteral("SELECT Checked FROM Checks WHERE CONT = :c"), {{QStringLiteral("c"), cont}}).toInt())
                out << QString::number(cont);
        return out.join(QLatin1Char(','));
    }
    void SetChecked(const QString &list)
    {
        // Writes the checks straight into the table, past the rules under test, so a case can
        // start from whatever state it likes. All are cleared first; an empty list therefore
        // leaves none checked. Rows missing from Checks are not created.
        db.execSql(QStringLiteral("UPDATE Checks SET Checked = 0"));
        for (const QString &n : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
            db.execSql(QStringLiteral("UPDATE Checks SET Checked = 1 WHERE CONT = :c"), {{QStringLiteral("c"), n.toLongLong()}});
    }

    QString dir;
    AbsDatabase db;
};

// Every change by hand has two duties: keep a container checked exactly while one of its children
// is, and move the running counters along without counting the table again.
TEST_F(BuilderTableTest, HandChecksKeepContainersAndCountersConsistent)
{
    struct Case
    {
        const char *before;
        // In the last case, 2 and 3 go first and container 1 stays checked because of 4; only the
        // third change takes it away.
        std::vector<qint64> rows; // toggled one after the other
        const char *after;
    };
    const Case cases[] = {
        {"", {3}, "1,3"},                                // a child checks its container
        {"1,3", {3}, ""},                                // the last checked child unchecks it
        {"1,2,3", {3}, "1,2"},                           // another child keeps it checked
        {"1,2,3,4,5,6,7,8,9", {1}, "5,6,7,8,9"},         // a container takes its children along
        {"", {5}, "5,6"},                                // checking a container checks its children
        {"1,2,3,4,5,6,7,8,9", {2, 3, 4}, "5,6,7,8,9"},   // all children one by one
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        SetChecked(QString::fromLatin1(c.before));
        TBuilderCounters counters = CountBuilderRows(&db);
        for (const qint64 row : c.rows) {
            // The present check is read anew for each row, since an earlier change in the same
            // case may already have altered it through the container.
            const bool now = db.queryValue(QStringLiteral("SELECT Checked FROM Checks WHERE CONT = :c"), {{QStringLiteral("c"), row}}).toInt();
            EXPECT_TRUE(SetBuilderRowCheck(db, row, !now, counters));
        }
        EXPECT_EQ(Checked(), QString::fromLatin1(c.after));
        // The running counters are compared with a fresh count, which would show a child or
        // container that was changed but not counted.
        EXPECT_EQ(counters, CountBuilderRows(&db));
    }
    // Setting a row to the check it has changes nothing.
    SetChecked(QStringLiteral("1,2"));
    TBuilderCounters counters = CountBuilderRows(&db);
    // The result tells whether anything changed: row 2 is already checked, so it is false and the
    // counters keep their values.
    EXPECT_FALSE(SetBuilderRowCheck(db, 2, true, counters));
    EXPECT_EQ(counters, CountBuilderRows(&db));
}

// Rows of a table written without their check rows read as unchecked; a rule and a hand check
// give them one, and the counters stay those of a full count.
TEST_F(BuilderTableTest, RowsWithoutCheckRowsReadAsUnchecked)
{
    db.execSql(QStringLiteral("DELETE FROM Checks WHERE CONT IN (5, 6, 9)"));
    // The counters are checked containers, containers, checked children, children. Without entries
    // for 5, 6 and 9 that gives 2 of 3 containers (1, 7) and 4 of 6 children (2, 3, 4, 8).
    EXPECT_EQ(CountBuilderRows(&db), (TBuilderCounters{2, 3, 4, 6}));
    // An exact search among the children only, without unchecking first. It finds row 6, checks
    // container 5 with it and leaves the other rows as they are, so 9 is still without an entry.
    const TBuilderCounters counted = ApplySelectionRule(db, {QStringLiteral("a.bin"), 0, 1, true, false});
    EXPECT_EQ(counted, CountBuilderRows(&db));
    EXPECT_EQ(Checked(), QStringLiteral("1,2,3,4,5,6,7,8"));
    TBuilderCounters counters = CountBuilderRows(&db);
    EXPECT_TRUE(SetBuilderRowCheck(db, 9, true, counters));
    EXPECT_EQ(counters, CountBuilderRows(&db));
    // Row 9 was the last one missing. Its container 7 was already checked, so only the children's
    // count rises, from 5 to 6.
    EXPECT_EQ(counters, (TBuilderCounters{3, 3, 6, 6}));
}

TEST_F(BuilderTableTest, SelectedRowsUncheckAllAndInvert)
{
    SetChecked(QStringLiteral("1,2,3,4,5,6,7,8,9"));
    TBuilderCounters counters = CountBuilderRows(&db);
    EXPECT_EQ(counters, (TBuilderCounters{3, 3, 6, 6}));
    // The container first (its children follow it), then a child already unchecked.
    EXPECT_TRUE(CheckBuilderRows(db, {1, 2, 6}, false, counters));
    // Row 1 takes 2, 3 and 4 with it, so the later 2 has nothing left to change. Row 6 is the only
    // child of 5, and 5 goes with it.
    EXPECT_EQ(Checked(), QStringLiteral("7,8,9"));
    EXPECT_EQ(counters, CountBuilderRows(&db));
    // Row 4 brings its container 1 back, while 9 is checked already. One changed row is enough for
    // the call to report a change.
    EXPECT_TRUE(CheckBuilderRows(db, {4, 9}, true, counters));
    EXPECT_EQ(Checked(), QStringLiteral("1,4,7,8,9"));
    EXPECT_EQ(counters, CountBuilderRows(&db));

    // Invert: all-checked children end unchecked with their container; all-unchecked ones
    // become checked with theirs; a mixed container stays checked.
    InvertBuilderChecks(db);
    // Container 1 had only 4 checked and now has 2 and 3, so it stays. Containers 5 and 7 had
    // uniform children and change over together with them.
    EXPECT_EQ(Checked(), QStringLiteral("1,2,3,5,6"));
    // Inverting twice leads back to the start, for mixed and uniform containers alike.
    InvertBuilderChecks(db);
    EXPECT_EQ(Checked(), QStringLiteral("1,4,7,8,9"));

    UncheckAllBuilderRows(db);
    EXPECT_EQ(Checked(), QString());
    // Unchecking touches only the first and third counters; the totals of 3 containers and 6
    // children stay.
    EXPECT_EQ(CountBuilderRows(&db), (TBuilderCounters{0, 3, 0, 6}));
    EXPECT_FALSE(AnyBuilderRowChecked(&db));
    // Without a table the count is all zeros, so it can be called before a table is open.
    EXPECT_EQ(CountBuilderRows(nullptr), TBuilderCounters{});
}

TEST_F(BuilderTableTest, EverySelectionRule)
{
    struct Case
    {
        const char *text;
        // As the cases show, detection is 0 for exact, 1 for partial, 2 for the start and 3 for
        // the end of the name; searchIn is 0 for containers, 1 for children and 2 for both.
        int detection, searchIn;
        bool ignoreCase, uncheckFirst;
        const char *before, *after;
    };
    // A matching child brings its container, and a newly checked container brings all its
    // children. So "gam" at the start checks readme.txt (4) when containers are searched, but not
    // when only children are.
    const Case cases[] = {
        // Ending with "zip" in both, any case: the matching children and their containers.
        {"zip", 3, 2, true, true, "", "1,2,3,7,9"},
        {"zip", 3, 2, false, true, "", "1,2,7,9"},          // case counts: game.zip, not GAME.ZIP
        {"ZIP", 3, 1, false, true, "", "1,3"},
        {"game.zip", 0, 2, true, true, "", "1,2,3"},       // exact
        {"game.zip", 0, 2, false, true, "", "1,2"},
        {"gam", 2, 2, true, true, "", "1,2,3,4"},          // starting: the container takes its children
        {"gam", 2, 1, true, true, "", "1,2,3"},            // children only
        {"d\\", 2, 1, true, true, "", "7,8,9"},
        {"IPP", 1, 0, true, true, "", "5,6"},              // partial, containers only
        {"ipp", 1, 0, false, true, "", "5,6"},
        {"IPP", 1, 0, false, true, "", ""},
        {"zipped.and.more", 2, 2, true, true, "", ""},     // longer than every name
        {"zipped.and.more", 3, 2, true, true, "", ""},
        // Without unchecking first: an already checked container keeps its unchecked children.
        {"game", 0, 0, true, false, "1,2", "1,2"},
        {"game", 0, 0, true, true, "1,2", "1,2,3,4"},
        {"a.bin", 0, 1, true, false, "1,2", "1,2,5,6"},
        // An empty text changes nothing, not even with uncheck first.
        {"", 1, 2, true, true, "1,2", "1,2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3 %4").arg(QLatin1String(c.text)).arg(c.detection).arg(c.searchIn).arg(c.ignoreCase).toStdString());
        // Each case sets its own starting state, so the cases do not depend on their order.
        SetChecked(QString::fromLatin1(c.before));
        const TBuilderCounters counted =
            ApplySelectionRule(db, {QString::fromLatin1(c.text), c.detection, c.searchIn, c.ignoreCase, c.uncheckFirst});
        EXPECT_EQ(Checked(), QString::fromLatin1(c.after));
        // The counters the pass keeps are those of a full count.
        EXPECT_EQ(counted, CountBuilderRows(&db));
    }
    // Unicode upper-casing.
    EXPECT_TRUE(SelectionNameMatches(QStringLiteral("Écran.ZIP"), {QStringLiteral("écran"), 2, 2, true, true}));
    // The two first letters differ only in case and lie outside ASCII, so they match only where
    // case is ignored with Unicode rules.
    EXPECT_FALSE(SelectionNameMatches(QStringLiteral("Écran.ZIP"), {QStringLiteral("écran"), 2, 2, false, true}));
}

// The rule pass compares plain ASCII names without building strings: on a table of ASCII and
// other names, every rule checks exactly the containers the name test accepts.
TEST(BuilderSelectionTest, TheRulePassAgreesWithTheNameTest)
{
    const QString dir = NewTempDir(QStringLiteral("rules"));
    AbsDatabase db;
    CreateBuilderDatabase(db, dir + QStringLiteral("/constructor.pgt"));
    // Chosen to part a byte-wise comparison from a Unicode one. Upper-casing "straße" gives
    // "STRASSE", one letter longer; "[" and "_" lie between "Z" and "a" in ASCII, where a careless
    // case change would alter them. An empty name is there too.
    const QStringList names = {QStringLiteral("Écran.ZIP"), QStringLiteral("ecran.zip"), QStringLiteral("straße"),
                               QStringLiteral("STRASSE"),   QStringLiteral("abc_"),      QStringLiteral("ABC["),
                               QStringLiteral("x"),         QStringLiteral("aBc"),       QString()};
    {
        TBuilderTableWriter w(db);
        // Every container needs a child of its own for the row numbers used below; the child's
        // name plays no part, since only containers are searched.
        for (const QString &name : names) {
            w.AddContainer(name, name, QString());
            w.AddChild(QStringLiteral("child"), 1, QStringLiteral("00000001"), {}, {}, {}, 0);
        }
    }
    db.createIndexes(QStringLiteral("Profiles"));
    const QStringList texts = {QStringLiteral("abc"), QStringLiteral("ABC"), QStringLiteral("écran"),
                               QStringLiteral("ZIP"), QStringLiteral("strasse"), QStringLiteral("ß"),
                               QStringLiteral("["), QStringLiteral("c_")};
    for (const QString &text : texts) {
        for (int detection = 0; detection < 4; ++detection) {
            for (const bool ignoreCase : {true, false}) {
                // Unchecking first is needed here: otherwise the containers found by one rule
                // would still be checked when the next one is judged. None of the texts is empty,
                // because an empty one would leave the checks alone.
                const TSelectionRule rule{text, detection, 0, ignoreCase, true};
                ApplySelectionRule(db, rule);
                for (int i = 0; i < names.size(); ++i) {
                    SCOPED_TRACE(QStringLiteral("%1 %2 %3 on '%4'").arg(text).arg(detection).arg(ignoreCase).arg(names[i]).toStdString());
                    // Containers and children alternate, so name i has row 2 * i + 1: the first is
                    // 1, the second 3 and the ninth 17.
                    const bool checked = db.queryValue(QStringLiteral("SELECT Checked FROM Checks WHERE CONT = :c"),
                                                       {{QStringLiteral("c"), 2 * i + 1}})
                                             .toInt() != 0;
                    // This shows only that the two ways agree. Which names ought to match is laid
                    // down by the fixed cases of the test on the small table.
                    EXPECT_EQ(checked, SelectionNameMatches(names[i], rule));
                }
            }
        }
    }
    db.close();
}

// ---- Export ----

struct TParsedGame
{
    QString name, description;
    QStringList lines; // "kind name size crc md5 sha1"
};

// Reads the export without any of the program's own import code, so a mistake shared by writer and
// importer cannot hide. The two pointers are written only when a header name or an error is found.
QList<TParsedGame> ParseDat(const QByteArray &bytes, QString *headerName, QString *error)
{
    QList<TParsedGame> games;
    QXmlStreamReader xml(bytes);
    // Name of the element opened last. It is needed because the reader delivers text as a separate
    // step that does not say which element it belongs to.
    QString element;
    // Both the header and the games have a description, and this tells them apart.
    bool inHeader = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            element = xml.name().toString();
            // An attribute that is absent gives an empty string, so a ROM without MD5 and SHA-1
            // ends in two bare bars, as in "rom|d\\|0|00000000||".
            const QXmlStreamAttributes a = xml.attributes();
            if (element == u"header")
                inHeader = true;
            else if (element == u"game")
                games.append({a.value(QStringLiteral("name")).toString(), {}, {}});
            else if (element == u"rom" || element == u"sample" || element == u"disk")
                games.last().lines << QStringList{element, a.value(QStringLiteral("name")).toString(), a.value(QStringLiteral("size")).toString(),
                                                  a.value(QStringLiteral("crc")).toString(), a.value(QStringLiteral("md5")).toString(),
                                                  a.value(QStringLiteral("sha1")).toString()}
                                          .join(QLatin1Char('|'));
        } else if (xml.isEndElement()) {
            if (xml.name() == u"header")
                inHeader = false;
            // Cleared at each end tag, so text between two elements is not credited to the one
            // just closed.
            element.clear();
        } else if (xml.isCharacters() && !xml.isWhitespace()) {
            if (inHeader && element == u"name")
                *headerName = xml.text().toString();
            else if (!inHeader && element == u"description" && !games.isEmpty())
                games.last().description = xml.text().toString();
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return games;
}

// Two databases are in play: builder is the table being exported, and the base class's db takes
// the import of the result.
class BuilderExportTest : public ImportDatabaseTest
{
protected:
    void SetUp() override
    {
        ImportDatabaseTest::SetUp();
        CreateBuilderDatabase(builder, dir + QStringLiteral("/constructor.pgt"));
        // The last argument is the kind of row: 0 for a ROM, 1 for a sample, 2 for a disk. The
        // first set has characters that XML must escape in its names and description, and a letter
        // outside ASCII.
        TBuilderTableWriter w(builder);
        const QString sha = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");
        const QString md5 = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
        w.AddContainer(QStringLiteral("Tom & Jerry's"), QStringLiteral("Cat <\"n\"> mouse & co"), QString());
        w.AddChild(QStringLiteral("t&j.bin"), 1024, QStringLiteral("ABCDEF01"), md5, sha, {}, 0);
        w.AddChild(QStringLiteral("d\\"), 0, QStringLiteral("00000000"), {}, {}, {}, 0);
        w.AddChild(QStringLiteral("d\\ü.bin"), 7, QStringLiteral("12345678"), {}, {}, {}, 0);
        w.AddContainer(QStringLiteral("unchecked"), QStringLiteral("Unchecked"), QString());
        w.AddChild(QStringLiteral("no.bin"), 1, QStringLiteral("11111111"), {}, {}, {}, 0);
        w.AddContainer(QStringLiteral("arcade"), QStringLiteral("Arcade"), QString());
        w.AddChild(QStringLiteral("boom.wav"), 0, {}, {}, {}, {}, 1);
        w.AddChild(QStringLiteral("hdd.chd"), 0, {}, {}, sha, {}, 2);
        w.AddChild(QStringLiteral("left.out"), 3, QStringLiteral("22222222"), {}, {}, {}, 0);
        builder.createIndexes(QStringLiteral("Profiles"));
        // Leaves out a whole set (5 with its child 6) and a single ROM (10) of a set that stays,
        // so both ways of being left out are covered.
        builder.execSql(QStringLiteral("UPDATE Checks SET Checked = 0 WHERE CONT IN (5, 6, 10)"));
    }
    void TearDown() override
    {
        // The table's file is in the test's folder, so it is closed before the base class cleans
        // up.
        builder.close();
        ImportDatabaseTest::TearDown();
    }

    TXmlDatHeader Header() const
    {
        // The header has its own characters to escape, as it is not built from the table's rows.
        TXmlDatHeader h;
        h.name = QStringLiteral("Built & named");
        h.description = QStringLiteral("Built <here>");
        h.version = QStringLiteral("1");
        return h;
    }

    AbsDatabase builder;
};

TEST_F(BuilderExportTest, TheExportParsesBackAndReimportsWithTheSameSetsRomsAndEscapes)
{
    const QString target = dir + QStringLiteral("/built.xml");
    WriteBuilderDat(builder, target, Header());
    QString headerName, error;
    const QList<TParsedGame> games = ParseDat(ReadFile(target), &headerName, &error);
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    EXPECT_EQ(headerName, QStringLiteral("Built & named"));
    // Two of the three containers are checked. The assertion ends the test here, because the lines
    // below reach into games[0] and games[1].
    ASSERT_EQ(games.size(), 2);
    EXPECT_EQ(games[0].name, QStringLiteral("Tom & Jerry's"));
    EXPECT_EQ(games[0].description, QStringLiteral("Cat <\"n\"> mouse & co"));
    EXPECT_EQ(games[0].lines,
              (QStringList{QStringLiteral("rom|t&j.bin|1024|ABCDEF01|0123456789ABCDEF0123456789ABCDEF|0123456789ABCDEF0123456789ABCDEF01234567"),
                           QStringLiteral("rom|d\\|0|00000000||"), QStringLiteral("rom|d\\ü.bin|7|12345678||")}))
        << qPrintable(games[0].lines.join('\n'));
    EXPECT_EQ(games[1].name, QStringLiteral("arcade"));
    // The disk is written without its ".chd" ending, and left.out is missing because it was
    // unchecked. A sample and a disk have no CRC, which leaves that place empty.
    EXPECT_EQ(games[1].lines, (QStringList{QStringLiteral("sample|boom.wav|0|||"),
                                            QStringLiteral("disk|hdd|0|||0123456789ABCDEF0123456789ABCDEF01234567")}))
        << qPrintable(games[1].lines.join('\n'));

    // Our own import reads the same sets and ROMs back, under its own name rules (characters
    // that cannot stand in file names become "-", disks get their ".chd").
    ASSERT_EQ(ImportDatFile(db, target, 0), diImported);
    const qint64 id = Int(QStringLiteral("SELECT MAX(ID) FROM Profiles"));
    EXPECT_EQ(Text(QStringLiteral("SELECT Name FROM Profiles WHERE ID = %1").arg(id)), QStringLiteral("Built & named"));
    const QString y = ProfileTableName(u'Y', id), z = ProfileTableName(u'Z', id);
    // In the description, "<" and the quote beside it become two dashes. The ampersand and the
    // apostrophe are allowed in file names and stay.
    EXPECT_EQ(Text(QStringLiteral("SELECT GROUP_CONCAT(Gamename || '=' || Description, ';') FROM (SELECT * FROM %1 ORDER BY ID)").arg(y)),
              QStringLiteral("Tom & Jerry's=Cat --n-- mouse & co;arcade=Arcade"));
    // IFNULL is needed because joining with a null gives null, and GROUP_CONCAT skips nulls: the
    // sample and the disk would silently drop out of the list.
    EXPECT_EQ(Text(QStringLiteral("SELECT GROUP_CONCAT(Romname || ':' || IFNULL(CRC, '') || ':' || Type, ';') FROM "
                                  "(SELECT * FROM %1 ORDER BY ID)")
                       .arg(z)),
              QStringLiteral("t&j.bin:ABCDEF01:0;d\\:00000000:0;d\\ü.bin:12345678:0;boom.wav::1;hdd.chd::2"));
}

TEST_F(BuilderExportTest, AFailedExportLeavesTheOldFileByteForByte)
{
    // The file has a folder to itself, so the listing at the end can show whether a failed export
    // left anything beside it.
    const QString target = WriteFile(dir + QStringLiteral("/out/keep.xml"), "the user's own DAT\n");
    const QByteArray before = ReadFile(target);
    // A disk that fills up part-way.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered, to 200 bytes a file. The hard limit stays, which lets the
    // process raise the soft one again without special rights.
    small.rlim_cur = 200;
    // Writing past the limit raises this signal, which ends the process by default. With it
    // ignored, the write fails with an error that the export can report.
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_ANY_THROW(WriteBuilderDat(builder, target, Header()));
    // The limit holds for the whole process, so it is lifted before anything else is written; the
    // database change below could fail under it.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(ReadFile(target), before);
    // A table that cannot be read after the header was written.
    builder.execSql(QStringLiteral("DROP TABLE Profiles"));
    EXPECT_ANY_THROW(WriteBuilderDat(builder, target, Header()));
    // Here the failure comes from reading the table rather than from writing, and the old file
    // must survive that too.
    EXPECT_EQ(ReadFile(target), before);
    EXPECT_EQ(QDir(dir + QStringLiteral("/out")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("keep.xml")});
}

TEST(BuilderExportNameTest, DefaultDatName)
{
    const struct {
        const char *source;
        // True when the source is a folder path, whose last part becomes the name with or without
        // a closing slash. False when it is already a name, which is then kept whole: "AC/DC" does
        // not become "DC".
        bool folder;
        const char *name;
    } cases[] = {
        {"/home/me/ROMS/", true, "ROMS"},
        {"/home/me/ROMS", true, "ROMS"},
        {"/home/me/AC\\DC/", true, "AC\\DC"}, // a backslash is a letter of a Linux name
        {"Arcade test", false, "Arcade test"},
        {"Sega Mega Drive / Genesis", false, "Sega Mega Drive / Genesis"},
        {"AC/DC", false, "AC/DC"},
        {"Foo\\Bar", false, "Foo\\Bar"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BuilderDefaultDatName(QString::fromUtf8(c.source), c.folder), QString::fromUtf8(c.name)) << c.source;
}

} // namespace
