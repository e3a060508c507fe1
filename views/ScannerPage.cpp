/*
 * Runs a page of profile tabs, each with its own database, a list of sets and a list of roms.
 * Opening or switching tabs, sorting and the show buttons lead to FillProfileTables, which updates
 * captions, columns and buttons and, when a reload is asked for, has ReloadTables rebuild the
 * tab's database on a worker thread and select a row. CurrentTab holds the widgets of the tab
 * filled last and must be reset when that tab goes. The filling flag mutes the tab strip's change
 * signal and nested fills, so code that adds, removes or selects pages sets it first.
 */
#include "views/ScannerPage.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/ControlHelpers.h"
#include "app/SortedColumn.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/Uprocessing.h"
#include "app/WindowServices.h"
#include "library/MainDatabase.h"
#include "library/ProfileListModel.h"
#include "platform/WorkerThread.h"
#include "views/ListIcons.h"
#include "views/OfflineFilters.h"
#include "views/SetImages.h"
#include "views/TabMenus.h"
#include "views/TabStrip.h"
#include "views/TabToolbar.h"
#include "views/ProfileTab.h"
#include "views/ProfileTabModels.h"

// Rewritten by PointCurrentTab on each fill that finds its tab, and reset when that tab closes or
// no tab is left. Code that uses its lists has to allow for null.
TCurrentTab CurrentTab;
std::function<void(const QString &tabId)> ScanProfileTabHook;
// SpeedButton28 passes false, true (the active tab), SpeedButton30 passes true, false and
// SpeedButton31 passes false, false.
std::function<void(bool scanOnly, bool activeTabOnly)> BatchScanProfilesHook;

namespace {

// The page belongs to its tab sheet and is deleted with it; the QPointer then turns null, so
// EnsureScannerPage can build a new page and not return a dangling one.
QPointer<TScannerPage> ThePage;

// What the fill needs of the profile's row in the main database.
struct TProfileFacts
{
    // Stays false without a connection, without a matching row and after a query error. The fill
    // then leaves the tab's caption and icon as they were.
    bool found = false;
    QString Description, Original, Filemode, Haveroms, Totalroms;
    bool Scanned = false, Shared = false, Img = false;
};

TProfileFacts ReadProfile(qint64 id)
{
    TProfileFacts f;
    if (!DataModule1 || !DataModule1->DBDatabase.connected())
        return f;
    try {
        AbsQuery q;
        q.setDatabase(&DataModule1->DBDatabase);
        q.setSql(QStringLiteral("SELECT Description, Original, Filemode, Haveroms, Totalroms, Shared, IMG FROM Profiles WHERE ID = :id"));
        q.setParam(QStringLiteral("id"), id);
        q.open();
        if (q.eof())
            return f;
        f.found = true;
        f.Description = q.fields(0).asString();
        f.Original = q.fields(1).asString();
        f.Filemode = q.fields(2).asString();
        // A null Haveroms means not scanned, while a stored 0 counts as scanned. The text in
        // Haveroms is not used to tell the two apart.
        f.Scanned = !q.fields(3).isNull();
        f.Haveroms = q.fields(3).asString();
        f.Totalroms = q.fields(4).asString();
        f.Shared = q.fields(5).asBoolean();
        f.Img = q.fields(6).asBoolean();
    } catch (const DbError &) {
        // The error may come after some fields were read, so those can hold values although found
        // is false.
        f.found = false;
    }
    return f;
}

// A query error counts as a missing table, so a profile marked as offline is then shown with the
// plain columns and the fill goes on.
bool MainTableExists(const QString &name)
{
    try {
        return DataModule1 && DataModule1->DBDatabase.connected() && DataModule1->DBDatabase.tableExists(name);
    } catch (const DbError &) {
        return false;
    }
}

QString TabCaption(const QString &description)
{
    // Qt's tab bar takes a single & as the mark of a shortcut letter, so "R&D" has to be passed as
    // "R&&D" to appear as written.
    return TFmain::ShortenToWidth(QString(description).replace(QLatin1Char('&'), QStringLiteral("&&")), 200);
}

QToolButton *ToolButton(QWidget *parent, const char *name, const QString &icon)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(QIcon::fromTheme(icon));
    b->setIconSize(QSize(22, 22));
    b->setAutoRaise(true);
    return b;
}

// The sorted column of a list and its direction, from the column tags; column 0 ascending when
// no column has a tag (and column 0 gets it).
void SortState(QTreeView *view, int &column, bool &descending)
{
    QVariantList tags = view->property("columnTags").toList();
    for (int i = 0; i < tags.size(); ++i) {
        // Tag 2 means descending, any other non-zero tag ascending, and the first tagged column
        // wins: tags 0, 2, 0 give column 1, descending.
        if (tags[i].toInt() != 0) {
            column = i;
            descending = tags[i].toInt() == 2;
            return;
        }
    }
    if (tags.isEmpty())
        tags.append(1);
    else
        tags[0] = 1;
    // The property returned a copy of the list, so the default has to be written back for later
    // calls to find it.
    view->setProperty("columnTags", tags);
    column = 0;
    descending = false;
}

// Paints the sorted column in the button-face colour when the setting asks for it.
void RecolourSortedColumn(QTreeView *view)
{
    // CurrentTab's lists are null while no tab is filled, and PageControl2Change passes them on
    // unchecked.
    if (!view)
        return;
    int column = 0;
    bool descending = false;
    SortState(view, column, descending);
    view->setProperty("highlightColumn", column);
    PaintSortedColumn(view, column);
    view->header()->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    view->viewport()->update();
}

// Builds a hidden panel with a bold centred label and a row of buttons. The buttons are appended
// to made in the order of the list given, and the constructor relies on that order when it
// connects them by index.
QWidget *NothingSelectedPanel(QWidget *parent, const char *name, QLabel *&label, const std::vector<std::pair<const char *, int>> &buttons,
                              std::vector<QToolButton *> &made)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(panel);
    label = new QLabel(panel);
    label->setAlignment(Qt::AlignCenter);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    layout->addWidget(label);
    auto *row = new QHBoxLayout;
    row->addStretch();
    for (const auto &[buttonName, icon] : buttons) {
        auto *b = new QToolButton(panel);
        b->setObjectName(QString::fromLatin1(buttonName));
        b->setIcon(ListIcon(icon));
        row->addWidget(b);
        made.push_back(b);
    }
    row->addStretch();
    layout->addLayout(row);
    panel->hide();
    return panel;
}

} // namespace

// Null until EnsureScannerPage has built the page, and null again once the page is destroyed.
TScannerPage *ScannerPage()
{
    return ThePage;
}

// Builds the page on the first call that finds the main form and its second tab sheet; earlier
// calls return null and later ones the same page.
TScannerPage *EnsureScannerPage()
{
    if (!ThePage && Fmain && Fmain->TabSheet[1])
        ThePage = new TScannerPage(Fmain->TabSheet[1]);
    return ThePage;
}

// The widgets come first, then their signals, then the helper objects, and last the texts and the
// empty state, since Translate and ShowNoTabState use what was built before them. The layout of
// the sheet is reused if it already has one.
TScannerPage::TScannerPage(QWidget *page) : QObject(page), sheet(page)
{
    setObjectName(QStringLiteral("ScannerPage"));
    auto *layout = qobject_cast<QVBoxLayout *>(sheet->layout());
    if (!layout)
        layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(2, 2, 2, 2);

    // Toolbar with the set search at its right end.
    Panel5 = new QWidget(sheet);
    Panel5->setObjectName(QStringLiteral("Panel5"));
    auto *tools = new QHBoxLayout(Panel5);
    tools->setContentsMargins(0, 0, 0, 0);
    SpeedButton6 = ToolButton(Panel5, "SpeedButton6", QStringLiteral("system-search"));
    SpeedButton28 = ToolButton(Panel5, "SpeedButton28", QStringLiteral("view-refresh"));
    SpeedButton30 = ToolButton(Panel5, "SpeedButton30", QStringLiteral("edit-find-replace"));
    SpeedButton31 = ToolButton(Panel5, "SpeedButton31", QStringLiteral("system-run"));
    SpeedButton29 = ToolButton(Panel5, "SpeedButton29", QStringLiteral("x-office-document"));
    for (QToolButton *b : {SpeedButton6, SpeedButton28, SpeedButton30, SpeedButton31, SpeedButton29})
        tools->addWidget(b);
    tools->addStretch();
    ComboBox1 = new QComboBox(Panel5);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setMinimumWidth(130);
    Edit5 = new QLineEdit(Panel5);
    Edit5->setObjectName(QStringLiteral("Edit5"));
    Edit5->setMinimumWidth(200);
    SpeedButton38 = new QToolButton(Panel5);
    SpeedButton38->setObjectName(QStringLiteral("SpeedButton38"));
    SpeedButton38->setArrowType(Qt::DownArrow);
    SpeedButton36 = new QToolButton(Panel5);
    SpeedButton36->setObjectName(QStringLiteral("SpeedButton36"));
    SpeedButton36->setArrowType(Qt::UpArrow);
    tools->addWidget(ComboBox1);
    tools->addWidget(Edit5);
    tools->addWidget(SpeedButton38);
    tools->addWidget(SpeedButton36);
    layout->addWidget(Panel5);

    auto *body = new QHBoxLayout;
    PageControl2 = new QTabWidget(sheet);
    PageControl2->setObjectName(QStringLiteral("PageControl2"));
    PageControl2->setDocumentMode(true);
    PageControl2->setUsesScrollButtons(true);
    PageControl2->setElideMode(Qt::ElideRight);
    body->addWidget(PageControl2, 1);
    Panel36 = new QWidget(sheet);
    Panel36->setObjectName(QStringLiteral("Panel36"));
    auto *p36 = new QVBoxLayout(Panel36);
    p36->addStretch();
    Label4 = new QLabel(Panel36);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setAlignment(Qt::AlignCenter);
    QFont big = Label4->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    Label4->setFont(big);
    Label4->setWordWrap(true);
    p36->addWidget(Label4);
    SpeedButton17 = new QToolButton(Panel36);
    SpeedButton17->setObjectName(QStringLiteral("SpeedButton17"));
    SpeedButton17->setIcon(QIcon::fromTheme(QStringLiteral("folder-open")));
    SpeedButton17->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto *p36buttons = new QHBoxLayout;
    p36buttons->addStretch();
    p36buttons->addWidget(SpeedButton17);
    p36buttons->addStretch();
    p36->addSpacing(20);
    p36->addLayout(p36buttons);
    p36->addStretch();
    body->addWidget(Panel36, 1);
    Panel16 = new QWidget(sheet);
    Panel16->setObjectName(QStringLiteral("Panel16"));
    auto *p16 = new QHBoxLayout(Panel16);
    p16->setContentsMargins(0, 0, 0, 0);
    Panel41 = new QWidget(Panel16);
    Panel41->setObjectName(QStringLiteral("Panel41"));
    auto *p41 = new QVBoxLayout(Panel41);
    p41->setContentsMargins(0, 0, 0, 0);
    Panel55 = new QLabel(Panel41);
    Panel55->setObjectName(QStringLiteral("Panel55"));
    Panel55->setFrameShape(QFrame::Panel);
    Panel55->setFrameShadow(QFrame::Sunken);
    Panel55->setAlignment(Qt::AlignCenter);
    Panel55->setMinimumWidth(32);
    p41->addWidget(Panel55);
    p41->addStretch();
    p16->addWidget(Panel41);
    body->addWidget(Panel16);
    layout->addLayout(body, 1);

    std::vector<QToolButton *> setButtons, romButtons;
    Panel25 = NothingSelectedPanel(sheet, "Panel25", Panel25Label,
                                   {{"SpeedButton22", 8}, {"SpeedButton23", 9}, {"SpeedButton24", 10}}, setButtons);
    Panel35 = NothingSelectedPanel(sheet, "Panel35", Panel35Label, {{"SpeedButton25", 11}, {"SpeedButton26", 12}}, romButtons);
    for (int i = 0; i < 3; ++i)
        connect(setButtons[size_t(i)], &QToolButton::clicked, this, [this, i] {
            // The panel is shared by the tabs, so the tab is looked up at the time of the click
            // and not when connecting.
            TProfileTab *tab = Tab(GetCurrentProfileId());
            if (!tab)
                return;
            QToolButton *const buttons[3] = {tab->SpeedButton14, tab->SpeedButton15, tab->SpeedButton16};
            // setChecked emits no clicked signal, so the refresh has to be asked for here. With
            // one show button down, the fill no longer puts up the panel.
            buttons[i]->setChecked(true);
            RefreshProfileTab(true, false, tab->TabId(), true, true);
        });
    for (int i = 0; i < 2; ++i)
        connect(romButtons[size_t(i)], &QToolButton::clicked, this, [this, i] {
            TProfileTab *tab = Tab(GetCurrentProfileId());
            if (!tab)
                return;
            (i == 0 ? tab->SpeedButton8 : tab->SpeedButton9)->setChecked(true);
            RefreshProfileTab(false, true, tab->TabId(), true, true);
        });

    // Pages added, removed or selected by this class also raise this signal. While filling is set
    // those changes are ignored and the code that made them refreshes once at its end.
    connect(PageControl2, &QTabWidget::currentChanged, this, [this] {
        if (!filling)
            PageControl2Change();
    });
    connect(SpeedButton17, &QToolButton::clicked, this, [] {
        if (Fmain && Fmain->PageControl1) {
            Fmain->PageControl1->setCurrentIndex(0);
            Fmain->RestoreFocus();
        }
    });
    connect(SpeedButton6, &QToolButton::clicked, this, &TScannerPage::SpeedButton6Click);
    connect(SpeedButton28, &QToolButton::clicked, this, [] { CallHook(BatchScanProfilesHook, false, true); });
    connect(SpeedButton30, &QToolButton::clicked, this, [] { CallHook(BatchScanProfilesHook, true, false); });
    connect(SpeedButton31, &QToolButton::clicked, this, [] { CallHook(BatchScanProfilesHook, false, false); });
    connect(SpeedButton29, &QToolButton::clicked, this, [] { CallHook(MainHooks.SpeedButton29Click); });
    connect(SpeedButton38, &QToolButton::clicked, this, [this] { FindInSets(true); });
    connect(SpeedButton36, &QToolButton::clicked, this, [this] { FindInSets(false); });
    connect(Edit5, &QLineEdit::returnPressed, this, [this] { FindInSets(true); });

    // The helpers have to exist before Translate and ShowNoTabState run, because these pass the
    // texts and the enabled state on to them and skip a helper that is absent.
    new TTabStrip(this);
    new TSetImages(this);
    new TTabMenus(this);
    new TTabToolbar(this);
    Translate();
    ShowNoTabState();
    Panel55->setText(QStringLiteral("0"));
}

TScannerPage::~TScannerPage()
{
    // The tabs' controls belong to the page's widgets; the tabs close their databases.
    const QList<TProfileTab *> open = tabs.values();
    // The map is emptied before the first delete, so a lookup made while a tab is being torn down
    // cannot return a tab that is already gone.
    tabs.clear();
    for (TProfileTab *tab : open)
        delete tab;
    // It still refers to the lists and the database of a deleted tab, so it is reset along with
    // them.
    CurrentTab = TCurrentTab();
    if (ThePage == this)
        ThePage = nullptr;
}

int TScannerPage::TabCount() const
{
    return PageControl2->count();
}

// Can be run again at any time after construction: it sets texts on existing widgets, then passes
// the call on to the open tabs and the helpers.
void TScannerPage::Translate()
{
    SpeedButton6->setToolTip(GetLangText(110));
    SpeedButton28->setToolTip(GetLangText(113));
    SpeedButton30->setToolTip(GetLangText(156));
    SpeedButton31->setToolTip(GetLangText(165));
    SpeedButton29->setToolTip(GetLangText(118));
    SpeedButton36->setToolTip(GetLangText(259));
    SpeedButton38->setToolTip(GetLangText(258));
    Label4->setText(GetLangText(100));
    SpeedButton17->setText(GetLangText(4));
    Panel25Label->setText(GetLangText(10));
    Panel35Label->setText(GetLangText(10));
    const int setHints[3] = {182, 183, 184};
    for (int i = 0; i < 3; ++i)
        if (auto *b = Panel25->findChild<QToolButton *>(QStringLiteral("SpeedButton%1").arg(22 + i)))
            b->setToolTip(GetLangText(setHints[i]));
    for (int i = 0; i < 2; ++i)
        if (auto *b = Panel35->findChild<QToolButton *>(QStringLiteral("SpeedButton%1").arg(25 + i)))
            b->setToolTip(GetLangText(185 + i));
    for (TProfileTab *tab : std::as_const(tabs))
        tab->Translate();
    if (TabStrip())
        TabStrip()->Translate();
    if (SetImages())
        SetImages()->Translate();
    if (TabMenus())
        TabMenus()->Translate();
    if (TabToolbar())
        TabToolbar()->Translate();
    // The number of entries tells the kind of list: 3 for a plain one, 7 for an offline one. An
    // empty box means that no tab is open, and it stays empty.
    if (ComboBox1->count() > 0)
        RefillSearchColumns(ComboBox1->count() > 3);
}

void TScannerPage::TranslateListColumns()
{
    for (TProfileTab *tab : std::as_const(tabs))
        tab->TranslateColumns();
}

// The id is the third part of the page's object name, so a page called "a_b_42" gives "42".
// Without a page, or with fewer than three parts, the result is empty, and callers take that as no
// tab.
QString TScannerPage::GetCurrentProfileId() const
{
    QWidget *page = PageControl2 ? PageControl2->currentWidget() : nullptr;
    if (!page)
        return {};
    const QStringList parts = page->objectName().split(QLatin1Char('_'));
    return parts.size() >= 3 ? parts[2] : QString();
}

void TScannerPage::SetToolbarEnabled(bool on)
{
    for (QToolButton *b : {SpeedButton6, SpeedButton28, SpeedButton30, SpeedButton31, SpeedButton29, SpeedButton36, SpeedButton38})
        b->setEnabled(on);
    if (TabToolbar())
        TabToolbar()->SetEnabled(on);
}

// Puts the page in its state without tabs: the strip and side bar make way for Panel36, and the
// search box is emptied, which FindInSets and Translate take as the sign that there is nothing to
// search. FillProfileTables undoes this as soon as it has a tab to show.
void TScannerPage::ShowNoTabState()
{
    CurrentTab = TCurrentTab();
    SetToolbarEnabled(false);
    HideNothingSelectedPanels();
    PageControl2->hide();
    Panel36->show();
    Panel16->hide();
    ComboBox1->clear();
    ComboBox1->setEnabled(false);
}

// The order of the entries is a contract: FindInSets and FindInList turn the chosen index into a
// field and a column, so a change here has to be made there too.
void TScannerPage::RefillSearchColumns(bool offlineList)
{
    const int previous = ComboBox1->currentIndex();
    ComboBox1->clear();
    QList<int> texts = {11, 101};
    if (offlineList)
        texts << 230 << 226 << 227 << 232 << 229;
    else
        texts << 322;
    for (int t : texts)
        ComboBox1->addItem(GetLangText(t));
    // The choice is kept by position if it still fits. Index 5 of an offline list has no place
    // among the 3 plain entries and falls back to 0, as does -1 from an empty box.
    ComboBox1->setCurrentIndex(previous >= 0 && previous < ComboBox1->count() ? previous : 0);
}

void TScannerPage::HideNothingSelectedPanels()
{
    for (QWidget *panel : {Panel25, Panel35}) {
        panel->hide();
        // Back to the page, so that freeing a tab's lists never frees the shared panels.
        if (panel->parentWidget() != sheet)
            panel->setParent(sheet);
    }
}

// Keeps a shown panel centred when the list it lies on changes size. OpenProfileTab installs this
// filter on both lists of a tab. The event is passed on, so the list still handles its own resize.
bool TScannerPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        for (QWidget *panel : {Panel25, Panel35})
            if (panel && panel->parent() == watched && !panel->isHidden())
                CenterControl(panel, static_cast<QWidget *>(watched));
    }
    return QObject::eventFilter(watched, event);
}

// The order matters: setParent hides the widget, so show has to follow it, and the panel needs its
// final size before it can be centred. raise puts it above the list's own child widgets.
void TScannerPage::PlaceNothingSelectedPanel(QWidget *panel, QTreeView *over)
{
    if (panel->parentWidget() != over)
        panel->setParent(over);
    panel->adjustSize();
    CenterControl(panel, over);
    panel->show();
    panel->raise();
}

// ShowHave, ShowMissing and OfflineList are copies taken at this moment. FillProfileTables
// therefore calls this after it has settled the kind of list, and a button pressed later shows up
// here with the refresh it causes.
void TScannerPage::PointCurrentTab(TProfileTab *tab)
{
    CurrentTab.SetList = tab->VirtualStringTree1;
    CurrentTab.RomList = tab->VirtualStringTree3;
    CurrentTab.SetEdit = tab->Edit1;
    CurrentTab.RomEdit = tab->Edit2;
    CurrentTab.HaveCounter = tab->Panel18;
    CurrentTab.MissingCounter = tab->Panel19;
    CurrentTab.RomShowingPanel = tab->Panel38;
    CurrentTab.SetSelectedPanel = tab->Panel39;
    CurrentTab.RomSelectedPanel = tab->Panel40;
    CurrentTab.Database = &tab->Database();
    CurrentTab.TabId = tab->TabId();
    CurrentTab.OfflineList = tab->SetModel->OfflineList();
    CurrentTab.ShowHave = tab->SpeedButton8->isChecked();
    CurrentTab.ShowMissing = tab->SpeedButton9->isChecked();
}

// Does nothing if the profile already has a tab here or if a database named "DB" plus the id is
// already registered. If the tab's database cannot be opened, the error is shown and nothing has
// been added to the map or the strip yet.
void TScannerPage::OpenProfileTab(const QString &id, const QString &description)
{
    if (tabs.contains(id) || AbsDatabase::findByName(QStringLiteral("DB") + id))
        return;
    const TProfileFacts facts = ReadProfile(id.toLongLong());
    const bool offline = facts.Original == QLatin1String("O");
    TProfileTab *tab = nullptr;
    try {
        tab = new TProfileTab(id, offline, this);
    } catch (const DbError &e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
        return;
    }
    tabs.insert(id, tab);
    if (TabMenus())
        TabMenus()->AttachToTab(tab);
    // The tab is the sender, so these connections end with it and the captured pointer is not used
    // after its deletion.
    connect(tab, &TProfileTab::SetHeaderClicked, this, [this, tab](int column) { SetHeaderClick(tab, column); });
    connect(tab, &TProfileTab::RomHeaderClicked, this, [this, tab](int column) { RomHeaderClick(tab, column); });
    connect(tab, &TProfileTab::SetShowButtonClicked, this,
            [this, tab] { RefreshProfileTab(true, false, tab->TabId(), true, true); });
    connect(tab, &TProfileTab::RomShowButtonClicked, this,
            [this, tab] { RefreshProfileTab(false, true, tab->TabId(), true, true); });
    TFmain::SetGridLines(tab->VirtualStringTree1, Gridlines);
    TFmain::SetGridLines(tab->VirtualStringTree3, Gridlines);
    // These feed eventFilter, which recentres the panels laid over the lists.
    tab->VirtualStringTree1->installEventFilter(this);
    tab->VirtualStringTree3->installEventFilter(this);

    filling = true; // the strip's change event must not refresh the tab before it is filled
    const int at = PageControl2->addTab(tab->TabSheet7, TabCaption(description));
    PageControl2->setTabToolTip(at, description);
    PageControl2->show();
    PageControl2->setCurrentIndex(PageControl2->count() - 1);
    filling = false;
    // The new page was just made current, so GetCurrentProfileId gives the new tab. This has to
    // come after filling is cleared, or the fill would return at once.
    FillProfileTables(true, true, GetCurrentProfileId());
}

// Brings a tab up to date; the two flags ask for a rebuild of its lists, and with both false
// mostly captions, counters and buttons are refreshed. The flags may change on the way: a change
// in the kind of list forces a reload of the sets, and a group of show buttons with none pressed
// cancels its reload.
void TScannerPage::FillProfileTables(bool reloadSets, bool reloadRoms, const QString &id)
{
    // ReloadTables lets the window go on working while it waits, so another request can arrive in
    // the middle of a rebuild. It is dropped here.
    if (filling)
        return;
    Panel55->setText(QString::number(TabCount()));
    // The closing functions count on this: after the last tab they refresh with an empty id and
    // end up in the empty state.
    if (TabCount() == 0) {
        ShowNoTabState();
        return;
    }
    TProfileTab *tab = Tab(id);
    if (!tab)
        return;
    Panel36->hide();
    PageControl2->show();
    Panel16->show();
    SetToolbarEnabled(true);
    ComboBox1->setEnabled(true);

    const TProfileFacts facts = ReadProfile(tab->ProfileId());
    // Stricter than the profile's own mark: the offline columns also need the profile's O table in
    // the main database and the marker in the tab's database. The mark alone is kept as
    // offlineProfile further down, and the side bar gets both.
    const bool offline = facts.Original == QLatin1String("O") &&
                         MainTableExists(ProfileTableName(u'O', tab->ProfileId())) && tab->HasOfflineMarker();
    const int splitMode = SplitModeOfText(facts.Filemode);
    const int page = PageControl2->indexOf(tab->TabSheet7);
    if (facts.found && page >= 0) {
        PageControl2->setTabToolTip(page, facts.Description);
        PageControl2->setTabText(page, TabCaption(facts.Description));
    }

    // The two kinds have different columns, so both models are switched together and the sets are
    // reloaded even if the caller did not ask for it.
    if (tab->SetModel->OfflineList() != offline) {
        tab->SetModel->SetOfflineList(offline);
        tab->RomModel->SetOfflineList(offline);
        const int widths[4] = {120, 100, 120, 350};
        // Sets the widths of columns 5 to 8, so column 5 gets 120 and column 8 gets 350. For a
        // plain list the loop does not run.
        for (int i = 0; offline && i < 4; ++i)
            tab->VirtualStringTree1->setColumnWidth(5 + i, widths[i]);
        reloadSets = true;
    }
    PointCurrentTab(tab);
    tab->VirtualStringTree1->setTabOrder(tab->VirtualStringTree1, tab->VirtualStringTree3);
    // Refills the box when it is empty or belongs to the other kind of list. Otherwise it is left
    // alone, so the chosen search column survives a switch between tabs of the same kind.
    if (offline ? ComboBox1->count() <= 3 : ComboBox1->count() != 3)
        RefillSearchColumns(offline);
    TFmain::SetGridLines(tab->VirtualStringTree1, Gridlines);
    TFmain::SetGridLines(tab->VirtualStringTree3, Gridlines);
    tab->TranslateColumns();

    const bool active = id == GetCurrentProfileId();
    const bool anySet = tab->SpeedButton14->isChecked() || tab->SpeedButton15->isChecked() || tab->SpeedButton16->isChecked();
    const bool anyRom = tab->SpeedButton8->isChecked() || tab->SpeedButton9->isChecked();
    // There is one pair of panels for the whole page, so filling a tab in the background must not
    // take them away from the active one.
    if (active) {
        HideNothingSelectedPanels();
        // With no set button pressed there is nothing to list, so both lists are emptied, the
        // panel offers the buttons instead, and the sets are not reloaded.
        if (!anySet) {
            tab->ClearLists();
            tab->SetRomSetTag(0);
            PlaceNothingSelectedPanel(Panel25, tab->VirtualStringTree1);
            reloadSets = false;
        }
        if (!anyRom) {
            tab->RomModel->Clear();
            tab->Edit2->clear();
            PlaceNothingSelectedPanel(Panel35, tab->VirtualStringTree3);
            reloadRoms = false;
        }
    }

    if (reloadSets || reloadRoms)
        ReloadTables(tab, reloadSets, reloadRoms, splitMode);

    if (tab->SetModel->rowCount() == 0) {
        tab->Panel18->setText(Counter4(0));
        tab->Panel19->setText(Counter4(0));
        tab->UpdateRomsShowingPanel(0);
    }
    tab->UpdateSetsShowingPanel();
    if (facts.found && page >= 0)
        PageControl2->setTabIcon(page, ProfileStateIcon(TabStatusIcon(facts.Scanned, facts.Haveroms, facts.Totalroms, facts.Shared)));
    // CloseProfileTabsByStatus reads this property back by the id in the page's name. It is stored
    // even if the profile's row was not found, unlike the icon itself.
    PageControl2->setProperty(("imageIndex_" + tab->TabId()).toLatin1().constData(),
                              TabStatusIcon(facts.Scanned, facts.Haveroms, facts.Totalroms, facts.Shared));
    const bool offlineProfile = facts.Original == QLatin1String("O");
    if (TabToolbar())
        TabToolbar()->FillToolbar(tab, offlineProfile);
    if (SetImages())
        SetImages()->FillSideBar(tab, offline, offlineProfile, facts.Img);
    else
        CallHook(MainHooks.ShowSetImages);
    tab->UpdateSetsSelectedPanel();
    tab->UpdateRomsSelectedPanel();
}

// Rebuilds the tab's tables and both lists whichever flag is set. The flags decide which row is
// selected afterwards: a reload of the roms alone goes back to the set shown before, any other
// reload starts at the first row.
void TScannerPage::ReloadTables(TProfileTab *tab, bool reloadSets, bool reloadRoms, int splitMode)
{
    // Has to be read before the tag is set to 0 further down, since it is the way back to the set
    // shown before.
    const qint64 shownSet = tab->RomSetTag();
    tab->ClearLists();
    // The options are collected here because widgets may be used from the GUI thread alone; the
    // worker gets plain values.
    TTabFillOptions options;
    options.splitMode = splitMode;
    options.showComplete = tab->SpeedButton14->isChecked();
    options.showIncomplete = tab->SpeedButton15->isChecked();
    options.showEmpty = tab->SpeedButton16->isChecked();
    options.showHave = tab->SpeedButton8->isChecked();
    options.showMissing = tab->SpeedButton9->isChecked();
    options.offlineList = tab->SetModel->OfflineList();
    options.setOrder = SetListOrderOf(tab->VirtualStringTree1, options.offlineList);
    options.romOrder = RomListOrderOf(tab->VirtualStringTree3);
    if (DataModule1)
        options.sourceStamp = QString::number(DataModule1->DBDatabase.generation());

    // The rebuild runs beside the window, which keeps painting (its lists are empty meanwhile).
    TTabClassCounts counts;
    // The worker is given the file name of the main database and not the connection in
    // DataModule1, which stays with this thread.
    const QString mainFile = DataModule1 ? DataModule1->DBDatabase.databaseFileName() : QString();
    AbsDatabase &db = tab->Database();
    const qint64 profileId = tab->ProfileId();
    // Blocks nested fills and tab changes until the worker is done.
    filling = true;
    WorkerThread worker(QStringLiteral("TabFill"));
    // The lambda refers to local variables, so this function must not return before waitUntilDone.
    // No standard exception may leave the thread: a failed rebuild ends with zero counts, and the
    // counters below then show 0.
    worker.onExecute = [&] {
        try {
            counts = FillProfileTabDatabase(db, mainFile, profileId, options);
        } catch (const std::exception &) {
            counts = TTabClassCounts();
        }
    };
    worker.start();
    worker.waitUntilDone();
    filling = false;

    tab->Panel28->setText(Counter4(counts.complete));
    tab->Panel29->setText(Counter4(counts.incomplete));
    tab->Panel30->setText(Counter4(counts.empty));
    tab->Panel37->setProperty("tag", counts.Total());
    qint64 rows = 0;
    try {
        // A reload keeps the tab's OfflineList filter: the passing sets are numbered again.
        if (tab->Filtered && options.offlineList) {
            try {
                // The rebuild numbered the sets without the filter. If applying it again fails,
                // the filter is given up and its traces are removed, so the tab shows its
                // unfiltered list. An error in that removal reaches the outer catch, and the list
                // stays empty.
                ApplyOfflineFilterToTable(db, tab->FilterValues);
            } catch (const DbError &) {
                tab->Filtered = false;
                RemoveOfflineFilterFromTable(db);
            }
        } else {
            tab->Filtered = false;
        }
        rows = VisibleSetCount(db);
    } catch (const DbError &) {
    }
    tab->SetModel->Reset(int(rows));
    // Marks that no set's roms are shown, which lets the check after the selection tell whether
    // roms were loaded.
    tab->SetRomSetTag(0);
    if (rows == 0)
        return;
    int row = 0;
    if (reloadRoms && !reloadSets && shownSet != 0) {
        // The set order did not change: the set shown before keeps its row.
        try {
            const QVariant cont = db.queryValue(QStringLiteral("SELECT CONT FROM TM WHERE ID = :id"),
                                                {{QStringLiteral("id"), shownSet}});
            // CONT counts from 1 and rows from 0, so CONT 7 selects row 6. A missing value or one
            // beyond the visible rows, such as 7 with 5 rows, leaves the first row selected.
            if (cont.isValid() && cont.toLongLong() >= 1 && cont.toLongLong() <= rows)
                row = int(cont.toLongLong() - 1);
        } catch (const DbError &) {
        }
    }
    SelectTreeNode(tab->SetModel->index(row, 0), tab->VirtualStringTree1);
    // Selecting the row may already have loaded its roms by way of the selection signal. A tag
    // still at 0 means that it did not, so they are loaded directly.
    if (tab->RomSetTag() == 0)
        tab->ShowSetRoms(row);
}

// Wraps FillProfileTables in the progress display and the handling of the focus. Focus is saved
// before the display can take it and restored once the display is gone.
void TScannerPage::RefreshProfileTab(bool reloadSets, bool reloadRoms, const QString &id, bool showProgress, bool keepFocus)
{
    if (keepFocus && Fmain)
        Fmain->SaveFocus();
    // A plain tab switch reloads nothing and shows no progress. If other processing is already
    // running, its display is left alone, so that this call does not hide it at the end.
    const bool progress = showProgress && (reloadSets || reloadRoms) && Fmain && !Fprocessing;
    if (progress) {
        Fmain->ShowProcessing(false);
        SetProcessingLine(1, GetLangText(61) + QStringLiteral(" : ") + GetLangText(62));
        const int page = PageControl2->currentIndex();
        // The tooltip holds the full description with single & signs, so they are doubled here for
        // the progress line as TabCaption does for the tab.
        SetProcessingLine(2, page >= 0 ? PageControl2->tabToolTip(page).replace(QLatin1Char('&'), QStringLiteral("&&")) : QString());
    }
    FillProfileTables(reloadSets, reloadRoms, id);
    if (progress)
        Fmain->HideProcessing();
    if (keepFocus && Fmain)
        Fmain->RestoreFocus();
}

void TScannerPage::PageControl2Change()
{
    const QString id = GetCurrentProfileId();
    if (!id.isEmpty())
        RefreshProfileTab(false, false, id, true, true);
    // Comes after the refresh, which has pointed CurrentTab at the lists of the tab now in front.
    RecolourSortedColumn(CurrentTab.SetList);
    RecolourSortedColumn(CurrentTab.RomList);
}

// Sorting the sets rebuilds them in the new order, so the selection returns to the first row.
// Lists of 0 or 1 sets just get the new header state, as there is nothing to reorder.
void TScannerPage::SetHeaderClick(TProfileTab *tab, int column)
{
    // The rebuild lets events through while it waits, so a second click can arrive before the
    // first is finished; it is ignored.
    if (headerClickRunning || column < 0)
        return;
    headerClickRunning = true;
    // ReloadTables takes the order from the view's column tags, so the header has to be dealt with
    // before the refresh.
    TFmain::HeaderSortClick(tab->VirtualStringTree1, column);
    if (tab->SetModel->rowCount() > 1)
        RefreshProfileTab(true, true, GetCurrentProfileId(), true, true);
    headerClickRunning = false;
}

void TScannerPage::RomHeaderClick(TProfileTab *tab, int column)
{
    if (headerClickRunning || column < 0)
        return;
    headerClickRunning = true;
    TFmain::HeaderSortClick(tab->VirtualStringTree3, column);
    // The sets are not reloaded, and so ReloadTables goes back to the set whose roms were shown.
    RefreshProfileTab(false, true, GetCurrentProfileId(), true, true);
    headerClickRunning = false;
}

// Removes and deletes one tab but does not refresh the page; the caller has to do that. An unknown
// id is ignored. The shared panels are taken back first, as they may be children of one of this
// tab's lists.
void TScannerPage::CloseProfileTab(const QString &id)
{
    TProfileTab *tab = tabs.take(id);
    if (!tab)
        return;
    HideNothingSelectedPanels();
    if (CurrentTab.TabId == id)
        CurrentTab = TCurrentTab();
    filling = true; // removing the page moves the strip to another tab: the caller refreshes
    const int page = PageControl2->indexOf(tab->TabSheet7);
    // removeTab takes the page off the strip without deleting it, so the page is still there for
    // the tab's own cleanup below.
    if (page >= 0)
        PageControl2->removeTab(page);
    filling = false;
    delete tab; // its controls, its database and its work file
}

// Closes the page in front. If that was the rightmost one, the new rightmost page is selected;
// otherwise the choice is left to the tab widget. The caller refreshes, so closing several tabs in
// a row costs one refresh.
void TScannerPage::CloseActiveProfileTab()
{
    const QString id = GetCurrentProfileId();
    const bool wasLast = PageControl2->currentIndex() == PageControl2->count() - 1;
    CloseProfileTab(id);
    if (wasLast && PageControl2->count() > 0) {
        filling = true;
        PageControl2->setCurrentIndex(PageControl2->count() - 1);
        filling = false;
    }
    // Discards waiting input, so that clicks and keys made during the close do not land on the tab
    // that comes forward.
    FlushMouseMessages();
    FlushKeyboardMessages();
}

void TScannerPage::CloseProfileTabsByStatus(int status)
{
    const QString remembered = GetCurrentProfileId();
    // Runs from the last page to the first, because a removal shifts the pages behind it and would
    // make an upward loop skip one.
    for (int page = PageControl2->count() - 1; page >= 0; --page) {
        const QStringList parts = PageControl2->widget(page)->objectName().split(QLatin1Char('_'));
        const QString id = parts.value(2);
        const int icon = PageControl2->property(("imageIndex_" + id).toLatin1().constData()).toInt();
        // Two icons stand for the same status, 4 apart: status 2 closes tabs with icon 2 or 6.
        if (icon == status || icon == status + 4) {
            filling = true;
            // CloseActiveProfileTab works on the current page, so the page to be closed is brought
            // to the front first.
            PageControl2->setCurrentIndex(page);
            filling = false;
            CloseActiveProfileTab();
        }
    }
    // The first tab takes over when the active one was among those closed, wherever it stood.
    filling = true;
    if (PageControl2->count() > 0)
        PageControl2->setCurrentIndex(0);
    // If the tab that was active at the start is still open it comes to the front again; otherwise
    // the first page chosen above stays.
    if (TProfileTab *tab = Tab(remembered))
        PageControl2->setCurrentWidget(tab->TabSheet7);
    filling = false;
    RefreshProfileTab(false, false, GetCurrentProfileId(), true, true);
}

void TScannerPage::CloseAllProfileTabs()
{
    while (PageControl2->count() > 0)
        CloseActiveProfileTab();
    // No page is left, so the id is empty and FillProfileTables switches to the empty state.
    RefreshProfileTab(false, false, GetCurrentProfileId(), true, true);
}

void TScannerPage::SpeedButton6Click()
{
    if (Fmain)
        Fmain->SaveFocus();
    const QString id = GetCurrentProfileId();
    if (!id.isEmpty())
        CallHook(ScanProfileTabHook, id);
    if (Fmain)
        Fmain->RestoreFocus();
}

void TScannerPage::FindInSets(bool forward)
{
    // Both are empty while no tab is open, and Edit5 can still send its Enter key then.
    if (ComboBox1->count() == 0 || !CurrentTab.SetList)
        return;
    static const char *const plain[] = {"Description", "Gamename", "Master"};
    static const char *const offline[] = {"Description", "Gamename", "Language", "Publisher", "Savetype", "Sourcerom", "Comment"};
    const int index = std::max(0, ComboBox1->currentIndex());
    const QString field = QString::fromLatin1(CurrentTab.OfflineList ? offline[std::min(index, 6)] : plain[std::min(index, 2)]);
    ::FindInList(CurrentTab.SetList, forward, Edit5, field);
}

// ---- Sort clauses and the shared search ---------------------------------------------------------

QString SetListOrderOf(QTreeView *setList, bool offlineList)
{
    int column = 0;
    bool descending = false;
    // SortState gives an untagged list its default tag, so this call can change the view.
    // ReloadTables therefore calls it on the GUI thread before the worker starts.
    SortState(setList, column, descending);
    return SetListOrderBy(column, descending, offlineList);
}

QString RomListOrderOf(QTreeView *romList)
{
    int column = 0;
    bool descending = false;
    SortState(romList, column, descending);
    return RomListOrderBy(column, descending);
}

// Looks for the box's text in one column, ignoring case, starting next to the current row and
// stopping at the end of the list without wrapping round. An empty box or list ends the call
// silently, while a search without a hit gives a message.
void FindInList(QAbstractItemView *list, bool forward, QLineEdit *box, const QString &)
{
    QAbstractItemModel *model = list ? list->model() : nullptr;
    if (!box || box->text().isEmpty() || !model || model->rowCount() == 0)
        return;
    const QString upper = box->text().toUpper();
    const int count = model->rowCount();
    const QModelIndex focused = list->currentIndex();
    // Without a current row the search starts just outside the list. In a list of 10 rows, forward
    // starts from -1 and looks at row 0 first, backward starts from 10 and looks at row 9 first.
    const int from = focused.isValid() ? focused.row() : (forward ? -1 : count);
    // On the profile tabs page the search column follows the column list (search columns 0..6
    // are list columns 0, 1, 4, 5, 6, 7, 8); elsewhere the first column.
    int column = 0;
    TScannerPage *page = ScannerPage();
    if (page && Fmain && Fmain->PageControl1 && Fmain->PageControl1->currentIndex() == 1) {
        const int index = std::max(0, page->ComboBox1->currentIndex());
        column = index >= 2 ? index + 2 : index;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    int found = -1;
    try {
        // A model that can search itself does so; for other models the displayed text is compared
        // row by row.
        if (const auto *searchable = dynamic_cast<const TSearchableModel *>(model)) {
            found = searchable->FindText(from, forward, column, upper);
        } else {
            for (int row = from + (forward ? 1 : -1); row >= 0 && row < count; row += forward ? 1 : -1) {
                if (model->index(row, column).data(Qt::DisplayRole).toString().toUpper().contains(upper)) {
                    found = row;
                    break;
                }
            }
        }
    } catch (...) {
        // An error counts as no hit, and catching it here makes sure that the wait cursor set
        // above is taken off again.
        found = -1;
    }
    if (found >= 0) {
        // Clears the old selection, so that in a list with multiple selection the hit does not
        // just join the rows selected before.
        list->selectionModel()->clearSelection();
        SelectTreeNode(model->index(found, 0), list);
    }
    // The wait cursor applies to the whole application, so it is removed before the message box
    // waits for the user.
    QApplication::restoreOverrideCursor();
    if (found < 0)
        ShowInfoMessage(GetLangText(257));
    FlushKeyboardMessages();
    FlushMouseMessages();
}
