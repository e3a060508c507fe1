/*
 * Holds the program's settings as global variables and moves them between memory and the ini file
 * in the program folder. Static initialisation gives them literal defaults, LoadSettings
 * overwrites them section by section, and ApplySettingFallbacks then replaces numbers out of range
 * and settles the folders, so it belongs after a load. DetectDefaultLanguage is a separate step
 * that acts only while Lang is not a known language. SaveSettings goes the other way and builds
 * the file's content from the globals. One table of folder keys serves reading, writing and
 * resetting.
 */
#include "app/Settings.h"

#include "app/DatSources.h"
#include "app/IniFile.h"
#include "app/PathHelpers.h"
#include "app/WorkFolders.h"
#include "platform/KeepAwake.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>

#include <algorithm>
#include <climits>
#include <optional>

#include <pwd.h>
#include <unistd.h>

// ---- The globals (values as they stand before the file is read) ----

QString DB;

int WindowTop;
int WindowLeft;
int WindowWidth;
int WindowHeight;
bool WindowMax;
bool Trayicon;
bool Stayontop;

// Interface language, 0 to 13 in the numbering of QtTranslationName; -1 means none chosen yet and
// makes DetectDefaultLanguage pick one.
int Lang;
bool Gridlines;
int Defromscomp;
int Defsamplescomp;
int Defchdscomp;
bool DefMD5;
bool DefSHA1;
bool DefTz;
bool DefT7z;
// Extraction root. After ApplySettingFallbacks it ends with "/"; a value inside the run's work
// folder is saved as empty, so that the next run chooses again.
QString Deftempdir;
// ProfileFolder can return this value without adding a separator, so the "/" that
// ApplySettingFallbacks puts at its end has to be there first.
QString Defbackuppath;
QString Offlinelistfile;
int Maxloglines;
bool Showasbytes;
int Deffilemode;
bool Searchupdates;
QString Homepage;
QString Updatecatalogue;
QString Programkey;
QString Initialdirsharefile;
int Autoscrolllog;
int Showlog;
bool Resizelog;
bool MD5Gen;
bool SHA1Gen;
bool CompressGen;
bool OwnWB;
bool Solidcomp;
bool Multicpu;
bool UseRAR5;
bool Preventoff;
bool Recursivelist;
bool Colorsortcolumns;
// Milliseconds in memory but whole seconds in the file: 5000 here is written as 5, and 1500 as 1.
int Timeout;
int Updaterdecision;
bool Extractdir;

QString Username;
QString Iplookupjson;
QString Iplookuppage;
QString Proofword;
int Port;
bool Defprofileshare;
bool Startupconnect;
QString Downloadsfolder;
int Upslots;
int Downslots;
int Upspeed;
int Downspeed;
int Transparency;
bool Agressive;
bool Firewall;

bool Opt1;
bool Opt2;
bool Opt3;
bool Foldname;
bool Recdir;

IniDirsSettings IniDirs;
// Second names for two fields of IniDirs, not copies. They stay valid when the whole struct is
// assigned, because that changes the fields' contents and not their place.
QString &HashingFolder = IniDirs.Hashing;
QString &BuilderFolder = IniDirs.Builder;

// Entries have the form number|flag, where flag 0 means switched off: "12|0" is group 12, not
// selected.
QStringList DatGroupSelection;
QString DefDecisions[DefDecisionCount];

QString SelectionText;
int SelectionDetection;
int SelectionSearchIn;
bool SelectionIgnoreCase;
bool SelectionUncheckFirst;

int ColumnWidths[ProfileColumnCount];
int TreeviewWidth;

// While true, SaveSettings leaves the file alone and still reports success.
bool ShutdownMark;

namespace {

constexpr int kLanguageCount = 14;
constexpr int kDefaultPort = 10001;
constexpr int kDefaultTimeoutSeconds = 5;
constexpr int kFallbackTimeoutMs = 5000;
constexpr int kMaxTimeoutMs = 99000;
constexpr int kMaxUsernameLength = 25;

const QString kDb = QStringLiteral("DB");
const QString kWindow = QStringLiteral("WINDOW");
const QString kMisc = QStringLiteral("MISC");
const QString kCommunity = QStringLiteral("COMMUNITY");
const QString kDirmaker = QStringLiteral("DIRMAKER");
const QString kIniDirs = QStringLiteral("INIDIRS");
const QString kDaters = QStringLiteral("DATERS");
const QString kDefDecisions = QStringLiteral("DEFDECISIONS");
const QString kFilters = QStringLiteral("FILTERS");
const QString kColumns = QStringLiteral("COLUMNS");

// Every INIDIRS key with its variable, in the order the file keeps them.
struct IniDirKey
{
    const char *key;
    // A pointer to member, so one loop can reach the right field of IniDirs for reading, writing
    // and resetting.
    QString IniDirsSettings::*field;
};
// The order matters to ReadIniDirs: Export comes before FFix and Hashing before Builder, because
// the later key of each pair falls back on the earlier one's freshly read value.
const IniDirKey kIniDirKeys[] = {
    {"Importdat", &IniDirsSettings::Importdat}, {"Importexe", &IniDirsSettings::Importexe},
    {"Opendb", &IniDirsSettings::Opendb},       {"Savedb", &IniDirsSettings::Savedb},
    {"Rebuild", &IniDirsSettings::Rebuild},     {"Export", &IniDirsSettings::Export},
    {"FFix", &IniDirsSettings::FFix},           {"Emulators", &IniDirsSettings::Emulators},
    {"Roms", &IniDirsSettings::Roms},           {"Images", &IniDirsSettings::Images},
    {"Logs", &IniDirsSettings::Logs},           {"Hashing", &IniDirsSettings::Hashing},
    {"Builder", &IniDirsSettings::Builder},     {"Foldcreator", &IniDirsSettings::Foldcreator},
    {"Extract", &IniDirsSettings::Extract},     {"CreateXML", &IniDirsSettings::CreateXML},
};

// The values every setting has before the file is read. Literals only: this also runs during
// static initialisation.
void AssignDefaults()
{
    DB.clear();
    WindowTop = 0;
    WindowLeft = 0;
    WindowWidth = MainWindowMinWidth;
    WindowHeight = MainWindowMinHeight;
    WindowMax = false;
    Trayicon = true;
    Stayontop = false;

    Lang = -1;
    Gridlines = false;
    Defromscomp = 19;
    Defsamplescomp = 19;
    Defchdscomp = 0;
    DefMD5 = DefSHA1 = DefTz = DefT7z = false;
    // The folders stay empty here because looking them up would run other files' code, whose
    // globals may not be constructed yet during static initialisation. ApplySettingFallbacks fills
    // this one and the backup folder.
    Deftempdir.clear();
    Defbackuppath.clear();
    Offlinelistfile.clear();
    Maxloglines = 500;
    Showasbytes = false;
    Deffilemode = 1;
    Searchupdates = true;
    Homepage.clear();
    Updatecatalogue.clear();
    Initialdirsharefile.clear();
    Autoscrolllog = 0;
    Showlog = 1;
    Resizelog = true;
    MD5Gen = SHA1Gen = false;
    CompressGen = true;
    OwnWB = Solidcomp = Multicpu = true;
    UseRAR5 = false;
    Preventoff = true;
    Recursivelist = false;
    Colorsortcolumns = true;
    Timeout = kFallbackTimeoutMs;
    Updaterdecision = 0;
    Extractdir = true;
    Programkey = QString::fromLatin1(DefaultProgramkey);

    Username.clear();
    Port = kDefaultPort;
    Defprofileshare = Startupconnect = false;
    Downloadsfolder.clear();
    Upslots = Downslots = 1;
    Upspeed = Downspeed = 0;
    Transparency = 255;
    Agressive = Firewall = false;
    Iplookupjson.clear();
    Iplookuppage.clear();
    Proofword = QString::fromLatin1(DefaultProofword);

    Opt1 = Opt2 = Opt3 = Foldname = true;
    Recdir = false;

    IniDirs = IniDirsSettings{};
    DatGroupSelection.clear();
    for (QString &decision : DefDecisions)
        decision = QStringLiteral("0");

    SelectionText.clear();
    SelectionDetection = 1;
    SelectionSearchIn = 2;
    SelectionIgnoreCase = true;
    SelectionUncheckFirst = true;

    for (int &width : ColumnWidths)
        width = 100;
    TreeviewWidth = DefaultTreeviewWidth;

    ShutdownMark = false;
}

// Runs AssignDefaults through the comma operator while this file's globals are being constructed.
// Within one file that happens in order of definition, so this line has to stay below the strings
// and lists; placed above them, it would assign to objects not yet constructed. The variable
// itself is unused, hence the attribute.
[[maybe_unused]] const bool defaultsAssigned = (AssignDefaults(), true);

// An empty path stays empty, since adding the separator would turn "not set" into the root folder:
// "/a" gives "/a/", "" gives "".
QString WithSlash(const QString &path)
{
    if (path.isEmpty() || path.endsWith(u'/'))
        return path;
    return path + u'/';
}

// Falls back in steps: the USER variable, the account name of the effective user, then "Unk". The
// result has 1 to 25 characters.
QString SystemUserName()
{
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty()) {
        if (const passwd *pw = ::getpwuid(::geteuid()))
            name = QString::fromLocal8Bit(pw->pw_name);
    }
    name = name.left(kMaxUsernameLength);
    return name.isEmpty() ? QStringLiteral("Unk") : name;
}

// The desktop work area's top-left corner, or 0, 0 without a screen.
QPoint WorkAreaOrigin()
{
    // The cast gives null both without an application object and for one that is not a
    // QGuiApplication, as in a program without windows, which has no screen to ask.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr) {
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            return screen->availableGeometry().topLeft();
    }
    return {0, 0};
}

bool InRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

// ---- Reading, section by section ----

void ReadWindow(const IniFile &ini)
{
    // Serves only as the fallback for the position. It is the real work area only when the
    // QGuiApplication exists before LoadSettings is called.
    const QPoint origin = WorkAreaOrigin();
    WindowTop = ini.ReadInteger(kWindow, QStringLiteral("Top"), origin.y());
    WindowLeft = ini.ReadInteger(kWindow, QStringLiteral("Left"), origin.x());
    WindowWidth = ini.ReadInteger(kWindow, QStringLiteral("Width"), MainWindowMinWidth);
    WindowHeight = ini.ReadInteger(kWindow, QStringLiteral("Height"), MainWindowMinHeight);
    WindowMax = ini.ReadBool(kWindow, QStringLiteral("Max"), false);
    Trayicon = ini.ReadBool(kWindow, QStringLiteral("Trayicon"), true);
    Stayontop = ini.ReadBool(kWindow, QStringLiteral("Stayontop"), false);
}

// Seconds in the file, milliseconds in memory. A value whose milliseconds would not fit stays
// unconverted; the range rule then replaces it.
int ReadTimeout(const IniFile &ini)
{
    const int seconds = ini.ReadInteger(kMisc, QStringLiteral("Timeout"), kDefaultTimeoutSeconds);
    // Multiplied in 64 bits so that the overflow can be seen: 5 gives 5000, while 3000000 would
    // need 3000000000, above INT_MAX, and comes back as 3000000. That is still above
    // kMaxTimeoutMs, so ApplySettingFallbacks sets 5000.
    const qint64 ms = qint64(seconds) * 1000;
    return (ms > INT_MAX || ms < INT_MIN) ? seconds : static_cast<int>(ms);
}

// Numbers such as Defromscomp are taken as the file has them; their ranges are enforced later by
// ApplySettingFallbacks. Updaterdecision has its limits here, because that method does not check
// it.
void ReadMisc(const IniFile &ini)
{
    auto readBool = [&](const char *key, bool fallback) {
        return ini.ReadBool(kMisc, QString::fromLatin1(key), fallback);
    };
    auto readInt = [&](const char *key, int fallback) {
        return ini.ReadInteger(kMisc, QString::fromLatin1(key), fallback);
    };
    auto readText = [&](const char *key, const QString &fallback) {
        return ini.ReadString(kMisc, QString::fromLatin1(key), fallback);
    };
    Lang = readInt("Lang", -1);
    Gridlines = readBool("Gridlines", false);
    Defromscomp = readInt("Defromscomp", 19);
    Defsamplescomp = readInt("Defsamplescomp", 19);
    Defchdscomp = readInt("Defchdscomp", 0);
    DefMD5 = readBool("DefMD5", false);
    DefSHA1 = readBool("DefSHA1", false);
    DefTz = readBool("DefTz", false);
    DefT7z = readBool("DefT7z", false);
    Deftempdir = readText("Deftempdir", QString());
    Defbackuppath = readText("Defbackuppath", DefaultBackupFolder());
    Offlinelistfile = readText("Offlinelistfile", QString());
    Maxloglines = readInt("Maxloglines", 5000);
    Showasbytes = readBool("Showasbytes", false);
    Deffilemode = readInt("Deffilemode", 1);
    Searchupdates = readBool("Searchupdates", true);
    Homepage = readText("Homepage", QString());
    Updatecatalogue = readText("Updatecatalogue", QString());
    Initialdirsharefile = readText("Initialdirsharefile", QString());
    Autoscrolllog = readInt("Autoscrolllog", 0);
    Showlog = readInt("Showlog", 1);
    Resizelog = readBool("Resizelog", true);
    MD5Gen = readBool("MD5Gen", false);
    SHA1Gen = readBool("SHA1Gen", false);
    CompressGen = readBool("CompressGen", true);
    OwnWB = readBool("OwnWB", true);
    Solidcomp = readBool("Solidcomp", true);
    Multicpu = readBool("Multicpu", true);
    UseRAR5 = readBool("UseRAR5", false);
    Preventoff = readBool("Preventoff", true);
    Recursivelist = readBool("Recursivelist", false);
    Colorsortcolumns = readBool("Colorsortcolumns", true);
    Timeout = ReadTimeout(ini);
    // Kept in one byte: a value that does not fit is unreadable rather than wrapped.
    Updaterdecision = ini.ReadInteger(kMisc, QStringLiteral("Updaterdecision"), 0, 0, 255);
    Extractdir = readBool("Extractdir", true);
    Programkey = readText("Programkey", QString::fromLatin1(DefaultProgramkey));
}

void ReadCommunity(const IniFile &ini)
{
    // The name is cleaned so that it can serve as a file name: "a/b%" becomes "a-b-". The fallback
    // from SystemUserName goes through the same step.
    Username = SanitizeFileName(
        ini.ReadString(kCommunity, QStringLiteral("Username"), SystemUserName()), false);
    Port = ini.ReadInteger(kCommunity, QStringLiteral("Port"), kDefaultPort);
    Defprofileshare = ini.ReadBool(kCommunity, QStringLiteral("Defprofileshare"), false);
    Startupconnect = ini.ReadBool(kCommunity, QStringLiteral("Startupconnect"), false);
    Downloadsfolder = ini.ReadString(kCommunity, QStringLiteral("Downloadsfolder"), DownloadsFolder());
    Upslots = ini.ReadInteger(kCommunity, QStringLiteral("Upslots"), 3);
    Downslots = ini.ReadInteger(kCommunity, QStringLiteral("Downslots"), 3);
    Upspeed = ini.ReadInteger(kCommunity, QStringLiteral("Upspeed"), 0);
    Downspeed = ini.ReadInteger(kCommunity, QStringLiteral("Downspeed"), 0);
    Transparency = ini.ReadInteger(kCommunity, QStringLiteral("Transparency"), 255);
    // Checked here because ApplySettingFallbacks leaves Transparency alone: 149 becomes 255 and
    // not the nearest limit, 150.
    if (!InRange(Transparency, 150, 255))
        Transparency = 255;
    Agressive = ini.ReadBool(kCommunity, QStringLiteral("Agressive"), false);
    Firewall = ini.ReadBool(kCommunity, QStringLiteral("Firewall"), false);
    Iplookupjson = ini.ReadString(kCommunity, QStringLiteral("Iplookupjson"), QString());
    Iplookuppage = ini.ReadString(kCommunity, QStringLiteral("Iplookuppage"), QString());
    Proofword = ini.ReadString(kCommunity, QStringLiteral("Proofword"), QString::fromLatin1(DefaultProofword));
}

void ReadDirmaker(const IniFile &ini)
{
    Opt1 = ini.ReadBool(kDirmaker, QStringLiteral("Opt1"), true);
    Opt2 = ini.ReadBool(kDirmaker, QStringLiteral("Opt2"), true);
    Opt3 = ini.ReadBool(kDirmaker, QStringLiteral("Opt3"), true);
    Foldname = ini.ReadBool(kDirmaker, QStringLiteral("Foldname"), true);
    Recdir = ini.ReadBool(kDirmaker, QStringLiteral("Recdir"), false);
}

void ReadIniDirs(const IniFile &ini)
{
    const QString desktop = WithSlash(DesktopFolder());
    for (const IniDirKey &entry : kIniDirKeys) {
        const QString key = QString::fromLatin1(entry.key);
        // Two dialogs start where a related one last was.
        QString fallback = desktop;
        if (key == u"FFix")
            fallback = IniDirs.Export;
        else if (key == u"Builder")
            fallback = IniDirs.Hashing;
        else if (key == u"Foldcreator")
            fallback.clear();
        IniDirs.*entry.field = ini.ReadString(kIniDirs, key, fallback);
    }
}

void ReadDaters(const IniFile &ini)
{
    if (DatGroupSelection.isEmpty())
        DatGroupSelection = DefaultDatGroupSelection();
    for (QString &entry : DatGroupSelection) {
        const QString number = entry.section(u'|', 0, 0);
        // A missing key counts as true and leaves the entry as it is. Only false rewrites it: for
        // "12|1" the key is D12, and false makes the entry "12|0".
        if (!ini.ReadBool(kDaters, u'D' + number, true))
            entry = number + QStringLiteral("|0");
    }
}

void ReadDefDecisions(const IniFile &ini)
{
    for (int i = 0; i < DefDecisionCount; ++i)
        DefDecisions[i] = ini.ReadString(kDefDecisions, QStringLiteral("fix%1").arg(i),
                                         QStringLiteral("0"));
}

void ReadFilters(const IniFile &ini)
{
    SelectionText = ini.ReadString(kFilters, QStringLiteral("text"), QString());
    SelectionDetection = ini.ReadInteger(kFilters, QStringLiteral("detection"), 1, 0, 255);
    SelectionSearchIn = ini.ReadInteger(kFilters, QStringLiteral("searchin"), 2, 0, 255);
    SelectionIgnoreCase = ini.ReadBool(kFilters, QStringLiteral("match"), true);
    SelectionUncheckFirst = ini.ReadBool(kFilters, QStringLiteral("uncheck"), true);
}

void ReadColumns(const IniFile &ini)
{
    for (int i = 0; i < ProfileColumnCount; ++i) {
        const int width = ini.ReadInteger(kColumns, QStringLiteral("column%1").arg(i), ColumnWidths[i]);
        // Too small or too large a width moves to the nearest limit: 20 becomes 50 and 5000
        // becomes 2000.
        ColumnWidths[i] = std::clamp(width, 50, 2000);
    }
    TreeviewWidth = ini.ReadInteger(kColumns, QStringLiteral("treeview"), TreeviewWidth);
    // Needs the window width from ReadWindow, which therefore has to run first; a tree view
    // exactly as wide as the window still passes.
    if (TreeviewWidth > WindowWidth)
        TreeviewWidth = DefaultTreeviewWidth;
}

// ---- Writing ----

void WriteMisc(IniFile &ini)
{
    auto writeBool = [&](const char *key, bool value) {
        ini.WriteBool(kMisc, QString::fromLatin1(key), value);
    };
    auto writeInt = [&](const char *key, qint64 value) {
        ini.WriteInteger(kMisc, QString::fromLatin1(key), value);
    };
    auto writeText = [&](const char *key, const QString &value) {
        ini.WriteString(kMisc, QString::fromLatin1(key), value);
    };
    writeInt("Lang", Lang);
    writeBool("Gridlines", Gridlines);
    writeInt("Defromscomp", Defromscomp);
    writeInt("Defsamplescomp", Defsamplescomp);
    writeInt("Defchdscomp", Defchdscomp);
    writeBool("DefMD5", DefMD5);
    writeBool("DefSHA1", DefSHA1);
    writeBool("DefTz", DefTz);
    writeBool("DefT7z", DefT7z);
    // The last-resort extraction root lies in this run's private work folder, which the next run
    // may not have: it is not kept.
    const QString work = WorkFolder();
    // The comparison is a plain text prefix. An empty work folder is ruled out first, because
    // every text starts with the empty text and the user's own folder would be lost.
    writeText("Deftempdir", !work.isEmpty() && Deftempdir.startsWith(work) ? QString() : Deftempdir);
    writeText("Defbackuppath", Defbackuppath);
    writeText("Offlinelistfile", Offlinelistfile);
    writeInt("Maxloglines", Maxloglines);
    writeBool("Showasbytes", Showasbytes);
    writeInt("Deffilemode", Deffilemode);
    writeBool("Searchupdates", Searchupdates);
    writeText("Homepage", Homepage);
    writeText("Initialdirsharefile", Initialdirsharefile);
    writeInt("Autoscrolllog", Autoscrolllog);
    writeInt("Showlog", Showlog);
    writeBool("Resizelog", Resizelog);
    writeBool("MD5Gen", MD5Gen);
    writeBool("SHA1Gen", SHA1Gen);
    writeBool("CompressGen", CompressGen);
    writeBool("OwnWB", OwnWB);
    writeBool("Solidcomp", Solidcomp);
    writeBool("Multicpu", Multicpu);
    writeBool("UseRAR5", UseRAR5);
    writeBool("Preventoff", Preventoff);
    writeBool("Recursivelist", Recursivelist);
    writeBool("Colorsortcolumns", Colorsortcolumns);
    writeInt("Timeout", Timeout / 1000);
    writeInt("Updaterdecision", Updaterdecision);
}

void WriteCommunity(IniFile &ini)
{
    ini.WriteString(kCommunity, QStringLiteral("Username"), Username);
    ini.WriteInteger(kCommunity, QStringLiteral("Port"), Port);
    ini.WriteBool(kCommunity, QStringLiteral("Defprofileshare"), Defprofileshare);
    ini.WriteBool(kCommunity, QStringLiteral("Startupconnect"), Startupconnect);
    ini.WriteString(kCommunity, QStringLiteral("Downloadsfolder"), Downloadsfolder);
    ini.WriteInteger(kCommunity, QStringLiteral("Upslots"), Upslots);
    ini.WriteInteger(kCommunity, QStringLiteral("Downslots"), Downslots);
    ini.WriteInteger(kCommunity, QStringLiteral("Upspeed"), Upspeed);
    ini.WriteInteger(kCommunity, QStringLiteral("Downspeed"), Downspeed);
    ini.WriteInteger(kCommunity, QStringLiteral("Transparency"), Transparency);
    ini.WriteBool(kCommunity, QStringLiteral("Agressive"), Agressive);
    ini.WriteBool(kCommunity, QStringLiteral("Firewall"), Firewall);
    ini.WriteString(kCommunity, QStringLiteral("Iplookupjson"), Iplookupjson);
    ini.WriteString(kCommunity, QStringLiteral("Iplookuppage"), Iplookuppage);
    ini.WriteString(kCommunity, QStringLiteral("Proofword"), Proofword);
}

void WriteDirmaker(IniFile &ini)
{
    ini.WriteBool(kDirmaker, QStringLiteral("Opt1"), Opt1);
    ini.WriteBool(kDirmaker, QStringLiteral("Opt2"), Opt2);
    ini.WriteBool(kDirmaker, QStringLiteral("Opt3"), Opt3);
    ini.WriteBool(kDirmaker, QStringLiteral("Foldname"), Foldname);
    ini.WriteBool(kDirmaker, QStringLiteral("Recdir"), Recdir);
}

void WriteLists(IniFile &ini)
{
    for (const IniDirKey &entry : kIniDirKeys)
        ini.WriteString(kIniDirs, QString::fromLatin1(entry.key), WithSlash(IniDirs.*entry.field));
    // A flag other than 0 is written as true, even an empty one from an entry without "|": "12|1"
    // gives D12 true, "12|0" gives D12 false.
    for (const QString &entry : DatGroupSelection)
        ini.WriteBool(kDaters, u'D' + entry.section(u'|', 0, 0), entry.section(u'|', 1, 1) != u"0");
    for (int i = 0; i < DefDecisionCount; ++i)
        ini.WriteString(kDefDecisions, QStringLiteral("fix%1").arg(i), DefDecisions[i]);
    ini.WriteString(kFilters, QStringLiteral("text"), SelectionText);
    ini.WriteInteger(kFilters, QStringLiteral("detection"), SelectionDetection);
    ini.WriteInteger(kFilters, QStringLiteral("searchin"), SelectionSearchIn);
    ini.WriteBool(kFilters, QStringLiteral("match"), SelectionIgnoreCase);
    ini.WriteBool(kFilters, QStringLiteral("uncheck"), SelectionUncheckFirst);
    for (int i = 0; i < ProfileColumnCount; ++i)
        ini.WriteInteger(kColumns, QStringLiteral("column%1").arg(i), ColumnWidths[i]);
    ini.WriteInteger(kColumns, QStringLiteral("treeview"), TreeviewWidth);
}

} // namespace

QString SettingsFilePath()
{
    return ProgramFolder() + QStringLiteral("pelagor.ini");
}

// Can leave Lang at -1 and the folders empty or unusable, so ApplySettingFallbacks and
// DetectDefaultLanguage have to follow before the values are used.
void LoadSettings()
{
    IniFile ini;
    // A missing, unreadable or oversized file leaves ini empty: every key takes its default.
    ini.Load(SettingsFilePath());
    DB = ini.ReadString(kDb, QStringLiteral("DB"), QString());
    ReadWindow(ini);
    ReadMisc(ini);
    ReadCommunity(ini);
    ReadDirmaker(ini);
    ReadIniDirs(ini);
    ReadDaters(ini);
    ReadDefDecisions(ini);
    ReadFilters(ini);
    ReadColumns(ini);
}

bool SaveSettings()
{
    if (ShutdownMark)
        return true;
    // Starts empty and is not loaded first, so it holds nothing but the keys written below. A
    // setting added to a reader also needs its line here or in a Write helper, or it takes its
    // default at the next start.
    IniFile ini;
    ini.WriteString(kDb, QStringLiteral("DB"), DB);
    ini.WriteInteger(kWindow, QStringLiteral("Top"), WindowTop);
    ini.WriteInteger(kWindow, QStringLiteral("Left"), WindowLeft);
    ini.WriteInteger(kWindow, QStringLiteral("Width"), WindowWidth);
    ini.WriteInteger(kWindow, QStringLiteral("Height"), WindowHeight);
    ini.WriteBool(kWindow, QStringLiteral("Max"), WindowMax);
    ini.WriteBool(kWindow, QStringLiteral("Trayicon"), Trayicon);
    ini.WriteBool(kWindow, QStringLiteral("Stayontop"), Stayontop);
    WriteMisc(ini);
    WriteCommunity(ini);
    WriteDirmaker(ini);
    // These three belong to MISC like the keys of WriteMisc, which leaves them out; ReadMisc reads
    // them with the rest.
    ini.WriteBool(kMisc, QStringLiteral("Extractdir"), Extractdir);
    ini.WriteString(kMisc, QStringLiteral("Updatecatalogue"), Updatecatalogue);
    ini.WriteString(kMisc, QStringLiteral("Programkey"), Programkey);
    WriteLists(ini);
    return ini.Save(SettingsFilePath());
}

// Brings loaded values into a usable state. It can create folders on disk, so it is more than a
// check. Numbers out of range go back to a default rather than to the nearest limit: 11 for
// Upslots gives 1, not 10.
void ApplySettingFallbacks()
{
    if (!InRange(Port, 1, 65535))
        Port = kDefaultPort;

    // Claim the private work folder before anything is created below the temporary folder.
    WorkFolder();
    // Only an absolute path is created, as a relative one would depend on the current folder. A
    // failure needs no handling here, because the test below looks at the result.
    if (!Deftempdir.isEmpty() && QDir::isAbsolutePath(Deftempdir))
        QDir().mkpath(Deftempdir);
    // Built after mkpath, so that it sees a folder just created.
    const QFileInfo temp(Deftempdir);
    if (Deftempdir.isEmpty() || !temp.isAbsolute() || !temp.isDir() || !temp.isWritable()) {
        try {
            Deftempdir = ExtractFolder();
        } catch (const FileError &) {
            Deftempdir = TmpRootFolder();
        }
    }
    Deftempdir = WithSlash(Deftempdir);

    // Trimmed before the test, so that a text of blanks counts as empty and does not become a
    // folder name made of blanks.
    Downloadsfolder = Downloadsfolder.trimmed();
    if (Downloadsfolder.isEmpty())
        Downloadsfolder = DownloadsFolder();
    Downloadsfolder = WithSlash(Downloadsfolder);

    Defbackuppath = Defbackuppath.trimmed();
    if (Defbackuppath.isEmpty())
        Defbackuppath = DefaultBackupFolder();
    Defbackuppath = WithSlash(Defbackuppath);

    if (!InRange(Upslots, 1, 10))
        Upslots = 1;
    if (!InRange(Downslots, 1, 10))
        Downslots = 1;
    if (!InRange(Downspeed, 0, 99999))
        Downspeed = 0;
    if (!InRange(Upspeed, 0, 99999))
        Upspeed = 0;
    if (!InRange(Defromscomp, 0, 39))
        Defromscomp = 19;
    if (!InRange(Defsamplescomp, 0, 39))
        Defsamplescomp = 19;
    if (!InRange(Defchdscomp, 0, 39))
        Defchdscomp = 0;
    if (!InRange(Maxloglines, 100, 9999))
        Maxloglines = 500;
    if (!InRange(Deffilemode, 0, 2))
        Deffilemode = 1;
    // Works on milliseconds, so 99 seconds (99000) pass and 100 seconds become 5000.
    if (!InRange(Timeout, 0, kMaxTimeoutMs))
        Timeout = kFallbackTimeoutMs;
}

// Moves the window, without changing its size, so that its top-left corner lies in the work area
// with at least captionHeight pixels left below it and to its right.
void PlaceWindowInWorkArea(int areaLeft, int areaTop, int areaWidth, int areaHeight,
                           int captionHeight)
{
    // With an area from 0 to 1080 and a caption of 30, a top of 1050 stays and 1051 goes to 0.
    if (WindowTop < areaTop || WindowTop > areaTop + areaHeight - captionHeight)
        WindowTop = areaTop;
    if (WindowLeft < areaLeft || WindowLeft > areaLeft + areaWidth - captionHeight)
        WindowLeft = areaLeft;
}

// Returns the program's language number, which matches the order of names in QtTranslationName; a
// renumbering has to change both. Regional forms other than the Chinese ones do not matter, so
// Brazilian and European Portuguese both give 6.
int LanguageForLocale(const QLocale &locale)
{
    switch (locale.language()) {
    // Readers of Traditional Chinese (Taiwan, Hong Kong, the Hant script) get their own table
    // rather than the Simplified one.
    case QLocale::Chinese: {
        // One of the three signs is enough, so a Hong Kong locale counts as traditional by its
        // territory alone. 10 and 11 select zh_CN and zh_TW in QtTranslationName.
        const bool traditional = locale.script() == QLocale::TraditionalHanScript ||
                                 locale.territory() == QLocale::Taiwan ||
                                 locale.territory() == QLocale::HongKong;
        return traditional ? 11 : 10;
    }
    case QLocale::German: return 2;
    case QLocale::Spanish: return 1;
    case QLocale::French: return 3;
    case QLocale::Hungarian: return 4;
    case QLocale::Italian: return 8;
    case QLocale::Japanese: return 5;
    case QLocale::Korean: return 7;
    case QLocale::Polish: return 12;
    case QLocale::Portuguese: return 6;
    case QLocale::Basque: return 9;
    case QLocale::Filipino: return 13;
    default: return 0;
    }
}

// Empty unless a test sets it, which makes LanguageSourceLocale follow the system locale; once
// set, the override stays for the rest of the run, as nothing here clears it.
static std::optional<QLocale> TestLanguageSource;
QLocale LanguageSourceLocale() { return TestLanguageSource.value_or(QLocale::system()); }
void SetLanguageSourceLocaleForTests(const QLocale &locale) { TestLanguageSource = locale; }

void DetectDefaultLanguage()
{
    // A valid choice is kept, 0 included; -1 or a number such as 14 from the file is replaced by
    // the system's language.
    if (InRange(Lang, 0, kLanguageCount - 1))
        return;
    Lang = LanguageForLocale(LanguageSourceLocale());
}

void ApplyPreventSleep()
{
    SetKeepAwakeRequest(Preventoff);
}

// Changes memory only: the file keeps its old content until SaveSettings. It leaves Deftempdir and
// Defbackuppath empty, so ApplySettingFallbacks has to follow before they are used.
void ResetSettingsToDefaults()
{
    AssignDefaults();
    const QString desktop = WithSlash(DesktopFolder());
    for (const IniDirKey &entry : kIniDirKeys)
        IniDirs.*entry.field = desktop;
    // Cleared after the loop, which has just set it to the desktop; empty is its fallback in
    // ReadIniDirs as well.
    IniDirs.Foldcreator.clear();
    DatGroupSelection = DefaultDatGroupSelection();
}
