/*
 * Checks that settings survive a save and a load, and what bad input and failed writes lead to.
 * The settings are global variables, so each test starts from the defaults and without a settings
 * file, and tests that load after saving reset the variables in between to prove that the values
 * come from the file. LoadSettings reads the file and ApplySettingFallbacks then applies the
 * start-up rules; LoadFrom runs both in that order. The last tests cover window placement,
 * language choice and sleep prevention, which work on the same globals.
 */
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/WorkFolders.h"
#include "platform/KeepAwake.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelagor::test;

namespace {

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetFolderCache();
        ResetSettingsToDefaults();
        QFile::remove(SettingsFilePath());
        // One test puts a folder at this path, and QFile::remove does not delete folders.
        QDir(SettingsFilePath()).removeRecursively();
    }

    // Loads a file made of these lines and applies the start-up rules, as start-up does.
    void LoadFrom(const QByteArray &content)
    {
        WriteFile(SettingsFilePath(), content);
        // Without this reset, a key absent from the content would keep its value from the previous
        // load, and the rows of a table would influence each other.
        ResetSettingsToDefaults();
        LoadSettings();
        ApplySettingFallbacks();
    }
};

// The "[SECTION]/key" of every line, in file order.
QStringList KeyOrder(const QByteArray &file)
{
    QStringList keys;
    QString section;
    // A key belongs to the last section seen above it: [MISC] followed by Lang=5 gives MISC/Lang.
    // The key ends at the first equals sign, so a value may contain more of them, and lines with
    // neither a bracket nor an equals sign are passed over.
    for (const QByteArray &raw : file.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'['))
            section = line.mid(1, line.size() - 2);
        else if (line.contains(u'='))
            keys << section + u'/' + line.section(u'=', 0, 0);
    }
    return keys;
}

} // namespace

TEST_F(SettingsTest, RoundTripKeepsEveryKindOfValue)
{
    DB = QStringLiteral("/data/Sammlung Ü/main.pgx");
    WindowTop = 12;
    WindowLeft = -3;
    WindowWidth = 1200;
    WindowMax = true;
    Trayicon = false;
    Lang = 5;
    Defromscomp = 37;
    DefSHA1 = true;
    Deftempdir = QStringLiteral("/mnt/temp ñ/");
    Offlinelistfile = QStringLiteral("\"%u - %n\"");
    Timeout = 42000;
    Username = QStringLiteral("Jürgen");
    Downloadsfolder = QStringLiteral("/home/u/ダウンロード/");
    Upslots = 7;
    Recdir = true;
    Extractdir = false;
    IniDirs.Roms = QStringLiteral("/roms/Ελληνικά");
    IniDirs.Foldcreator.clear();
    // The text before the bar is kept as the group's key; only the flag behind it changes.
    DatGroupSelection[4] = DatGroupSelection[4].section(u'|', 0, 0) + QStringLiteral("|0");
    DefDecisions[7] = QStringLiteral("1");
    SelectionText = QStringLiteral("  spaced text ");
    SelectionSearchIn = 0;
    SelectionIgnoreCase = false;
    ColumnWidths[3] = 321;
    TreeviewWidth = 250;
    // Kept for the comparison, as the reset below overwrites the list.
    const QStringList selection = DatGroupSelection;
    ASSERT_TRUE(SaveSettings());

    // From here on, the changed values can come only from the file. ApplySettingFallbacks is left
    // out, so they are compared as LoadSettings delivers them.
    ResetSettingsToDefaults();
    LoadSettings();
    EXPECT_EQ(DB, QStringLiteral("/data/Sammlung Ü/main.pgx"));
    EXPECT_EQ(WindowTop, 12);
    EXPECT_EQ(WindowLeft, -3);
    EXPECT_EQ(WindowWidth, 1200);
    EXPECT_TRUE(WindowMax);
    EXPECT_FALSE(Trayicon);
    EXPECT_EQ(Lang, 5);
    EXPECT_EQ(Defromscomp, 37);
    EXPECT_TRUE(DefSHA1);
    EXPECT_EQ(Deftempdir, QStringLiteral("/mnt/temp ñ/"));
    EXPECT_EQ(Offlinelistfile, QStringLiteral("\"%u - %n\""));
    EXPECT_EQ(Timeout, 42000);
    EXPECT_EQ(Username, QStringLiteral("Jürgen"));
    EXPECT_EQ(Downloadsfolder, QStringLiteral("/home/u/ダウンロード/"));
    EXPECT_EQ(Upslots, 7);
    EXPECT_TRUE(Recdir);
    EXPECT_FALSE(Extractdir);
    EXPECT_EQ(IniDirs.Roms, QStringLiteral("/roms/Ελληνικά/")) << "folders are written with '/'";
    EXPECT_EQ(IniDirs.Foldcreator, QString()) << "an empty folder stays empty";
    EXPECT_EQ(DatGroupSelection, selection);
    EXPECT_EQ(DefDecisions[7], QStringLiteral("1"));
    EXPECT_EQ(SelectionText, QStringLiteral("  spaced text "));
    EXPECT_EQ(SelectionSearchIn, 0);
    EXPECT_FALSE(SelectionIgnoreCase);
    EXPECT_EQ(ColumnWidths[3], 321);
    EXPECT_EQ(TreeviewWidth, 250);
}

TEST_F(SettingsTest, MissingFileGivesTheDefaults)
{
    // Only the load runs here, so Lang stays at -1 until the separate language detection replaces
    // it.
    LoadSettings();
    EXPECT_EQ(Lang, -1);
    EXPECT_EQ(Maxloglines, 5000);
    EXPECT_EQ(Upslots, 3);
    EXPECT_EQ(Timeout, 5000);
    EXPECT_EQ(WindowWidth, 788);
    EXPECT_EQ(WindowHeight, 480);
    EXPECT_TRUE(Trayicon);
    EXPECT_TRUE(Preventoff);
    EXPECT_EQ(Defbackuppath, DefaultBackupFolder());
    EXPECT_EQ(Downloadsfolder, DownloadsFolder());
    EXPECT_EQ(IniDirs.Importdat, IncludeTrailingSlash(DesktopFolder()));
    EXPECT_EQ(IniDirs.Foldcreator, QString());
    EXPECT_EQ(DatGroupSelection.size(), 35);
    EXPECT_FALSE(Username.isEmpty());
}

TEST_F(SettingsTest, SizeLimitIsExactly65536Bytes)
{
    // Tries both sides of the limit. The keys stand at the start of the file, so the defaults in
    // the second round show that a file one byte too long is ignored as a whole and not cut at the
    // limit.
    for (const qsizetype size : {qsizetype(65536), qsizetype(65537)}) {
        SCOPED_TRACE(size);
        QByteArray content = "[MISC]\nLang=5\nMaxloglines=200\n[COMMUNITY]\nUpslots=9\n";
        content += "[PAD]\n";
        // The filler stops one byte short of the size and the newline takes the last one.
        // Semicolons make it a comment line that sets nothing.
        while (content.size() < size - 1)
            content += ';';
        content += '\n';
        ASSERT_EQ(content.size(), size);
        LoadFrom(content);
        if (size == 65536) {
            EXPECT_EQ(Lang, 5);
            EXPECT_EQ(Maxloglines, 200);
            EXPECT_EQ(Upslots, 9);
        } else {
            EXPECT_EQ(Lang, -1);
            EXPECT_EQ(Maxloglines, 5000);
            EXPECT_EQ(Upslots, 3);
        }
    }
}

TEST_F(SettingsTest, ValuesOutsideTheirRangesGetTheirFallbacks)
{
    struct Case
    {
        const char *lines;
        // Reads the global only when called, which is after LoadFrom has run for the row.
        std::function<int()> value;
        int expected;
    };
    // A missing key and a refused value have different outcomes: no Maxloglines gives 5000, but 50
    // gives 500, and no Upslots gives 3, but 0 gives 1. Neighbouring numbers show where a limit
    // lies, such as 9999 kept and 10000 refused. Column widths are pulled to the nearer limit, 20
    // to 50 and 5000 to 2000. A Timeout of 99 is multiplied by 1000, 100 is refused and gives
    // 5000, and 0 stays 0.
    const Case cases[] = {
        {"[MISC]\nMaxloglines=50", [] { return Maxloglines; }, 500},
        {"[MISC]\nMaxloglines=10000", [] { return Maxloglines; }, 500},
        {"[MISC]\nMaxloglines=9999", [] { return Maxloglines; }, 9999},
        {"[MISC]\n", [] { return Maxloglines; }, 5000},
        {"[COMMUNITY]\nUpslots=0", [] { return Upslots; }, 1},
        {"[COMMUNITY]\nDownslots=256", [] { return Downslots; }, 1},
        {"[COMMUNITY]\n", [] { return Upslots; }, 3},
        {"[MISC]\nTimeout=99", [] { return Timeout; }, 99000},
        {"[MISC]\nTimeout=100", [] { return Timeout; }, 5000},
        {"[MISC]\nTimeout=0", [] { return Timeout; }, 0},
        {"[MISC]\nTimeout=3000000", [] { return Timeout; }, 5000},
        {"[MISC]\nTimeout=-1", [] { return Timeout; }, 5000},
        {"[MISC]\nTimeout=soon", [] { return Timeout; }, 5000},
        {"[MISC]\nDeffilemode=3", [] { return Deffilemode; }, 1},
        {"[MISC]\nDeffilemode=-1", [] { return Deffilemode; }, 1},
        {"[MISC]\nDeffilemode=2", [] { return Deffilemode; }, 2},
        {"[MISC]\nDefromscomp=40", [] { return Defromscomp; }, 19},
        {"[MISC]\nDefchdscomp=65536", [] { return Defchdscomp; }, 0},
        {"[COMMUNITY]\nTransparency=149", [] { return Transparency; }, 255},
        {"[COMMUNITY]\nTransparency=150", [] { return Transparency; }, 150},
        {"[COMMUNITY]\nPort=0", [] { return Port; }, 10001},
        {"[COMMUNITY]\nPort=70000", [] { return Port; }, 10001},
        {"[COMMUNITY]\nPort=65535", [] { return Port; }, 65535},
        {"[COMMUNITY]\nUpspeed=100000", [] { return Upspeed; }, 0},
        {"[COLUMNS]\ncolumn3=20", [] { return ColumnWidths[3]; }, 50},
        {"[COLUMNS]\ncolumn9=5000", [] { return ColumnWidths[9]; }, 2000},
        {"[WINDOW]\nWidth=900\n[COLUMNS]\ntreeview=5000", [] { return TreeviewWidth; }, 178},
        {"[WINDOW]\nWidth=900\n[COLUMNS]\ntreeview=400", [] { return TreeviewWidth; }, 400},
        {"[MISC]\nGridlines=yes", [] { return int(Gridlines); }, 0},
        {"[MISC]\nGridlines=7", [] { return int(Gridlines); }, 1},
        {"[MISC]\nSearchupdates=0x0", [] { return int(Searchupdates); }, 1},
        {"[FILTERS]\ndetection=256", [] { return SelectionDetection; }, 1},
        {"[MISC]\nUpdaterdecision=257", [] { return Updaterdecision; }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        LoadFrom(c.lines);
        EXPECT_EQ(c.value(), c.expected);
    }
}

TEST_F(SettingsTest, TextFallbacksAreTrimmedAndEndInASlash)
{
    // A value of blanks counts as empty and gives the default folder. Otherwise the outer blanks
    // are cut before the slash is added, so " /dl/x  " becomes /dl/x/.
    LoadFrom("[MISC]\nDefbackuppath=   \n[COMMUNITY]\nDownloadsfolder= /dl/x  \n");
    EXPECT_EQ(Defbackuppath, DefaultBackupFolder());
    EXPECT_EQ(Downloadsfolder, QStringLiteral("/dl/x/"));
    LoadFrom("[MISC]\nDefbackuppath=/backups\n[COMMUNITY]\nDownloadsfolder=\n");
    EXPECT_EQ(Defbackuppath, QStringLiteral("/backups/"));
    EXPECT_EQ(Downloadsfolder, DownloadsFolder());
}

TEST_F(SettingsTest, RelatedDialogFoldersDefaultToTheirPartner)
{
    // Only the partners are given: FFix takes over the folder of Export, and BuilderFolder that of
    // Hashing.
    LoadFrom("[INIDIRS]\nExport=/reports/\nHashing=/hash/\n");
    EXPECT_EQ(IniDirs.FFix, QStringLiteral("/reports/"));
    EXPECT_EQ(BuilderFolder, QStringLiteral("/hash/"));
    EXPECT_EQ(HashingFolder, QStringLiteral("/hash/"));
    LoadFrom("[INIDIRS]\nExport=/reports/\nFFix=/fix/\n");
    EXPECT_EQ(IniDirs.FFix, QStringLiteral("/fix/"));
}

TEST_F(SettingsTest, UnusableTempFolderIsReplacedAndNotKept)
{
    // A path below a plain file cannot be created by anyone, root included, which makes it a
    // dependable unusable folder.
    const QString blocker = WriteFile(NewTempDir(QStringLiteral("blk")) + QStringLiteral("/f"), "x");
    LoadFrom("[MISC]\nDeftempdir=" + (blocker + QStringLiteral("/sub")).toUtf8() + '\n');
    EXPECT_EQ(Deftempdir, WorkFolder() + QStringLiteral("TMP/EXT/"));
    // The variable holds the replacement folder at this point, and saving has to leave it out of
    // the file.
    ASSERT_TRUE(SaveSettings());
    ResetSettingsToDefaults();
    LoadSettings();
    EXPECT_EQ(Deftempdir, QString()) << "this run's work folder is not remembered";

    const QString usable = NewTempDir(QStringLiteral("usable"));
    LoadFrom("[MISC]\nDeftempdir=" + usable.toUtf8() + '\n');
    EXPECT_EQ(Deftempdir, usable + u'/');
}

TEST_F(SettingsTest, KeysAreWrittenInTheirFixedOrder)
{
    // The whole list is compared, so a key added, dropped, renamed or moved by the writer has to
    // be changed here as well.
    ASSERT_TRUE(SaveSettings());
    const QStringList keys = KeyOrder(ReadFile(SettingsFilePath()));
    QStringList expected = {QStringLiteral("DB/DB")};
    auto add = [&](const char *section, std::initializer_list<const char *> names) {
        for (const char *name : names)
            expected << QString::fromLatin1(section) + u'/' + QString::fromLatin1(name);
    };
    add("WINDOW", {"Top", "Left", "Width", "Height", "Max", "Trayicon", "Stayontop"});
    add("MISC", {"Lang", "Gridlines", "Defromscomp", "Defsamplescomp", "Defchdscomp", "DefMD5",
                 "DefSHA1", "DefTz", "DefT7z", "Deftempdir", "Defbackuppath", "Offlinelistfile",
                 "Maxloglines", "Showasbytes", "Deffilemode", "Searchupdates", "Homepage",
                 "Initialdirsharefile", "Autoscrolllog", "Showlog", "Resizelog", "MD5Gen",
                 "SHA1Gen", "CompressGen", "OwnWB", "Solidcomp", "Multicpu", "UseRAR5",
                 "Preventoff", "Recursivelist", "Colorsortcolumns", "Timeout", "Updaterdecision",
                 "Extractdir", "Updatecatalogue", "Programkey"});
    add("COMMUNITY", {"Username", "Port", "Defprofileshare", "Startupconnect", "Downloadsfolder",
                      "Upslots", "Downslots", "Upspeed", "Downspeed", "Transparency", "Agressive",
                      "Firewall", "Iplookupjson", "Iplookuppage", "Proofword"});
    add("DIRMAKER", {"Opt1", "Opt2", "Opt3", "Foldname", "Recdir"});
    add("INIDIRS", {"Importdat", "Importexe", "Opendb", "Savedb", "Rebuild", "Export", "FFix",
                    "Emulators", "Roms", "Images", "Logs", "Hashing", "Builder", "Foldcreator",
                    "Extract", "CreateXML"});
    // These keys come from the list itself: the text before the bar with a D in front. The order
    // of the list is therefore the order in the file.
    for (const QString &entry : DatGroupSelection)
        expected << QStringLiteral("DATERS/D") + entry.section(u'|', 0, 0);
    add("DEFDECISIONS", {"fix0", "fix1", "fix2", "fix3", "fix4", "fix5", "fix6", "fix7"});
    add("FILTERS", {"text", "detection", "searchin", "match", "uncheck"});
    add("COLUMNS", {"column0", "column1", "column2", "column3", "column4", "column5", "column6",
                    "column7", "column8", "column9", "treeview"});
    EXPECT_EQ(keys, expected);
}

TEST_F(SettingsTest, SaveReplacesTheWholeFile)
{
    WriteFile(SettingsFilePath(), "[OLD]\nStale=1\n[MISC]\nLang=3\n");
    Lang = 4;
    ASSERT_TRUE(SaveSettings());
    const QByteArray file = ReadFile(SettingsFilePath());
    // The file is written anew from the variables and not merged with the old one, so an unknown
    // section disappears.
    EXPECT_FALSE(file.contains("Stale"));
    EXPECT_TRUE(file.contains("Lang=4\n"));
}

TEST_F(SettingsTest, FailedWriteLeavesTheOldFileIntact)
{
    Lang = 5;
    ASSERT_TRUE(SaveSettings());
    const QByteArray before = ReadFile(SettingsFilePath());
    // Makes the new content differ from the old, so that an unchanged file cannot be mistaken for
    // a completed save.
    Lang = 7;

    // The system refuses to let any file grow past 100 bytes: the write fails part-way.
    bool saved_ok = false;
    {
        // Held only for this block, so the limit is gone before the files are checked. A full
        // settings file is far longer than 100 bytes.
        const FileSizeLimit tiny(100);
        ASSERT_TRUE(tiny.set);
        saved_ok = SaveSettings();
    }

    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(ReadFile(SettingsFilePath()), before);
    // The program folder may also hold the record of what the program staged beside other files.
    QStringList files = QDir(ProgramFolder()).entryList(QDir::Files);
    files.removeAll(QStringLiteral("staged.lst"));
    EXPECT_EQ(files.size(), 1) << "no temporary file left: " << qPrintable(files.join(QLatin1Char(' ')));
}

TEST_F(SettingsTest, ReadOnlyProgramFolderLeavesTheOldFileIntact)
{
    ASSERT_TRUE(SaveSettings());
    const QByteArray before = ReadFile(SettingsFilePath());
    Lang = 9;
    // Starts as true so that the check below can pass only if SaveSettings ran and reported its
    // failure.
    bool ok = true;
    {
        ReadOnlyFolder readOnly(QDir::cleanPath(ProgramFolder()));
        if (!readOnly.ready)
            GTEST_SKIP() << "cannot make the program folder read-only here (" << qPrintable(readOnly.why) << ")";
        ok = SaveSettings();
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadFile(SettingsFilePath()), before);
    // A failed save must leave nothing behind that blocks the next one, and the value still in
    // memory has to reach the file now.
    EXPECT_TRUE(SaveSettings()) << "the folder is writable again";
    EXPECT_TRUE(ReadFile(SettingsFilePath()).contains("Lang=9\n"));
}

TEST_F(SettingsTest, FolderInPlaceOfTheFileIsNeitherReadNorReplaced)
{
    // A folder now occupies the settings path, so it can be neither read as a file nor replaced by
    // renaming a file over it. The file inside shows whether a save tried to clear the way.
    QDir().mkpath(SettingsFilePath());
    WriteFile(SettingsFilePath() + QStringLiteral("/keep.txt"), "mine");
    LoadSettings();
    EXPECT_EQ(Lang, -1);
    EXPECT_FALSE(SaveSettings());
    EXPECT_EQ(ReadFile(SettingsFilePath() + QStringLiteral("/keep.txt")), QByteArray("mine"));
}

TEST_F(SettingsTest, NothingIsWrittenAfterTheShutdownMark)
{
    ShutdownMark = true;
    // The skipped write is reported as success, so a caller sees no error during shutdown; only
    // the absent file shows that nothing was saved.
    EXPECT_TRUE(SaveSettings());
    EXPECT_FALSE(QFile::exists(SettingsFilePath()));
}

TEST_F(SettingsTest, WindowIsPlacedInsideTheWorkArea)
{
    struct Case
    {
        int top, left, expectedTop, expectedLeft;
    };
    // Work area 0,30 .. 1920x1050 (left, top, width, height), caption 20.
    const Case cases[] = {
        {-500, 10, 30, 10},       {100, -5, 100, 0}, {1061, 100, 30, 100},
        {1060, 1900, 1060, 1900}, {29, 1901, 30, 0},
    };
    // The area ends at 1080 below and 1920 on the right, and 20 units have to stay inside, so 1060
    // is the last top and 1900 the last left that are kept. Anything outside goes to the start of
    // the area and not to the nearest edge: top 1061 becomes 30 and left 1901 becomes 0. Each axis
    // is corrected separately, so -500,10 keeps its left.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.top << "," << c.left);
        WindowTop = c.top;
        WindowLeft = c.left;
        PlaceWindowInWorkArea(0, 30, 1920, 1050, 20);
        EXPECT_EQ(WindowTop, c.expectedTop);
        EXPECT_EQ(WindowLeft, c.expectedLeft);
    }
}

TEST_F(SettingsTest, LanguageComesFromTheLocale)
{
    // Traditional-Chinese locales get 11, other Chinese 10; Thai is English.
    const std::pair<const char *, int> cases[] = {
        {"en_US", 0},  {"es_ES", 1},      {"es_MX", 1},      {"de_DE", 2},  {"de_AT", 2},
        {"fr_FR", 3},  {"hu_HU", 4},      {"ja_JP", 5},      {"pt_BR", 6},  {"ko_KR", 7},
        {"it_IT", 8},  {"eu_ES", 9},      {"zh_CN", 10},     {"zh_SG", 10}, {"zh_TW", 11},
        {"zh_HK", 11}, {"zh_Hant_MO", 11}, {"zh_Hant", 11},  {"pl_PL", 12}, {"fil_PH", 13},
        {"th_TH", 0},  {"ru_RU", 0},      {"C", 0},
    };
    // For Chinese, the country or a stated script decides: zh_SG gives 10, zh_TW 11, and zh_Hant
    // 11 without a country. German and Spanish give one number for both countries listed.
    // Languages without an entry get 0, the same as English.
    for (const auto &[name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LanguageForLocale(QLocale(QString::fromLatin1(name))), expected);
    }
}

TEST_F(SettingsTest, OnlyAnInvalidLanguageIsDetected)
{
    // The test program speaks English whatever the machine's LANG; a German system gives German.
    const QLocale fixed = LanguageSourceLocale();
    EXPECT_EQ(fixed.language(), QLocale::English);
    SetLanguageSourceLocaleForTests(QLocale(QLocale::German, QLocale::Germany));
    Lang = -1;
    DetectDefaultLanguage();
    EXPECT_EQ(Lang, 2);
    SetLanguageSourceLocaleForTests(fixed);

    const int detected = LanguageForLocale(LanguageSourceLocale());
    // Valid numbers run from 0 to 13, so 14 is the first one refused. In a signed byte 256 would
    // turn into 0, 255 into -1 and -129 into 127, so 256 would pass for a valid language if it
    // were narrowed.
    for (const int stored : {-1, 14, 20, 256, 255, -129}) {
        SCOPED_TRACE(stored);
        Lang = stored;
        DetectDefaultLanguage();
        EXPECT_EQ(Lang, detected);
    }
    // Both ends of the valid range and a number between them stay, whatever the locale suggests.
    for (const int stored : {0, 7, 13}) {
        Lang = stored;
        DetectDefaultLanguage();
        EXPECT_EQ(Lang, stored);
    }
    LoadFrom("[MISC]\nLang=256\n");
    EXPECT_EQ(Lang, 256) << "read unchanged, never squeezed into 8 bits";
}

TEST_F(SettingsTest, PreventSleepFollowsTheSetting)
{
    // The dry-run backend records the requests, so the test can compare them without depending on
    // the desktop's own sleep control.
    DryRunKeepAwake *awake = UseDryRunKeepAwake();
    Preventoff = true;
    ApplyPreventSleep();
    EXPECT_TRUE(KeepAwakeRequested());
    EXPECT_TRUE(awake->held);
    Preventoff = false;
    ApplyPreventSleep();
    EXPECT_FALSE(KeepAwakeRequested());
    EXPECT_FALSE(awake->held);
    // The whole history is compared, so a repeated or extra request fails even when the final
    // state is right.
    EXPECT_EQ(awake->requests, (QList<bool>{true, false}));
    // Takes the dry-run backend out again for the tests that follow; awake is not used after this.
    SetKeepAwakeBackend(nullptr);
}
