#pragma once
// Calls from the shell into the subsystems built above it (library, scanner, views, online) and
// into shell windows that live in their own units (data module, log window, tray). The shell
// never includes those subsystems: each one fills its members here once at start-up (the
// program's main.cpp calls every subsystem's installer before the main window is created).
// A member left empty does nothing, and its result is the "nothing there" value the caller
// expects (false, empty text).
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QWidget;
class QLabel;
class QTextEdit;
class QColor;
class QAbstractItemView;
class QLineEdit;
class QMenu;

struct TMainHooks
{
    // ---- Data module and database worker (app, database developer) ----
    std::function<void()> CreateDataModule;   // DataModule1, before the main window
    std::function<void()> CreateDataModule2;  // the second, empty data module, last
    std::function<void()> PrepareDataModule;  // at the first show, before the database opens
    std::function<void()> CloseAllDatabases;  // every database component, errors of one ignored
    std::function<void()> FreeDataModules;    // at the very end of the shut-down

    // ---- Main database (library) ----
    std::function<void(const QString &path, bool create)> OpenDatabase;
    std::function<bool()> MainDatabaseConnected;
    std::function<QString()> MainDatabaseFileName; // for the status panel

    // ---- Log window (app, log window developer) ----
    std::function<void()> CreateLogWindow;
    // End of start-up: the three carried settings (Autoscrolllog, Showlog, Resizelog).
    std::function<void()> ApplyLogStartSettings;

    // ---- Main window frame: tray, stay on top, status panels, theme (app, frame) ----
    std::function<void()> BuildCheckImages;
    std::function<void()> UpdateSourcePanel;
    std::function<void()> RefreshThemeColors;
    // A button tab of the page control whose window lives above the shell: 4 the DAT updater
    // (at least one DAT group selected), 5 statistics.
    std::function<void(int tab)> PageButtonClicked;

    // ---- Folder tree and profile list (library) ----
    std::function<void(bool busy)> SetFolderTreeBusy;
    std::function<void()> StoreFolderTreeExpanded; // Tree.Expanded of every folder node but the first two
    std::function<void()> ClearFolderTree;
    std::function<void()> ClearProfileList;
    std::function<void()> UpdateSelectedPanel;
    std::function<void(int rows)> UpdateShowingPanel;
    std::function<void()> FocusStartControls; // profile search box, then the folder tree
    std::function<QString()> DefaultRomNamingMask;
    std::function<QString(const QString &)> ValidateRomNamingMask;
    std::function<void()> ResetNewDatChoice; // NewDatChoice back to 0 (processing window)

    // ---- Profile views, builder and reports (views) ----
    std::function<QString()> GetCurrentProfileId;
    std::function<void(bool sets, bool roms, const QString &id, bool progress, bool keepFocus)> RefreshProfileTab;
    std::function<void(bool sets, bool roms, const QString &id)> FillProfileTables;
    std::function<void(const QString &id, const QString &description)> OpenProfileTab;
    std::function<void(const QString &id)> CloseProfileTab;
    std::function<void()> CloseAllProfileTabs;
    std::function<void()> ShowSetImages;
    std::function<void()> MakeNotAvailableImage;
    std::function<void()> TranslateListColumns;
    std::function<void(QAbstractItemView *list, bool down, QLineEdit *box, const QString &field)> FindInList;
    std::function<void(bool scan, bool fromTabs)> BatchScanProfiles;
    std::function<void()> SpeedButton6Click;
    std::function<void(int mode)> SendToBuilder;
    std::function<void(const QString &command)> FillBuilderList;
    std::function<void()> UpdateBuilderCounters;
    std::function<void()> UpdateBuilderSelectedPanel;
    std::function<void()> ClearBuilderList;
    std::function<void(QWidget *closeButton)> StaticText1Click;
    std::function<void()> SpeedButton7Click;  // report of the profile list (Profiles page)
    std::function<void()> SpeedButton29Click; // report of the current profile tab (Scanner page)

    // ---- Online services: browser, community, updaters (online) ----
    std::function<void(const QString &url, bool newTab, bool force)> OpenUrl;
    std::function<QWidget *()> ActiveBrowser;
    std::function<bool()> ActiveBrowserNavigated;
    std::function<void(QWidget *browser, int kind)> ShowBrowserStartPage;
    std::function<void(QWidget *browser)> UpdateBrowserTabState;
    std::function<void()> SpeedButton59Click; // closes every browser tab
    std::function<bool()> BrowserAvailable;    // stands in for the installed-browser check
    std::function<bool()> OpenUrlsDatabase;
    std::function<bool()> OpenServersDatabase;
    std::function<void()> LoadRequestList;
    std::function<void()> CreateCommunityWindow; // Fserver, after the log window
    std::function<void()> CloseCommunityWindow;
    std::function<void(bool connect)> CommunityConnect; // TFserver.SpeedButton1Click with the button down/up
    std::function<bool()> CommunityClientConnected;
    std::function<bool()> CommunityServerListening;
    std::function<void()> ServerApplyLanguage;
    std::function<QString()> CommunityNickname; // the nickname the community connection uses
    std::function<int()> CommunityServerPort;   // the port the peer server listens on
    std::function<void()> ShowStartPagesAgain;  // blank browser tabs show the start page again
    std::function<void()> UpdateChatTabs;
    std::function<void()> ShowCommunityWindow;
    std::function<QWidget *()> CommunityWindow; // Fserver, or none
    std::function<void(QTextEdit *box, const QString &text, const QColor &colour)> AppendEmoticonText;
    std::function<void(bool shared)> ShareSelectedProfiles;
    std::function<void(int mode)> SendMissingToRequests;

    // ---- Windows and tab states the profile commands reach (views, scanner) ----
    std::function<void()> ShowDirectoriesMaker;     // the directories maker, modal (scanner)
    std::function<QStringList()> OpenProfileTabIds; // 4-digit IDs of the open profile tabs, in tab order
    std::function<void(const QString &id)> ActivateProfileTab; // makes that tab the active one
    std::function<int(const QString &id)> ProfileTabStateImage; // the tab's status icon (0..7), -1 none

    // ---- Profile tab menus: windows of later issues (empty until those exist) ----
    // Extraction or copy of the selected sets (or ROMs) to a chosen folder or the desktop.
    std::function<void(bool fromSetList, bool copyWhole, bool toDesktop)> ExtractSets;
    std::function<void(QMenu *setListMenu)> BuildEmulatorMenu; // the set list menu's emulator entries
    // The OfflineList updater window for a profile (4-digit ID), modal.
    std::function<void(const QString &profileId)> ShowOfflineListUpdater;
    std::function<void(bool shared)> ShareCurrentProfile; // the active tab's profile

    // ---- Translation of the main window: each subsystem sets the texts of its own page ----
    std::vector<std::function<void()>> TranslateMainFormParts;
};

extern TMainHooks MainHooks;

// Runs a hook when it is installed; an empty hook gives the default value of its result.
template <typename R, typename... A, typename... Args>
R CallHook(const std::function<R(A...)> &hook, Args &&...args)
{
    if (hook)
        return hook(std::forward<Args>(args)...);
    if constexpr (!std::is_void_v<R>)
        return R{};
}
