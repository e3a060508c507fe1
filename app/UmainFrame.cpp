// The main window's frame: the page control with its nine pages, the status bar, the tray and
// status menu, and the translation of what the frame itself shows.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "app/LangWidgets.h"
#include "app/MainFormTexts.h"
#include "app/MainHooks.h"
#include "app/Umain.h"

namespace {

// Theme icons of the nine tabs (pages 0-3 real pages, 4-8 buttons).
const char *const pageIcons[9] = {"folder-open", "system-search", "applications-engineering", "web-browser",
                                  "software-update-available", "x-office-spreadsheet", "system-users",
                                  "preferences-system", "help-browser"};

QLabel *StatusPanel(QWidget *parent, const char *name)
{
    auto *panel = new QLabel(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setContentsMargins(4, 0, 4, 0);
    return panel;
}

// Tells the main window when a status panel's size changes.
class PanelResizeWatcher : public QObject
{
public:
    PanelResizeWatcher(QWidget *panel, std::function<void()> onResize) : QObject(panel), onResize(std::move(onResize))
    {
        panel->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            onResize();
        return false;
    }

private:
    std::function<void()> onResize;
};

// The pages of the main page control that are pages: the tabs after them are buttons that open
// windows (updater, statistics, community, settings) or the home page.
constexpr int RealPageCount = 4;

// The next page the keyboard reaches from `from` in the direction (1 or -1), going round; -1
// when there is none. Hidden and disabled tabs are passed over, and so are the button tabs: a
// key that cycles through the pages must not open a window and end the cycle there.
int NextReachablePage(const QTabWidget *pages, int from, int direction)
{
    const int count = std::min(int(pages->count()), RealPageCount);
    if (count <= 0)
        return -1;
    if (from < 0 || from >= count)
        from = direction > 0 ? count - 1 : 0;
    for (int step = 1; step < count; ++step) {
        const int tab = ((from + direction * step) % count + count) % count;
        if (pages->isTabVisible(tab) && pages->isTabEnabled(tab))
            return tab;
    }
    return -1;
}

// The same without going round: -1 past the last tab (or before the first).
int NextReachableTabInRow(const QTabWidget *tabs, int from, int direction)
{
    for (int tab = from + direction; tab >= 0 && tab < tabs->count(); tab += direction) {
        if (tabs->isTabVisible(tab) && tabs->isTabEnabled(tab))
            return tab;
    }
    return -1;
}

// The keys and the wheel change the page just as a click does: the focus of the page that is
// left is remembered first, while it is still on that page. Ctrl+Tab and Ctrl+Shift+Tab are
// taken before the focused control sees them, from any control of the window: a combo box would
// keep them as a letter to search for, and the tab widget's own handling would show a hidden
// page. A control inside tabs of a page's own (the profile tabs, the browser's tabs) still goes
// through those tabs first, and from the last of them (the first, going back) on to the next
// page: going round inside them would leave every other page out of the keyboard's reach.
class PageChangeWatcher : public QObject
{
public:
    PageChangeWatcher(TFmain *main, QTabWidget *pages) : QObject(pages), main(main), pages(pages) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && PageKeys(watched, static_cast<QKeyEvent *>(event)))
            return true;
        if (watched != pages && watched != pages->tabBar())
            return false;
        if (event->type() == QEvent::Wheel && watched == pages->tabBar()
            && WheelReachesAButtonTab(static_cast<QWheelEvent *>(event)))
            return true;
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::Wheel
            || event->type() == QEvent::ShortcutOverride) {
            const int page = pages->currentIndex();
            if (page >= 0 && page <= 3)
                main->SaveFocus();
        }
        return false;
    }

private:
    // The wheel over the tabs goes through the pages only: rolled on past the last page it would
    // run the button tabs' actions one after the other, opening their windows.
    bool WheelReachesAButtonTab(const QWheelEvent *wheel) const
    {
        const QPoint delta = wheel->angleDelta();
        const int amount = std::abs(delta.y()) > std::abs(delta.x()) ? delta.y() : delta.x();
        if (amount == 0)
            return false;
        const int direction = amount > 0 ? -1 : 1;
        int tab = pages->currentIndex() + direction;
        while (tab >= 0 && tab < pages->count() && !(pages->isTabVisible(tab) && pages->isTabEnabled(tab)))
            tab += direction;
        return tab >= 4 && tab < pages->count();
    }

    bool PageKeys(QObject *watched, QKeyEvent *key)
    {
        if ((key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) || !(key->modifiers() & Qt::ControlModifier))
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->window() != main || !main->isEnabled())
            return false;
        const int direction = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier) ? -1 : 1;
        QTabWidget *tabs = nullptr;
        for (QWidget *w = widget; w && w != main; w = w->parentWidget()) {
            if (auto *found = qobject_cast<QTabWidget *>(w)) {
                tabs = found;
                break;
            }
        }
        if (tabs && tabs != pages) {
            const int next = NextReachableTabInRow(tabs, tabs->currentIndex(), direction);
            if (next >= 0) {
                tabs->setCurrentIndex(next);
                return true;
            }
        }
        const int next = NextReachablePage(pages, pages->currentIndex(), direction);
        if (next < 0)
            return true;
        // As a click on the tab does: the focus is remembered and the folder tree rests while
        // the page changes.
        const int page = pages->currentIndex();
        if (page >= 0 && page <= 3)
            main->SaveFocus();
        CallHook(MainHooks.SetFolderTreeBusy, true);
        pages->setCurrentIndex(next);
        return true;
    }

    TFmain *main;
    QTabWidget *pages;
};

} // namespace

void TFmain::BuildFrame()
{
    setObjectName(QStringLiteral("Fmain"));
    setMinimumSize(788, 480);
    setWindowIcon(QIcon::fromTheme(QStringLiteral("media-optical")));

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("MainPanel"));
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(2, 2, 2, 2);
    PageControl1 = new QTabWidget(central);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setDocumentMode(true);
    for (int page = 0; page < 9; ++page) {
        auto *sheet = new QWidget(PageControl1);
        sheet->setObjectName(QStringLiteral("TabSheet%1").arg(page + 1));
        sheet->setProperty("tag", 0);
        new QVBoxLayout(sheet);
        TabSheet[page] = sheet;
        PageControl1->addTab(sheet, QIcon::fromTheme(QString::fromLatin1(pageIcons[page])), QString());
    }
    PageControl1->setProperty("tag", 0);
    layout->addWidget(PageControl1);
    setCentralWidget(central);

    // Tabs 4 to 8 are buttons: their page is never shown, the tab runs its action instead.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) { PageControl1Change(index); });
    // A click on a tab comes before the page changes: the focus and the folder tree are held
    // while the page (or the button's window) takes over.
    connect(PageControl1, &QTabWidget::tabBarClicked, this, [this](int index) {
        if (index < 0 || index == PageControl1->currentIndex())
            return;
        SaveFocus();
        CallHook(MainHooks.SetFolderTreeBusy, true);
    });
    auto *pageKeys = new PageChangeWatcher(this, PageControl1);
    PageControl1->installEventFilter(pageKeys);
    PageControl1->tabBar()->installEventFilter(pageKeys);
    qApp->installEventFilter(pageKeys);

    auto *status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("StatusBar1"));
    TntPanel4 = StatusPanel(status, "TntPanel4");
    TntPanel5 = StatusPanel(status, "TntPanel5");
    VersionLabel = new QLabel(status);
    VersionLabel->setObjectName(QStringLiteral("Label8"));
    status->addWidget(TntPanel4, 1);
    // The panel takes the room the bar gives it, whatever its text: the text is shortened to it.
    TntPanel4->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    TntPanel4->setMinimumWidth(0);
    new PanelResizeWatcher(TntPanel4, [this] { TntPanel4Resize(); });
    status->addPermanentWidget(TntPanel5);
    status->addPermanentWidget(VersionLabel);
    setStatusBar(status);

    // The tray and status menu.
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("PopupMenu3"));
    auto *topGroup = new QActionGroup(menu);
    Stayontop1 = menu->addAction(QString());
    Stayontop1->setObjectName(QStringLiteral("Stayontop1"));
    Staynormal1 = menu->addAction(QString());
    Staynormal1->setObjectName(QStringLiteral("Staynormal1"));
    for (QAction *action : {Stayontop1, Staynormal1}) {
        action->setCheckable(true);
        action->setProperty("tag", 0);
        topGroup->addAction(action);
    }
    Staynormal1->setChecked(true);
    menu->addSeparator();
    Hide1 = menu->addAction(QIcon::fromTheme(QStringLiteral("application-exit")), QString());
    Hide1->setObjectName(QStringLiteral("Hide1"));
    connect(Hide1, &QAction::triggered, this, &TFmain::Hide1Click);
    connect(Stayontop1, &QAction::triggered, this, [this] { StayOnTop(); });
    TntPanel5->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(TntPanel5, &QWidget::customContextMenuRequested, this,
            [this, menu](const QPoint &at) { menu->popup(TntPanel5->mapToGlobal(at)); });

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, &TFmain::Timer1Timer);

    PopupMenu10 = SharedEditMenu();
    BuildFrameExtras();
}

void TFmain::PageControl1Change(int index)
{
    if (!PageControl1 || switchingPage)
        return;
    if (index >= 0 && index <= 3) {
        PageControl1->setProperty("tag", index);
        UpdateDatabasePanel();
        UpdateSourcePanel();
        RestoreFocus();
        CallHook(MainHooks.SetFolderTreeBusy, false);
        return;
    }
    // A button tab: go back to the page that was showing, then act.
    switchingPage = true;
    PageControl1->setCurrentIndex(PageControl1->property("tag").toInt());
    switchingPage = false;
    RestoreFocus();
    PageButtonAction(index);
}

void TFmain::TranslateMainForm()
{
    const std::span<const int> pages = MainFormPageTexts();
    if (PageControl1)
        SetLangPageCaptions(PageControl1, pages);
    SetLangHints(this, MainFormHints());
    SetLangCaptions(this, MainFormMenuCaptions());
    SetLangCaptions(this, MainFormButtonCaptions());
    if (QWidget *logo = VersionLabel)
        logo->setToolTip(AppTitle + QStringLiteral(" - ") + AppVersionText);

    // Each subsystem translates what its pages hold (lists, labels, folder tree).
    for (const auto &part : MainHooks.TranslateMainFormParts) {
        if (part)
            part();
    }
    UpdateDatabasePanel();
    UpdateStayOnTopPanel();
    UpdateSourcePanel();
    try {
        UpdateSelectedPanel();
    } catch (...) {
    }
}
