/*
 * Builds the Profiles page and keeps its list in step with the folder tree, the filter buttons and
 * the sorted column. Changes to these lead to RefreshProfileList, which tidies the main database,
 * counts, refills the work database, resets the model and updates the panels. The model reads from
 * that same work database, so it has to be empty while the database is rebuilt. The refresh also
 * pumps events, so handlers that start one must cope with being called again before it ends.
 * Search, drag and drop and the context menu work on the rows the last refresh left.
 */
#include "library/ProfileListPage.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDragMoveEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "app/ControlHelpers.h"
#include "app/SortedColumn.h"
#include "app/EventPump.h"
#include "app/LangTexts.h"
#include "app/LangWidgets.h"
#include "app/MainHooks.h"
#include "app/MainFormTexts.h"
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/Uprocessing.h"
#include "app/WindowServices.h"
#include "app/WorkFolders.h"
#include "library/DatImportFrontEnd.h"
#include "library/FolderTreeView.h"
#include "library/ImportAnswers.h"
#include "library/MainDatabase.h"
#include "library/ProfileCommands.h"
#include "library/ProfileListModel.h"
#include "platform/db/AbsDatabase.h"

// When set, takes the place of the file dialog in SpeedButton2Click; an empty list counts as
// cancelled.
std::function<QStringList()> ChooseDatFilesHook;

namespace {

// The page belongs to its tab sheet; a QPointer turns null when the sheet deletes it, where a
// plain pointer would dangle.
QPointer<TProfileListPage> ThePage;

QString Padded(qint64 n)
{
    return PadZeros(QString::number(n), 4);
}

// A stateImage of -1 makes a plain text panel without the "stateImage" property.
QLabel *CountPanel(QWidget *parent, const char *name, int stateImage)
{
    auto *panel = new QLabel(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setContentsMargins(4, 0, 4, 0);
    if (stateImage >= 0) {
        panel->setTextFormat(Qt::RichText);
        panel->setProperty("stateImage", stateImage);
    }
    return panel;
}

void SetCountPanel(QLabel *panel, const QString &count)
{
    panel->setText(count);
}

QToolButton *ToolButton(QWidget *parent, const char *name, const QIcon &icon)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(icon);
    b->setAutoRaise(true);
    b->setIconSize(QSize(16, 16));
    return b;
}

// Prepares the work database "Profilesview" afresh for a rebuild.
AbsDatabase &FreshProfilesView()
{
    // The order matters: the table object reads from this database and is closed first, and the
    // database is closed before its durability and file are set. Scratch durability suits data
    // that the next refresh builds again from the main database.
    TDataModule1 &dm = *DataModule1;
    dm.Tprofilesview.close();
    AbsDatabase &view = dm.DBProfilesview;
    view.close();
    view.setDurability(AbsDatabase::Durability::Scratch);
    view.setDatabaseFileName(ProfilesViewDbFile());
    view.createDatabase();
    view.open();
    return view;
}

} // namespace

TProfileListPage *ProfileListPage()
{
    return ThePage;
}

// Returns null until the main window and its first tab exist, so callers have to test the result.
TProfileListPage *EnsureProfileListPage()
{
    if (!ThePage && Fmain && Fmain->TabSheet[0])
        ThePage = new TProfileListPage(Fmain->TabSheet[0]);
    return ThePage;
}

// ---- The list view ------------------------------------------------------------------------------

TProfileListView::TProfileListView(QWidget *parent) : QTreeView(parent)
{
    setObjectName(QStringLiteral("VirtualStringTree2"));
    setRootIsDecorated(false);
    // With uniform heights Qt measures one row instead of all of them; measuring each would read
    // the whole work table through the model.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    // The size of the double picture from ProfileRowIcon, state and format side by side; a smaller
    // size would shrink it.
    setIconSize(QSize(34, 16));
    setMouseTracking(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    header()->setStretchLastSection(false);
}

namespace {

// Only files and folders of this machine are imported: web addresses and other data are refused
// before the drop, so the pointer shows that nothing would happen.
bool HoldsLocalFiles(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return false;
    // One local file is enough to accept the drag; dropEvent leaves out the addresses that are not
    // local.
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            return true;
    return false;
}

} // namespace

void TProfileListView::dragEnterEvent(QDragEnterEvent *event)
{
    if (HoldsLocalFiles(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Repeats the test of dragEnterEvent, because the item view's own handling would decide by the
// model and the row under the pointer.
void TProfileListView::dragMoveEvent(QDragMoveEvent *event)
{
    if (HoldsLocalFiles(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TProfileListView::dropEvent(QDropEvent *event)
{
    if (!HoldsLocalFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    QStringList files, folders;
    for (const QUrl &url : event->mimeData()->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // Folders get a closing "/", added just when it is missing. A path that is not an existing
        // folder is passed on as a file.
        if (QFileInfo(path).isDir())
            folders << (path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'));
        else
            files << path;
    }
    event->acceptProposedAction();
    if (FilesDropped)
        // After the drop has returned to its source: the import opens dialogs of its own.
        QMetaObject::invokeMethod(this, [this, files, folders] { FilesDropped(files, folders); }, Qt::QueuedConnection);
}

// Replaces Qt's own search so that TypedTextMatches decides, always on the description in column
// 0, whichever column is current.
void TProfileListView::keyboardSearch(const QString &search)
{
    QAbstractItemModel *rowsModel = model();
    const int rows = rowsModel ? rowsModel->rowCount() : 0;
    if (rows == 0)
        return;
    // Keys typed within the input interval extend the text; a pause starts a new one.
    const bool continuing = !search.isEmpty() && typedClock.isValid()
                            && typedClock.elapsed() <= QApplication::keyboardInputInterval();
    // The clock restarts with each key, so the interval is the pause between two keys and not the
    // time since the first.
    typedClock.start();
    typed = continuing ? typed + search : search;
    if (typed.isEmpty())
        return;
    const QModelIndex current = currentIndex();
    // A longer text may still fit the current row; a new one looks below it first.
    int start = 0;
    // In a list of 10 with row 9 current, a new text starts at (9 + 1) % 10 = 0, while a text
    // being extended starts at row 9 again. Typing the same letter after a pause therefore moves
    // on to the next match.
    if (current.isValid())
        start = continuing ? current.row() : (current.row() + 1) % rows;
    // Goes round the list once, wrapping at the end; if nothing matches, the current row stays.
    for (int n = 0; n < rows; ++n) {
        const int row = (start + n) % rows;
        const QModelIndex description = rowsModel->index(row, 0);
        if (!TypedTextMatches(description.data(Qt::DisplayRole).toString(), typed))
            continue;
        // Keeps the current column, so the search moves the current cell up or down but not
        // sideways.
        const int column = current.isValid() ? current.column() : 0;
        setCurrentIndex(rowsModel->index(row, column));
        return;
    }
}

void TProfileListView::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    // Sent after the base class has laid out the view, so that the page can centre Panel32 over
    // the new size.
    emit Resized();
}

bool TProfileListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // A cell whose text does not fit shows it whole, over the cell.
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString text = index.data(Qt::DisplayRole).toString();
        const QRect cell = visualRect(index);
        // The allowance is 8 pixels, and in column 0 another 34 + 4 for the picture. A description
        // 150 pixels wide needs 150 + 8 + 38 = 196, so its tip appears when the column is 195 wide
        // and not at 196.
        int needed = fontMetrics().horizontalAdvance(text) + 8;
        if (index.column() == 0)
            needed += iconSize().width() + 4;
        if (!index.isValid() || text.isEmpty() || needed <= cell.width()) {
            // Outside the rows, or over a cell that fits, a tip left from another cell is taken
            // down. Returning true keeps the base class from showing a tip of its own.
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        // Given the cell's rectangle, Qt hides the tip once the mouse leaves the cell.
        QToolTip::showText(viewport()->mapToGlobal(cell.topLeft() - QPoint(3, 3)), text, viewport(), cell);
        return true;
    }
    return QTreeView::viewportEvent(event);
}

// ---- The page -----------------------------------------------------------------------------------

TProfileListPage::TProfileListPage(QWidget *sheet) : QObject(sheet)
{
    setObjectName(QStringLiteral("ProfileListPage"));
    // The sheet's own vertical layout is used if it has one; a new one is made only without it.
    auto *layout = qobject_cast<QVBoxLayout *>(sheet->layout());
    if (!layout)
        layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(2, 2, 2, 2);

    // Tool row: Add DATs, the four filters, the search box.
    auto *tools = new QHBoxLayout;
    SpeedButton2 = ToolButton(sheet, "SpeedButton2", QIcon::fromTheme(QStringLiteral("document-open")));
    SpeedButton2->setIconSize(QSize(22, 22));
    SpeedButton2->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tools->addWidget(SpeedButton2);
    SpeedButton27 = ToolButton(sheet, "SpeedButton27", QIcon::fromTheme(QStringLiteral("application-x-executable")));
    SpeedButton11 = ToolButton(sheet, "SpeedButton11", QIcon::fromTheme(QStringLiteral("folder-open")));
    SpeedButton13 = ToolButton(sheet, "SpeedButton13", QIcon::fromTheme(QStringLiteral("document-new")));
    SpeedButton7 = ToolButton(sheet, "SpeedButton7", QIcon::fromTheme(QStringLiteral("x-office-document")));
    for (QToolButton *b : {SpeedButton27, SpeedButton11, SpeedButton13, SpeedButton7}) {
        b->setIconSize(QSize(22, 22));
        tools->addWidget(b);
    }
    tools->addSpacing(12);
    const char *filterNames[4] = {"SpeedButton1", "SpeedButton3", "SpeedButton4", "SpeedButton5"};
    // Addresses of the members, so the loop can store each button. The index is the TProfileStatus
    // value, and FilterButton must keep the same order.
    QToolButton **filters[4] = {&SpeedButton1, &SpeedButton3, &SpeedButton4, &SpeedButton5};
    for (int status = 0; status < 4; ++status) {
        QToolButton *b = ToolButton(sheet, filterNames[status], ProfileStateIcon(status));
        b->setCheckable(true);
        // Checked before toggled is connected below, so building the page does not start a refresh
        // for each button.
        b->setChecked(true);
        b->setAutoRaise(false);
        *filters[status] = b;
        tools->addWidget(b);
        connect(b, &QToolButton::toggled, this, [this] { RefreshProfileList(true); });
    }
    tools->addStretch();
    Label5 = new QLabel(sheet);
    Label5->setObjectName(QStringLiteral("Label5"));
    Edit4 = new QLineEdit(sheet);
    Edit4->setObjectName(QStringLiteral("Edit4"));
    Edit4->setMaxLength(255);
    Edit4->setMinimumWidth(200);
    SpeedButton35 = ToolButton(sheet, "SpeedButton35", QIcon());
    SpeedButton35->setArrowType(Qt::DownArrow);
    SpeedButton37 = ToolButton(sheet, "SpeedButton37", QIcon());
    SpeedButton37->setArrowType(Qt::UpArrow);
    tools->addWidget(Label5);
    tools->addWidget(Edit4);
    tools->addWidget(SpeedButton35);
    tools->addWidget(SpeedButton37);
    layout->addLayout(tools);

    auto *split = new QSplitter(Qt::Horizontal, sheet);
    split->setObjectName(QStringLiteral("Splitter1"));
    TreeView1 = new TFolderTreeView(split);
    VirtualStringTree2 = new TProfileListView(split);
    Model = new TProfileListModel(this);
    // Must come before the column widths and the selection connection further down: the header has
    // no columns without a model, and setModel gives the view a new selection model.
    VirtualStringTree2->setModel(Model);
    split->addWidget(TreeView1);
    split->addWidget(VirtualStringTree2);
    split->setStretchFactor(1, 1);
    split->setSizes({TreeviewWidth, 600});
    layout->addWidget(split, 1);
    // Keeps the width in the setting as the user drags, ready for the next time the page is built.
    connect(split, &QSplitter::splitterMoved, this, [this] { TreeviewWidth = TreeView1->width(); });

    // The panel shown over the list when no filter is down.
    Panel32 = new QWidget(VirtualStringTree2);
    Panel32->setObjectName(QStringLiteral("Panel32"));
    // The panel is a child of the list and lies over it, so it needs a background of its own to
    // cover what is beneath.
    Panel32->setAutoFillBackground(true);
    auto *p32 = new QVBoxLayout(Panel32);
    Panel32Label = new QLabel(Panel32);
    Panel32Label->setObjectName(QStringLiteral("Label1"));
    Panel32Label->setAlignment(Qt::AlignCenter);
    QFont bold = Panel32Label->font();
    bold.setBold(true);
    Panel32Label->setFont(bold);
    p32->addWidget(Panel32Label);
    auto *p32buttons = new QHBoxLayout;
    p32buttons->addStretch();
    for (int status = 0; status < 4; ++status) {
        // The names run from SpeedButton18 to SpeedButton21; Translate finds the buttons by these
        // names to set their hints, so change both together.
        QToolButton *b = ToolButton(Panel32, QStringLiteral("SpeedButton%1").arg(18 + status).toLatin1().constData(),
                                    ProfileStateIcon(status));
        b->setAutoRaise(false);
        // Pressing one of these puts the matching filter down, whose toggled signal refreshes the
        // list, and the refresh hides the panel.
        connect(b, &QToolButton::clicked, this, [this, status] { SetFilter(status, true); });
        p32buttons->addWidget(b);
    }
    p32buttons->addStretch();
    p32->addLayout(p32buttons);
    Panel32->hide();
    connect(VirtualStringTree2, &TProfileListView::Resized, this, [this] { PlacePanel32(); });

    // Status row.
    auto *status = new QHBoxLayout;
    Panel10 = CountPanel(sheet, "Panel10", 0);
    Panel11 = CountPanel(sheet, "Panel11", 1);
    Panel12 = CountPanel(sheet, "Panel12", 2);
    Panel13 = CountPanel(sheet, "Panel13", 3);
    QLabel *const counters[4] = {Panel10, Panel11, Panel12, Panel13};
    for (int i = 0; i < 4; ++i) {
        QLabel *panel = counters[i];
        auto *icon = new QLabel(sheet);
        icon->setPixmap(ProfileStateIcon(i).pixmap(16, 16));
        status->addWidget(icon);
        // The picture sits in a label of its own beside the panel, so the panel holds a plain
        // number, and this replaces the rich text format CountPanel chose.
        panel->setTextFormat(Qt::PlainText);
        panel->setText(QStringLiteral("0000"));
        status->addWidget(panel);
    }
    Panel9 = CountPanel(sheet, "Panel9", -1);
    Panel17 = CountPanel(sheet, "Panel17", -1);
    Panel66 = CountPanel(sheet, "Panel66", -1);
    status->addWidget(Panel9, 1);
    status->addWidget(Panel17, 1);
    status->addWidget(Panel66, 1);
    layout->addLayout(status);

    // Columns and their stored widths.
    for (int i = 0; i < TProfileListModel::ColumnCount && i < ProfileColumnCount; ++i)
        VirtualStringTree2->setColumnWidth(i, ColumnWidths[i]);
    // Connected after the stored widths were applied, so restoring them does not write them back.
    // The range check protects ColumnWidths, which has its own length, ProfileColumnCount.
    connect(VirtualStringTree2->header(), &QHeaderView::sectionResized, this, [](int column, int, int size) {
        if (column >= 0 && column < ProfileColumnCount)
            ColumnWidths[column] = size;
    });
    connect(VirtualStringTree2->header(), &QHeaderView::sectionClicked, this, &TProfileListPage::HeaderClicked);
    PaintSortedColumn(VirtualStringTree2);
    TFmain::SetGridLines(VirtualStringTree2, Gridlines);

    connect(SpeedButton2, &QToolButton::clicked, this, &TProfileListPage::SpeedButton2Click);
    connect(SpeedButton27, &QToolButton::clicked, this, [this] { MameExecutableClick(this); });
    connect(SpeedButton11, &QToolButton::clicked, this, [] { OpenDatabaseClick(); });
    connect(SpeedButton13, &QToolButton::clicked, this, [] { NewDatabaseClick(); });
    connect(SpeedButton7, &QToolButton::clicked, this, [] { CallHook(MainHooks.SpeedButton7Click); });
    connect(VirtualStringTree2, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        // The refresh behind a header click pumps events, so a double click can arrive while the
        // rows are being replaced; it is ignored then.
        if (index.isValid() && !headerClickRunning)
            Loadselectedprofiles1Click(this);
    });
    connect(SpeedButton35, &QToolButton::clicked, this, [this] { FindInList(true); });
    connect(SpeedButton37, &QToolButton::clicked, this, [this] { FindInList(false); });
    connect(Edit4, &QLineEdit::returnPressed, this, [this] { FindInList(true); });
    connect(TreeView1, &TFolderTreeView::FolderSelected, this, [this] { RefreshProfileList(true); });
    // A model reset clears the selection without this signal, which is why the methods that reset
    // the model call UpdateSelectedPanel themselves.
    connect(VirtualStringTree2->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateSelectedPanel(); });
    VirtualStringTree2->FilesDropped = [this](const QStringList &files, const QStringList &folders) {
        DropImport(files, folders);
    };

    PopupMenu2 = new QMenu(VirtualStringTree2);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    connect(VirtualStringTree2, &QWidget::customContextMenuRequested, this, &TProfileListPage::ShowContextMenu);

    // Runs last because it sets texts on the widgets made above, the popup menu and the folder
    // tree included.
    Translate();
    UpdateShowingPanel(0);
    UpdateSelectedPanel();
}

TProfileListPage::~TProfileListPage()
{
    // The QPointer would clear itself too, but not until the QObject base is destroyed; this way
    // ProfileListPage() stops returning the page at once.
    if (ThePage == this)
        ThePage = nullptr;
}

// Changes texts without querying the database: the counters are written again from the model's row
// count, databaseTotal and the selection.
void TProfileListPage::Translate()
{
    QStringList captions;
    for (int id : ProfileListColumnTexts())
        captions << GetLangText(id);
    Model->SetHeaders(captions);
    SpeedButton2->setToolTip(GetLangText(1));
    SpeedButton2->setText(GetLangText(1));
    SpeedButton27->setToolTip(GetLangText(106));
    SpeedButton11->setToolTip(GetLangText(2));
    SpeedButton13->setToolTip(GetLangText(3));
    SpeedButton7->setToolTip(GetLangText(118));
    // In status order, for the filter buttons and their twins on Panel32 alike.
    const int hints[4] = {26, 27, 28, 29};
    for (int status = 0; status < 4; ++status) {
        FilterButton(status)->setToolTip(GetLangText(hints[status]));
        if (auto *b = Panel32->findChild<QToolButton *>(QStringLiteral("SpeedButton%1").arg(18 + status)))
            b->setToolTip(GetLangText(hints[status]));
    }
    Label5->setText(GetLangText(255) + QStringLiteral(" :"));
    SpeedButton35->setToolTip(GetLangText(258));
    SpeedButton37->setToolTip(GetLangText(259));
    Panel32Label->setText(GetLangText(10));
    PopupMenu2->setProperty("built", false); // built again, in the new language, when next opened
    TreeView1->Translate();
    // The shared counter keeps its numbers until the next refresh of the list counts them again.
    Panel66->setText(RelabelCounter(Panel66->text(), GetLangText(512)));
    UpdateShowingPanel(databaseTotal);
    UpdateSelectedPanel();
}

QToolButton *TProfileListPage::FilterButton(int status) const
{
    switch (status) {
    case 0: return SpeedButton1;
    case 1: return SpeedButton3;
    case 2: return SpeedButton4;
    default: return SpeedButton5;
    }
}

// A button that is already in the wanted state sends no signal, and then no refresh follows.
void TProfileListPage::SetFilter(int status, bool down)
{
    FilterButton(status)->setChecked(down); // toggling refreshes the list
}

void TProfileListPage::PlacePanel32()
{
    // The size is fitted to the current texts first, because centring depends on it and the
    // caption's length changes with the language.
    Panel32->adjustSize();
    CenterControl(Panel32, VirtualStringTree2);
}

// The view's "columnTags" property holds one number for each column: 0 for unsorted, 2 for
// descending, any other for ascending. The first that is not 0 wins, so 0, 0, 2 gives column 2
// descending. If none is set, column 0 ascending is chosen and also stored, so that the header and
// the query agree.
void TProfileListPage::SortColumn(int &column, bool &descending)
{
    QVariantList tags = VirtualStringTree2->property("columnTags").toList();
    for (int i = 0; i < tags.size(); ++i) {
        const int tag = tags[i].toInt();
        if (tag != 0) {
            column = i;
            descending = tag == 2;
            return;
        }
    }
    // The list may be empty or short, so it is filled up before entry 0 is written.
    while (tags.size() < TProfileListModel::ColumnCount)
        tags.append(0);
    tags[0] = 1;
    VirtualStringTree2->setProperty("columnTags", tags);
    VirtualStringTree2->header()->setSortIndicator(0, Qt::AscendingOrder);
    column = 0;
    descending = false;
}

void TProfileListPage::ClearProfileList()
{
    Model->Reset(0);
    UpdateSelectedPanel();
}

// The steps depend on their order: tidy the main database, empty the model, rebuild the work
// database, then give the model its new count. A database error leaves an empty list and is not
// passed on to the caller.
void TProfileListPage::RefreshProfileList(bool progress)
{
    if (TreeView1->Tag() == 1 || !DataModule1)
        return;
    if (Fmain)
        Fmain->SaveFocus();
    QLabel *countPanels[4] = {Panel10, Panel11, Panel12, Panel13};
    for (QLabel *panel : countPanels)
        SetCountPanel(panel, QStringLiteral("0000"));
    // Holds back the progress display if one is already up, and remembers the choice, so the end
    // of the method hides just what this call has shown.
    const bool showProgress = progress && Fmain && !Fprocessing;
    if (showProgress) {
        Fmain->ShowProcessing(false);
        SetProcessingLine(1, GetLangText(61) + QStringLiteral(" : ") + GetLangText(62));
        QTreeWidgetItem *node = TreeView1->currentItem();
        // A single "&" would be taken as a shortcut mark, so "Arts & Crafts" is passed as "Arts &&
        // Crafts".
        SetProcessingLine(2, node ? node->text(0).replace(QLatin1Char('&'), QStringLiteral("&&")) : QString());
    }
    AbsDatabase &db = DataModule1->DBDatabase;
    TProfileListCounts counts;
    qint64 rows = 0;
    bool anyFilter = false;
    for (int status = 0; status < 4; ++status)
        anyFilter = anyFilter || FilterButton(status)->isChecked();
    // An error in this tidying is ignored, and the list is read all the same.
    if (db.connected()) {
        try {
            // The default folder's row first: the clean-up drops profiles whose folder row is gone.
            EnsureDefaultFolderRow(db);
            db.execSql(QStringLiteral("UPDATE Tree SET Path = :p WHERE ID = 0"), {{QStringLiteral("p"), QStringLiteral("\\")}});
            CleanupDatabase();
        } catch (const DbError &) {
        }
    }
    // Emptied before FreshProfilesView closes and recreates the database behind the model.
    // Otherwise a repaint during PumpEvents or the rebuild could ask for rows that are no longer
    // there.
    Model->Reset(0);
    if (!anyFilter || !db.connected()) {
        // A closed database also ends up here, but the panel asks for a filter and so appears just
        // when none is down.
        Panel32->setVisible(!anyFilter);
        PlacePanel32();
        databaseTotal = 0;
    } else {
        Panel32->hide();
        TProfileListRequest request;
        QTreeWidgetItem *node = TreeView1->currentItem();
        switch (TFolderTreeView::KindOf(node)) {
        case TFolderTreeView::AllNode: request.folder.kind = TProfileFolderFilter::All; break;
        case TFolderTreeView::DefaultNode: request.folder.kind = TProfileFolderFilter::Default; break;
        case TFolderTreeView::FolderNode:
            request.folder.kind = TProfileFolderFilter::Folder;
            request.folder.path = TFolderTreeView::GetFolderPath(node);
            // The page setting decides whether the folder's subfolders are listed too; it has no
            // effect on the two other kinds of node.
            request.folder.recursive = Recursivelist;
            break;
        }
        for (int status = 0; status < 4; ++status)
            request.statuses[status] = FilterButton(status)->isChecked();
        SortColumn(request.sortColumn, request.descending);
        // Lets the progress display and the emptied list paint before the queries keep the thread
        // busy.
        PumpEvents();
        try {
            CountProfiles(db, request.folder, counts);
            AbsDatabase &view = FreshProfilesView();
            rows = FillProfilesView(db, view, request, counts);
            // The model gets the database once the rows are in place; until the Reset below it
            // still reports 0 rows.
            Model->SetDatabase(&view);
            TDataModule1 &dm = *DataModule1;
            dm.Tprofilesview.setDatabase(&view);
            dm.Tprofilesview.setTableName(QStringLiteral("Profiles"));
            dm.Tprofilesview.open();
        } catch (const DbError &) {
            rows = 0;
        }
        // Runs after an error as well, with rows at 0.
        Model->Reset(int(rows));
        for (int status = 0; status < 4; ++status)
            SetCountPanel(countPanels[status], Padded(counts.status[status]));
        databaseTotal = counts.total;
    }
    SpeedButton35->setEnabled(rows > 0);
    SpeedButton37->setEnabled(rows > 0);
    UpdateShowingPanel(databaseTotal);
    // The first number comes from the rows just copied, the second from the whole database,
    // whatever the folder and filters.
    Panel66->setText(GetLangText(512) + QLatin1Char(' ') + QString::number(counts.sharedShown) + QStringLiteral(" / ") +
                     QString::number(counts.sharedTotal));
    // The reset has dropped the old selection, so the first row is selected afresh.
    if (rows > 0)
        SelectTreeNode(Model->index(0, 0), VirtualStringTree2);
    UpdateSelectedPanel();
    PumpEvents();
    if (showProgress)
        Fmain->HideProcessing();
    if (Fmain)
        Fmain->RestoreFocus();
}

void TProfileListPage::UpdateShowingPanel(qint64 total)
{
    // Shows the model's rows against the given total, so it must be called after the model has
    // been reset.
    Panel9->setText(GetLangText(24) + QLatin1Char(' ') + Padded(Model->rowCount()) + QStringLiteral(" / ") + Padded(total));
}

void TProfileListPage::UpdateSelectedPanel()
{
    // Counts rows, not cells; the whole row is always selected here.
    const int selected = VirtualStringTree2->selectionModel() ? int(VirtualStringTree2->selectionModel()->selectedRows().size()) : 0;
    Panel17->setText(GetLangText(23) + QLatin1Char(' ') + QString::number(selected));
}

// selectedRows follows the order of selecting, so the row numbers are sorted to return the IDs in
// list order. A row that cannot be read is left out.
QList<qint64> TProfileListPage::SelectedProfileIds() const
{
    QList<int> rows;
    for (const QModelIndex &i : VirtualStringTree2->selectionModel()->selectedRows())
        rows.append(i.row());
    std::sort(rows.begin(), rows.end());
    QList<qint64> ids;
    for (int row : rows)
        if (const TProfileRow *r = Model->Row(row))
            ids.append(r->Id);
    return ids;
}

void TProfileListPage::ProfilesMoved(const QList<qint64> &ids, const QString &folderPath, bool repaintOnly)
{
    // The short way changes the path in the work table and repaints, which keeps selection and
    // position; order and counts stay as they were until the next refresh. Without an open work
    // database it falls through to the full refresh.
    if (repaintOnly && DataModule1 && DataModule1->DBProfilesview.connected()) {
        try {
            for (qint64 id : ids)
                DataModule1->DBProfilesview.execSql(QStringLiteral("UPDATE Profiles SET Path = :p WHERE ID = :id"),
                                                    {{QStringLiteral("p"), folderPath}, {QStringLiteral("id"), id}});
        } catch (const DbError &) {
        }
        Model->Invalidate();
        return;
    }
    RefreshProfileList(true);
}

// The flag turns away a second click that arrives through the event pumping of the refresh, which
// would otherwise start another refresh inside the first.
void TProfileListPage::HeaderClicked(int column)
{
    if (headerClickRunning)
        return;
    headerClickRunning = true;
    TFmain::HeaderSortClick(VirtualStringTree2, column);
    // With one row or none a new order changes nothing, so the query is spared.
    if (Model->rowCount() > 1)
        RefreshProfileList(true);
    headerClickRunning = false;
}

void TProfileListPage::FindInList(bool down)
{
    const QString text = Edit4->text();
    const int count = Model->rowCount();
    if (text.isEmpty() || count == 0)
        return;
    // With no current row the search starts just outside the list: -1 downwards, so row 0 is tried
    // first, or count upwards, so count - 1 is first. Otherwise the current row is skipped, and
    // pressing again moves to the next match. The search does not wrap; at the end of the list the
    // message appears.
    const int start = VirtualStringTree2->currentIndex().isValid() ? VirtualStringTree2->currentIndex().row() : (down ? -1 : count);
    for (int row = start + (down ? 1 : -1); row >= 0 && row < count; row += down ? 1 : -1) {
        const TProfileRow *r = Model->Row(row);
        if (r && r->Description.contains(text, Qt::CaseInsensitive)) {
            // Clears earlier selections so that the match does not join them.
            VirtualStringTree2->selectionModel()->clearSelection();
            SelectTreeNode(Model->index(row, 0), VirtualStringTree2);
            return;
        }
    }
    ShowInfoMessage(GetLangText(257));
}

void TProfileListPage::SpeedButton2Click()
{
    if (Fmain)
        Fmain->SaveFocus();
    QStringList files;
    if (ChooseDatFilesHook) {
        files = ChooseDatFilesHook();
    } else {
        const QString filter = GetLangText(107) +
                               QStringLiteral(" (*.dat *.xml *.hsi *.zip *.rar *.7z *.DAT *.XML *.HSI *.ZIP *.RAR *.7Z)");
        // The patterns are given in both cases because file names are case-sensitive on some
        // systems.
        files = QFileDialog::getOpenFileNames(Fmain, SpeedButton2->toolTip(), DeepestExistingFolder(IniDirs.Importdat), filter);
    }
    if (!files.isEmpty()) {
        // The folder of the first file becomes the start folder of the next dialog; cancelling
        // leaves the old one.
        IniDirs.Importdat = QFileInfo(files.first()).absolutePath() + QLatin1Char('/');
        RunDatImport(files, {}, false);
    }
    // Done after a cancelled dialog too, so no lines or count from an import remain for the next
    // one.
    ImportErrorLines().clear();
    ImportedDatCount = 0;
    if (Fmain)
        Fmain->RestoreFocus();
}

void TProfileListPage::DropImport(const QStringList &files, const QStringList &folders)
{
    // Both are set ahead of the checks, so they are reset even when the drop goes no further.
    UpdateChoice = -1;
    KeepFolderChoice = true;
    if (files.isEmpty() && folders.isEmpty())
        return;
    // Checked here and not just while dragging, because dropEvent queues this call and a window
    // may have opened since.
    if (Fmain && (Fmain->PageControl1->currentIndex() != 0 || !NoSecondaryWindowOpen()))
        return;
    if (Fmain) {
        // The program the files came from usually still has the focus, so the window is brought
        // forward before the question is asked.
        Fmain->raise();
        Fmain->activateWindow();
    }
    if (AskQuestion(GetLangText(105)) != paYes)
        return;
    RunDatImport(files, folders, true);
}

void TProfileListPage::FocusStartControls()
{
    // The tree comes second and so ends with the focus. An error here is swallowed, since the page
    // works without it.
    try {
        FocusControl(Edit4);
        FocusControl(TreeView1);
    } catch (...) {
    }
}

void TProfileListPage::ShowContextMenu(const QPoint &at)
{
    const QModelIndex index = VirtualStringTree2->indexAt(at);
    // Outside the rows the index is invalid and the text empty. It is kept in a member because
    // popup() returns at once and the menu's commands run later.
    cellUnderMouse = index.data(Qt::DisplayRole).toString();
    QToolTip::hideText();
    // Must come before popup(), as it builds the items if needed and enables them for the present
    // selection.
    UpdateProfilesPopupMenu(this, cellUnderMouse);
    PopupMenu2->popup(VirtualStringTree2->viewport()->mapToGlobal(at));
}
