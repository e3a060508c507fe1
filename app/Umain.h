#pragma once
// The main window. One object for the whole program, its behaviour split over files by what it
// does (UmainStartup.cpp, UmainClose.cpp, UmainFrame.cpp, WindowServices.cpp, ...). Operations
// of the subsystems built above the shell are forwarded to MainHooks (app/MainHooks.h).
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

class QTabWidget;
class QLabel;
class QTimer;
class QTextEdit;
class QColor;
class QProgressBar;
class QAbstractItemView;
class QLineEdit;
class QMenu;
class QAction;
class QSessionManager;
class SingleInstance;
class QSystemTrayIcon;

// The application title and version shown in captions and compared by the version check.
inline const QString AppTitle = QStringLiteral("Pelagor");
inline const QString AppVersionText = QStringLiteral("0.049");

class TFmain : public QMainWindow
{
    Q_OBJECT
public:
    explicit TFmain(QWidget *parent = nullptr);
    ~TFmain() override;

    // ---- Start-up and shut-down ----
    void FormCreate();
    void FormShow();
    void Timer1Timer();
    bool FormCloseQuery();
    void FormClose();
    void WMActivateInstance();
    // The desktop session is about to end: false refuses it.
    bool WMQueryEndSession();
    void WMSysColorChange();
    void TntFormActivate();
    void Hide1Click();
    void CommitDataRequest(QSessionManager &manager);
    // The desktop session is ending: false when that is refused. Otherwise the settings are
    // written, and nothing writes them again unless the session goes on after all.
    bool SessionEnding();
    // The session went on (the log-off was cancelled and the user works with the program again):
    // the settings are saved again as usual.
    void SessionGoesOn();
    // SIGTERM: a run under way ends as a confirmed stop; once no worker runs, the settings are
    // kept and the program shuts down as at its orderly close, without the closing question.
    void EndOnStopSignal();

    // ---- Settings and language (the work is in Settings.cpp / LangTexts.cpp) ----
    void LoadSettings();
    void SaveSettings();
    void DetectDefaultLanguage();
    void ApplyPreventSleep();
    void TranslateMainForm();

    // ---- Window services ----
    void RegisterFormShown(QWidget *form, bool shown);
    static QObject *CloneComponent(QObject *templ, const QString &suffix);
    static void AddLabelShadow(QLabel *label, QWidget *form);
    static void AttachProgressLabel(QLabel *label, QProgressBar *bar);
    static void ResetProgressLabel(QLabel *label);
    void SetBusy(bool on);
    void SaveFocus();
    void RestoreFocus();
    void RestoreApplication();
    void BeforeDialog() {}
    QStringList *OpenForms() { return openFormsCreated ? &openForms : nullptr; }

    // ---- Processing window ----
    void ShowProcessing(bool cancellable);
    void HideProcessing();

    // ---- Error list ----
    void AddErrorLine(const QString &line);
    QStringList ErrorList;

    // ---- Common set-up and control helpers (work without a main window too) ----
    static void PrepareForm(QWidget *form);
    static void SelectAllOnEnter(QWidget *control);
    static void SetGridLines(QAbstractItemView *view, bool on);
    static void HeaderSortClick(QAbstractItemView *view, int column);
    static QString GetCellTextUnderMouse(QAbstractItemView *view);
    static QString ShortenToWidth(const QString &text, int width);
    static void SetExplorerTheme(QWidget *) {}
    void FreeHintWindow();
    void EditChange() {}

    // ---- Neighbouring services: forwarded to the subsystems that install them ----
    QString GetCurrentProfileId();
    void RefreshProfileTab(bool sets, bool roms, const QString &id, bool progress, bool keepFocus);
    void FillProfileTables(bool sets, bool roms, const QString &id);
    void OpenProfileTab(const QString &id, const QString &description);
    void CloseProfileTab(const QString &id);
    void CloseAllProfileTabs();
    void ShowSetImages();
    void MakeNotAvailableImage();
    void TranslateListColumns();
    void FindInList(QAbstractItemView *list, bool down, QLineEdit *box, const QString &field);
    void BatchScanProfiles(bool scan, bool fromTabs);
    void SpeedButton6Click();
    void SendToBuilder(int mode);
    void FillBuilderList(const QString &command);
    void UpdateBuilderCounters();
    void UpdateBuilderSelectedPanel();
    void OpenUrl(const QString &url, bool newTab, bool force);
    QWidget *ActiveBrowser();
    void ShowBrowserStartPage(QWidget *browser, int kind);
    void UpdateBrowserTabState(QWidget *browser);
    void SpeedButton59Click();
    bool OpenUrlsDatabase();
    bool OpenServersDatabase();
    void LoadRequestList();
    void ShowCommunityWindow();
    void ShareSelectedProfiles(bool shared);
    void SendMissingToRequests(int mode);
    void UpdateSelectedPanel();
    void UpdateDatabasePanel();
    // The database panel changed its size: its text is shortened again to the new width.
    void TntPanel4Resize();
    void UpdateSourcePanel();
    void UpdateStayOnTopPanel();
    void StayOnTop();
    void CoolTrayIcon1DblClick();
    void ShowTrayBalloon(const QString &title, const QString &text, int seconds, int icon);
    void RefreshThemeColors();
    void BuildCheckImages();

    // ---- Frame: tray, priority, stay on top, page buttons (UmainTray.cpp, UmainFrameActions.cpp) ----
    // Whether the desktop offers a system tray; without one, tray mode is refused.
    static bool TrayAvailable();
    void SetTrayIconVisible(bool visible, const QString &hint);
    bool TrayIconVisible() const;
    void CoolTrayIcon1BalloonHintClick();
    void PopupMenu3Popup();
    void Stayontop1Click() { StayOnTop(); }
    void Staynormal1Click();
    void SetAppPriority(int choice);
    void High1Click();
    void Normal1Click();
    void Low1Click();
    void ResetCurrentDirectory();
    void PageButtonAction(int tab);
    void ShowSettingsWindow();
    // Deferred stay-on-top or normal state, applied once no secondary window is open.
    void ApplyDeferredTopState();
    // A link clicked in a rich-text box: a file address is shown in the file manager, a web
    // address opens in a new browser tab; left button only.
    void RichEditURLClick(QTextEdit *box, const QString &link, Qt::MouseButton button);
    // The close button over the active tab of a tab strip under the mouse at x, y (tab bar
    // coordinates); hidden over any other tab. firstTabOffset: pages before the first tab that
    // can be closed. Its click runs MainHooks.StaticText1Click; its "tabStrip" property is pages.
    void PlaceTabCloseButton(QWidget *window, QTabWidget *pages, int firstTabOffset, int x, int y);
    // The program became the active application.
    void ApplicationEvents1Activate();
    // Re-assigns the status picture of every open profile tab.
    void RefreshTabImages();
Q_SIGNALS:
    // The tab pictures were assigned again (RefreshTabImages).
    void TabImagesRefreshed();

public:

    // Defined here in full.
    void CheckUsername();
    void FlashAppButton();
    void StopFlashAppButton();

    // ---- The frame's controls ----
    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet[9] = {};
    QLabel *VersionLabel = nullptr;
    QLabel *TntPanel4 = nullptr; // current database
    QLabel *TntPanel5 = nullptr; // stay-on-top state
    QTimer *Timer1 = nullptr;
    QMenu *PopupMenu10 = nullptr; // shared edit menu
    QAction *Stayontop1 = nullptr;
    QAction *Staynormal1 = nullptr;
    QAction *Hide1 = nullptr;
    QMenu *PopupMenu3 = nullptr;
    QAction *High1 = nullptr;
    QAction *Normal1 = nullptr;
    QAction *Low1 = nullptr;
    QAction *Community2 = nullptr;
    QSystemTrayIcon *CoolTrayIcon1 = nullptr;
    QLabel *StaticText1 = nullptr; // the tab close button

    // ---- Process-wide state of the start-up ----
    bool CreationUnfinished = true;
    int FirstShowMarker = 0;
    int TrayTag = 2;         // 0 normal, 1 in the tray, 2 transition
    int StayOnTopRequest = 0;
    bool HomePageFlag = false;
    bool Flashing = false;
    QStringList RefusedDropFolders;

    // Single instance server of this process (set by main).
    SingleInstance *Instance = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void BuildFrame();
    void BuildFrameExtras();
    void BuildTabCloseButton();
    void PageControl1Change(int index);
    void ApplyDefaults();
    void ClampSettings();
    void PlaceInWorkArea();
    void PrepareBrowserPage();
    void CheckForUpdates();
    void DeleteWorkFiles();

    QStringList openForms;
    bool openFormsCreated = false;
    bool closing = false;
    bool closeAccepted = false;
    bool busyHeld = false;
    bool formClosed = false;
    bool closeAnswered = false; // the closing question was answered yes
    QObject *sessionWatcher = nullptr; // watches for the user's return after a session end
    bool switchingPage = false;
    bool firstShowQueued = false;
    bool startupDone = false;
    // The frame's corner while the window was last neither maximised nor minimised.
    QPoint normalFrameCorner;
    friend class TFmainTestAccess;
};

extern TFmain *Fmain;
