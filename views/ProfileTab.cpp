/*
 * Builds the page of one loaded profile, ties its two lists to their models and keeps the counters
 * in step with them. Construction has a fixed order: the work database, the widgets with their
 * models, the connections to the selection models, and the texts last. A single selected set leads
 * from SetSelectionChanged to ShowSetRoms, which loads the ROM model, selects the first ROM and
 * refreshes edits and counters. The ID of the set on show is remembered to avoid needless reloads.
 * Header and show button clicks are only passed on as signals.
 */
#include "views/ProfileTab.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/ControlHelpers.h"
#include "app/SortedColumn.h"
#include "app/LangTexts.h"
#include "app/LangWidgets.h"
#include "app/MainHooks.h"
#include "app/PathHelpers.h"
#include "app/TextHelpers.h"
#include "app/WindowServices.h"
#include "app/WorkFolders.h"
#include "views/ListDrops.h"
#include "views/ListIcons.h"
#include "views/ProfileTabFill.h"
#include "views/ProfileTabModels.h"

QString Counter4(qint64 n)
{
    // Below a thousand the counters keep their four digits; above, the user's digit grouping
    // makes large counts readable ("30.000" for a German user).
    if (n >= 0 && n < 1000)
        return PadZeros(QString::number(n), 4);
    // Negative numbers also take this way, so they are never padded.
    return FormatThousands(double(n));
}

namespace {

QLabel *CounterPanel(QWidget *parent, const QString &name)
{
    auto *panel = new QLabel(parent);
    panel->setObjectName(name);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setContentsMargins(4, 0, 4, 0);
    panel->setText(QStringLiteral("0000"));
    return panel;
}

QToolButton *ShowButton(QWidget *parent, const QString &name, const QIcon &icon)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(icon);
    b->setCheckable(true);
    // A new tab starts with every show button pressed, so nothing is left out until the user
    // releases one.
    b->setChecked(true);
    b->setIconSize(QSize(16, 16));
    return b;
}

QTreeView *ListView(QWidget *parent, const QString &name)
{
    auto *view = new QTreeView(parent);
    view->setObjectName(name);
    view->setRootIsDecorated(false);
    // Equal heights let the view compute row positions without measuring each row, which matters
    // with very long lists.
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows can be dragged out as copies (their texts); files dropped on the list are handled
    // by the drop filter.
    view->setDragEnabled(true);
    view->setDefaultDropAction(Qt::CopyAction);
    // Wide enough for the state picture and the normal picture next to each other in column 0.
    view->setIconSize(QSize(34, 16));
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->header()->setSectionsClickable(true);
    view->header()->setSortIndicatorShown(true);
    // Without stretching, the last column keeps the width the constructor gives it.
    view->header()->setStretchLastSection(false);
    view->setProperty("columnTags", QVariantList{1});
    view->header()->setSortIndicator(0, Qt::AscendingOrder);
    return view;
}

// Select all and invert selection, hidden rows included (the view has no hidden rows).
void AttachSelectionMenu(QTreeView *view, const QString &menuName, const QString &allName, const QString &invertName)
{
    // The menu belongs to the view and is freed with it. The items start without text: Translate
    // finds them by object name below the page and sets their captions, so the names passed in
    // must match its table.
    auto *menu = new QMenu(view);
    menu->setObjectName(menuName);
    QAction *all = menu->addAction(QIcon::fromTheme(QStringLiteral("edit-select-all")), QString());
    all->setObjectName(allName);
    QAction *invert = menu->addAction(QString());
    invert->setObjectName(invertName);
    QObject::connect(all, &QAction::triggered, view, [view] {
        view->selectAll();
        FlushMouseMessages();
        FlushKeyboardMessages();
    });
    QObject::connect(invert, &QAction::triggered, view, [view] {
        QAbstractItemModel *m = view->model();
        const int rows = m ? m->rowCount() : 0;
        // One toggle over the whole rectangle inverts everything in a single selection change.
        // With rows 0 and 2 of four selected, rows 1 and 3 are selected afterwards. An empty list
        // is skipped, as it has no first and last cell to span.
        if (rows > 0)
            view->selectionModel()->select(QItemSelection(m->index(0, 0), m->index(rows - 1, m->columnCount() - 1)),
                                           QItemSelectionModel::Toggle);
        FlushMouseMessages();
        FlushKeyboardMessages();
    });
    QObject::connect(view, &QWidget::customContextMenuRequested, view,
                     [view, menu](const QPoint &at) {
                         menu->setProperty("popupAt", at); // the cell under the mouse, for the menu's preparation
                         menu->popup(view->viewport()->mapToGlobal(at));
                     });
}

} // namespace

// Makes control names unique across tabs: Named("Edit1") in the tab with ID 12 gives
// "CLONE_Edit1_12".
QString TProfileTab::Named(const char *name) const
{
    return QStringLiteral("CLONE_") + QString::fromLatin1(name) + QLatin1Char('_') + tabId;
}

// The database with its empty tables comes first because the set model receives it while the page
// is built. Translate and the counter updates must stay at the end, as they use the finished
// widgets, menus and models.
TProfileTab::TProfileTab(const QString &id, bool offline, QObject *parent)
    : QObject(parent), tabId(id), offlineMarker(offline)
{
    setObjectName(Named("Tab"));
    const QString dbName = QStringLiteral("DB") + tabId;
    db = std::make_unique<AbsDatabase>(dbName, dbName);
    db->setDatabaseFileName(WorkDbFile(tabId));
    CreateProfileTabDatabase(*db, tabId, offlineMarker);

    TabSheet7 = new QWidget;
    TabSheet7->setObjectName(Named("TabSheet7"));
    // The page has no parent yet. The guarded pointer turns null when somebody else destroys the
    // page, which lets the destructor delete it without freeing it twice.
    page = TabSheet7;
    auto *sheetLayout = new QVBoxLayout(TabSheet7);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    Panel23 = new QWidget(TabSheet7);
    Panel23->setObjectName(Named("Panel23"));
    sheetLayout->addWidget(Panel23);
    auto *content = new QVBoxLayout(Panel23);
    content->setContentsMargins(0, 2, 0, 0);
    Splitter2 = new QSplitter(Qt::Vertical, Panel23);
    Splitter2->setObjectName(Named("Splitter2"));
    Splitter2->setHandleWidth(3);
    Splitter2->setChildrenCollapsible(false);
    content->addWidget(Splitter2);

    // Set area.
    Panel24 = new QWidget(Splitter2);
    Panel24->setObjectName(Named("Panel24"));
    Panel24->setMinimumHeight(80);
    auto *sets = new QVBoxLayout(Panel24);
    sets->setContentsMargins(0, 0, 0, 0);
    sets->setSpacing(2);
    Panel26 = new QWidget(Panel24);
    Panel26->setObjectName(Named("Panel26"));
    auto *p26 = new QHBoxLayout(Panel26);
    p26->setContentsMargins(0, 0, 0, 0);
    Edit1 = new QLineEdit(Panel26);
    Edit1->setObjectName(Named("Edit1"));
    Edit1->setReadOnly(true);
    p26->addWidget(Edit1);
    sets->addWidget(Panel26);
    VirtualStringTree1 = ListView(Panel24, Named("VirtualStringTree1"));
    SetModel = new TSetListModel(this);
    // The model gets a plain pointer; the database stays owned by the tab.
    SetModel->SetDatabase(db.get());
    VirtualStringTree1->setModel(SetModel);
    AcceptListDrops(VirtualStringTree1, TDropList::SetList);
    sets->addWidget(VirtualStringTree1, 1);
    Panel27 = new QWidget(Panel24);
    Panel27->setObjectName(Named("Panel27"));
    auto *setBar = new QHBoxLayout(Panel27);
    setBar->setContentsMargins(0, 0, 0, 0);
    SpeedButton14 = ShowButton(Panel27, Named("SpeedButton14"), ListIcon(8));
    SpeedButton15 = ShowButton(Panel27, Named("SpeedButton15"), ListIcon(9));
    SpeedButton16 = ShowButton(Panel27, Named("SpeedButton16"), ListIcon(10));
    Panel28 = CounterPanel(Panel27, Named("Panel28"));
    Panel29 = CounterPanel(Panel27, Named("Panel29"));
    Panel30 = CounterPanel(Panel27, Named("Panel30"));
    setBar->addWidget(SpeedButton14);
    setBar->addWidget(Panel28);
    setBar->addWidget(SpeedButton15);
    setBar->addWidget(Panel29);
    setBar->addWidget(SpeedButton16);
    setBar->addWidget(Panel30);
    setBar->addStretch();
    Panel39 = CounterPanel(Panel27, Named("Panel39"));
    Panel37 = CounterPanel(Panel27, Named("Panel37"));
    // The tag holds the total behind the slash of this counter. UpdateSetsShowingPanel reads it on
    // each call, so a new total has to be stored here before that call.
    Panel37->setProperty("tag", 0);
    setBar->addWidget(Panel39);
    setBar->addWidget(Panel37);
    sets->addWidget(Panel27);

    // ROM area.
    Panel31 = new QWidget(Splitter2);
    Panel31->setObjectName(Named("Panel31"));
    Panel31->setMinimumHeight(80);
    auto *roms = new QVBoxLayout(Panel31);
    roms->setContentsMargins(0, 0, 0, 0);
    roms->setSpacing(2);
    Panel34 = new QWidget(Panel31);
    Panel34->setObjectName(Named("Panel34"));
    auto *p34 = new QHBoxLayout(Panel34);
    p34->setContentsMargins(0, 0, 0, 0);
    Edit2 = new QLineEdit(Panel34);
    Edit2->setObjectName(Named("Edit2"));
    Edit2->setReadOnly(true);
    Edit2->setProperty("tag", 0);
    p34->addWidget(Edit2);
    roms->addWidget(Panel34);
    VirtualStringTree3 = ListView(Panel31, Named("VirtualStringTree3"));
    // The ROM model is given no database here; ShowSetRoms passes it with each load.
    RomModel = new TRomListModel(this);
    VirtualStringTree3->setModel(RomModel);
    AcceptListDrops(VirtualStringTree3, TDropList::RomList);
    roms->addWidget(VirtualStringTree3, 1);
    Panel15 = new QWidget(Panel31);
    Panel15->setObjectName(Named("Panel15"));
    auto *romBar = new QHBoxLayout(Panel15);
    romBar->setContentsMargins(0, 0, 0, 0);
    SpeedButton8 = ShowButton(Panel15, Named("SpeedButton8"), ListIcon(11));
    SpeedButton9 = ShowButton(Panel15, Named("SpeedButton9"), ListIcon(12));
    Panel18 = CounterPanel(Panel15, Named("Panel18"));
    Panel19 = CounterPanel(Panel15, Named("Panel19"));
    romBar->addWidget(SpeedButton8);
    romBar->addWidget(Panel18);
    romBar->addWidget(SpeedButton9);
    romBar->addWidget(Panel19);
    romBar->addStretch();
    Panel40 = CounterPanel(Panel15, Named("Panel40"));
    Panel38 = CounterPanel(Panel15, Named("Panel38"));
    romBar->addWidget(Panel40);
    romBar->addWidget(Panel38);
    roms->addWidget(Panel15);
    // When the page grows, the extra height is shared 3 to 2 between set list and ROM list.
    Splitter2->setStretchFactor(0, 3);
    Splitter2->setStretchFactor(1, 2);

    // These are the five columns of a plain profile. An OfflineList profile has nine, and its last
    // four keep the default width.
    const int setWidths[5] = {350, 350, 135, 125, 335};
    for (int i = 0; i < 5; ++i)
        VirtualStringTree1->setColumnWidth(i, setWidths[i]);
    const int romWidths[5] = {350, 125, 75, 230, 280};
    for (int i = 0; i < 5; ++i)
        VirtualStringTree3->setColumnWidth(i, romWidths[i]);
    AttachSelectionMenu(VirtualStringTree1, Named("PopupMenu4"), Named("Selectall2"), Named("Invertselection2"));
    AttachSelectionMenu(VirtualStringTree3, Named("PopupMenu9"), Named("Selectall5"), Named("Invertselection4"));

    PaintSortedColumn(VirtualStringTree1);
    PaintSortedColumn(VirtualStringTree3);
    // Signal to signal: the tab does not sort or filter by itself, since the order and the shown
    // classes are decided when the work database is filled.
    connect(VirtualStringTree1->header(), &QHeaderView::sectionClicked, this, &TProfileTab::SetHeaderClicked);
    connect(VirtualStringTree3->header(), &QHeaderView::sectionClicked, this, &TProfileTab::RomHeaderClicked);
    for (QToolButton *b : {SpeedButton14, SpeedButton15, SpeedButton16})
        connect(b, &QToolButton::clicked, this, &TProfileTab::SetShowButtonClicked);
    for (QToolButton *b : {SpeedButton8, SpeedButton9})
        connect(b, &QToolButton::clicked, this, &TProfileTab::RomShowButtonClicked);
    // A view gets its selection model from setModel, so this has to follow it. Setting another
    // model later would create a new selection model without these connections.
    connect(VirtualStringTree1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TProfileTab::SetSelectionChanged);
    connect(VirtualStringTree3->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // The edit follows only a single selected ROM. With none or several selected it keeps its
        // last text, while the counter below is always renewed.
        const QModelIndexList rows = VirtualStringTree3->selectionModel()->selectedRows();
        if (rows.size() == 1)
            if (const TRomRow *r = RomModel->Row(rows.first().row()); r && Edit2->text() != r->Romname)
                Edit2->setText(r->Romname);
        UpdateRomsSelectedPanel();
    });
    Translate();
    UpdateSetsSelectedPanel();
    UpdateRomsSelectedPanel();
    UpdateSetsShowingPanel();
    UpdateRomsShowingPanel(0);
}

// The page goes first, so that no view is left to ask the set model for rows once the database is
// closed. The file can only be deleted after closing, and its name is still read from the database
// object at that point.
TProfileTab::~TProfileTab()
{
    // Null if the page was already destroyed with its tab strip; deleting null does nothing.
    delete page.data();
    db->close();
    DeleteFileForced(db->databaseFileName());
}

// The field and the property must change together, so the tag is to be set through this method
// only.
void TProfileTab::SetRomSetTag(qint64 id)
{
    romSetTag = id;
    Edit2->setProperty("tag", id);
}

// The counters and romSetTag keep their values. As SetSelectionChanged skips the set named by the
// tag, a caller that wants this same set loaded again has to change the tag too.
void TProfileTab::ClearLists()
{
    SetModel->Reset(0);
    RomModel->Clear();
    Edit1->clear();
    Edit2->clear();
}

// The ROM list follows the selection while exactly one set is selected.
void TProfileTab::SetSelectionChanged()
{
    const QModelIndexList rows = VirtualStringTree1->selectionModel()->selectedRows();
    // With no set or several sets selected the ROM list stays as it is, and only the counter
    // changes.
    if (rows.size() == 1) {
        const TSetRow *r = SetModel->Row(rows.first().row());
        // Comparing the ID rather than the row number avoids a reload when the same set is
        // selected again, even if sorting has moved it to another row.
        if (r && r->Id != romSetTag)
            ShowSetRoms(rows.first().row());
    }
    UpdateSetsSelectedPanel();
}

// Copies the set's data into the edits and counters and loads its ROMs. A row the model cannot
// deliver leaves the display untouched.
void TProfileTab::ShowSetRoms(int setRow)
{
    const TSetRow *found = SetModel->Row(setRow);
    if (!found)
        return;
    // A copy, so that the values below do not depend on a pointer into the set model while the
    // other list is loaded.
    const TSetRow r = *found;
    Edit1->setText(r.Description);
    SetRomSetTag(r.Id);
    const bool have = SpeedButton8->isChecked();
    const bool missing = SpeedButton9->isChecked();
    // The number of rows to load from the start of the set. With 10 ROMs of which 7 are present,
    // this is 10 for both buttons, 7 for present only, 3 for missing only and 0 for neither. It
    // works because the fill puts the wanted kind first in each set, so the tab must have been
    // filled for the current state of the buttons.
    qint64 count = 0;
    if (have && missing)
        count = r.Total;
    else if (have)
        count = r.Have;
    else if (missing)
        count = r.Total - r.Have;
    RomModel->Load(db.get(), r.Id, int(count));
    // Selecting the first ROM fires the selection handler, which puts its name into Edit2. An
    // empty list selects nothing, so the old name is cleared by hand.
    if (RomModel->rowCount() > 0)
        SelectTreeNode(RomModel->index(0, 0), VirtualStringTree3);
    else
        Edit2->clear();
    // Both counters describe the whole set, whatever the show buttons hide.
    Panel18->setText(Counter4(r.Have));
    Panel19->setText(Counter4(r.Total - r.Have));
    // The full total is passed on, not the loaded count: with only the 3 missing of 10 ROMs
    // listed, the panel says 0003 / 0010.
    UpdateRomsShowingPanel(r.Total);
    UpdateRomsSelectedPanel();
    // Called last, when the tag, the list and the counters already belong to the new set.
    CallHook(MainHooks.ShowSetImages);
}

void TProfileTab::UpdateSetsSelectedPanel()
{
    // Counts selected rows, not cells; otherwise each set would count once per column.
    Panel39->setText(GetLangText(23) + QLatin1Char(' ') +
                     FormatThousands(double(VirtualStringTree1->selectionModel()->selectedRows().size())));
}

void TProfileTab::UpdateRomsSelectedPanel()
{
    Panel40->setText(GetLangText(23) + QLatin1Char(' ') +
                     FormatThousands(double(VirtualStringTree3->selectionModel()->selectedRows().size())));
}

void TProfileTab::UpdateSetsShowingPanel()
{
    // The number shown comes from the model and the total from the panel's tag, so the model has
    // to be reset to its new size before this call.
    Panel37->setText(GetLangText(24) + QLatin1Char(' ') + Counter4(SetModel->rowCount()) + QStringLiteral(" / ") +
                     Counter4(Panel37->property("tag").toLongLong()));
}

// Keeps both numbers in fields, because the total cannot be derived from the ROM model when the
// text is painted again in another language.
void TProfileTab::UpdateRomsShowingPanel(qint64 total)
{
    romsShown = RomModel->rowCount();
    romsTotal = total;
    PaintRomsShowingPanel();
}

// Sets the stored numbers to zero without touching the model. A later language change repaints
// from them and so keeps the zeros.
void TProfileTab::ClearRomsShowingPanel()
{
    romsShown = 0;
    romsTotal = 0;
    PaintRomsShowingPanel();
}

void TProfileTab::PaintRomsShowingPanel()
{
    Panel38->setText(GetLangText(24) + QLatin1Char(' ') + Counter4(romsShown) + QStringLiteral(" / ") +
                     Counter4(romsTotal));
}

void TProfileTab::TranslateColumns()
{
    QStringList sets = {GetLangText(11), GetLangText(101), GetLangText(102), GetLangText(103)};
    // The model's column count tells the two kinds of profile apart. Four common captions plus
    // five make the nine of an OfflineList profile, and plus one the five of a plain one; the
    // order must match the model's columns.
    if (SetModel->columnCount() == 9)
        sets << GetLangText(230) << GetLangText(226) << GetLangText(227) << GetLangText(232) << GetLangText(229);
    else
        sets << GetLangText(322);
    SetModel->SetHeaders(sets);
    RomModel->SetHeaders({GetLangText(151), GetLangText(233), GetLangText(153), GetLangText(154), GetLangText(155)});
    // The counters speak the new language at once, not only after the lists change.
    UpdateSetsShowingPanel();
    // Paints from the stored numbers. UpdateRomsShowingPanel would need a total that is not known
    // here.
    PaintRomsShowingPanel();
    UpdateSetsSelectedPanel();
    UpdateRomsSelectedPanel();
}

void TProfileTab::Translate()
{
    // Pairs each show button with the number of its hint text; a new button needs an entry here to
    // get a hint in every language.
    const std::pair<QToolButton *, int> hints[] = {
        {SpeedButton14, 182}, {SpeedButton15, 183}, {SpeedButton16, 184}, {SpeedButton8, 185}, {SpeedButton9, 186}};
    for (const auto &[button, id] : hints)
        SetLangHint(button, id);
    // The menus' items are the tab's copies, found by their names.
    const LangNamedText items[] = {{40, "Selectall2"}, {41, "Invertselection2"}, {40, "Selectall5"}, {41, "Invertselection4"}};
    // Both lists use the same two texts, but their items have different names, as a search by name
    // returns just one object. The search starts at the page and reaches the menus because they
    // are children of the views.
    for (const LangNamedText &item : items)
        SetLangCaption(TabSheet7->findChild<QObject *>(Named(item.name)), item.id);
    TranslateColumns();
}
