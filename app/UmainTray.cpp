// The main window's tray icon and tray mode, the tray and status menu with its stay-on-top and
// priority items, and the deferred top state.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QThread>
#include <QToolTip>
#include <QWindow>
#include <QStatusBar>
#include <algorithm>
#include <cstring>

#include "app/Guarded.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/TrayBalloon.h"
#include "app/Umain.h"
#include "app/Unminimise.h"
#include "app/WindowServices.h"
#include "app/WorkFolders.h"
#include "platform/SystemServices.h"

namespace {

// The log window is visible only while one of its owner windows is open.
void HideLogWithoutOwner()
{
    if (!NoSecondaryWindowOpen())
        return;
    if (QWidget *log = FindForm(QStringLiteral("Flog")); log && log->isVisible())
        log->hide();
}

// Watches the program's windows: when one closes or hides, a deferred stay-on-top or normal
// state may now be applied; when the main window comes back from the minimised state, the
// open secondary windows come back in front of it.
class FrameEventWatcher : public QObject
{
public:
    explicit FrameEventWatcher(TFmain *main) : QObject(main), main(main) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Hide:
        case QEvent::Close:
        case QEvent::WindowActivate:
            if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow() && !pending) {
                pending = true;
                QMetaObject::invokeMethod(this, [this] {
                    pending = false;
                    Guarded([this] { main->ApplyDeferredTopState(); });
                    Guarded([] { HideLogWithoutOwner(); });
                }, Qt::QueuedConnection);
            }
            break;
        case QEvent::WindowStateChange:
            if (watched == main && !main->isMinimized())
                Guarded([this] { RaiseOpenForms(); });
            break;
        default:
            break;
        }
        return false;
    }

private:
    void RaiseOpenForms()
    {
        QStringList *forms = main->OpenForms();
        if (!forms || forms->isEmpty())
            return;
        QWidget *active = QApplication::activeWindow();
        for (const QString &name : *forms) {
            if (QWidget *form = FindForm(name)) {
                form->raise();
                form->update();
            }
        }
        QWidget *log = FindForm(QStringLiteral("Flog"));
        if (log && log == active && log->isVisible())
            log->raise();
    }

    TFmain *main;
    bool pending = false;
};

// Hides a window without ending the modal loop a dialog may be running in (QDialog's own hide
// would end it).
void HideKeepingModalLoop(QWidget *form)
{
    form->QWidget::setVisible(false);
}

// The program's hints: a vertical gradient from white to a pale blue-grey with grey text and
// outline, on every desktop.
void UseFlatHintLook()
{
    QLinearGradient gradient(0, 0, 0, 1);
    gradient.setCoordinateMode(QGradient::ObjectMode);
    gradient.setColorAt(0, QColor(255, 255, 255));
    gradient.setColorAt(1, QColor(229, 229, 240));
    QPalette palette = QToolTip::palette();
    palette.setBrush(QPalette::ToolTipBase, QBrush(gradient));
    palette.setColor(QPalette::ToolTipText, QColor(118, 118, 118));
    QToolTip::setPalette(palette);
}

} // namespace

void TFmain::BuildFrameExtras()
{
    PopupMenu3 = findChild<QMenu *>(QStringLiteral("PopupMenu3"));
    if (!PopupMenu3)
        return;
    // Priority and community items go before the Exit item.
    QAction *exitItem = Hide1;
    QMenu *priority = new QMenu(PopupMenu3);
    priority->setObjectName(QStringLiteral("Applicationpriority1"));
    auto *group = new QActionGroup(priority);
    High1 = priority->addAction(QString());
    High1->setObjectName(QStringLiteral("High1"));
    Normal1 = priority->addAction(QString());
    Normal1->setObjectName(QStringLiteral("Normal1"));
    Low1 = priority->addAction(QString());
    Low1->setObjectName(QStringLiteral("Low1"));
    for (QAction *item : {High1, Normal1, Low1}) {
        item->setCheckable(true);
        group->addAction(item);
    }
    Normal1->setChecked(true);
    PopupMenu3->insertMenu(exitItem, priority);
    Community2 = new QAction(QIcon::fromTheme(QStringLiteral("system-users")), QString(), PopupMenu3);
    Community2->setObjectName(QStringLiteral("Community2"));
    PopupMenu3->insertAction(exitItem, Community2);
    PopupMenu3->insertSeparator(exitItem);

    connect(High1, &QAction::triggered, this, &TFmain::High1Click);
    connect(Normal1, &QAction::triggered, this, &TFmain::Normal1Click);
    connect(Low1, &QAction::triggered, this, &TFmain::Low1Click);
    connect(Staynormal1, &QAction::triggered, this, &TFmain::Staynormal1Click);
    connect(Community2, &QAction::triggered, this, [this] { ShowCommunityWindow(); });
    connect(PopupMenu3, &QMenu::aboutToShow, this, &TFmain::PopupMenu3Popup);

    CoolTrayIcon1 = new QSystemTrayIcon(windowIcon(), this);
    CoolTrayIcon1->setObjectName(QStringLiteral("CoolTrayIcon1"));
    CoolTrayIcon1->setContextMenu(PopupMenu3);
    connect(CoolTrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A single click only selects the icon: sending every window away takes a double click.
        if (reason == QSystemTrayIcon::DoubleClick)
            CoolTrayIcon1DblClick();
    });
    connect(CoolTrayIcon1, &QSystemTrayIcon::messageClicked, this, &TFmain::CoolTrayIcon1BalloonHintClick);

    qApp->installEventFilter(new FrameEventWatcher(this));
    UseFlatHintLook();
    BuildTabCloseButton();
}

bool TFmain::TrayAvailable()
{
    if (TrayAvailableOverride)
        return TrayAvailableOverride();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TFmain::SetTrayIconVisible(bool visible, const QString &hint)
{
    if (!CoolTrayIcon1)
        return;
    if (!hint.isEmpty())
        CoolTrayIcon1->setToolTip(hint);
    CoolTrayIcon1->setVisible(visible && TrayAvailable());
}

bool TFmain::TrayIconVisible() const
{
    return CoolTrayIcon1 && CoolTrayIcon1->isVisible();
}

void TFmain::CoolTrayIcon1DblClick()
{
    if (TrayTag != 0) {
        // Back from the tray: the main window, then exactly the windows that were open.
        TrayTag = 2;
        Unminimise(this);
        show();
        raise();
        activateWindow();
        update();
        for (const QString &name : std::as_const(openForms)) {
            if (QWidget *form = FindForm(name)) {
                form->setWindowOpacity(1.0);
                form->show();
                form->raise();
                form->update();
            }
        }
        TrayTag = 0;
    } else {
        // Without a tray (or without our icon in it) nothing would bring the windows back.
        if (!TrayAvailable() || !TrayIconVisible()) {
            QApplication::beep();
            return;
        }
        if (FindAppDialog()) {
            BringAppDialogToTop();
            QApplication::beep();
            return;
        }
        TrayTag = 2;
        raise();
        HideKeepingModalLoop(this);
        for (const QString &name : std::as_const(openForms)) {
            if (QWidget *form = FindForm(name))
                HideKeepingModalLoop(form);
        }
        TrayTag = 1;
    }
    FlushMouseMessages();
    FlushKeyboardMessages();
}

void TFmain::CoolTrayIcon1BalloonHintClick()
{
    if (TrayTag == 1)
        CoolTrayIcon1DblClick();
}

void TFmain::ShowTrayBalloon(const QString &title, const QString &text, int seconds, int icon)
{
    if (!CoolTrayIcon1 || !CoolTrayIcon1->isVisible())
        return;
    if (TrayBalloonShown) {
        TrayBalloonShown(BalloonTitle(title), BalloonText(text), icon);
        return;
    }
    QSystemTrayIcon::MessageIcon kind = QSystemTrayIcon::NoIcon;
    if (icon == 1)
        kind = QSystemTrayIcon::Information;
    else if (icon == 2)
        kind = QSystemTrayIcon::Warning;
    else if (icon == 3)
        kind = QSystemTrayIcon::Critical;
    CoolTrayIcon1->showMessage(BalloonTitle(title), BalloonText(text), kind, std::max(seconds, 0) * 1000);
    QThread::msleep(200);
}

void TFmain::PopupMenu3Popup()
{
    if (Hide1)
        Hide1->setEnabled(NoSecondaryWindowOpen());
}

void TFmain::Staynormal1Click()
{
    if (!Staynormal1)
        return;
    Staynormal1->setChecked(true);
    if (!NoSecondaryWindowOpen()) {
        Staynormal1->setProperty("tag", 1);
        return;
    }
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    if (TrayTag == 0)
        show();
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setEnabled(true);
    UpdateStayOnTopPanel();
}

void TFmain::ApplyDeferredTopState()
{
    if (!NoSecondaryWindowOpen())
        return;
    if (Stayontop1 && Stayontop1->property("tag").toInt() == 1) {
        Stayontop1->setProperty("tag", 0);
        StayOnTop();
    } else if (Staynormal1 && Staynormal1->property("tag").toInt() == 1) {
        Staynormal1->setProperty("tag", 0);
        Staynormal1Click();
    }
}

void TFmain::SetAppPriority(int choice)
{
    // An ordinary user may lower the priority but not raise it again. The menu (and the settings
    // window, which reads it) shows what the process really runs at, and a refusal is said.
    int error = 0;
    Guarded([choice, &error] { SetProcessPriority(choice, &error); });
    const int actual = PriorityChoiceForNice(CurrentNiceValue());
    if (actual == choice)
        return;
    if (QAction *item = actual == 0 ? High1 : actual == 2 ? Low1 : Normal1)
        item->setChecked(true);
    QString message = GetLangText(45) + QStringLiteral(" : ") + GetLangText(46 + choice);
    if (error != 0)
        message += QStringLiteral(" - ") + QString::fromLocal8Bit(std::strerror(error));
    if (QStatusBar *bar = statusBar())
        bar->showMessage(message, 20000);
}

void TFmain::High1Click()
{
    if (High1)
        High1->setChecked(true);
    SetAppPriority(0);
}

void TFmain::Normal1Click()
{
    if (Normal1)
        Normal1->setChecked(true);
    SetAppPriority(1);
}

void TFmain::Low1Click()
{
    if (Low1)
        Low1->setChecked(true);
    SetAppPriority(2);
}

void TFmain::ResetCurrentDirectory()
{
    // A finished folder walk must not keep a user's folder as the process's current folder.
    Guarded([] { QDir::setCurrent(ProgramFolder()); });
}
