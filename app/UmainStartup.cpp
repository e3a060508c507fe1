// The main window's creation, its first show and the one-shot end of start-up.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QMoveEvent>
#include <QShowEvent>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QAction>
#include <QAbstractItemView>
#include <QWindow>

#include "app/Guarded.h"
#include "app/TextHelpers.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/SharedAnswer.h"
#include "app/Umain.h"
#include "app/Unminimise.h"
#include "app/QtTranslations.h"
#include "app/Usettings.h"
#include "app/WindowServices.h"
#include "app/WorkFolders.h"
#include "platform/DesktopServices.h"

TFmain *Fmain = nullptr;
std::atomic<int> SharedAnswer{2};

TFmain::TFmain(QWidget *parent) : QMainWindow(parent)
{
    Fmain = this;
    try {
        FormCreate();
    } catch (...) {
        // The creation-unfinished mark stays set: the first show ends the process.
    }
}

TFmain::~TFmain()
{
    if (Fmain == this)
        Fmain = nullptr;
}

void TFmain::FormCreate()
{
    CreationUnfinished = true;
    setWindowOpacity(0.0);
    TrayTag = 0;
    Gridlines = false;

    BuildFrame();
    VersionLabel->setText(QStringLiteral("v ") + AppVersionText);

    ErrorList.clear();
    openForms.clear();
    openFormsCreated = true;
    RefusedDropFolders.clear();
    BuildCheckImages();

    PrepareForm(this);
    PageControl1->setCurrentIndex(0);

    if (MainHooks.DefaultRomNamingMask)
        Offlinelistfile = MainHooks.DefaultRomNamingMask();
    ErrorList.append(QString()); // the slot of the database path

    LoadSettings();
    ErrorList[0] = DB;
    TrayTag = Trayicon ? 2 : 0;
    StayOnTopRequest = Stayontop ? 1 : 0;

    DetectDefaultLanguage();
    ApplyQtTranslations(Lang);
    ApplyPreventSleep();
    CheckUsername();
    ::ApplySettingFallbacks();
    PlaceInWorkArea();
    if (MainHooks.ValidateRomNamingMask)
        Offlinelistfile = MainHooks.ValidateRomNamingMask(Offlinelistfile);
    // The Help page and the status bar send the user to the settings file: it exists from the
    // first start on, not only after the first clean exit.
    if (!QFileInfo::exists(SettingsFilePath()))
        Guarded([] { ::SaveSettings(); });

    UpdateBuilderCounters();
    TranslateMainForm();
    FillProfileTables(false, false, QString());
    UpdateSelectedPanel();
    UpdateBuilderSelectedPanel();

    SharedAnswer = 2;
    DeleteWorkFiles();
    Guarded([] { QDir::setCurrent(WorkFolder()); });

    MakeNotAvailableImage();
    if (auto *builder = findChild<QAbstractItemView *>(QStringLiteral("VirtualStringTree4")))
        SetGridLines(builder, Gridlines);

    PrepareBrowserPage();
    OpenServersDatabase();
    UpdateStayOnTopPanel();

    CreationUnfinished = false;
    setWindowOpacity(1.0);
    setEnabled(true);
    Guarded([] { ApplyUserDateTimeFormats(); });
}

void TFmain::PlaceInWorkArea()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight);
        ::PlaceWindowInWorkArea(area.left(), area.top(), area.width(), area.height(), caption);
    }
    resize(std::max(WindowWidth, minimumWidth()), std::max(WindowHeight, minimumHeight()));
    move(WindowLeft, WindowTop);
    normalFrameCorner = QPoint(WindowLeft, WindowTop);
    if (WindowMax)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TFmain::DeleteWorkFiles()
{
    // Work files of an earlier run (or of this one at its end); their names all end in ".pgt".
    Guarded([] {
        const QString folder = WorkFolder();
        QDir dir(folder);
        if (!dir.exists())
            return;
        const QStringList files = dir.entryList({QStringLiteral("*.pgt")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &name : files)
            DeleteFileForced(dir.filePath(name));
    });
}

void TFmain::PrepareBrowserPage()
{
    bool keep = false;
    try {
        keep = CallHook(MainHooks.BrowserAvailable) && OpenUrlsDatabase();
        if (keep)
            OpenUrl(QString(), true, true);
    } catch (...) {
        keep = false;
    }
    PageControl1->setTabVisible(3, keep);
    // Ctrl+Tab passes over disabled tabs only: a hidden one would still be shown by it.
    PageControl1->setTabEnabled(3, keep);
}

void TFmain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous())
        return;
    setWindowTitle(AppTitle + QStringLiteral(" - ") + AppVersionText);
    if (FirstShowMarker == 1 || firstShowQueued)
        return;
    // The rest waits until the window is on screen: it may ask questions and open the database.
    firstShowQueued = true;
    QMetaObject::invokeMethod(this, &TFmain::FormShow, Qt::QueuedConnection);
}

void TFmain::FormShow()
{
    if (FirstShowMarker == 1)
        return;
    if (CreationUnfinished) {
        QCoreApplication::exit(1);
        return;
    }
    // Without a home page there is nothing to check: the check ends silently, as any failed one
    // does. The Help tab's home page command is where the missing address is told.
    if (Searchupdates && !Homepage.trimmed().isEmpty() && NetworkConnected())
        Guarded([this] { CheckForUpdates(); });
    HideProcessing();

    if (FirstShowMarker == 0) {
        FirstShowMarker = 1;
        CallHook(MainHooks.PrepareDataModule);
        const QString defaultDb = ProgramFolder() + QStringLiteral("default.pgx");
        QString path = ErrorList.value(0);
        if (path.compare(defaultDb, Qt::CaseInsensitive) != 0 && !QFileInfo::exists(path))
            path = defaultDb;
        CallHook(MainHooks.OpenDatabase, path, false);
        ErrorList.clear();
    }

    setEnabled(false);
    raise();
    if (HomePageFlag && CallHook(MainHooks.ActiveBrowserNavigated))
        PageControl1->setCurrentIndex(3);
    Timer1->start();
}

void TFmain::Timer1Timer()
{
    Timer1->stop();
    CallHook(MainHooks.ApplyLogStartSettings);

    setEnabled(true);
    openForms.clear();

    if (TrayTag == 2)
        SetTrayIconVisible(true, AppTitle + QStringLiteral(" - ") + AppVersionText);
    TrayTag = 0;

    if (Startupconnect)
        CallHook(MainHooks.CommunityConnect, true);
    LoadRequestList();

    FlushKeyboardMessages();
    FlushMouseMessages();
    Guarded([] { CallHook(MainHooks.FocusStartControls); });

    if (StayOnTopRequest == 1)
        StayOnTop();
    if (HomePageFlag) {
        Guarded([this] {
            if (CallHook(MainHooks.ActiveBrowserNavigated))
                PageControl1->setCurrentIndex(3);
        });
        HomePageFlag = false;
    }
    startupDone = true;
}

void TFmain::WMActivateInstance()
{
    if (TrayTag == 1)
        CoolTrayIcon1DblClick();
    Unminimise(this);
    show();
    raise();
    activateWindow();
}

void TFmain::TntFormActivate()
{
    FlashAppButton();
}

void TFmain::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    switch (event->type()) {
    case QEvent::ActivationChange:
        if (isActiveWindow())
            TntFormActivate();
        break;
    case QEvent::ThemeChange:
        WMSysColorChange();
        break;
    default:
        break;
    }
}

bool TFmain::event(QEvent *event)
{
    const Qt::WindowStates wanted = windowState();
    const bool handled = QMainWindow::event(event);
    // The browser page draws through the graphics stack: once its first page view appears, Qt
    // replaces this window's native window with one that can show it, and the new one starts in
    // the normal state. A window restored maximised would then open at its normal size.
    if (event->type() == QEvent::WinIdChange && internalWinId() && windowHandle()
        && windowHandle()->windowStates() != wanted)
        windowHandle()->setWindowStates(wanted);
    return handled;
}

void TFmain::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)))
        normalFrameCorner = pos();
}

void TFmain::WMSysColorChange()
{
    RefreshThemeColors();
}

// ---- Settings and language: the work is done by the settings and language units ----

void TFmain::LoadSettings()
{
    ::LoadSettings();
}

void TFmain::SaveSettings()
{
    // The window's own values go to their globals first.
    const bool maximized = isMaximized();
    const QRect inner = maximized ? normalGeometry() : geometry();
    if (inner.isValid()) {
        // Top and Left are the frame's corner, where move() puts it again at the next start;
        // the size is the inner one, as resize() takes it.
        const QPoint corner = maximized ? normalFrameCorner : pos();
        WindowTop = corner.y();
        WindowLeft = corner.x();
        WindowWidth = inner.width();
        WindowHeight = inner.height();
    }
    WindowMax = isMaximized();
    if (Stayontop1)
        Stayontop = Stayontop1->isChecked();
    ::SaveSettings();
}

void TFmain::DetectDefaultLanguage()
{
    ::DetectDefaultLanguage();
}

void TFmain::ApplyPreventSleep()
{
    ::ApplyPreventSleep();
}

// ---- Frame services the start-up needs (the rest of the frame comes with its own unit) ----

void TFmain::UpdateStayOnTopPanel()
{
    if (!TntPanel5 || !Stayontop1)
        return;
    const bool top = Stayontop1->isChecked();
    TntPanel5->setText(GetLangText(top ? 43 : 44));
    QFont font = TntPanel5->font();
    font.setBold(top);
    TntPanel5->setFont(font);
}

void TFmain::StayOnTop()
{
    if (!Stayontop1)
        return;
    Stayontop1->setChecked(true);
    if (!NoSecondaryWindowOpen()) {
        Stayontop1->setProperty("tag", 1);
        return;
    }
    CallHook(MainHooks.SetFolderTreeBusy, true);
    const bool visible = isVisible();
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (visible)
        show();
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    CallHook(MainHooks.SetFolderTreeBusy, false);
    UpdateStayOnTopPanel();
}

void TFmain::TntPanel4Resize()
{
    UpdateDatabasePanel();
}

void TFmain::UpdateDatabasePanel()
{
    if (!TntPanel4 || !FormExists(QStringLiteral("Flog")))
        return;
    QString text = GetLangText(30) + QStringLiteral(" : ") + CallHook(MainHooks.MainDatabaseFileName);
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    TntPanel4->setText(ShortenToWidth(text, TntPanel4->width() - 10));
}
