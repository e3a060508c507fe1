#pragma once
// The user's settings: plain globals named after their keys in "pelagor.ini" (program folder),
// read once at start (LoadSettings) and written once at an orderly close (SaveSettings).
// Only the user-interface thread changes them; workers read some of them while they run.
//
// Values that belong to widgets (window bounds, column widths, tree width, check states) are
// kept here as globals too: the main window fills them before SaveSettings and applies them
// after LoadSettings.
#include <QLocale>
#include <QString>
#include <QStringList>

// ---- Section "DB" ----
// Read: the main database to open at start (the main window holds it as entry 0 of the error
// list). Written: whatever it holds then, so whoever opens a main database keeps it current.
extern QString DB;

// ---- Section "WINDOW" (the main window) ----
extern int WindowTop;     // "Top"; default: top of the desktop work area
extern int WindowLeft;    // "Left"; default: left of the desktop work area
extern int WindowWidth;   // "Width"; default 788 (the window's minimum width)
extern int WindowHeight;  // "Height"; default 480 (the window's minimum height)
extern bool WindowMax;    // "Max"; start maximised / was maximised at close
extern bool Trayicon;     // tray icon shown at the end of start-up / visible at close
extern bool Stayontop;    // topmost at the end of start-up / menu item Stayontop1 checked

constexpr int MainWindowMinWidth = 788;
constexpr int MainWindowMinHeight = 480;

// ---- Section "MISC" ----
extern int Lang;                 // 0..13; any other value: DetectDefaultLanguage chooses
extern bool Gridlines;
extern int Defromscomp;          // compression codes 0..39
extern int Defsamplescomp;
extern int Defchdscomp;
extern bool DefMD5;
extern bool DefSHA1;
extern bool DefTz;
extern bool DefT7z;
extern QString Deftempdir;       // extraction root; never empty once start-up has run
extern QString Defbackuppath;    // default backup folder of a new profile, trailing "/"
extern QString Offlinelistfile;  // ROM naming mask of OfflineList profiles
extern int Maxloglines;          // 100..9999
extern bool Showasbytes;
extern int Deffilemode;          // 0..2
extern bool Searchupdates;
// The program's home page, ending with "/": the version check fetches this address + "version.pg"
// and offers the page when a newer version exists. Empty (the default) skips the check: the
// program has no address of its own to contact until the user or a packager sets one.
extern QString Homepage;
// The address of the online DAT updater's catalogue (a zip archive). Empty (the default) leaves the
// updater without a catalogue, so nothing is contacted until the user or a packager sets one.
// Kept as a plain address, or scrambled with the program key.
extern QString Updatecatalogue;
extern QString Initialdirsharefile;
extern int Autoscrolllog;        // 0 or 1
extern int Showlog;              // 0 or 1
extern bool Resizelog;
extern bool MD5Gen;
extern bool SHA1Gen;
extern bool CompressGen;
extern bool OwnWB;
extern bool Solidcomp;
extern bool Multicpu;
extern bool UseRAR5;
extern bool Preventoff;
extern bool Recursivelist;
extern bool Colorsortcolumns;
extern int Timeout;              // milliseconds (the file keeps seconds); 0..99000
extern int Updaterdecision;      // 0 keep, 1 remove downloaded DATs after their import
extern bool Extractdir;          // menu item Makedirectoriesbycompressedfile1 checked
// The key under which stored scrambled addresses are kept (online/LineScrambler). Not a secret:
// the scrambled form only keeps addresses from standing in plain sight in the files.
extern QString Programkey;
constexpr const char *DefaultProgramkey = "PgX-cat/2.1";

// ---- Section "COMMUNITY" ----
extern QString Username;
extern int Port;                 // 1..65535
extern bool Defprofileshare;
extern bool Startupconnect;
extern QString Downloadsfolder;  // trailing "/"
extern int Upslots;              // 1..10
extern int Downslots;            // 1..10
extern int Upspeed;              // KB/s, 0..99999, 0 = no limit
extern int Downspeed;
extern int Transparency;         // 150..255
extern bool Agressive;
extern bool Firewall;
// The two services that tell the community client its public address: a JSON endpoint (its
// "/json" path is asked) and an HTML page. Empty (the default): no outside host is asked.
extern QString Iplookupjson;
extern QString Iplookuppage;
// The word by which community servers recognise this program at login. Not a secret.
extern QString Proofword;
constexpr const char *DefaultProofword = "PelagorPeer";

// ---- Section "DIRMAKER" (directories maker options) ----
extern bool Opt1;
extern bool Opt2;
extern bool Opt3;
extern bool Foldname;
extern bool Recdir;

// ---- Section "INIDIRS": the last folder of each file or folder dialog, trailing "/" ----
struct IniDirsSettings
{
    QString Importdat, Importexe, Opendb, Savedb, Rebuild, Export, FFix, Emulators, Roms, Images,
        Logs, Hashing, Builder, Foldcreator, Extract, CreateXML;
};
extern IniDirsSettings IniDirs;
// The builder's names for two of them.
extern QString &HashingFolder;   // IniDirs.Hashing
extern QString &BuilderFolder;   // IniDirs.Builder

// ---- Section "DATERS": the DAT group selection list ----
// One entry per DAT group catalogue entry, in catalogue order: the group's number, "|" and "1"
// (selected) or "0". Starts with every group selected.
extern QStringList DatGroupSelection;

// ---- Section "DEFDECISIONS": "fix0" to "fix7", index = key number, default "0" ----
constexpr int DefDecisionCount = 8;
extern QString DefDecisions[DefDecisionCount];

// ---- Section "FILTERS": the builder's selection rules ----
extern QString SelectionText;       // "text"
extern int SelectionDetection;      // "detection", 0..3
extern int SelectionSearchIn;       // "searchin", 0..2
extern bool SelectionIgnoreCase;    // "match"
extern bool SelectionUncheckFirst;  // "uncheck"

// ---- Section "COLUMNS" ----
// Before LoadSettings the main window puts the current widths here (they are the defaults);
// afterwards it applies what was read.
constexpr int ProfileColumnCount = 10;
extern int ColumnWidths[ProfileColumnCount]; // "column0".."column9", 50..2000 on reading
extern int TreeviewWidth;                    // "treeview"; 178 when wider than the window
constexpr int DefaultTreeviewWidth = 178;

// Set by the closing sequence once the settings are saved; SaveSettings then does nothing.
extern bool ShutdownMark;

// ---- Operations ----

// "pelagor.ini" in the program folder.
QString SettingsFilePath();

// Reads the file into the globals. A missing file, or one over 65,536 bytes, leaves every
// setting at its default. Only the "Transparency" and column ranges are applied here; the other
// range rules are ApplySettingFallbacks'.
void LoadSettings();

// Writes the whole file through a temporary file renamed into place, so a failed write leaves
// the old file as it was. Does nothing (and returns true) once ShutdownMark is set. False when
// the file could not be written.
bool SaveSettings();

// The range rules and fall-backs that start-up applies after LoadSettings: Port, Deftempdir
// (created; replaced through ExtractFolder when unusable), Downloadsfolder, Defbackuppath,
// slots, speeds, compression codes, Maxloglines, Deffilemode and Timeout. The naming mask and
// the window position are not included.
void ApplySettingFallbacks();

// Moves the remembered window edges into the work area: an edge before the area's start, or not
// at least captionHeight before its end, goes to the start.
void PlaceWindowInWorkArea(int areaLeft, int areaTop, int areaWidth, int areaHeight,
                           int captionHeight);

// When Lang is not 0..13, sets it from the system locale (LanguageSourceLocale).
void DetectDefaultLanguage();

// The locale whose language DetectDefaultLanguage takes: the system's, unless a test fixed
// another. The test program fixes English whatever the machine's LANG, so that a test meets the
// texts it expects; a test about languages sets its own.
QLocale LanguageSourceLocale();
void SetLanguageSourceLocaleForTests(const QLocale &locale);

// The interface language for a locale: a number 0..13; Traditional Chinese (zh_TW, zh_HK, Hant
// script) 11, other Chinese 10; English (0) for languages without a translation.
int LanguageForLocale(const QLocale &locale);

// Asks the system to stay awake while Preventoff is on, and gives the request back when it is
// off. A system without the service is not an error.
void ApplyPreventSleep();

// Puts every setting back to the value it has before LoadSettings (tests start from here).
void ResetSettingsToDefaults();
