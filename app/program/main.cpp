// The program's entry: fixed number formats, one instance per user, the subsystems' hooks, then
// the windows in their order and the event loop until the main window closes.
#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QSessionManager>
#include <QSocketNotifier>
#include <clocale>
#include <cstdio>

#include "app/Application.h"
#include "app/CauseTexts.h"
#include "app/FrameLooks.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/ProgramStart.h"
#include "app/Umessage.h"
#include "app/UData.h"
#include "app/UiFonts.h"
#include "app/WorkFolders.h"
#include "app/Ulog.h"
#include "app/Umain.h"
#include "library/LibraryHooks.h"
#include "library/LineDatReaders.h"
#include "scanner/DatArchiveAccess.h"
#include "scanner/ScanWindowHooks.h"
#include "scanner/ScanRunBody.h"
#include "views/ViewsHooks.h"
#include "views/ReportHooks.h"
#include "online/CommunityHooks.h"
#include "online/BrowserHooks.h"
#ifdef PELAGOR_HAS_WEBENGINE
#include "online/webengine/WebEngineBrowser.h"
#endif
#include "online/UpdaterHooks.h"
#include "platform/DesktopServices.h"
#include "platform/SingleInstance.h"
#include "platform/StopSignal.h"

namespace {

// Each subsystem above the shell installs its hooks here, before the first window exists.
void InstallSubsystemHooks()
{
    InstallFrameHooks();
    InstallDataModuleHooks();
    InstallLogWindowHooks();
    InstallArchiveEventTexts();
    InstallCauseTexts();
    InstallLibraryHooks();
    InstallLineDatReaders();
    InstallDatArchiveAccess();
    InstallScanWindowHooks();
    InstallScanRunBody();
    InstallViewsHooks();
    InstallReportHooks();
    InstallCommunityHooks();
    InstallBrowserHooks();
    InstallUpdaterHooks();
}

} // namespace

int main(int argc, char **argv)
{
    // Numbers are always read and written with "." whatever the user's regional settings; the
    // main window's creation gives what the user reads (dates, times, counts) the user's formats.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());

    if (!IsSupportedSystemVersion())
        return 1;

#ifdef PELAGOR_HAS_WEBENGINE
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // the page engine asks for it
#endif
    TApplication app(argc, argv);
    InstallProgramCrashReport();
    std::setlocale(LC_NUMERIC, "C"); // QApplication takes the user's locale again
    QApplication::setApplicationName(AppTitle);
    // No display name: Qt would add it to every caption, and the main window's caption
    // already starts with the program's name.
    QApplication::setQuitOnLastWindowClosed(false);

    // Outside a desktop session no icon theme is chosen: use the one the program installs.
    if (QIcon::fromTheme(QStringLiteral("folder-open")).isNull())
        QIcon::setThemeName(QStringLiteral("Adwaita"));

    // The lock that makes this start the running instance lives in the program folder (and a
    // second one in the work folder); the first start to take them is the only one that goes on
    // (and clears work files).
    const std::unique_ptr<SingleInstance> instance = StartProgramInstance(QStringLiteral("@PGXPRJ@.UnicodeClass"));
    if (!instance)
        return 0; // the running instance came to the front

    // Every window's texts and work files go through the work folder: one that cannot hold them
    // (a full disk) ends the start here, saying so.
    QString unusable;
    if (!WorkFolderReady(unusable)) {
        std::fprintf(stderr, "%s\n", qPrintable(unusable));
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            ShowErrorMessage(unusable);
        return kExitWorkFolderUnusable;
    }
    InstallStopSignals();

    AddFirewallApplication(QCoreApplication::applicationFilePath(), QStringLiteral("Pelagor - Vur Evuduzu"));
    InstallUiFonts();
    PrepareProcessForStart();
    InstallSubsystemHooks();
#ifdef PELAGOR_HAS_WEBENGINE
    InstallWebEngineBrowser();
#endif

    CallHook(MainHooks.CreateDataModule);
    auto *mainWindow = new TFmain;
    mainWindow->Instance = instance.get();
    QObject::connect(instance.get(), &SingleInstance::wakeUpRequested, mainWindow, &TFmain::WMActivateInstance);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, mainWindow, &TFmain::CommitDataRequest);
    CallHook(MainHooks.CreateLogWindow);
    CallHook(MainHooks.CreateCommunityWindow);
    CallHook(MainHooks.CreateDataModule2);

    // SIGTERM ends the program as a confirmed stop of what runs, then as an orderly close.
    QSocketNotifier stopSignal(StopSignalDescriptor(), QSocketNotifier::Read);
    QObject::connect(&stopSignal, &QSocketNotifier::activated, mainWindow, [&stopSignal, mainWindow] {
        stopSignal.setEnabled(false);
        mainWindow->EndOnStopSignal();
    });

    mainWindow->show();
    const int result = app.exec();
    delete mainWindow;
    delete Flog;
    return result;
}
