// The closing question, the orderly shut-down and the end of the desktop session.
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QSessionManager>
#include <QTimer>

#include "app/EventPump.h"
#include "app/Guarded.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/SharedAnswer.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/WindowServices.h"
#include "app/WorkFolders.h"
#include "platform/KeepAwake.h"

void TFmain::closeEvent(QCloseEvent *event)
{
    if (formClosed) {
        event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    FormClose();
}

bool TFmain::FormCloseQuery()
{
    if (!openFormsCreated)
        return true;
    if (!NoSecondaryWindowOpen()) {
        QApplication::beep();
        return false;
    }
    if (TrayTag == 1)
        CoolTrayIcon1DblClick();

    QString question = GetLangText(612);
    if (CallHook(MainHooks.CommunityServerListening))
        question += QStringLiteral("\r\n\r\n* ") + GetLangText(613);
    if (AskQuestion(question, false) == 0)
        return false;

    CallHook(MainHooks.SetFolderTreeBusy, true);
    Guarded([] { CallHook(MainHooks.CloseCommunityWindow); });
    Guarded([this] { SaveSettings(); });
    ShutdownMark = true;
    closeAnswered = true;
    SetTrayIconVisible(false, QString());
    hide();
    Guarded([] {
        if (CallHook(MainHooks.CommunityClientConnected))
            CallHook(MainHooks.CommunityConnect, false);
    });
    return true;
}

void TFmain::FormClose()
{
    if (formClosed)
        return;
    formClosed = true;

    CallHook(MainHooks.SetFolderTreeBusy, true);
    CallHook(MainHooks.ClearProfileList);
    CallHook(MainHooks.ClearBuilderList);
    ErrorList.clear();
    openForms.clear();
    openFormsCreated = false;
    RefusedDropFolders.clear();

    Guarded([] {
        if (CallHook(MainHooks.MainDatabaseConnected))
            CallHook(MainHooks.StoreFolderTreeExpanded);
    });
    CallHook(MainHooks.ClearFolderTree);
    Guarded([] { CallHook(MainHooks.CloseAllDatabases); });

    SharedAnswer = 2;
    DeleteWorkFiles();
    Guarded([] {
        // Removed only when empty: files of a run still going elsewhere are never touched.
        const QString folder = WorkFolder();
        QDir().rmdir(folder);
    });
    SharedAnswer = 2;
    Guarded([this] { SpeedButton59Click(); });
    SetBusy(false);
    CallHook(MainHooks.FreeDataModules);
    QCoreApplication::quit();
}

void TFmain::Hide1Click()
{
    close();
}

bool TFmain::WMQueryEndSession()
{
    return !(Preventoff && KeepAwakeRequested());
}

namespace {

// A log-off that another program cancels is not announced to us. What shows that the session
// went on is the user working with the program again: the first key, click or wheel turn.
class SessionResumeWatcher : public QObject
{
public:
    explicit SessionResumeWatcher(TFmain *main) : QObject(main), main(main) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            main->SessionGoesOn();
            break;
        default:
            break;
        }
        return false;
    }

private:
    TFmain *main;
};

} // namespace

void TFmain::CommitDataRequest(QSessionManager &manager)
{
    // A job keeps the computer awake: the session must not end under it.
    if (!SessionEnding() && manager.allowsInteraction())
        manager.cancel();
}

bool TFmain::SessionEnding()
{
    if (!WMQueryEndSession())
        return false;
    // The session ends without the closing question; the user's settings are kept all the same.
    Guarded([this] { SaveSettings(); });
    ShutdownMark = true;
    if (!sessionWatcher) {
        sessionWatcher = new SessionResumeWatcher(this);
        qApp->installEventFilter(sessionWatcher);
    }
    return true;
}

void TFmain::EndOnStopSignal()
{
    auto *wait = new QTimer(this);
    wait->setInterval(50);
    connect(wait, &QTimer::timeout, this, [this, wait] {
        // The run sees the signal at its next stop check and ends its writes first.
        if (WorkerRunning != 0)
            return;
        wait->stop();
        Guarded([this] { SaveSettings(); });
        ShutdownMark = true;
        hide();
        FormClose();
    });
    wait->start();
}

void TFmain::SessionGoesOn()
{
    if (sessionWatcher) {
        qApp->removeEventFilter(sessionWatcher);
        sessionWatcher->deleteLater();
        sessionWatcher = nullptr;
    }
    // Only the mark of an ending session is taken back, never that of the closing sequence.
    if (!formClosed && !closeAnswered)
        ShutdownMark = false;
}
