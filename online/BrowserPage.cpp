/*
 * Builds and runs the browser page. Each tab of the strip is an empty sheet that points to its
 * browser, status label and progress bar, which live in three stacked layouts elsewhere on the
 * page. User actions go to the active tab's browser; its signals come back through the handlers
 * joined in ConnectBrowser, and the shared buttons, address box and zoom bar follow the active tab
 * only. Addresses enter through OpenUrl. NewTab and CloseBrowserTab have to keep the strip and the
 * three stacks in step.
 */
#include "online/BrowserPage.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSlider>
#include <QStackedLayout>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/BrowserInfoPage.h"
#include "app/HintWindow.h"
#include "app/LangTexts.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/WindowServices.h"
#include "app/WorkFolders.h"
#include "online/BrowserAddresses.h"
#include "online/BrowserView.h"
#include "online/TabStripMenu.h"
#include "online/UrlsDatabase.h"

namespace {

// Becomes null by itself when the page is destroyed along with its parent sheet, so BrowserPage()
// does not hand out a dangling pointer and EnsureBrowserPage() can build a new page.
QPointer<TBrowserPage> ThePage;

// The address box's colour for https pages: a pale green that says the connection is encrypted.
const QColor SecureColour(192, 220, 192);

// Runs one step and swallows whatever it throws, so the lines after the call still run. What the
// step had left to do is lost, so state that must be restored, such as settingTrackBar, is reset
// outside it.
template <typename F>
void Quietly(F &&step)
{
    try {
        step();
    } catch (...) {
    }
}

QToolButton *Button(QWidget *parent, const char *name, const char *icon, bool withText = false)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(QIcon::fromTheme(QLatin1String(icon)));
    button->setAutoRaise(true);
    // A click on a button leaves the keyboard focus where it was, for example in the address box
    // or the page.
    button->setFocusPolicy(Qt::NoFocus);
    if (withText)
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    return button;
}

// Keys reach the box through its key handler also while the completion list is open (the list
// hands them on to the box's event handler, past event filters).
class TAddressEdit : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;
    std::function<void(int)> onKey;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // The handler has to run before the base class: the base class changes the text and emits
        // textEdited, and ComboBox3Change must by then see the flag that Backspace sets.
        if (onKey)
            onKey(event->key());
        QLineEdit::keyPressEvent(event);
    }
};

QAction *MenuItem(QMenu *menu, const char *name)
{
    auto *action = menu->addAction(QString());
    action->setObjectName(QLatin1String(name));
    return action;
}

} // namespace

TBrowserPage *BrowserPage()
{
    return ThePage;
}

// Builds the page on the first call for which the main window and its sheet 3 exist. Before that
// it returns null, so callers have to test the result.
TBrowserPage *EnsureBrowserPage()
{
    if (!ThePage && Fmain && Fmain->TabSheet[3])
        ThePage = new TBrowserPage(Fmain->TabSheet[3]);
    return ThePage;
}

TBrowserPage::TBrowserPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("BrowserPage"));
    pagePicture = QIcon::fromTheme(QStringLiteral("text-html"), QIcon::fromTheme(QStringLiteral("web-browser")));
    busyPicture = QIcon::fromTheme(QStringLiteral("view-refresh"));
    if (parent) {
        auto *layout = qobject_cast<QVBoxLayout *>(parent->layout());
        if (!layout)
            layout = new QVBoxLayout(parent);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(this);
    }
    // The order matters: the menu entries connect to buttons made in BuildControls, and Translate
    // writes to both the buttons and the menu entries.
    BuildControls();
    BuildMenu();
    Translate();
}

TBrowserPage::~TBrowserPage() = default;

void TBrowserPage::BuildControls()
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(2, 2, 2, 2);
    page->setSpacing(2);

    // Navigation row: previous, next, stop, refresh, address, go, search, favourites, print.
    auto *row = new QHBoxLayout;
    row->setSpacing(2);
    SpeedButton56 = Button(this, "SpeedButton56", "go-previous", true);
    SpeedButton57 = Button(this, "SpeedButton57", "go-next", true);
    SpeedButton54 = Button(this, "SpeedButton54", "process-stop", true);
    SpeedButton55 = Button(this, "SpeedButton55", "view-refresh", true);
    ComboBox3 = new QComboBox(this);
    ComboBox3->setObjectName(QStringLiteral("ComboBox3"));
    ComboBox3->setEditable(true);
    auto *edit = new TAddressEdit(ComboBox3);
    edit->onKey = [this](int key) { ComboBox3KeyDown(key); };
    ComboBox3->setLineEdit(edit);
    // Enter would otherwise add the typed text to the box's own list.
    ComboBox3->setInsertPolicy(QComboBox::NoInsert);
    ComboBox3->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // An editable combo box gets a default completer over its own items. It is removed so that it
    // does not compete with the history completion of ComboBox3Change.
    ComboBox3->setCompleter(nullptr);
    SpeedButton53 = Button(this, "SpeedButton53", "go-jump", true);
    Edit8 = new QLineEdit(this);
    Edit8->setObjectName(QStringLiteral("Edit8"));
    Edit8->setFixedWidth(180);
    SpeedButton58 = Button(this, "SpeedButton58", "edit-find");
    SpeedButton66 = Button(this, "SpeedButton66", "bookmark-new");
    SpeedButton61 = Button(this, "SpeedButton61", "document-print");
    for (QWidget *w : std::initializer_list<QWidget *>{SpeedButton56, SpeedButton57, SpeedButton54, SpeedButton55,
                                                       ComboBox3, SpeedButton53, Edit8, SpeedButton58, SpeedButton66,
                                                       SpeedButton61})
        row->addWidget(w);
    page->addLayout(row);

    // Tab strip with its buttons.
    auto *strip = new QHBoxLayout;
    strip->setSpacing(2);
    PageControl3 = new QTabWidget(this);
    PageControl3->setObjectName(QStringLiteral("PageControl3"));
    PageControl3->setDocumentMode(true);
    PageControl3->setMovable(true);
    PageControl3->setUsesScrollButtons(true);
    PageControl3->setElideMode(Qt::ElideRight);
    PageControl3->setStyleSheet(QStringLiteral("QTabBar::tab { width: 250px; }"));
    // Without tracking, moves arrive only while a mouse button is held, and eventFilter could not
    // follow the pointer over the tabs.
    PageControl3->tabBar()->setMouseTracking(true);
    PageControl3->tabBar()->installEventFilter(this);
    PageControl3->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    PageControl3->setFixedHeight(QFontMetrics(font()).height() + 18); // the strip alone: the pages are empty
    SpeedButton60 = Button(this, "SpeedButton60", "tab-new");
    SpeedButton52 = Button(this, "SpeedButton52", "window-close");
    SpeedButton59 = Button(this, "SpeedButton59", "edit-clear-all");
    strip->addWidget(PageControl3, 1);
    strip->addWidget(SpeedButton60);
    strip->addWidget(SpeedButton52);
    strip->addWidget(SpeedButton59);
    page->addLayout(strip);

    // The browsers, one visible at a time, with the zoom bar at their right.
    auto *middle = new QHBoxLayout;
    Panel74 = new QWidget(this);
    Panel74->setObjectName(QStringLiteral("Panel74"));
    // The browsers are not children of the tab sheets. A tab finds its browser through its
    // pointer, so dragging tabs into another order needs no change in this stack.
    browsers = new QStackedLayout(Panel74);
    browsers->setContentsMargins(0, 0, 0, 0);
    middle->addWidget(Panel74, 1);
    auto *zoom = new QVBoxLayout;
    TrackBar1 = new QSlider(Qt::Vertical, this);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    // The position is 1000 minus the zoom percentage: 900 is 100 %, 800 is 200 % and 0 is 1000 %.
    // With the inverted appearance position 0 is at the top, so moving the slider up enlarges the
    // page.
    TrackBar1->setRange(0, 1000);
    TrackBar1->setInvertedAppearance(true);
    TrackBar1->setValue(900);
    SpeedButton71 = Button(this, "SpeedButton71", "zoom-original");
    zoom->addWidget(TrackBar1, 1);
    zoom->addWidget(SpeedButton71);
    middle->addLayout(zoom);
    page->addLayout(middle, 1);

    // Status row: status text, progress, find in page, tab count, engine version.
    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(4);
    Panel77 = new QWidget(this);
    Panel77->setObjectName(QStringLiteral("Panel77"));
    statuses = new QStackedLayout(Panel77);
    statuses->setContentsMargins(0, 0, 0, 0);
    Panel78 = new QWidget(this);
    Panel78->setObjectName(QStringLiteral("Panel78"));
    Panel78->setFixedWidth(150);
    progresses = new QStackedLayout(Panel78);
    progresses->setContentsMargins(0, 0, 0, 0);
    Edit9 = new QLineEdit(this);
    Edit9->setObjectName(QStringLiteral("Edit9"));
    Edit9->setFixedWidth(160);
    SpeedButton62 = Button(this, "SpeedButton62", "go-down");
    SpeedButton64 = Button(this, "SpeedButton64", "go-up");
    Panel72 = new QLabel(this);
    Panel72->setObjectName(QStringLiteral("Panel72"));
    Panel72->setFrameShape(QFrame::StyledPanel);
    Panel72->setMinimumWidth(40);
    Panel72->setAlignment(Qt::AlignCenter);
    Panel76 = new QLabel(this);
    Panel76->setObjectName(QStringLiteral("Panel76"));
    Panel76->setFrameShape(QFrame::StyledPanel);
    bottom->addWidget(Panel77, 1);
    bottom->addWidget(Panel78);
    bottom->addWidget(Edit9);
    bottom->addWidget(SpeedButton62);
    bottom->addWidget(SpeedButton64);
    bottom->addWidget(Panel72);
    bottom->addWidget(Panel76);
    page->addLayout(bottom);

    connect(SpeedButton53, &QToolButton::clicked, this, [this] { SpeedButton53Click(); });
    connect(SpeedButton54, &QToolButton::clicked, this, [this] {
        if (TBrowserView *b = ActiveBrowser())
            Quietly([b] { b->Stop(); });
    });
    connect(SpeedButton55, &QToolButton::clicked, this, [this] { SpeedButton55Click(); });
    connect(SpeedButton56, &QToolButton::clicked, this, [this] {
        if (TBrowserView *b = ActiveBrowser())
            b->Back();
    });
    connect(SpeedButton57, &QToolButton::clicked, this, [this] {
        if (TBrowserView *b = ActiveBrowser())
            b->Forward();
    });
    connect(SpeedButton58, &QToolButton::clicked, this, [this] { SpeedButton58Click(); });
    connect(Edit8, &QLineEdit::returnPressed, this, [this] { SpeedButton58Click(); });
    connect(SpeedButton52, &QToolButton::clicked, this, [this] { SpeedButton52Click(); });
    connect(SpeedButton59, &QToolButton::clicked, this, [this] { SpeedButton59Click(); });
    connect(SpeedButton60, &QToolButton::clicked, this, [this] { OpenUrl(QString(), true, true); });
    connect(SpeedButton61, &QToolButton::clicked, this, [this] {
        if (TBrowserView *b = ActiveBrowser())
            b->Print();
    });
    connect(SpeedButton66, &QToolButton::clicked, this, [this] { SpeedButton66Click(); });
    // Only the slider is moved; its valueChanged signal then sets the browser to 100 % through
    // TrackBar1Change. At 900 already, no signal comes and nothing happens.
    connect(SpeedButton71, &QToolButton::clicked, this, [this] { TrackBar1->setValue(900); });
    connect(TrackBar1, &QSlider::valueChanged, this, [this](int value) { TrackBar1Change(value); });
    connect(SpeedButton62, &QToolButton::clicked, this, [this] { SpeedButton62Click(true); });
    connect(SpeedButton64, &QToolButton::clicked, this, [this] { SpeedButton62Click(false); });
    connect(Edit9, &QLineEdit::returnPressed, this, [this] { SpeedButton62Click(true); });
    connect(PageControl3, &QTabWidget::currentChanged, this, [this] { PageControl3Change(); });
    auto *tabMenu = new TTabStripMenu(PageControl3, 0, true);
    tabMenu->OnNewTab = [this] { OpenUrl(QString(), true, true); };
    tabMenu->OnClose = [this] { SpeedButton52Click(); };
    connect(PageControl3->tabBar(), &QTabBar::tabMoved, this, [this] { PageControl3Change(); });

    connect(ComboBox3->lineEdit(), &QLineEdit::textEdited, this, [this](const QString &text) { ComboBox3Change(text); });
    ComboBox3->lineEdit()->installEventFilter(this);
}

void TBrowserPage::BuildMenu()
{
    PopupMenu8 = new QMenu(this);
    PopupMenu8->setObjectName(QStringLiteral("PopupMenu8"));
    Openinanewtab1 = MenuItem(PopupMenu8, "Openinanewtab1");
    PopupMenu8->addSeparator();
    Prior1 = MenuItem(PopupMenu8, "Prior1");
    Next1 = MenuItem(PopupMenu8, "Next1");
    Stop1 = MenuItem(PopupMenu8, "Stop1");
    Refresh1 = MenuItem(PopupMenu8, "Refresh1");
    PopupMenu8->addSeparator();
    Copy1 = MenuItem(PopupMenu8, "Copy1");
    Cut1 = MenuItem(PopupMenu8, "Cut1");
    Paste1 = MenuItem(PopupMenu8, "Paste1");
    selectall4 = MenuItem(PopupMenu8, "selectall4");
    PopupMenu8->addSeparator();
    Print1 = MenuItem(PopupMenu8, "Print1");
    Properties2 = MenuItem(PopupMenu8, "Properties2");

    connect(Openinanewtab1, &QAction::triggered, this, [this] { OpenUrl(MenuLink, true, true); });
    // The menu entries press the toolbar buttons instead of calling the browser, so both take one
    // path; click() does nothing while the button is disabled.
    connect(Prior1, &QAction::triggered, SpeedButton56, &QToolButton::click);
    connect(Next1, &QAction::triggered, SpeedButton57, &QToolButton::click);
    connect(Stop1, &QAction::triggered, SpeedButton54, &QToolButton::click);
    connect(Refresh1, &QAction::triggered, SpeedButton55, &QToolButton::click);
    const auto edit = [this](TBrowserView::EditCommand command) {
        if (TBrowserView *b = ActiveBrowser())
            b->RunEditCommand(command);
    };
    connect(Copy1, &QAction::triggered, this, [edit] { edit(TBrowserView::Copy); });
    connect(Cut1, &QAction::triggered, this, [edit] { edit(TBrowserView::Cut); });
    connect(Paste1, &QAction::triggered, this, [edit] { edit(TBrowserView::Paste); });
    connect(selectall4, &QAction::triggered, this, [edit] { edit(TBrowserView::SelectAll); });
    connect(Print1, &QAction::triggered, SpeedButton61, &QToolButton::click);
    connect(Properties2, &QAction::triggered, this, [this] {
        if (TBrowserView *b = ActiveBrowser())
            ShowInfoMessage(b->Title() + QStringLiteral("\n") + b->Address());
    });
}

// Can be called again at a language change. In the constructor there are no tabs yet, so the loop
// is empty and the state update at the end returns at once for the null browser.
void TBrowserPage::Translate()
{
    SpeedButton53->setText(GetLangText(451));
    SpeedButton54->setText(GetLangText(143));
    SpeedButton55->setText(GetLangText(452));
    SpeedButton56->setText(GetLangText(281));
    SpeedButton57->setText(GetLangText(280));
    SpeedButton58->setToolTip(GetLangText(453));
    SpeedButton52->setToolTip(GetLangText(116));
    SpeedButton59->setToolTip(GetLangText(117));
    SpeedButton60->setToolTip(GetLangText(454));
    SpeedButton61->setToolTip(GetLangText(455));
    SpeedButton66->setToolTip(GetLangText(493));
    SpeedButton71->setToolTip(GetLangText(551));
    SpeedButton62->setToolTip(GetLangText(258));
    SpeedButton64->setToolTip(GetLangText(259));
    Openinanewtab1->setText(GetLangText(461));
    Prior1->setText(GetLangText(281));
    Next1->setText(GetLangText(280));
    Stop1->setText(GetLangText(143));
    Refresh1->setText(GetLangText(452));
    Copy1->setText(GetLangText(458));
    Cut1->setText(GetLangText(459));
    Paste1->setText(GetLangText(460));
    selectall4->setText(GetLangText(40));
    Print1->setText(GetLangText(455));
    Properties2->setText(GetLangText(42));
    for (int i = 0; i < PageControl3->count(); ++i)
        if (auto *tab = qobject_cast<TTabSheetEx *>(PageControl3->widget(i))) {
            // The tab keeps the number of its status text and not only the text, which is what
            // makes it possible to write the label again in another language.
            tab->status->setText(GetLangText(tab->statusText));
            if (!tab->titled)
                PageControl3->setTabText(i, GetLangText(454));
        }
    Panel76->setText(BrowserEngineVersion());
    UpdateBrowserTabState(ActiveBrowser());
}

bool TBrowserPage::PageShown() const
{
    // Asks whether the main window shows the browser's tab at all, not whether it is the current
    // one.
    return Fmain && Fmain->PageControl1 && Fmain->PageControl1->isTabVisible(3);
}

// ---- Opening ----

void TBrowserPage::OpenUrl(const QString &address, bool newTab, bool force)
{
    const QString text = TrimAddress(address);
    // The blank page cannot be asked for by its address; an empty text together with newTab opens
    // an empty tab.
    if (IsAboutBlank(text))
        return;
    // When the page is hidden, or neither OwnWB nor force is set, the address goes to the desktop
    // if MayOpenWithDesktop allows it. No tab is made in that case.
    if (!PageShown() || !(OwnWB || force)) {
        if (!text.isEmpty() && MayOpenWithDesktop(text))
            OpenWithDesktop(text);
        FlushMouseMessages();
        FlushKeyboardMessages();
        return;
    }
    // Stays invalid for an empty text, which is not an error: the navigation below is then
    // skipped.
    QUrl url;
    if (!text.isEmpty()) {
        url = BrowsableUrl(text);
        if (!url.isValid())
            return; // a scheme the browser does not open
    }
    TBrowserView *active = ActiveBrowser();
    // An idle blank tab is used instead of adding another: opening a link from the start page
    // loads it in the same tab. An empty text is left out of this rule, so the new-tab button does
    // add one.
    if (newTab && !text.isEmpty() && active && IsAboutBlank(active->Address()) && !active->IsLoading())
        newTab = false;
    // With no tab open, one is made even when newTab is false, as there would be nothing to
    // navigate.
    if (newTab || !active) {
        setUpdatesEnabled(false);
        TTabSheetEx *tab = NewTab();
        setUpdatesEnabled(true);
        if (!tab)
            return;
        if (text.isEmpty())
            Quietly([this] { ComboBox3->setFocus(); });
    }
    // Asked for again, because NewTab has made its own tab the current one.
    TTabSheetEx *tab = ActiveTab();
    if (!text.isEmpty() && tab) {
        // The main window is switched to the browser only while HomePageFlag is off; otherwise the
        // page loads without being brought to the front.
        if (Fmain && !Fmain->HomePageFlag)
            Fmain->PageControl1->setCurrentIndex(3);
        skipCompletion = false;
        ComboBox3->setEditText(text);
        ComboBox3->lineEdit()->setPalette(QPalette());
        // A failing Navigate is swallowed. The tab still counts as navigated, and the buttons are
        // still brought up to date below.
        Quietly([tab, &url] { tab->browser->Navigate(url); });
        tab->navigated = true;
    }
    UpdateBrowserTabState(ActiveBrowser());
    ShowActiveBrowser();
    FlushMouseMessages();
    FlushKeyboardMessages();
}

void TBrowserPage::SearchWeb(const QString &text, bool newTab, bool force)
{
    OpenUrl(WebSearchAddress(text), newTab, force);
}

// Makes a browser with its sheet, progress bar and status label, selects the tab and shows the
// start page. Returns null, with nothing added, when no browser view can be created.
TTabSheetEx *TBrowserPage::NewTab()
{
    int n = 0;
    // Takes the lowest free number: with TWB_0 and TWB_2 open the new tab is TWB_1. The browser,
    // progress bar and label names carry the same number, so it becomes free when the sheet is
    // deleted.
    while (PageControl3->findChild<QWidget *>(QStringLiteral("TWB_%1").arg(n)))
        ++n;
    const QString name = QStringLiteral("WB_%1").arg(n);
    TBrowserView *browser = CreateBrowserView(Panel74);
    if (!browser)
        return nullptr;
    browser->setObjectName(name);
    browser->setMinimumHeight(70);
    browsers->addWidget(browser);

    auto *tab = new TTabSheetEx(PageControl3);
    tab->setObjectName(QLatin1Char('T') + name);
    // These pointers have to be set before addTab and setCurrentWidget, which can run
    // PageControl3Change, and that reads the browser, label and progress bar of the current tab.
    tab->browser = browser;
    tab->progress = new QProgressBar(Panel78);
    tab->progress->setObjectName(QLatin1Char('P') + name);
    tab->progress->setRange(0, 100);
    tab->progress->setValue(0);
    tab->progress->setTextVisible(false);
    progresses->addWidget(tab->progress);
    tab->status = new QLabel(GetLangText(tab->statusText), Panel77);
    tab->status->setObjectName(QLatin1Char('X') + name);
    statuses->addWidget(tab->status);

    PageControl3->addTab(tab, pagePicture, GetLangText(454));
    PageControl3->setCurrentWidget(tab);
    ShowBrowserStartPage(browser, ipStartPage);
    // Connected after the start page is requested, so signals the browser emits during that call
    // reach no handler here.
    ConnectBrowser(tab);
    UpdateTabCount();
    // Clears the address and the https colour left by the tab that was active before.
    ComboBox3->setEditText(QString());
    ComboBox3->lineEdit()->setPalette(QPalette());
    return tab;
}

// Each handler takes the browser along and looks its tab up when the signal comes, because by then
// the tab may be in the background, moved or closed.
void TBrowserPage::ConnectBrowser(TTabSheetEx *tab)
{
    TBrowserView *b = tab->browser;
    connect(b, &TBrowserView::TitleChanged, this, [this, b](const QString &title) { BrowserTitleChange(b, title); });
    connect(b, &TBrowserView::AddressChanged, this, [this, b] { ShowBrowserAddress(b); });
    connect(b, &TBrowserView::IconChanged, this, [this, b](const QIcon &icon) {
        if (TTabSheetEx *t = TabOf(b)) {
            t->icon = icon;
            RefreshTabIcon(t);
        }
    });
    connect(b, &TBrowserView::ProgressChanged, this,
            [this, b](int percent, bool busy) { BrowserProgress(b, percent, busy); });
    connect(b, &TBrowserView::CommandStateChanged, this, [this, b] {
        if (TTabSheetEx *t = TabOf(b)) {
            t->canGoBack = b->CanGoBack();
            t->canGoForward = b->CanGoForward();
        }
        UpdateBrowserTabState(b);
    });
    connect(b, &TBrowserView::NavigationFailed, this,
            [this, b](const QString &address) { BrowserNavigateError(b, address); });
    connect(b, &TBrowserView::NewWindowRequested, this, [this](const QUrl &url) {
        OpenUrl(url.toString(), true, true);
    });
    connect(b, &TBrowserView::LinkHovered, this, [this, b](const QString &address) {
        // Remembers the last link under the pointer; BrowserContextMenu falls back on it when the
        // engine gives no link.
        if (b == ActiveBrowser())
            LastStatusText = address;
    });
    connect(b, &TBrowserView::ContextMenuAsked, this, [this, b](const QPoint &pos, int kind, const QUrl &link) {
        BrowserContextMenu(b, pos, kind, link);
    });
    connect(b, &TBrowserView::ZoomChanged, this, [this, b](int percent) {
        if (b == ActiveBrowser())
            SetZoomTrackBar(percent);
    });
    connect(b, &TBrowserView::FindFinished, this, [this, b](bool found) {
        TTabSheetEx *t = TabOf(b);
        if (!t)
            return;
        // A search without a hit shows text 257 in the status label. A hit puts the normal status
        // back, which also clears that text from an earlier search.
        if (found)
            UpdateBrowserTabState(b);
        else
            SetTabStatus(t, 257);
    });
}

// ---- Browser events ----

void TBrowserPage::BrowserTitleChange(TBrowserView *browser, const QString &title)
{
    TTabSheetEx *tab = TabOf(browser);
    if (!tab)
        return;
    const int index = PageControl3->indexOf(tab);
    tab->titled = true;
    // The full title goes into the tool tip, where the hover hint and the favourites window read
    // it. Once titled is set, Translate leaves the tab text alone.
    PageControl3->setTabToolTip(index, title);
    // An "&" in a tab text marks a shortcut key and would not be shown, so it is doubled: "A & B"
    // is passed on as "A && B".
    PageControl3->setTabText(index, TFmain::ShortenToWidth(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")), 200));
    ShowBrowserAddress(browser);
    const QString address = browser->Address();
    // The address is added to the history at each title change, not at each navigation. A failure
    // while adding the rows does not disturb the page.
    if (address != QLatin1String("about:blank") && OpenUrlsDatabase()) {
        Quietly([&address] {
            if (AbsDatabase *db = OpenedUrlsDatabase())
                AddHistoryRows(*db, address);
        });
    }
}

void TBrowserPage::BrowserProgress(TBrowserView *browser, int percent, bool busy)
{
    TTabSheetEx *tab = TabOf(browser);
    if (!tab)
        return;
    // Whatever the order of reports, an idle tab ends with the range 0 to 100 and value 0, so the
    // bar is empty and ready for the next load.
    tab->progress->setMaximum(busy ? 100 : 0);
    tab->progress->setValue(busy ? percent : 0);
    if (!busy)
        tab->progress->setMaximum(100);
    // Has to be set before the state update, which takes the Stop button, status text and tab icon
    // from it.
    tab->busy = busy;
    UpdateBrowserTabState(browser);
}

void TBrowserPage::BrowserNavigateError(TBrowserView *browser, const QString &address)
{
    TTabSheetEx *tab = TabOf(browser);
    // A failure reported for an address other than the one now shown is ignored, so a late report
    // does not replace a page opened since. An empty address stands for the current page.
    if (!tab || (!address.isEmpty() && address != browser->Address()))
        return;
    tab->icon = QIcon();
    ShowBrowserStartPage(browser, 0);
    UpdateBrowserTabState(browser);
    ShowBrowserAddress(browser);
}

void TBrowserPage::BrowserContextMenu(TBrowserView *browser, const QPoint &pos, int kind, const QUrl &link)
{
    // A background tab may not open the menu, because its entries act on the active browser.
    if (browser != ActiveBrowser())
        return;
    // The four entries start disabled and the kind of place clicked enables what applies: an
    // editable field gets copy, cut and, with text on the clipboard, paste; a selection gets copy;
    // a web link gets the new tab.
    Openinanewtab1->setEnabled(false);
    Copy1->setEnabled(false);
    Cut1->setEnabled(false);
    Paste1->setEnabled(false);
    const QString linkText = link.isValid() ? link.toString() : LastStatusText;
    if (kind == TBrowserView::MenuEditable) {
        Copy1->setEnabled(true);
        Cut1->setEnabled(true);
        Paste1->setEnabled(QApplication::clipboard() && !QApplication::clipboard()->text().isEmpty());
    } else if (kind == TBrowserView::MenuSelection) {
        Copy1->setEnabled(true);
    } else if (kind == TBrowserView::MenuLink) {
        Openinanewtab1->setEnabled(IsWebUrl(linkText));
    }
    // Stored because the menu is not waited for: popup() returns at once and the entry reads the
    // link later, when it is chosen.
    MenuLink = linkText;
    if (Fmain)
        Fmain->FreeHintWindow();
    PopupMenu8->popup(pos);
}

// ---- Tab state ----

TTabSheetEx *TBrowserPage::ActiveTab() const
{
    return qobject_cast<TTabSheetEx *>(PageControl3->currentWidget());
}

TBrowserView *TBrowserPage::ActiveBrowser() const
{
    TTabSheetEx *tab = ActiveTab();
    return tab ? tab->browser : nullptr;
}

// A search over the open tabs. It gives null for a browser whose tab is closed but which still
// waits for deletion, and by that the signal handlers drop late signals.
TTabSheetEx *TBrowserPage::TabOf(const TBrowserView *browser) const
{
    if (!browser)
        return nullptr;
    for (int i = 0; i < PageControl3->count(); ++i) {
        auto *tab = qobject_cast<TTabSheetEx *>(PageControl3->widget(i));
        if (tab && tab->browser == browser)
            return tab;
    }
    return nullptr;
}

int TBrowserPage::TabCount() const
{
    return PageControl3->count();
}

void TBrowserPage::UpdateTabCount()
{
    Panel72->setText(QString::number(PageControl3->count()));
}

void TBrowserPage::RefreshTabIcon(TTabSheetEx *tab)
{
    const int index = PageControl3->indexOf(tab);
    if (index < 0)
        return;
    // Loading wins over the site's own icon; the default page picture stands in when there is
    // none.
    PageControl3->setTabIcon(index, tab->busy ? busyPicture : (tab->icon.isNull() ? pagePicture : tab->icon));
}

void TBrowserPage::ShowBrowserAddress(TBrowserView *browser)
{
    // Background tabs must not write into the shared address box; their address is shown when they
    // become active.
    if (!browser || browser != ActiveBrowser())
        return;
    const QString address = browser->Address();
    // Setting the text by code does not start a completion, as only textEdited is connected.
    ComboBox3->setEditText(address);
    // A fresh palette removes the https colour when the new address is not https.
    QPalette palette;
    if (IsHttpsAddress(address))
        palette.setColor(QPalette::Base, SecureColour);
    ComboBox3->lineEdit()->setPalette(palette);
    ComboBox3->setProperty("secure", IsHttpsAddress(address));
    // With the cursor in the box, the new address is selected so that typing replaces it.
    if (ComboBox3->lineEdit()->hasFocus())
        ComboBox3->lineEdit()->selectAll();
}

void TBrowserPage::SetTabStatus(TTabSheetEx *tab, int text)
{
    tab->statusText = text;
    tab->status->setText(GetLangText(text));
}

// Brings the shared controls in line with a browser. It is called after nearly every change, so it
// has to be cheap to repeat, and it accepts null or a browser without a tab and then does nothing.
void TBrowserPage::UpdateBrowserTabState(TBrowserView *browser)
{
    TTabSheetEx *tab = TabOf(browser);
    if (!tab)
        return;
    // For a background tab only its icon on the strip is visible, so nothing else is touched. The
    // rest is caught up by PageControl3Change when the tab is selected.
    if (browser != ActiveBrowser()) {
        RefreshTabIcon(tab);
        return;
    }
    SetZoomTrackBar(browser->ZoomPercent());
    statuses->setCurrentWidget(tab->status);
    progresses->setCurrentWidget(tab->progress);
    tab->canGoBack = browser->CanGoBack();
    tab->canGoForward = browser->CanGoForward();
    SpeedButton57->setEnabled(tab->canGoForward);
    Next1->setEnabled(tab->canGoForward);
    SpeedButton56->setEnabled(tab->canGoBack);
    Prior1->setEnabled(tab->canGoBack);
    SpeedButton54->setEnabled(tab->busy);
    Stop1->setEnabled(tab->busy);
    // Text 456 while loading and 147 otherwise. This also overwrites the "not found" status set by
    // an earlier search.
    SetTabStatus(tab, tab->busy ? 456 : 147);
    RefreshTabIcon(tab);
}

void TBrowserPage::ShowActiveBrowser()
{
    if (TBrowserView *b = ActiveBrowser())
        browsers->setCurrentWidget(b);
}

void TBrowserPage::SetZoomTrackBar(int percent)
{
    // Moving the slider emits valueChanged; the flag keeps TrackBar1Change from sending the zoom
    // straight back to the browser. It is cleared after Quietly, so even an exception does not
    // leave the slider without effect.
    settingTrackBar = true;
    Quietly([this, percent] { TrackBar1->setValue(1000 - percent); });
    settingTrackBar = false;
}

void TBrowserPage::TrackBar1Change(int position)
{
    if (settingTrackBar)
        return;
    // Runs only for moves not made by SetZoomTrackBar; position 850 asks the browser for 150 %.
    if (TBrowserView *b = ActiveBrowser())
        Quietly([b, position] { b->SetZoomPercent(1000 - position); });
    FlushKeyboardMessages();
    FlushMouseMessages();
}

void TBrowserPage::ShowBrowserStartPage(TBrowserView *browser, int kind)
{
    if (!browser)
        return;
    Quietly([browser, kind] { browser->ShowLocalPage(BuildInfoPage(kind), QUrl::fromLocalFile(WorkFolder())); });
}

void TBrowserPage::ShowStartPagesAgain()
{
    for (int i = 0; i < PageControl3->count(); ++i) {
        auto *tab = qobject_cast<TTabSheetEx *>(PageControl3->widget(i));
        // Start pages are recognised by the address about:blank. Tabs with a real page are left
        // alone, so nothing the user has open is lost.
        if (tab && IsAboutBlank(tab->browser->Address())) {
            Quietly([tab] { tab->browser->Stop(); });
            ShowBrowserStartPage(tab->browser, ipStartPage);
        }
    }
    UpdateBrowserTabState(ActiveBrowser());
}

void TBrowserPage::FindInBrowserPage(TBrowserView *browser, const QString &text, bool down)
{
    // An empty search text starts no search. The result comes later through FindFinished, which
    // sets the status text.
    if (browser && !text.isEmpty())
        browser->FindText(text, down);
    FlushKeyboardMessages();
    FlushMouseMessages();
}

void TBrowserPage::SpeedButton62Click(bool down)
{
    FindInBrowserPage(ActiveBrowser(), Edit9->text(), down);
}

void TBrowserPage::SpeedButton53Click()
{
    // Loads into the current tab, and with force set the OwnWB setting does not send a typed
    // address to the desktop.
    OpenUrl(ComboBox3->currentText(), false, true);
}

void TBrowserPage::SpeedButton55Click()
{
    TBrowserView *b = ActiveBrowser();
    if (!b || IsAboutBlank(b->Address()))
        return;
    Quietly([b] { b->Reload(); });
}

void TBrowserPage::SpeedButton58Click()
{
    SearchWeb(Edit8->text(), false, true);
}

// ---- Closing ----

void TBrowserPage::CloseBrowserTab()
{
    TTabSheetEx *tab = ActiveTab();
    if (!tab)
        return;
    TBrowserView *browser = tab->browser;
    // The browser, label and progress bar are taken out of their stacks before the sheet goes,
    // because the sheet holds the only pointers to them used here.
    browser->hide();
    browsers->removeWidget(browser);
    browser->setParent(nullptr);
    // Deletion waits for the event loop, so a close started from one of the browser's own signals
    // does not destroy it in the middle of that call.
    browser->deleteLater();
    statuses->removeWidget(tab->status);
    delete tab->status;
    progresses->removeWidget(tab->progress);
    delete tab->progress;
    const int index = PageControl3->indexOf(tab);
    PageControl3->removeTab(index); // the strip then selects the neighbour (the new last one at the end)
    // removeTab() takes the sheet out of the strip but does not delete it.
    delete tab;
    // The page does not stay without a tab: closing the last one asks OpenUrl for a new empty tab.
    if (PageControl3->count() > 0)
        PageControl3Change();
    else
        OpenUrl(QString(), true, true);
    // Counted last, so that a replacement tab is included.
    UpdateTabCount();
    FlushMouseMessages();
    FlushKeyboardMessages();
}

void TBrowserPage::SpeedButton52Click()
{
    // Painting is held back so that the states between removing the old browser and showing the
    // next do not flicker.
    setUpdatesEnabled(false);
    CloseBrowserTab();
    setUpdatesEnabled(true);
    PageControl3->update();
}

void TBrowserPage::SpeedButton59Click()
{
    setUpdatesEnabled(false);
    // The number is taken before the loop, because closing the last tab opens a new one and a loop
    // until the strip is empty would not end. With three tabs there are three closings, and the
    // third leaves one new tab.
    const int count = PageControl3->count();
    for (int i = 0; i < count; ++i)
        Quietly([this] { CloseBrowserTab(); });
    PageControl3Change();
    setUpdatesEnabled(true);
    PageControl3->update();
}

void TBrowserPage::PageControl3Change()
{
    // The strip also reports a change when its last tab is removed; there is no browser to show at
    // that moment.
    if (PageControl3->count() == 0)
        return;
    Quietly([this] {
        // The browser is brought to the front first, then the buttons and the address box follow
        // it. An exception in one step skips the later ones but does not reach the signal's
        // sender.
        ShowActiveBrowser();
        UpdateBrowserTabState(ActiveBrowser());
        ShowBrowserAddress(ActiveBrowser());
    });
}

bool TBrowserPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == PageControl3->tabBar()) {
        if (event->type() == QEvent::MouseMove) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            const QPoint at = mouse->position().toPoint();
            // Gives -1 beside the tabs, which clears the hint left by the last tab under the
            // pointer.
            const int index = PageControl3->tabBar()->tabAt(at);
            const QString hint = index >= 0 ? PageControl3->tabToolTip(index) : QString();
            PageControl3->tabBar()->setToolTip(hint);
            HintText = hint;
            // The close button follows the pointer along the strip; a click on it comes back
            // through the StaticText1Click hook.
            if (Fmain)
                Fmain->PlaceTabCloseButton(window(), PageControl3, 0, at.x(), at.y());
        }
    } else if (watched == ComboBox3->lineEdit() && event->type() == QEvent::FocusOut) {
        if (QCompleter *c = ComboBox3->lineEdit()->completer(); c && c->popup())
            c->popup()->hide();
    }
    // The events are only watched: the base class returns false, so the tab bar and the address
    // box still handle them.
    return QWidget::eventFilter(watched, event);
}
