// The report writer over a profile list and a profile tab with hostile names: golden files of the
// four formats, CSV read back into the same cells, XHTML parsed as XML, selected rows.
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include "library/ProfileListData.h"
#include "platform/db/AbsDatabase.h"
#include "tests/common/TestSupport.h"
#include "tests/views/TabLayout.h"
#include "views/ReportRowSources.h"
#include "views/ReportWriter.h"
#include "views/RtfEscape.h"

using namespace pelagor::test;

namespace {

// Names that break naive writers: quotes, markup, RTF controls, separators, line breaks, CJK.
const QStringList HostileNames{
    QStringLiteral("Plain Set"),
    QStringLiteral("Say \"Hi\", & <b>bold</b>"),
    QStringLiteral("Brace {rtf} back\\slash"),
    QStringLiteral("Two\r\nLines, and\nLF"),
    QStringLiteral("ストリートファイター 漢字 Ünïcödé €"),
    QStringLiteral("  padded, \"quoted\"  "),
};

// Returns settings in which no column is chosen; a test sets setItems and romItems itself. The
// titles and the address carry quotes, a comma, braces and markup characters, because these texts
// need escaping just as the cells do.
TReportSettings BaseSettings(int kind, int format)
{
    TReportSettings s;
    s.kind = kind;
    s.format = format;
    s.reportTitle = QStringLiteral("Pelagor report");
    s.programTitle = QStringLiteral("Pelagor 0.1");
    s.homeUrl = QStringLiteral("https://example.org/?a=1&b=<2>");
    // Ten titles in the order of the ten setItems flags: a flag and its title share the same
    // index.
    s.setTitles = {QStringLiteral("Description"), QStringLiteral("Name \"quoted\""), QStringLiteral("Have, total"),
                   QStringLiteral("Size {bytes}"), QStringLiteral("Master"), QStringLiteral("Publisher"),
                   QStringLiteral("Save"), QStringLiteral("Source"), QStringLiteral("Comment"),
                   QStringLiteral("Path")};
    // Five titles, matched by index with the romItems flags.
    s.romTitles = {QStringLiteral("ROM"), QStringLiteral("Size"), QStringLiteral("CRC"), QStringLiteral("MD5"),
                   QStringLiteral("SHA-1")};
    // Sizes come out as plain byte counts instead of the scaled, localized text.
    s.showAsBytes = true;
    return s;
}

// Builds a tab database and a profile view database filled with the same six names, so that both
// row sources meet the same difficult text. Each test gets fresh copies and may add or change rows
// freely.
class ReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = NewTempDir(QStringLiteral("report"));
        tab.setDatabaseFileName(dir + QStringLiteral("/0007.pgt"));
        tab.createDatabase();
        tab.open();
        CreateTabLayout(tab, false);
        // Sets stored out of display order: the report must follow CONT, not storage order.
        const int order[] = {3, 1, 5, 2, 6, 4};
        for (int k = 0; k < HostileNames.size(); ++k) {
            const int cont = order[k];
            // TD.Setname refers to this ID and not to CONT; the offset of 100 keeps the two from
            // being confused.
            const qint64 id = 100 + cont;
            // Sets 3 and 6 have no ROMs; the others have three.
            const int total = cont % 3 == 0 ? 0 : 3;
            // Sets 1 and 5 are complete with 3 of 3, set 2 has 1 of 3, set 4 has 0 of 3, and sets
            // 3 and 6 stay at 0 of 0.
            const int have = cont == 2 ? 1 : (cont == 4 ? 0 : total);
            // The name index is CONT - 1, so reading by CONT gives back the order of HostileNames.
            // Set 5 names set 1 as its master; the others name themselves.
            tab.execSql(QStringLiteral("INSERT INTO TM (CONT, ID, Description, Gamename, Size_, Have_, Total_, Master) "
                                       "VALUES (:c, :id, :d, :g, :s, :h, :t, :m)"),
                        {{QStringLiteral("c"), cont}, {QStringLiteral("id"), id},
                         {QStringLiteral("d"), HostileNames[cont - 1]},
                         {QStringLiteral("g"), QStringLiteral("game%1,\"x\"").arg(cont)},
                         {QStringLiteral("s"), 1000 * cont}, {QStringLiteral("h"), have}, {QStringLiteral("t"), total},
                         {QStringLiteral("m"), cont == 5 ? HostileNames[0] : HostileNames[cont - 1]}});
            // ROM rows inserted in reverse: CONT gives their order within the set.
            for (int r = total; r >= 1; --r)
                tab.execSql(QStringLiteral("INSERT INTO TD (CONT, Romname, Space, CRC, MD5, SHA1, Type, Setname, Have) "
                                           "VALUES (:c, :n, :s, :crc, :md5, :sha, '0', :set, :h)"),
                            {{QStringLiteral("c"), r},
                             {QStringLiteral("n"), QStringLiteral("rom%1 ").arg(r) + HostileNames[(cont + r) % HostileNames.size()]},
                             {QStringLiteral("s"), 1024 * r}, {QStringLiteral("crc"), QStringLiteral("0000000%1").arg(r)},
                             {QStringLiteral("md5"), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e")},
                             {QStringLiteral("sha"), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709")},
                             {QStringLiteral("set"), id}, {QStringLiteral("h"), r <= have}});
        }

        view.setDatabaseFileName(dir + QStringLiteral("/Profilesview.pgt"));
        view.createDatabase();
        view.open();
        CreateProfilesViewTable(view);
        // CONT is given in display order; Haveroms empty = never scanned, 0 = empty.
        for (int k = 0; k < HostileNames.size(); ++k) {
            // The first profile was never scanned, the second is empty, the third is complete with
            // 10 of 10, and the rest have 7 of 10.
            QVariant haveRoms = k == 0 ? QVariant() : QVariant(qint64(k == 1 ? 0 : (k == 2 ? 10 : 7)));
            // Totalsets is large enough to need digit grouping. Filemode runs through 0, 1 and 2
            // and Shared alternates, so that different values of both occur. Each path is the next
            // profile's name plus a closing backslash, which is itself a control character in RTF.
            view.execSql(QStringLiteral("INSERT INTO Profiles (CONT, ID, Description, Version, Name, Havesets, Haveroms, "
                                        "Totalsets, Totalroms, Filemode, Shared, Path) VALUES "
                                        "(:c, :id, :d, :v, :n, :hs, :hr, :ts, :tr, :fm, :sh, :p)"),
                         {{QStringLiteral("c"), k + 1}, {QStringLiteral("id"), k + 1},
                          {QStringLiteral("d"), HostileNames[k]},
                          {QStringLiteral("v"), QStringLiteral("v1.%1 <&>").arg(k)},
                          {QStringLiteral("n"), QStringLiteral("name \\ {%1}").arg(k)},
                          {QStringLiteral("hs"), 2}, {QStringLiteral("hr"), haveRoms}, {QStringLiteral("ts"), 1234567},
                          {QStringLiteral("tr"), 10}, {QStringLiteral("fm"), QStringLiteral("%1").arg(k % 3)},
                          {QStringLiteral("sh"), k % 2 == 1}, {QStringLiteral("p"), HostileNames[(k + 1) % 6] + QStringLiteral("\\")}});
        }
    }

    QByteArray TabReport(const TReportSettings &s)
    {
        // The row source takes the list type and the size format on its own, so both are passed
        // from the same settings that the writer gets.
        TTabReportSource source(tab, s.offlineList, s.showAsBytes);
        return ReportBytes(s, source);
    }
    QByteArray ProfileReport(const TReportSettings &s)
    {
        TProfileListReportSource source(view);
        return ReportBytes(s, source);
    }

    // Compares with the golden file; PELAGOR_UPDATE_GOLDEN=1 rewrites it.
    void ExpectGolden(const QByteArray &actual, const QString &name)
    {
        const QString path = QStringLiteral(PELAGOR_SOURCE_DIR "/tests/views/golden/") + name;
        // In this mode nothing is compared: the file takes the current output and the test passes.
        if (qEnvironmentVariableIsSet("PELAGOR_UPDATE_GOLDEN")) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(actual);
            return;
        }
        QFile f(path);
        // A failed assertion leaves this helper only; the calling test goes on with its next
        // format.
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(path);
        const QByteArray expected = f.readAll();
        EXPECT_EQ(expected.toStdString(), actual.toStdString()) << qPrintable(name);
    }

    QString dir;
    AbsDatabase tab;
    AbsDatabase view;
};

// A small RFC 4180 reader: records of fields, quoted fields may hold commas, quotes and breaks.
QList<QStringList> ReadCsv(const QString &text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false, any = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
                // Two quotes in a row inside a quoted field stand for one, and the second is
                // skipped. The field "a""b" gives a"b, while a quote followed by something else
                // closes the field.
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        // Set by the opening quote as well, so a last record that is an empty quoted field still
        // counts.
        any = true;
        if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            record << field;
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            record << field;
            records << record;
            record.clear();
            field.clear();
            // The record is finished. Without this reset a text ending in CR LF would gain an
            // extra record with one empty field.
            any = false;
            ++i;
        } else {
            field += c;
        }
    }
    // Picks up a last record without a line end: "a,b" gives one record here, "a,b" with CR LF has
    // already been stored in the loop.
    if (any)
        records << (record << field);
    return records;
}

// Parses the whole document; returns the error text or "" when well-formed.
QString XmlError(const QByteArray &bytes)
{
    // The reader checks well-formedness as it goes, and atEnd() also becomes true at the first
    // error, so the loop ends for broken input too.
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd())
        xml.readNext();
    return xml.hasError() ? xml.errorString() + QStringLiteral(" at line %1").arg(xml.lineNumber()) : QString();
}

const char *FormatExtension(int format)
{
    // Indexed by the format value without a range check, so the order must follow the rf
    // constants. RTF reports carry the extension doc.
    static const char *const ext[] = {"txt", "doc", "html", "csv"};
    return ext[format];
}

} // namespace

TEST(RtfEscapeTest, EscapesControlsAndNonAscii)
{
    // Characters outside ASCII become the decimal UTF-16 unit followed by ? for readers without
    // Unicode: U+00E9 is 233. A character beyond U+FFFF gives two units, so U+1F600 becomes 55357
    // and 56832. Only the pair CR LF turns into a line control; a lone LF or CR passes unchanged.
    // In the last case the backslash added before the brace must not be escaped again.
    const struct { QString in; QByteArray out; } cases[] = {
        {QStringLiteral("a\\b"), "a\\\\b"},
        {QStringLiteral("\u00e9"), "\\u233?"},
        {QStringLiteral("\u20ac"), "\\u8364?"},
        {QStringLiteral("\uff01"), "\\u65281?"},
        {QStringLiteral("one\r\ntwo"), "one\\line two"},
        {QStringLiteral("{x}"), "\\{x\\}"},
        {QStringLiteral("lf\nonly\r"), "lf\nonly\r"},
        {QString::fromUtf16(u"\U0001F600"), "\\u55357?\\u56832?"},
        {QStringLiteral("\\{"), "\\\\\\{"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RtfEscape(c.in).toStdString(), c.out.toStdString()) << qPrintable(c.in);
}

TEST_F(ReportTest, TabReportsMatchGoldenFiles)
{
    for (int format : {rfText, rfRtf, rfXhtml}) {
        TReportSettings s = BaseSettings(rkTab, format);
        s.setItems = {true, true, true, true, true, false, false, false, false, false};
        // MD5 is left out in the middle of the ROM columns, so a writer that merely counts columns
        // would put SHA-1 under the wrong title.
        s.romItems = {true, true, true, false, true};
        ExpectGolden(TabReport(s), QStringLiteral("tab_sets_roms.%1").arg(QLatin1String(FormatExtension(format))));
    }
    // CSV has a report of its own with set columns only, as it does not mix sets and ROMs.
    TReportSettings csv = BaseSettings(rkTab, rfCsv);
    csv.setItems = {true, true, true, true, true, false, false, false, false, false};
    ExpectGolden(TabReport(csv), QStringLiteral("tab_sets.csv"));
}

TEST_F(ReportTest, ProfileReportsMatchGoldenFiles)
{
    for (int format : {rfText, rfRtf, rfXhtml, rfCsv}) {
        TReportSettings s = BaseSettings(rkProfiles, format);
        // Dates depend on the user's locale: left out of the golden files.
        s.setItems = {true, true, true, true, true, true, false, false, true, true};
        ExpectGolden(ProfileReport(s), QStringLiteral("profiles.%1").arg(QLatin1String(FormatExtension(format))));
    }
}

TEST_F(ReportTest, CsvReadsBackIntoTheSameCells)
{
    TReportSettings s = BaseSettings(rkTab, rfCsv);
    s.setItems = {true, true, false, false, false, false, false, false, false, false};
    QList<QStringList> records = ReadCsv(QString::fromUtf8(TabReport(s)));
    // One record for the titles and one per set. The name with CR LF inside must not split its
    // record.
    ASSERT_EQ(records.size(), 1 + HostileNames.size());
    EXPECT_EQ(records[0], (QStringList{QStringLiteral("Description"), QStringLiteral("Name \"quoted\"")}));
    // Record k + 1 belongs to the set with CONT k + 1, so this also checks the order, in spite of
    // the mixed storage.
    for (int k = 0; k < HostileNames.size(); ++k)
        EXPECT_EQ(records[k + 1], (QStringList{HostileNames[k], QStringLiteral("game%1,\"x\"").arg(k + 1)}));

    // ROM items alone: one record per included ROM, no indentation.
    s.setItems = {};
    s.romItems = {true, false, true, false, false};
    // Leaves out the ROMs that are present, so just the missing ones are written.
    s.showAvailable = false;
    records = ReadCsv(QString::fromUtf8(TabReport(s)));
    ASSERT_GE(records.size(), 2);
    EXPECT_EQ(records[0], (QStringList{QStringLiteral("ROM"), QStringLiteral("CRC")}));
    // Set 2 has 1 of 3 present, set 4 has 0 of 3: five missing ROMs in all.
    EXPECT_EQ(records.size(), 1 + 5);
    // Set 1 is complete, and in set 2 rom1 is present, so the first missing ROM in list order is
    // rom2 of set 2.
    EXPECT_TRUE(records[1][0].startsWith(QStringLiteral("rom2 ")));

    TReportSettings p = BaseSettings(rkProfiles, rfCsv);
    p.setItems = {true, true, true, false, false, false, false, false, true, true};
    records = ReadCsv(QString::fromUtf8(ProfileReport(p)));
    ASSERT_EQ(records.size(), 1 + HostileNames.size());
    // The first profile was never scanned, so its stored Havesets of 2 gives way to a dash.
    EXPECT_EQ(records[1][2], QStringLiteral("- / 1.234.567"));
    // The chosen items are 0, 1, 2, 8 and 9, which puts the path in field 4. Record 4 is the
    // fourth profile, and its path was built from the fifth name.
    EXPECT_EQ(records[4][4], HostileNames[4] + QStringLiteral("\\"));
}

TEST_F(ReportTest, EveryXhtmlReportIsWellFormed)
{
    // Control characters cannot stand in XML even escaped.
    tab.execSql(QStringLiteral("INSERT INTO TM (CONT, ID, Description, Gamename, Have_, Total_) VALUES (7, 200, :d, 'c', 0, 1)"),
                {{QStringLiteral("d"), QStringLiteral("bell\x07 esc\x1b nul-free")}});
    // Belongs to the set above through its ID 200, and carries a control character into the ROM
    // part as well.
    tab.execSql(QStringLiteral("INSERT INTO TD (CONT, Romname, Setname, Have) VALUES (1, :n, 200, 0)"),
                {{QStringLiteral("n"), QStringLiteral("rom\x01")}});
    // The second entry chooses no columns. Combined with the empty ROM entry below it leaves a
    // document without rows, which must still be well-formed.
    const std::array<bool, 10> setSets[] = {{true, true, true, true, true, false, false, false, false, false}, {}};
    const std::array<bool, 5> romSets[] = {{true, true, true, true, true}, {}};
    for (bool titles : {true, false})
        for (const auto &sets : setSets)
            for (const auto &roms : romSets)
                for (bool offline : {false, true}) {
                    if (offline)
                        continue; // the fixture's tab is a plain tab
                    TReportSettings s = BaseSettings(rkTab, rfXhtml);
                    s.titles = titles;
                    s.setItems = sets;
                    s.romItems = roms;
                    EXPECT_EQ(XmlError(TabReport(s)), QString()) << titles << sets[0] << roms[0];
                }
    for (bool titles : {true, false}) {
        TReportSettings s = BaseSettings(rkProfiles, rfXhtml);
        s.titles = titles;
        // The dates can be included here, because the text is parsed and not compared.
        s.setItems.fill(true);
        EXPECT_EQ(XmlError(ProfileReport(s)), QString());
    }
}

TEST_F(ReportTest, OfflineListTabReportsItsExtraColumns)
{
    AbsDatabase ol;
    ol.setDatabaseFileName(dir + QStringLiteral("/0009.pgt"));
    ol.createDatabase();
    ol.open();
    // The second argument asks for the OfflineList layout, with the columns for publisher, save
    // type, language and source ROM that the insert below fills.
    CreateTabLayout(ol, true);
    ol.execSql(QStringLiteral("INSERT INTO TM (CONT, ID, Description, Gamename, Size_, Have_, Total_, Master, Publisher, "
                              "Savetype, Comment, Language, Sourcerom) VALUES (1, 5, 'Game', 'g', 10, 1, 1, 'Other', "
                              "'Pub & Co', 'SRAM', 'note', 'En, Fr', 'src')"));
    ol.execSql(QStringLiteral("INSERT INTO TD (CONT, Romname, Space, CRC, MD5, SHA1, Setname, Have) VALUES "
                              "(1, 'a.bin', 10, 'ABCD1234', '12', 'ff', 5, 1)"));
    TReportSettings s = BaseSettings(rkTab, rfCsv);
    s.offlineList = true;
    s.titles = false;
    s.setItems.fill(true);
    // The flags repeat what the settings say: an OfflineList tab, and sizes as plain bytes.
    TTabReportSource source(ol, true, true);
    const QList<QStringList> records = ReadCsv(QString::fromUtf8(ReportBytes(s, source)));
    ASSERT_EQ(records.size(), 1);
    // Language in place of the master; C10 never on a tab.
    EXPECT_EQ(records[0], (QStringList{"Game", "g", "1 / 1", "10", "En, Fr", "Pub & Co", "SRAM", "src", "note"}));

    // Titles stay off from the first report, so the ROM line follows the heading directly.
    s.format = rfText;
    s.setItems = {};
    s.romItems = {true, false, true, true, true};
    // Each report gets a source of its own instead of one that has already been read to the end.
    TTabReportSource again(ol, true, true);
    // MD5 and SHA-1 hold image numbers on OfflineList tabs: reported empty.
    const QByteArray text = ReportBytes(s, again);
    // The name and the CRC stand next to each other with no trace of 12 or ff, the values stored
    // as MD5 and SHA1. The text around them pins the blank lines between heading, rows and footer.
    EXPECT_TRUE(text.contains("report\r\n\r\na.bin    ABCD1234\r\n\r\nPelagor")) << text.toStdString();
}

TEST_F(ReportTest, SelectedRowsWithNothingSelectedGivesHeaderAndFooterOnly)
{
    AbsDatabase empty;
    empty.setDatabaseFileName(dir + QStringLiteral("/empty.pgt"));
    empty.createDatabase();
    empty.open();
    CreateTabLayout(empty, false);
    for (int format : {rfText, rfRtf, rfXhtml, rfCsv}) {
        for (int kind : {rkProfiles, rkTab}) {
            TReportSettings s = BaseSettings(kind, format);
            // The first four columns exist for both kinds of list, so one setting serves the two.
            s.setItems = {true, true, true, true, false, false, false, false, false, false};
            // ROM columns belong to tabs alone, and CSV cannot take them next to set columns.
            if (kind == rkTab && format != rfCsv)
                s.romItems = {true, false, false, false, false};
            // The list of selected rows stays empty, which must mean no rows and not all of them.
            s.selectedOnly = true;
            const QByteArray report = kind == rkTab ? TabReport(s) : ProfileReport(s);
            // The same settings over a list without rows give the frame alone.
            s.selectedOnly = false;
            QByteArray frame;
            if (kind == rkTab) {
                TTabReportSource none(empty, false, true);
                frame = ReportBytes(s, none);
            } else {
                AbsDatabase noRows;
                noRows.setDatabaseFileName(dir + QStringLiteral("/noprofiles.pgt"));
                noRows.createDatabase();
                noRows.open();
                CreateProfilesViewTable(noRows);
                TProfileListReportSource none(noRows);
                frame = ReportBytes(s, none);
            }
            EXPECT_EQ(report.toStdString(), frame.toStdString()) << format << " " << kind;
            // Plain Set is in both filled lists. This check would still catch rows in the report
            // if the two outputs were equal for a wrong reason.
            EXPECT_FALSE(report.contains("Plain Set"));
            if (format == rfXhtml)
                EXPECT_EQ(XmlError(report), QString());
        }
    }

    // Selected rows report exactly those nodes, in list order.
    TReportSettings s = BaseSettings(rkTab, rfText);
    s.titles = false;
    s.setItems = {true, false, false, false, false, false, false, false, false, false};
    s.selectedOnly = true;
    // Positions count from 0 in list order: 4 is the set with CONT 5 and 0 is Plain Set. They are
    // given backwards so that the output shows which order wins.
    s.selected = {4, 0};
    const QByteArray text = TabReport(s);
    EXPECT_TRUE(text.contains("report\r\n\r\nPlain Set\r\n" + HostileNames[4].toUtf8() + "\r\n\r\nPelagor 0.1"))
        << text.toStdString();
}

TEST_F(ReportTest, ReportFileReplacesOnlyWhenComplete)
{
    TReportSettings s = BaseSettings(rkTab, rfText);
    s.setItems.fill(true);
    const QString target = dir + QStringLiteral("/out.txt");
    // An old file is there first, so the check below proves that it was replaced and not merely
    // created.
    WriteFile(target, "old");
    TTabReportSource source(tab, false, true);
    QString error;
    ASSERT_TRUE(WriteReportFile(target, s, source, &error)) << qPrintable(error);
    EXPECT_TRUE(ReadFile(target).startsWith("Pelagor report\r\n"));

    // A folder that does not exist: nothing is written, nothing is left behind.
    const QString missing = dir + QStringLiteral("/nope/out.txt");
    TTabReportSource again(tab, false, true);
    EXPECT_FALSE(WriteReportFile(missing, s, again, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(missing));
    // Hidden files are listed too, and the filter matches parts of names. A leftover temporary
    // file with out.txt in its name would make this 2; the one entry expected is the target of the
    // first write.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("out.txt")).size(), 1);
}

// Dates as the German user of the tests reads them: short date, a blank, the time with its
// seconds; only the date when the time is exactly midnight. A last-scan stamp whose text is a
// date alone (12 characters or fewer) is reported empty.
TEST_F(ReportTest, DatesLeaveOutTheTimeExactlyAtMidnight)
{
    // The two stamps of one profile as ISO text, and the CSV line they must give.
    struct Case
    {
        const char *added, *lastScan;
        const char *line; // CSV: Added, Last scan
    };
    // Added at midnight keeps its date, while a last scan at midnight shrinks to 8 characters and
    // is dropped, so the second line ends in a comma. One millisecond past midnight is no longer
    // midnight: the third last scan keeps its time, although it reads 00:00:00.
    const Case cases[] = {
        {"2026-03-01T00:00:00", "2026-03-02T14:05:09", "01.03.26,02.03.26 14:05:09"},
        {"2026-03-01T00:00:01", "2026-03-02T00:00:00", "01.03.26 00:00:01,"},
        {"2026-12-31T23:59:59", "2026-12-31T00:00:00.001", "31.12.26 23:59:59,31.12.26 00:00:00"},
    };
    for (int k = 0; k < 3; ++k)
        view.execSql(QStringLiteral("UPDATE Profiles SET Added = :a, Lastscan = :l WHERE CONT = :c"),
                     {{QStringLiteral("a"), QDateTime::fromString(QString::fromLatin1(cases[k].added), Qt::ISODateWithMs)},
                      {QStringLiteral("l"), QDateTime::fromString(QString::fromLatin1(cases[k].lastScan), Qt::ISODateWithMs)},
                      {QStringLiteral("c"), k + 1}});
    TReportSettings s = BaseSettings(rkProfiles, rfCsv);
    s.titles = false;
    // Only items 6 and 7, the two dates, so that a line holds nothing else.
    s.setItems = {false, false, false, false, false, false, true, true, false, false};
    const QStringList lines = QString::fromUtf8(ProfileReport(s)).split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(lines[k], QString::fromLatin1(cases[k].line)) << k;
}
