/*
 * Runs the builder tab: it builds the controls, fills the builder table from a folder or a
 * profile, changes checks, searches and saves an XML DAT. A fill starts in SendToBuilder, which
 * empties the list, leaves a request in PendingFill, sends a command to the worker and then
 * reloads the list; FillBuilderList picks the request up and writes the table over a connection of
 * its own. Check operations change the table through the model's database and then refresh
 * counters and visible rows. Page and model share the connection in DataModule1, so the model is
 * cleared before a fill or a clearing closes it.
 */
#include "views/BuilderPage.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QStyle>
#include <QVBoxLayout>
#include <atomic>

#include "app/ControlHelpers.h"
#include "app/SortedColumn.h"
#include "app/DatabaseWorker.h"
#include "app/LangTexts.h"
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
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"
#include "library/ScriptedDialogs.h"
#include "library/Unewdat.h"
#include "platform/db/AbsDatabase.h"
#include "views/BuilderExport.h"
#include "views/BuilderFill.h"
#include "views/BuilderListModel.h"
#include "views/ListDrops.h"
#include "views/ProfileTabFill.h"
#include "views/Ufilter.h"

// When set, these two stand in for the file dialogs of the folder button and the save button. An
// empty string returned counts as a cancelled choice.
std::function<QString(const QString &caption, const QString &start)> ChooseBuilderFolderHook;
std::function<QString(const QString &title, const QString &start)> ChooseBuilderDatFileHook;

namespace {

// The tab sheet owns the page. This guarded pointer turns null when the sheet deletes it, and
// BuilderPage then returns null.
QPointer<TBuilderPage> ThePage;

// What the user-interface thread hands to the worker for one fill, and what comes back.
struct TFillRequest
{
    // root and folder serve the fill from a folder; mainFile, profileId and splitMode serve the
    // fill from a profile.
    bool fromFolder = true;
    QString root;
    TBuilderFolderOptions folder;
    TBuilderFillTexts texts;
    QString mainFile;
    qint64 profileId = 0;
    int splitMode = 1;
    QString databaseFile;
    // Set by the user-interface thread while the fill is running, hence atomic. The other inputs
    // are set before the command is sent, and result is read after it returns.
    std::atomic<bool> stop{false};
    TBuilderFillResult result;
};
// Points to a request on the stack of SendToBuilder, and is set just around SendBuilderCommand.
// FillBuilderList takes null as nothing to do.
TFillRequest *PendingFill = nullptr;

QToolButton *ToolButton(QWidget *parent, const char *name, const char *icon, QStyle::StandardPixmap fallback,
                        bool checkable = false)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    // The desktop's icon theme when it has the picture, else the style's own.
    b->setIcon(QIcon::fromTheme(QString::fromLatin1(icon), parent->style()->standardIcon(fallback)));
    b->setAutoRaise(true);
    b->setCheckable(checkable);
    b->setIconSize(QSize(20, 20));
    return b;
}

QLabel *Panel(QWidget *parent, const char *name)
{
    auto *p = new QLabel(parent);
    p->setObjectName(QString::fromLatin1(name));
    p->setFrameShape(QFrame::Panel);
    p->setFrameShadow(QFrame::Sunken);
    p->setContentsMargins(4, 1, 4, 1);
    return p;
}

QString Counter(int text, qint64 checked, qint64 total)
{
    return GetLangText(text) + QLatin1Char(' ') + PadZeros(QString::number(checked), 4) + QStringLiteral(" / ")
           + PadZeros(QString::number(total), 4);
}

// A menu text takes a single & as the mark of a shortcut key and && as the character itself, so "A
// & B" has to go in as "A && B".
QString DoubleAmpersands(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The profile to send: the active tab's on any page but the first, else the profile list's
// focused row.
qint64 ProfileToSend()
{
    if (Fmain && Fmain->PageControl1 && Fmain->PageControl1->currentIndex() != 0) {
        const QString id = Fmain->GetCurrentProfileId();
        // 0 stands for no profile, and SendToBuilder gives up on it.
        return id.isEmpty() ? 0 : id.toLongLong();
    }
    TProfileListPage *list = ProfileListPage();
    if (!list || !list->VirtualStringTree2 || !list->Model)
        return 0;
    const QModelIndex focused = list->VirtualStringTree2->currentIndex();
    const TProfileRow *row = focused.isValid() ? list->Model->Row(focused.row()) : nullptr;
    return row ? row->Id : 0;
}

} // namespace

// ---- TBuilderListView -------------------------------------------------------------------------

TBuilderListView::TBuilderListView(QWidget *parent) : QTreeView(parent)
{
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
}

void TBuilderListView::dragEnterEvent(QDragEnterEvent *event)
{
    if (LocalDropPaths(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

// The item view's own handler would refuse the move, because the model takes no drops; so the test
// of dragEnterEvent is repeated here.
void TBuilderListView::dragMoveEvent(QDragMoveEvent *event)
{
    if (LocalDropPaths(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void TBuilderListView::dropEvent(QDropEvent *event)
{
    const QStringList paths = LocalDropPaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Handled once the drop event has returned, since the handler may open a dialog or start a
    // long fill while the source of the drag waits. The paths are captured by value because the
    // event is gone by then.
    if (Dropped)
        QTimer::singleShot(0, this, [this, paths] { Dropped(paths); });
}

// ---- TBuilderPage -----------------------------------------------------------------------------

TBuilderPage *BuilderPage()
{
    return ThePage;
}

// Creates the page at the first call that finds the main window and its sheet 2, and returns that
// same page afterwards. Until then the result is null.
TBuilderPage *EnsureBuilderPage()
{
    if (!ThePage && Fmain && Fmain->TabSheet[2])
        ThePage = new TBuilderPage(Fmain->TabSheet[2]);
    return ThePage;
}

TBuilderPage::TBuilderPage(QWidget *s) : QObject(s), sheet(s)
{
    setObjectName(QStringLiteral("BuilderPage"));
    BuildControls(s);
    Translate();
}

TBuilderPage::~TBuilderPage() = default;

void TBuilderPage::BuildControls(QWidget *s)
{
    // A widget holds one layout, so a vertical one that the sheet already has is used again.
    auto *layout = qobject_cast<QVBoxLayout *>(s->layout());
    if (!layout)
        layout = new QVBoxLayout(s);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    Panel66 = new QWidget(s);
    Panel66->setObjectName(QStringLiteral("Panel66"));
    auto *bar = new QHBoxLayout(Panel66);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(2);
    SpeedButton45 = ToolButton(Panel66, "SpeedButton45", "folder-open", QStyle::SP_DirOpenIcon);
    SpeedButton42 = ToolButton(Panel66, "SpeedButton42", "", QStyle::SP_CustomBase, true);
    SpeedButton43 = ToolButton(Panel66, "SpeedButton43", "", QStyle::SP_CustomBase, true);
    SpeedButton49 = ToolButton(Panel66, "SpeedButton49", "package-x-generic", QStyle::SP_DriveCDIcon, true);
    SpeedButton63 = ToolButton(Panel66, "SpeedButton63", "edit-find-replace", QStyle::SP_FileDialogContentsView);
    SpeedButton50 = ToolButton(Panel66, "SpeedButton50", "edit-clear", QStyle::SP_DialogResetButton);
    SpeedButton44 = ToolButton(Panel66, "SpeedButton44", "document-save", QStyle::SP_DialogSaveButton);
    SpeedButton42->setText(QStringLiteral("MD5"));
    SpeedButton43->setText(QStringLiteral("SHA-1"));
    SpeedButton42->setToolButtonStyle(Qt::ToolButtonTextOnly);
    SpeedButton43->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The three buttons start from the settings, and the toggled handlers below write later clicks
    // back. SendToBuilder reads the settings, not the buttons.
    SpeedButton42->setChecked(MD5Gen);
    SpeedButton43->setChecked(SHA1Gen);
    SpeedButton49->setChecked(CompressGen);
    bar->addWidget(SpeedButton45);
    bar->addSpacing(6);
    bar->addWidget(SpeedButton42);
    bar->addWidget(SpeedButton43);
    bar->addWidget(SpeedButton49);
    bar->addSpacing(6);
    bar->addWidget(SpeedButton63);
    bar->addWidget(SpeedButton50);
    bar->addWidget(SpeedButton44);
    bar->addStretch(1);
    Label7 = new QLabel(Panel66);
    Label7->setObjectName(QStringLiteral("Label7"));
    ComboBox2 = new QComboBox(Panel66);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    Edit6 = new QLineEdit(Panel66);
    Edit6->setObjectName(QStringLiteral("Edit6"));
    Edit6->setMinimumWidth(180);
    SpeedButton48 = ToolButton(Panel66, "SpeedButton48", "go-down", QStyle::SP_ArrowDown);
    SpeedButton47 = ToolButton(Panel66, "SpeedButton47", "go-up", QStyle::SP_ArrowUp);
    bar->addWidget(Label7);
    bar->addWidget(ComboBox2);
    bar->addWidget(Edit6);
    bar->addWidget(SpeedButton48);
    bar->addWidget(SpeedButton47);
    layout->addWidget(Panel66);

    VirtualStringTree4 = new TBuilderListView(s);
    VirtualStringTree4->setObjectName(QStringLiteral("VirtualStringTree4"));
    // With equal heights the tree can place its rows without measuring them one by one, which
    // would read their cells from the table.
    VirtualStringTree4->setUniformRowHeights(true);
    VirtualStringTree4->setSelectionMode(QAbstractItemView::ExtendedSelection);
    VirtualStringTree4->setSelectionBehavior(QAbstractItemView::SelectRows);
    VirtualStringTree4->setRootIsDecorated(true);
    VirtualStringTree4->setAllColumnsShowFocus(true);
    VirtualStringTree4->setContextMenuPolicy(Qt::CustomContextMenu);
    // The check boxes work without an edit trigger: the delegate handles the click itself and
    // calls the model's setData, which ends in ToggleCheck.
    VirtualStringTree4->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Model = new TBuilderListModel(VirtualStringTree4);
    Model->ToggleCheck = [this](qint64 cont) { ToggleRowCheck(cont); };
    VirtualStringTree4->setModel(Model);
    PaintSortedColumn(VirtualStringTree4); // column 0 is coloured although the list is not sorted
    // One width for each of the model's seven columns, in their order; a new column needs an entry
    // here and in the loop's bound.
    const int widths[] = {230, 120, 75, 240, 290, 230, 250};
    for (int c = 0; c < 7; ++c)
        VirtualStringTree4->header()->resizeSection(c, widths[c]);
    VirtualStringTree4->header()->setSectionsClickable(false);
    VirtualStringTree4->Dropped = [this](const QStringList &paths) { ListDropped(paths); };
    layout->addWidget(VirtualStringTree4, 1);

    auto *status = new QWidget(s);
    status->setObjectName(QStringLiteral("Panel61"));
    auto *statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(2);
    Panel65 = Panel(status, "Panel65");
    Panel65->setMinimumWidth(100);
    // The source text is cut to the width of this panel, so eventFilter watches for a change of
    // size.
    Panel65->installEventFilter(this);
    Panel64 = Panel(status, "Panel64");
    Panel62 = Panel(status, "Panel62");
    Panel63 = Panel(status, "Panel63");
    statusLayout->addWidget(Panel65, 1);
    statusLayout->addWidget(Panel64);
    statusLayout->addWidget(Panel62);
    statusLayout->addWidget(Panel63);
    layout->addWidget(status);

    PopupMenu5 = new QMenu(VirtualStringTree4);
    PopupMenu5->setObjectName(QStringLiteral("PopupMenu5"));
    // The entries start without text. Translate, which the constructor calls after this method,
    // sets most of them; copy4 gets its text as the menu opens.
    auto item = [this](QMenu *menu, const char *name) {
        QAction *a = menu->addAction(QString());
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    Checkselected1 = item(PopupMenu5, "Checkselected1");
    Uncheckselected1 = item(PopupMenu5, "Uncheckselected1");
    PopupMenu5->addSeparator();
    Expandall2 = item(PopupMenu5, "Expandall2");
    Collapseall2 = item(PopupMenu5, "Collapseall2");
    PopupMenu5->addSeparator();
    copytoclipboard3 = PopupMenu5->addMenu(QString());
    copytoclipboard3->setObjectName(QStringLiteral("copytoclipboard3"));
    copy4 = item(copytoclipboard3, "copy4");
    PopupMenu5->addSeparator();
    Selectall3 = item(PopupMenu5, "Selectall3");
    Invertselection3 = item(PopupMenu5, "Invertselection3");

    // Wiring.
    connect(SpeedButton45, &QToolButton::clicked, this, &TBuilderPage::SpeedButton45Click);
    connect(SpeedButton50, &QToolButton::clicked, this, &TBuilderPage::SpeedButton50Click);
    connect(SpeedButton63, &QToolButton::clicked, this, &TBuilderPage::SpeedButton63Click);
    connect(SpeedButton44, &QToolButton::clicked, this, &TBuilderPage::SpeedButton44Click);
    connect(SpeedButton48, &QToolButton::clicked, this, [this] { FindInBuilder(true); });
    connect(SpeedButton47, &QToolButton::clicked, this, [this] { FindInBuilder(false); });
    connect(Edit6, &QLineEdit::returnPressed, this, [this] { FindInBuilder(true); });
    connect(SpeedButton42, &QToolButton::toggled, this, [](bool on) { MD5Gen = on; });
    connect(SpeedButton43, &QToolButton::toggled, this, [](bool on) { SHA1Gen = on; });
    connect(SpeedButton49, &QToolButton::toggled, this, [](bool on) { CompressGen = on; });
    connect(VirtualStringTree4, &QWidget::customContextMenuRequested, this, &TBuilderPage::PopupMenu5Popup);
    // This has to come after setModel, because that call gives the view a new selection model.
    connect(VirtualStringTree4->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TBuilderPage::UpdateBuilderSelectedPanel);
    connect(Checkselected1, &QAction::triggered, this, [this] { CheckSelectedBuilderRows(true); });
    connect(Uncheckselected1, &QAction::triggered, this, [this] { CheckSelectedBuilderRows(false); });
    connect(Expandall2, &QAction::triggered, VirtualStringTree4, &QTreeView::expandAll);
    connect(Collapseall2, &QAction::triggered, VirtualStringTree4, &QTreeView::collapseAll);
    // copyText holds the cell's text as it is, while the entry's own caption has its ampersands
    // doubled and is no source for the clipboard.
    connect(copy4, &QAction::triggered, this, [this] { QApplication::clipboard()->setText(copyText); });
    connect(Selectall3, &QAction::triggered, this, [this] {
        VirtualStringTree4->selectAll();
        FlushMouseMessages();
        FlushKeyboardMessages();
    });
    connect(Invertselection3, &QAction::triggered, this, [this] {
        // Every visible node: the top level and the children of expanded containers.
        QItemSelection visible;
        // A selection range cannot span two parents, so top rows and the children of a container
        // are added as separate ranges. They run over columns 0 to 6 because selectedRows takes a
        // row only when its whole width is selected. Children of collapsed containers keep their
        // state.
        for (int k = 0; k < Model->rowCount(); ++k) {
            const QModelIndex top = Model->index(k, 0);
            visible.select(top, Model->index(k, 6));
            const int children = Model->rowCount(top);
            if (children > 0 && VirtualStringTree4->isExpanded(top))
                visible.select(Model->index(0, 0, top), Model->index(children - 1, 6, top));
        }
        VirtualStringTree4->selectionModel()->select(visible, QItemSelectionModel::Toggle);
        FlushMouseMessages();
        FlushKeyboardMessages();
    });
}

void TBuilderPage::Translate()
{
    const std::span<const int> columns = BuilderListColumnTexts();
    QStringList captions;
    for (const int id : columns)
        captions << GetLangText(id);
    Model->SetHeaders(captions);
    // The choice is read before the list of entries is replaced and is set again afterwards. No
    // choice (-1) becomes the first entry, and an index past the end becomes the last.
    const int search = std::max(0, ComboBox2->currentIndex());
    SetLangComboItems(ComboBox2, BuilderSearchFieldTexts());
    ComboBox2->setCurrentIndex(std::min(search, ComboBox2->count() - 1));
    SetLangHints(sheet ? static_cast<QObject *>(sheet.data()) : this, MainFormHints());
    Label7->setText(GetLangText(256) + QStringLiteral(" :"));
    Checkselected1->setText(GetLangText(343));
    Uncheckselected1->setText(GetLangText(344));
    Expandall2->setText(GetLangText(34));
    Collapseall2->setText(GetLangText(35));
    copytoclipboard3->setTitle(GetLangText(627));
    Selectall3->setText(GetLangText(40));
    Invertselection3->setText(GetLangText(41));
    UpdateBuilderCounters();
    UpdateBuilderSelectedPanel();
}

// Makes the shortened source text anew for the new width. The event is only watched, not
// swallowed, so the panel still handles it.
bool TBuilderPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Panel65 && event->type() == QEvent::Resize)
        UpdateSourcePanel();
    return QObject::eventFilter(watched, event);
}

// ---- Fills ------------------------------------------------------------------------------------

void TBuilderPage::SendToBuilder(bool fromFolder)
{
    if (!Fmain)
        return;
    // 1.-2.
    Fmain->SaveFocus();
    // The question comes up only when there is a list to lose. From SaveFocus on, an early return
    // has to restore the focus first.
    if (Model->ContainerCount() > 0 && AskQuestion(GetLangText(349)) != paYes) {
        Fmain->RestoreFocus();
        return;
    }

    TFillRequest request;
    request.fromFolder = fromFolder;
    request.databaseFile = ConstructorDbFile();
    request.texts.fileInUse = GetLangText(180);
    request.texts.errorReading = GetLangText(181);
    request.texts.emptyFolder = GetLangText(352);
    request.texts.stopped = GetLangText(392);
    request.texts.nameLeftOut = GetLangText(txNameNotUtf8);
    QString word;
    QStringList arguments;
    QString detail;
    if (fromFolder) {
        request.root = RebuildSources.value(0);
        request.folder.md5 = MD5Gen;
        request.folder.sha1 = SHA1Gen;
        request.folder.members = CompressGen;
        request.folder.texts = request.texts;
        request.folder.listFile = WorkFile(QStringLiteral("files.pgt"));
        word = QStringLiteral("CONSTRUCTOR");
        // The source is noted for later: the source panel shows it, and SpeedButton44Click makes
        // the default name of the DAT from it.
        BuilderSource = HashingFolder;
        BuilderSourceIsFolder = true;
    } else {
        const qint64 id = ProfileToSend();
        // Without a profile or an open main database the attempt ends here with no message, and
        // the present list has not been touched yet.
        if (id <= 0 || !DataModule1 || !DataModule1->DBDatabase.connected()) {
            Fmain->RestoreFocus();
            return;
        }
        QString description, filemode;
        try {
            AbsQuery q;
            q.setDatabase(&DataModule1->DBDatabase);
            q.setSql(QStringLiteral("SELECT Description, Filemode FROM Profiles WHERE ID = :id"));
            q.setParam(QStringLiteral("id"), id);
            q.open();
            // The profile may be gone from the table by now; the present list then stays as it is.
            if (q.eof()) {
                Fmain->RestoreFocus();
                return;
            }
            description = q.fields(0).asString();
            filemode = q.fields(1).asString();
        } catch (const DbError &) {
            Fmain->RestoreFocus();
            return;
        }
        request.profileId = id;
        request.splitMode = SplitModeOfText(filemode);
        // The fill is given the file name of the main database and not this thread's connection.
        request.mainFile = DataModule1->DBDatabase.databaseFileName();
        BuilderSource = description;
        BuilderSourceIsFolder = false;
        detail = DoubleAmpersands(description);
        word = QStringLiteral("CONSTRUCTORPROFILE");
        arguments << PadZeros(QString::number(id), 4);
    }

    // 3. The list empties while the worker writes the table anew.
    SetWorkerStatusText(QString());
    Fmain->ShowProcessing(true);
    SetProcessingLine(1, GetLangText(61) + QStringLiteral(" : ") + GetLangText(fromFolder ? 331 : 389));
    if (!detail.isEmpty())
        SetProcessingLine(2, detail);
    // The model reads rows on demand through the builder connection, so it must let go before the
    // close; a repaint in between would otherwise ask a closed database. The connection is closed
    // because the worker creates the builder file anew.
    Model->Clear();
    if (DataModule1)
        DataModule1->DBConstructor.close();

    // 5. The fill on the worker; the Stop button is passed on to it as it is pressed.
    Fmain->ErrorList.clear();
    // This relies on events being handled while the command runs. Every 50 ms a press of Stop is
    // looked for and copied into the request, whose flag the fill was given.
    QTimer stopPoll;
    stopPoll.setInterval(50);
    connect(&stopPoll, &QTimer::timeout, this, [&request] {
        if (ProcessingStopRequested())
            request.stop = true;
    });
    stopPoll.start();
    PendingFill = &request;
    // This call must not return before the worker is done: the request lives on this stack, and
    // its result is read below.
    SendBuilderCommand(word, arguments);
    PendingFill = nullptr;
    stopPoll.stop();

    // 6.-7. The list shows the new table.
    ReloadList();
    UpdateBuilderCounters();
    Fmain->HideProcessing();

    // 8. Per-entry problems, once.
    for (const QString &line : std::as_const(request.result.errors))
        Fmain->AddErrorLine(line);
    if (!Fmain->ErrorList.isEmpty())
        ShowWarningMessage(Fmain->ErrorList.join(QLatin1Char('\n')));
    Fmain->ErrorList.clear();
    // An entry left behind would be taken as the folder of a later fill.
    RebuildSources.clear();
    Fmain->RestoreFocus();

    // 9.
    if (!fromFolder && Model->ContainerCount() > 0 && Fmain->PageControl1)
        Fmain->PageControl1->setCurrentIndex(2);
    if (Model->ContainerCount() > 0) {
        VirtualStringTree4->setFocus();
        VirtualStringTree4->setCurrentIndex(Model->index(0, 0));
    }
}

// The worker's half of SendToBuilder: it takes the waiting request, fills the table and leaves the
// outcome in the request's result. A command other than CONSTRUCTOR counts as a fill from a
// profile.
void TBuilderPage::FillBuilderList(const QString &command)
{
    TFillRequest *request = PendingFill;
    if (!request)
        return;
    // The worker's own connection to the builder file, created anew.
    AbsDatabase fill;
    CreateBuilderDatabase(fill, request->databaseFile);
    try {
        if (command == QLatin1String("CONSTRUCTOR"))
            request->result = FillBuilderFromFolder(fill, request->root, request->folder, request->stop,
                                                    [](const QString &name) { SetWorkerStatusText(name); });
        else
            request->result = FillBuilderFromProfile(fill, request->mainFile, request->profileId, request->splitMode,
                                                     request->stop, request->texts);
    } catch (...) {
        // The file is closed on failure too, before the error travels on, because ReloadList opens
        // the same file on another connection.
        fill.close();
        throw;
    }
    fill.close();
}

// Opens the builder file afresh and hands it to the model. A missing file, a file without a
// Profiles table or a database error ends with a closed connection; the model then gets null and
// shows an empty list.
void TBuilderPage::ReloadList()
{
    AbsDatabase *db = DataModule1 ? &DataModule1->DBConstructor : nullptr;
    if (db) {
        try {
            db->close();
            db->setDurability(AbsDatabase::Durability::Scratch);
            db->setDatabaseFileName(ConstructorDbFile());
            if (QFileInfo::exists(ConstructorDbFile()))
                db->open();
            if (db->connected() && !db->tableExists(QStringLiteral("Profiles")))
                db->close();
            // The query for partly checked containers joins Profiles with Checks, so the checks
            // have to be in place before the model loads.
            if (db->connected())
                EnsureBuilderChecks(*db);
            // Rules and inversions read every row of a file of some tens of megabytes: through a
            // mapping the first pass costs a tenth of reading it into the connection's cache.
            if (db->connected())
                db->execSql(QStringLiteral("PRAGMA mmap_size = 268435456"));
        } catch (const DbError &) {
            db->close();
        }
    }
    Model->Load(db && db->connected() ? db : nullptr);
    // Every container shows its children, as the fill leaves them.
    VirtualStringTree4->expandAll();
}

// ---- Counters ---------------------------------------------------------------------------------

void TBuilderPage::UpdateSourcePanel()
{
    const bool nodes = Model->ContainerCount() > 0;
    const QString text = GetLangText(232) + QStringLiteral(" : ") + (nodes ? BuilderSource : GetLangText(347));
    Panel65->setToolTip(text);
    // Of the panel's width, 20 pixels are held back: 100 leaves 80 for the text. A panel narrower
    // than 20 gives 0 and not a negative width.
    Panel65->setText(DoubleAmpersands(TFmain::ShortenToWidth(text, std::max(0, Panel65->width() - 20))));
}

// Counts the whole table anew. Callers that already hold the figures go straight to
// ShowBuilderCounters and save that pass.
void TBuilderPage::UpdateBuilderCounters()
{
    AbsDatabase *db = Model->Database();
    ShowBuilderCounters(CountBuilderRows(db));
}

// Takes over the figures and brings panels, buttons and rows into line with them. The check
// operations pass the member counters itself, and the assignment then changes nothing.
void TBuilderPage::ShowBuilderCounters(const TBuilderCounters &c)
{
    counters = c;
    UpdateSourcePanel();
    const bool nodes = Model->ContainerCount() > 0;
    for (QToolButton *b : {SpeedButton47, SpeedButton48, SpeedButton50, SpeedButton63})
        b->setEnabled(nodes);
    // Saving needs at least one checked set or rom; the four buttons above need no more than a
    // list that is not empty.
    SpeedButton44->setEnabled(nodes && c.checkedSets + c.checkedRoms > 0);
    Panel64->setText(Counter(345, c.checkedSets, c.totalSets));
    Panel62->setText(Counter(346, c.checkedRoms, c.totalRoms));
    RepaintList();
}

// Counts rows and not cells, as selectedRows gives one index for a fully selected row.
void TBuilderPage::UpdateBuilderSelectedPanel()
{
    const int selected = VirtualStringTree4->selectionModel() ? int(VirtualStringTree4->selectionModel()->selectedRows().size()) : 0;
    Panel63->setText(GetLangText(23) + QLatin1Char(' ') + QString::number(selected));
}

// The cached rows have to go before the repaint, or the old check marks would be painted again. As
// this is no model reset, selection, expansion and scroll position stay.
void TBuilderPage::RepaintList()
{
    Model->InvalidateRows();
    VirtualStringTree4->viewport()->update();
}

// ---- Checks -----------------------------------------------------------------------------------

void TBuilderPage::EndCheckOperation()
{
    RepaintList();
    FlushMouseMessages();
    FlushKeyboardMessages();
}

void TBuilderPage::ToggleRowCheck(qint64 cont)
{
    AbsDatabase *db = Model->Database();
    const TBuilderRow *row = Model->RowOf(Model->IndexOfCont(cont));
    if (!db || !row)
        return;
    // The new state is the reverse of the stored one. The row belongs to the model's cache, which
    // ShowBuilderCounters empties, so it must not be used after that call.
    const bool value = !row->Checked;
    try {
        // The counters go along with the change, so the panels can be updated afterwards without
        // another count of the table.
        SetBuilderRowCheck(*db, cont, value, counters);
    } catch (const DbError &) {
    }
    ShowBuilderCounters(counters);
}

void TBuilderPage::CheckSelectedBuilderRows(bool value)
{
    AbsDatabase *db = Model->Database();
    if (!db)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::vector<qint64> conts;
    // The selection comes in the order it was made: row 9 picked before row 4 gives 9, 4. Sorted
    // by CONT, a container comes ahead of its own children.
    for (const QModelIndex &index : VirtualStringTree4->selectionModel()->selectedRows())
        conts.push_back(Model->ContOf(index));
    // Display order is CONT order.
    std::sort(conts.begin(), conts.end());
    bool changed = false;
    try {
        changed = CheckBuilderRows(*db, conts, value, counters);
    } catch (const DbError &) {
    }
    // The counters are shown again only if a check has changed; the repaint below happens either
    // way.
    if (changed)
        ShowBuilderCounters(counters);
    RepaintList();
    QApplication::restoreOverrideCursor();
}

void TBuilderPage::UncheckAllBuilderRows()
{
    // The leading :: below picks the free function that works on the database. Without it the name
    // would mean this method.
    if (AbsDatabase *db = Model->Database()) {
        try {
            ::UncheckAllBuilderRows(*db);
        } catch (const DbError &) {
        }
    }
    EndCheckOperation();
}

void TBuilderPage::InvertBuilderChecks()
{
    if (AbsDatabase *db = Model->Database()) {
        try {
            ::InvertBuilderChecks(*db);
        } catch (const DbError &) {
        }
    }
    EndCheckOperation();
    // Inverting gives no figures back, so the table is counted again.
    UpdateBuilderCounters();
}

// Applies one rule to the table; a rule without text leaves the checks and counters as they are.
void TBuilderPage::ApplySelectionRule(const TSelectionRule &rule)
{
    if (rule.text.isEmpty())
        return;
    AbsDatabase *db = Model->Database();
    bool counted = false;
    if (db) {
        try {
            // The rule counts the rows as it walks them: no second pass over the table.
            ShowBuilderCounters(::ApplySelectionRule(*db, rule));
            counted = true;
        } catch (const DbError &) {
        }
    }
    // With no database, or after an error in the rule, there are no figures from the walk.
    // Counting the table then makes the panels match the state it is really in.
    if (!counted)
        UpdateBuilderCounters();
    EndCheckOperation();
}

// ---- Toolbar ----------------------------------------------------------------------------------

void TBuilderPage::SpeedButton45Click()
{
    const QString start = DeepestExistingFolder(HashingFolder);
    RebuildSources.clear();
    const QString caption = GetLangText(335) + QStringLiteral(" :");
    const QString chosen = ChooseBuilderFolderHook ? ChooseBuilderFolderHook(caption, start)
                                                   : QFileDialog::getExistingDirectory(Fmain, caption, start);
    if (!chosen.isEmpty()) {
        // Stored before the fill starts, since SendToBuilder takes HashingFolder as the source
        // name and the next folder dialog starts from it. A cancelled choice leaves it unchanged.
        HashingFolder = IncludeTrailingSlash(chosen);
        RebuildSources << HashingFolder;
        SendToBuilder(true);
    }
    if (Fmain)
        Fmain->ResetCurrentDirectory();
}

void TBuilderPage::SpeedButton50Click()
{
    if (AskQuestion(GetLangText(388)) != paYes)
        return;
    ClearBuilderList();
}

// Empties the list without a question; the button's handler asks beforehand. The model lets go of
// the connection before it is closed, as in SendToBuilder, and the builder file itself is not
// removed here.
void TBuilderPage::ClearBuilderList()
{
    Model->Clear();
    if (DataModule1)
        DataModule1->DBConstructor.close();
    UpdateBuilderCounters();
    RepaintList();
}

void TBuilderPage::SpeedButton63Click()
{
    auto *window = new TFfilter(Fmain);
    // The window is deleted as soon as this call returns, so the call has to last until the user
    // is done with the window.
    ShowFilterWindow(window);
    delete window;
}

void TBuilderPage::ListDropped(const QStringList &paths)
{
    HandleListDrop(TDropList::BuilderList, paths);
}

// Takes exactly one folder and no files: two folders, or one folder with a file beside it, end in
// message 334.
void TBuilderPage::HashDroppedFolders(const QStringList &folders, int fileCount)
{
    // SendToBuilder reads its folder from this list, so it is filled first. It is emptied at the
    // end on every path, so a declined folder is not left for a later fill.
    RebuildSources = folders;
    if (RebuildSources.size() != 1 || fileCount > 0) {
        ShowErrorMessage(GetLangText(334));
    } else if (AskQuestion(GetLangText(332)) == paYes) {
        HashingFolder = RebuildSources.first();
        Fmain->ErrorList.clear();
        SendToBuilder(true);
    }
    RebuildSources.clear();
}

void TBuilderPage::PopupMenu5Popup(const QPoint &at)
{
    if (Fmain)
        Fmain->FreeHintWindow();
    // The position is in the viewport's coordinates, which indexAt and the mapToGlobal call below
    // both expect. A click beside the rows or on an empty cell leaves copyText empty and the copy
    // menu disabled.
    const QModelIndex index = VirtualStringTree4->indexAt(at);
    copyText = index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
    copytoclipboard3->setEnabled(!copyText.isEmpty());
    copy4->setText(DoubleAmpersands(copyText));
    PopupMenu5->popup(VirtualStringTree4->viewport()->mapToGlobal(at));
}

// Searches from the row after or before the current one to the end or start of the table, without
// wrapping round. It walks the table and not the view, so children of collapsed containers are
// found as well.
void TBuilderPage::FindInBuilder(bool forward)
{
    AbsDatabase *db = Model->Database();
    if (!db || Edit6->text().isEmpty() || Model->TotalRows() == 0)
        return;
    // The order has to match the entries that Translate puts into ComboBox2, because the index of
    // the choice picks the column. The clamp below turns no choice into Filename.
    static const char *const fields[] = {"Filename", "CRC", "MD5", "SHA1", "Description", "Path"};
    const int field = std::clamp(ComboBox2->currentIndex(), 0, 5);
    const QString upper = Edit6->text().toUpper();
    const qint64 from = Model->ContOf(VirtualStringTree4->currentIndex());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    qint64 found = 0;
    try {
        AbsQuery q;
        q.setDatabase(db);
        // Only the column name from the fixed list and the direction go into the SQL text; the
        // start position is a bound parameter.
        q.setSql(QStringLiteral("SELECT CONT, %1 FROM Profiles WHERE CONT %2 :c ORDER BY CONT %3")
                     .arg(QLatin1String(fields[field]), forward ? QStringLiteral(">") : QStringLiteral("<"),
                          forward ? QStringLiteral("ASC") : QStringLiteral("DESC")));
        // Without a current row the search covers the whole table: with seven rows, forward asks
        // for CONT > 0 and backward for CONT < 8. With row 4 current they ask for > 4 and < 4, so
        // the current row itself is not found again.
        q.setParam(QStringLiteral("c"), from > 0 ? from : (forward ? 0 : Model->TotalRows() + 1));
        q.open();
        for (; !q.eof(); q.next()) {
            // Compared here and not in SQL because SQLite's built-in upper and LIKE fold the case
            // of ASCII letters only.
            if (q.fields(1).asString().toUpper().contains(upper)) {
                found = q.fields(0).asLargeInt();
                break;
            }
        }
    } catch (const DbError &) {
        found = 0;
    }
    if (found > 0) {
        const QModelIndex index = Model->IndexOfCont(found);
        VirtualStringTree4->selectionModel()->clearSelection();
        SelectTreeNode(index, VirtualStringTree4);
    }
    // Restored before the message, so that the wait cursor does not stay on over the dialog.
    QApplication::restoreOverrideCursor();
    if (found == 0)
        ShowInfoMessage(GetLangText(257));
    FlushKeyboardMessages();
    FlushMouseMessages();
}

// ---- XML DAT ----------------------------------------------------------------------------------

void SetUpBuilderDatDialog(QFileDialog &dialog)
{
    dialog.setNameFilter(GetLangText(326) + QStringLiteral(" (*.xml)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("xml")); // a name typed without one gets ".xml"
    // The overwrite question is ours alone.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
}

// Saves the builder table as an XML DAT: choose the file, fill in the header, write. Leaving the
// file choice, the overwrite question or the header dialog without consent ends it with nothing
// written.
void TBuilderPage::SpeedButton44Click()
{
    AbsDatabase *db = Model->Database();
    if (!db || !Fmain)
        return;
    PrepareDataModule();
    // 2.-3. The file; the overwrite question is ours alone.
    const QString title = GetLangText(348);
    const QString start = DeepestExistingFolder(BuilderFolder);
    QString file;
    if (ChooseBuilderDatFileHook) {
        file = ChooseBuilderDatFileHook(title, start);
    } else {
        QFileDialog dialog(Fmain, title, start);
        SetUpBuilderDatDialog(dialog);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            file = dialog.selectedFiles().first();
    }
    if (file.isEmpty())
        return;
    // Asked at this point, the question covers a name from the hook as well as one from the
    // dialog.
    if (FileExistsW(file) && AskQuestion(GetLangText(216) + QStringLiteral("\n\r") + file) != paYes)
        return;

    // 4.-5. The header.
    const QString defaultName = BuilderDefaultDatName(BuilderSource, BuilderSourceIsFolder);
    TXmlDatHeader header;
    {
        // The dialog lives in this block only, so its fields are copied to the header and it is
        // gone before the writing starts.
        TFnewdat dialog(Fmain);
        dialog.SetBuilderMode(true);
        // Kept before the header dialog opens, so the next save starts in this folder even if the
        // header is cancelled.
        BuilderFolder = QFileInfo(file).absolutePath() + QLatin1Char('/');
        dialog.Edit2->setText(QFileInfo(file).fileName());
        dialog.Edit9->setText(defaultName);
        dialog.Edit1->setText(defaultName);
        dialog.TrimFields();
        ExecLibraryDialog(&dialog);
        // An accepted result alone is not enough; the dialog's tag must be 1 as well.
        if (dialog.result() != QDialog::Accepted || dialog.Tag() != 1)
            return;
        header.name = dialog.Edit9->text().trimmed();
        header.description = dialog.Edit1->text().trimmed();
        // A name or description of nothing but spaces is empty after trimming and falls back to
        // the default name. The other header fields may stay empty.
        if (header.name.isEmpty())
            header.name = defaultName;
        if (header.description.isEmpty())
            header.description = defaultName;
        header.version = dialog.Edit3->text().trimmed();
        header.date = dialog.Edit4->text().trimmed();
        header.author = dialog.Edit5->text().trimmed();
        header.category = dialog.Edit6->text().trimmed();
        header.homepage = dialog.Edit7->text().trimmed();
        header.email = dialog.Edit8->text().trimmed();
    }

    // 6.-12.
    Fmain->ShowProcessing(false);
    SetProcessingLine(1, GetLangText(61) + QStringLiteral(" : ") + GetLangText(327));
    SetProcessingLine(2, DoubleAmpersands(QFileInfo(file).fileName()));
    bool ok = true;
    try {
        // The writing runs on this thread, and the callback handles pending events in between so
        // that the processing display can repaint. An exception of any type ends in the error
        // message below, after the display has been hidden.
        WriteBuilderDat(*db, file, header, [] { QApplication::processEvents(); });
    } catch (...) {
        ok = false;
    }
    Fmain->HideProcessing();
    if (ok)
        ShowInfoMessage(GetLangText(369) + QStringLiteral("\n\r") + file);
    else
        ShowErrorMessage(GetLangText(150) + QStringLiteral("\n\r") + file);
    FlushMouseMessages();
    FlushKeyboardMessages();
}
