// The community window's request page, the request sender's start and the one-second refresh.
#include "online/Userver.h"

#include "app/LangTexts.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/UData.h"
#include "app/WindowServices.h"
#include "app/WorkFolders.h"
#include "online/CommunityClient.h"
#include "online/RequestListModel.h"
#include "online/RequestSources.h"
#include "platform/db/AbsDatabase.h"
#include "platform/WorkerThread.h"

#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <memory>
#include <typeinfo>

namespace {

// The icon comes from the desktop theme, so a theme without that name leaves the button blank. The
// caption is not set here either: TranslateRequestsPage gives each of these buttons its tooltip.
QToolButton *PageButton(QWidget *parent, const char *name, const char *icon)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(QIcon::fromTheme(QLatin1String(icon)));
    button->setAutoRaise(true);
    return button;
}

// Items start with empty text because the captions depend on the language; TranslateRequestsPage
// fills them in. The menu owns the action, so the returned pointer must not be deleted by the
// caller.
QAction *MenuItem(QMenu *menu, const char *name)
{
    QAction *item = menu->addAction(QString());
    item->setObjectName(QLatin1String(name));
    return item;
}

} // namespace

// The returned page has no parent, so the caller has to place it in a parent widget. The model,
// the popup menu and the hidden debugger page belong to the window instead. This has to run before
// the other request methods, since they use the widgets, the model and the timers created here
// without building them on demand.
QWidget *TFserver::BuildRequestsPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet2"));
    auto *layout = new QVBoxLayout(page);
    auto *bar = new QHBoxLayout;
    SpeedButton7 = PageButton(page, "SpeedButton7", "media-playback-start");
    SpeedButton8 = PageButton(page, "SpeedButton8", "media-playback-pause");
    SpeedButton9 = PageButton(page, "SpeedButton9", "edit-clear");
    // The two buttons form a pair without a button group. A click on a checkable button would
    // simply toggle it, so the click handlers set both states themselves and exactly one stays
    // checked.
    SpeedButton7->setCheckable(true);
    SpeedButton8->setCheckable(true);
    SpeedButton7->setChecked(true);
    Panel28 = new QLabel(QStringLiteral("0000"), page);
    Panel28->setObjectName(QStringLiteral("Panel28"));
    Panel28->setFrameShape(QFrame::StyledPanel);
    bar->addWidget(SpeedButton7);
    bar->addWidget(SpeedButton8);
    bar->addWidget(SpeedButton9);
    bar->addStretch(1);
    bar->addWidget(Panel28);
    layout->addLayout(bar);

    VirtualStringTree2 = new QTreeView(page);
    VirtualStringTree2->setObjectName(QStringLiteral("VirtualStringTree2"));
    VirtualStringTree2->setRootIsDecorated(false);
    // With uniform heights the view measures one row and reuses the result, which keeps a long
    // list quick. It holds only as long as no row needs to be taller than the others.
    VirtualStringTree2->setUniformRowHeights(true);
    VirtualStringTree2->setSelectionMode(QAbstractItemView::ExtendedSelection);
    VirtualStringTree2->setSelectionBehavior(QAbstractItemView::SelectRows);
    VirtualStringTree2->setContextMenuPolicy(Qt::CustomContextMenu);
    VirtualStringTree2->setIconSize(QSize(34, 16));
    RequestModel = new RequestListModel(this);
    VirtualStringTree2->setModel(RequestModel);
    VirtualStringTree2->header()->setSectionsClickable(true);
    VirtualStringTree2->header()->setSortIndicatorShown(true);
    VirtualStringTree2->header()->setSortIndicator(0, Qt::AscendingOrder);
    layout->addWidget(VirtualStringTree2, 1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Resumeselection1 = MenuItem(PopupMenu1, "Resumeselection1");
    Pauseselection1 = MenuItem(PopupMenu1, "Pauseselection1");
    Deleteselection1 = MenuItem(PopupMenu1, "Deleteselection1");
    PopupMenu1->addSeparator();
    auto *priority = new QMenu(PopupMenu1);
    priority->setObjectName(QStringLiteral("PriorityMenu"));
    Priority1 = PopupMenu1->addMenu(priority);
    Priority1->setObjectName(QStringLiteral("Priority1"));
    High1 = MenuItem(priority, "High1");
    Normal1 = MenuItem(priority, "Normal1");
    Low1 = MenuItem(priority, "Low1");
    PopupMenu1->addSeparator();
    selectall1 = MenuItem(PopupMenu1, "selectall1");
    Invertselection1 = MenuItem(PopupMenu1, "Invertselection1");
    PopupMenu1->addSeparator();
    Cleancompleted1 = MenuItem(PopupMenu1, "Cleancompleted1");

    connect(SpeedButton7, &QToolButton::clicked, this, [this] { SpeedButton7Click(); });
    connect(SpeedButton8, &QToolButton::clicked, this, [this] { SpeedButton8Click(); });
    connect(SpeedButton9, &QToolButton::clicked, this, [this] { SpeedButton9Click(); });
    connect(VirtualStringTree2, &QTreeView::customContextMenuRequested, this, &TFserver::PopupMenu1Popup);
    connect(VirtualStringTree2->header(), &QHeaderView::sectionClicked, this, &TFserver::VirtualStringTree2HeaderClick);
    // Resuming writes an empty Status, which is the value of a waiting request: the check of a
    // file already in the folder accepts a row only while its status is empty.
    connect(Resumeselection1, &QAction::triggered, this, [this] { SetSelectedRequestsField(QStringLiteral("Status"), QString()); });
    connect(Pauseselection1, &QAction::triggered, this,
            [this] { SetSelectedRequestsField(QStringLiteral("Status"), RequestStatus::Stopped); });
    connect(Deleteselection1, &QAction::triggered, this, [this] { Deleteselection1Click(); });
    // Priorities are stored as text, "2" for high down to "0" for low, so a higher digit means a
    // more urgent request.
    connect(High1, &QAction::triggered, this, [this] { SetSelectedRequestsField(QStringLiteral("Priority"), QStringLiteral("2")); });
    connect(Normal1, &QAction::triggered, this, [this] { SetSelectedRequestsField(QStringLiteral("Priority"), QStringLiteral("1")); });
    connect(Low1, &QAction::triggered, this, [this] { SetSelectedRequestsField(QStringLiteral("Priority"), QStringLiteral("0")); });
    connect(selectall1, &QAction::triggered, this, [this] {
        VirtualStringTree2->selectAll();
        FlushMouseMessages();
        FlushKeyboardMessages();
    });
    connect(Invertselection1, &QAction::triggered, this, [this] {
        QItemSelectionModel *selection = VirtualStringTree2->selectionModel();
        for (int row = 0; row < RequestModel->rowCount(); ++row)
            selection->select(RequestModel->index(row, 0), QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
        FlushMouseMessages();
        FlushKeyboardMessages();
    });
    connect(Cleancompleted1, &QAction::triggered, this, [this] { Cleancompleted1Click(); });

    BuildDebuggerPage();
    // The transfer code reports back through these two callbacks. They capture the window, so they
    // must not be called after it is gone. The value handed back when a download ends is not the
    // verdict on the file; see VerifyRequestDownload.
    OnRequestDownloadStarted = [this](const QString &id) { MarkRequestDownloadStarted(id); };
    OnRequestDownloadEnded = [this](const QString &id, const QString &path, bool received, const QString &ip) {
        return VerifyRequestDownload(id, path, received, ip);
    };
    return page;
}

// Besides the hidden labels and lists this creates both request timers, and neither is started
// here. StartRequestTimers picks the sender's interval and starts them, so it relies on this
// method having run.
QWidget *TFserver::BuildDebuggerPage()
{
    // Never shown: it only holds what the refresh writes, for a developer's look.
    TntTabSheet3 = new QWidget(this);
    TntTabSheet3->setObjectName(QStringLiteral("TntTabSheet3"));
    TntTabSheet3->hide();
    auto *layout = new QVBoxLayout(TntTabSheet3);
    auto label = [this](const char *name) {
        auto *l = new QLabel(TntTabSheet3);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    Label3 = label("Label3");
    Label5 = label("Label5");
    Label7 = label("Label7");
    Label9 = label("Label9");
    Label10 = label("Label10");
    TntListBox1 = new QTreeWidget(TntTabSheet3);
    TntListBox1->setObjectName(QStringLiteral("TntListBox1"));
    TntListBox1->setHeaderHidden(true);
    TntListBox2 = new QTreeWidget(TntTabSheet3);
    TntListBox2->setObjectName(QStringLiteral("TntListBox2"));
    TntListBox2->setHeaderHidden(true);
    for (QWidget *w : {static_cast<QWidget *>(Label3), static_cast<QWidget *>(TntListBox1), static_cast<QWidget *>(Label5),
                       static_cast<QWidget *>(TntListBox2), static_cast<QWidget *>(Label7), static_cast<QWidget *>(Label9),
                       static_cast<QWidget *>(Label10)})
        layout->addWidget(w);

    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(1000);
    connect(refreshTimer, &QTimer::timeout, this, &TFserver::BMDThread1Update);
    senderTimer = new QTimer(this);
    connect(senderTimer, &QTimer::timeout, this, &TFserver::SyncStartRequestSender);
    return TntTabSheet3;
}

// The header texts are given in column order and must match the columns of RequestListModel. Some
// texts serve twice: 567 is both the run button's tooltip and the resume item, 570 both the clear
// button and the clean item, 559 both a column and the priority submenu, so a changed wording
// shows in both places.
void TFserver::TranslateRequestsPage()
{
    RequestModel->SetHeaders({GetLangText(151), GetLangText(101), GetLangText(517), GetLangText(559), GetLangText(233),
                              GetLangText(153), GetLangText(154), GetLangText(155), GetLangText(20), GetLangText(571),
                              GetLangText(547)});
    SpeedButton7->setToolTip(GetLangText(567));
    SpeedButton8->setToolTip(GetLangText(568));
    SpeedButton9->setToolTip(GetLangText(570));
    Resumeselection1->setText(GetLangText(567));
    Pauseselection1->setText(GetLangText(569));
    Deleteselection1->setText(GetLangText(33));
    Priority1->setText(GetLangText(559));
    High1->setText(GetLangText(46));
    Normal1->setText(GetLangText(47));
    Low1->setText(GetLangText(48));
    selectall1->setText(GetLangText(40));
    Invertselection1->setText(GetLangText(41));
    Cleancompleted1->setText(GetLangText(570));
}

// Gives the data module's connection when there is one, otherwise one of the window's own, made on
// first use; the result is never null. The const_cast is there because that late creation changes
// a member inside a const method. CheckOffer runs on another thread and therefore opens its own
// connection instead of calling this.
AbsDatabase *TFserver::RequestsDb() const
{
    if (DataModule1)
        return &DataModule1->DBMyquerys;
    auto *self = const_cast<TFserver *>(this);
    if (!self->ownRequestsDb)
        self->ownRequestsDb = std::make_unique<AbsDatabase>(QStringLiteral("DBMyquerys"));
    return ownRequestsDb.get();
}

// Reads the whole list again and replaces the model's rows; the methods that change requests call
// it afterwards instead of patching the model. When the list cannot be opened or read, the view is
// emptied and no error is shown.
void TFserver::LoadRequestList()
{
    AbsDatabase &db = *RequestsDb();
    QList<RequestRow> rows;
    bool ours = false;
    try {
        ours = OpenRequestDatabase(db, RequestsListFile());
        // The database does the sorting. Mark 0 passes an empty field, meaning no chosen sort, 1
        // sorts ascending and 2 descending.
        if (ours)
            rows = LoadRequests(db, requestSortMark ? RequestListModel::SortField(requestSortColumn) : QString(),
                                requestSortMark == 2);
    } catch (...) {
        rows.clear();
    }
    if (!ours)
        db.close(); // a file that is not our list stays untouched until rows are added
    RequestModel->SetPaused(RequestsPaused());
    RequestModel->SetRows(rows);
    // The counter is padded to four digits: 37 rows show as 0037.
    Panel28->setText(PadZeros(QString::number(rows.size()), 4));
    VirtualStringTree2->viewport()->update();
}

// The ids come back in the order the rows have on screen, because selectedRows promises no order
// of its own. An index the model has no row for is skipped.
QList<qint64> TFserver::SelectedRequestIds() const
{
    QList<qint64> ids;
    QModelIndexList rows = VirtualStringTree2->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &index : rows)
        if (const RequestRow *row = RequestModel->Row(index.row()))
            ids << row->id;
    return ids;
}

void TFserver::SetSelectedRequestsField(const QString &field, const QString &value)
{
    // The ids are taken before the reload, since row numbers do not survive it: with the list
    // sorted by priority, a row whose priority changes may land somewhere else. The selection is
    // rebuilt from these ids below.
    const QList<qint64> ids = SelectedRequestIds();
    if (ids.isEmpty())
        return;
    int changed = 0;
    try {
        changed = SetRequestsField(*RequestsDb(), ids, field, value);
    } catch (...) {
    }
    LoadRequestList();
    // Keep the same rows selected after the reload.
    QItemSelectionModel *selection = VirtualStringTree2->selectionModel();
    for (int row = 0; row < RequestModel->rowCount(); ++row)
        if (ids.contains(RequestModel->Row(row)->id))
            selection->select(RequestModel->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The cursor is shared with the sender thread, so it is flagged only when rows really changed.
    // A write that threw leaves the count at 0 and the cursor as it was.
    if (changed > 0)
        SenderCursor->requestsTag = 2;
}

void TFserver::Deleteselection1Click()
{
    QModelIndexList rows = VirtualStringTree2->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    int lowest = 0;
    for (const QModelIndex &index : rows)
        lowest = std::max(lowest, index.row());
    try {
        DeleteRequests(*RequestsDb(), SelectedRequestIds());
    } catch (...) {
    }
    LoadRequestList();
    // Selects the row that stood just above the lowest deleted one. With rows 2 and 7 deleted the
    // target is 7 - 2 = 5, where the old row 6 now stands. With rows 0 and 1 it would be -1, so it
    // is raised to 0. The position must be worked out from the old indexes, of which only the
    // count is still used after the reload.
    const int target = std::max(0, lowest - int(rows.size()));
    if (RequestModel->rowCount() > 0) {
        const QModelIndex index = RequestModel->index(std::min(target, RequestModel->rowCount() - 1), 0);
        VirtualStringTree2->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    SenderCursor->requestsTag = 1;
}

// Both buttons are set by hand, so clicking the one that is already down leaves it down. The flag
// is shared with the sender thread, and the model is told separately because it keeps its own copy
// for display.
void TFserver::SpeedButton7Click()
{
    SpeedButton7->setChecked(true);
    SpeedButton8->setChecked(false);
    requestsPaused->store(false);
    RequestModel->SetPaused(false);
}

void TFserver::SpeedButton8Click()
{
    SpeedButton8->setChecked(true);
    SpeedButton7->setChecked(false);
    requestsPaused->store(true);
    RequestModel->SetPaused(true);
}

void TFserver::SpeedButton9Click()
{
    bool any = false;
    // Looks through the rows already loaded, so a click with nothing completed neither writes to
    // the database nor reloads the list.
    for (const RequestRow &row : RequestModel->Rows())
        any = any || row.status == RequestStatus::Completed;
    if (!any)
        return;
    try {
        ClearCompletedRequests(*RequestsDb());
    } catch (...) {
    }
    LoadRequestList();
}

void TFserver::ResetDownloadingRequests()
{
    try {
        AbsDatabase &db = *RequestsDb();
        // The leading :: selects the free function, which the method of the same name would
        // otherwise hide. The list is read again only if at least one row was reset.
        if (OpenRequestDatabase(db, RequestsListFile()) && ::ResetDownloadingRequests(db) > 0)
            LoadRequestList();
    } catch (...) {
    }
}

void TFserver::PopupMenu1Popup(const QPoint &pos)
{
    const bool any = VirtualStringTree2->selectionModel()->hasSelection();
    // Only the items that act on selected rows are switched off without a selection; selecting
    // all, inverting and cleaning work without one.
    for (QAction *item : {Resumeselection1, Pauseselection1, Deleteselection1, Priority1})
        item->setEnabled(any);
    PopupMenu1->popup(VirtualStringTree2->viewport()->mapToGlobal(pos));
}

void TFserver::VirtualStringTree2HeaderClick(int column)
{
    // The first click on a column sorts ascending and further clicks on it alternate: column 3
    // clicked three times gives marks 1, 2, 1, and a click on column 5 then starts at 1 again.
    // Once a header was clicked, the mark does not return to 0.
    if (column == requestSortColumn && requestSortMark != 0)
        requestSortMark = requestSortMark == 1 ? 2 : 1;
    else
        requestSortMark = 1;
    requestSortColumn = column;
    VirtualStringTree2->header()->setSortIndicator(column, requestSortMark == 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
    RequestModel->SetSortColumn(column);
    LoadRequestList();
}

// ---- Exchange ----

void TFserver::StartRequestTimers()
{
    // Offers are checked on the engine's thread, through a connection of their own.
    AbsDatabase *library = LibraryDbOverride ? LibraryDbOverride : DataModule1 ? &DataModule1->DBDatabase : nullptr;
    // Only the file name is passed on, because the open connection belongs to this thread. The
    // name is fixed at this moment: a library opened later is not seen by the offer check until
    // this method runs again. An empty name makes OfferedSetExtent rely on the request list alone.
    const QString libraryFile = library && library->connected() ? library->databaseFileName() : QString();
    PeerServer()->setRequestOfferCheck(
        [this, libraryFile](const RequestOffer &offer) { return CheckOffer(offer, libraryFile); });
    // Incoming requests are only put in the queue here; BMDThread1Update takes them out, at most
    // one per tick, and answers them on the window's thread.
    PeerServer()->setRequestSink([this](const QString &entry) { return RequestsQueue.Take(entry); });
    senderTimer->setInterval(Agressive ? 250 : 1000);
    refreshTimer->start();
    senderTimer->start();
}

// The timers may be null when the request page was never built. Stopping them prevents new senders
// and refreshes, but a sender thread or file check already running goes on to its end.
void TFserver::StopRequestTimers()
{
    if (refreshTimer)
        refreshTimer->stop();
    if (senderTimer)
        senderTimer->stop();
}

// Every condition must hold at the same moment: connected, a free download slot, at least one
// request, more than one line in the peer tree, no sender at work and no pause. The timer asks
// again on each tick, so a condition that fails now merely delays the start.
bool TFserver::RequestSenderMayRun() const
{
    const int downloads = int(DownloadLines.size());
    return CommunityState() == CommunityConnected && downloads < Downslots && RequestModel->rowCount() > 0
        && VirtualStringTree1->topLevelItemCount() > 1 && ThreadsendrequestsTag == 0 && !RequestsPaused();
}

void TFserver::SyncStartRequestSender()
{
    if (!RequestSenderMayRun())
        return;
    // The thread gets file names rather than this thread's open connections. The cursor and the
    // pause flag are shared with it, so progress carries over from one sender to the next and a
    // pause can reach a sender at work.
    auto *thread = new RequestSenderThread(SenderCursor, RequestsListFile(), PeersDb()->databaseFileName(), requestsPaused,
                                           PeerLocalAddress);
    senderThread = thread;
    ThreadsendrequestsTag = 1;
    // The window is the context object, so this runs on the window's thread and the tag is touched
    // by that thread alone. It is connected before the start so that a very short run cannot
    // finish unnoticed, which would leave the tag at 1 and block later senders.
    connect(thread, &QThread::finished, this, [this] { ThreadsendrequestsTag = 0; });
    thread->start(QThread::LowPriority);
}

void TFserver::BMDThread1Update()
{
    // Keeps a second tick out while this one is still at work, which can happen if something
    // called below runs the event loop.
    if (refreshRunning)
        return;
    refreshRunning = true;
    Label3->setText(QDateTime::currentDateTime().toString(Qt::ISODate));
    const QStringList queued = RequestsQueue.Lines();
    // The last shown lines are kept as a property on the list, so it is rebuilt only when the
    // queue has changed and not every second.
    if (queued != TntListBox1->property("lines").toStringList()) {
        TntListBox1->clear();
        for (const QString &line : queued)
            TntListBox1->addTopLevelItem(new QTreeWidgetItem(QStringList{line}));
        TntListBox1->setProperty("lines", queued);
    }
    Label5->setText(QString::number(queued.size()));
    TntListBox2->clear();
    Label7->setText(QStringLiteral("0"));

    try {
        QString line;
        // Offers still waiting for their answer take an upload slot too.
        qsizetype busy = UploadLines.size();
        // An answer whose upload line exists is already counted in UploadLines and must not count
        // twice. With 2 lines and 3 pending answers, 2 of them belonging to those lines, busy is 2
        // + 1 = 3.
        for (auto it = AnswersSending.cbegin(); it != AnswersSending.cend(); ++it) {
            bool shown = false;
            for (const Ttransfers *upload : std::as_const(UploadLines))
                shown = shown || upload->key == it.key();
            busy += shown ? 0 : 1;
        }
        // The slot test comes first, so with all slots busy the request stays in the queue for a
        // later tick. One request at most is answered per tick, which spreads the database work.
        if (busy < Upslots && RequestsQueue.TakeNext(line))
            AnswerQueuedRequest(line);
        // The engine releases an upload's thread itself; the names only wait here to be dropped.
        FinishedUploads.clear();
    } catch (const std::exception &e) {
        // The class name is what the compiler reports and may be in its encoded form. It goes only
        // to the hidden page, and the next tick continues as usual.
        Label9->setText(QStringLiteral("Exception class name = ") + QString::fromLatin1(typeid(e).name()));
        Label10->setText(QStringLiteral("Exception message = ") + QString::fromUtf8(e.what()));
    }
    if (CommunityState() == CommunityDisconnected && VirtualStringTree1->topLevelItemCount() > 0)
        LoadPeerList();
    refreshRunning = false;
}

// The line has left the queue by now, so each early return drops the request for good and the
// other side has to ask again. The cheap tests for repeated, running and recently refused answers
// come before the upload is started.
void TFserver::AnswerQueuedRequest(const QString &line)
{
    QueuedRequest request;
    if (!ParseQueuedRequest(line, request))
        return;
    const qint64 peerId = FindPeerIdByIP(*PeersDb(), request.address);
    AbsDatabase *library = LibraryDbOverride ? LibraryDbOverride : DataModule1 ? &DataModule1->DBDatabase : nullptr;
    if (peerId == 0 || !library || !library->connected())
        return;
    const QString path = FindSharedFile(*library, request);
    if (path.isEmpty())
        return; // nothing to give: the requester learns nothing
    // A file that went through for this request is not sent again: a requester that still asks
    // did not take it (it does not answer the request there, or it is there already).
    const QString sent = request.address + QLatin1Char('\t') + QString::number(request.id) + QLatin1Char('\t') + path;
    // The text joins address, request id and file path with tabs. The same text is the value in
    // AnswersSending and is looked up in AnswersSent and AnswersRefused, so its layout must be the
    // same wherever it is built.
    if (AnswersSent.contains(sent))
        return;
    // A file being offered or sent to that user already is not offered again beside it (for
    // this request or another one it answers), nor one refused a moment ago.
    const QString toPeer = request.address + QLatin1Char('\t');
    // The tabs belong to the comparison: without them an address that is the beginning of a longer
    // one, or a path that is the end of a longer one, would match the wrong entry. The request id
    // between the two is left out on purpose, so that the test covers other requests too.
    const QString ofPath = QLatin1Char('\t') + path;
    for (const QString &running : std::as_const(AnswersSending))
        if (running.startsWith(toPeer) && running.endsWith(ofPath))
            return;
    if (!AnswerClock.isValid())
        AnswerClock.start();
    const auto refused = AnswersRefused.constFind(sent);
    if (refused != AnswersRefused.constEnd()) {
        // The stored value is a reading of this same clock, so the difference is the time since
        // the refusal; restarting the clock would make the stored values meaningless. Once the
        // wait is over the entry is removed and the file may be offered again.
        if (AnswerClock.elapsed() - *refused < AnswerRetryMs)
            return;
        AnswersRefused.remove(sent);
    }
    // The answer repeats the values of the request and not those of the file at path, which may be
    // an archive holding the ROM among others.
    RequestAnswer answer;
    answer.requestId = QString::number(request.id);
    answer.size = request.size;
    answer.crc = request.crc;
    answer.md5 = request.md5;
    answer.sha1 = request.sha1;
    answer.profile = request.profilename;
    const QByteArray key = StartUpload(path, peerId, &answer);
    // An empty key means that no upload began. A recorded entry takes an upload slot in
    // BMDThread1Update and blocks the same file for the same user until it is removed.
    if (!key.isEmpty())
        AnswersSending.insert(key, sent);
}

namespace {

// The set a file offered for the row may hold: the rows asked for and the whole set as the
// user's profiles know it (a sharer sends its set's archive, ROMs the user has included), as the
// check of the arrived file bounds it.
SetExtent OfferedSetExtent(AbsDatabase &requests, const RequestRow &row, const QString &libraryFile)
{
    // This bound stands by itself when there is no library or it cannot be read; the library can
    // only raise it.
    SetExtent extent = RequestedSetExtent(requests, row);
    if (libraryFile.isEmpty())
        return extent;
    try {
        AbsDatabase library;
        library.setDatabaseFileName(libraryFile);
        library.setDurability(AbsDatabase::Durability::Probe);
        library.open();
        const SetExtent known = SetExtentInProfiles(library, row.profilename, row.setname);
        // Bytes and members are raised separately. If the request list gives 3 MB in 4 members and
        // the profiles 5 MB in 2, the bound becomes 5 MB and 4 members.
        extent.bytes = std::max(extent.bytes, known.bytes);
        extent.members = std::max(extent.members, known.members);
    } catch (...) {
    }
    return extent;
}

} // namespace

// Runs on the peer engine's thread, so it must not touch widgets or the window's database
// connections. It works from the captured library name, a set read under a lock and connections it
// opens itself.
RequestVerdict TFserver::CheckOffer(const RequestOffer &offer, const QString &libraryFile) const
{
    // The engine has already refused the offer when every download slot is busy.
    OfferCheck state;
    state.paused = RequestsPaused();
    RequestVerdict verdict;
    {
        // The window's thread adds to this set when a check ends. The inner block releases the
        // lock before the slower database work begins.
        QMutexLocker locker(&notAnsweringLock);
        // The entry is the request id, a tab and the sender, written the same way as where a check
        // ends. It bars one peer for one request: others may still offer for it, and the peer may
        // still answer other requests.
        if (NotAnswering.contains(offer.requestId + QLatin1Char('\t') + offer.peerIp)) {
            verdict.refusal = PeerRefusal::RequestFailedBefore; // that peer's file did not answer it
            return verdict;
        }
    }
    QString profile;
    // A connection of its own: this runs on the peer engine's thread.
    AbsDatabase db;
    OfferAnswer answer = OfferAnswer::Refuse; // no list of ours: no such request
    bool completed = false;
    // Stays at -1 unless the offer is accepted and its row is found; only then is a limit worked
    // out from the size of the set.
    qint64 sizeLimit = -1;
    if (OpenRequestDatabase(db, RequestsListFile())) {
        answer = CheckRequestOffer(db, state, offer.requestId, offer.size, offer.crc, offer.md5, offer.sha1, &profile,
                                   &completed);
        RequestRow row;
        if (answer == OfferAnswer::Accept && FindRequest(db, offer.requestId.toLongLong(), row))
            sizeLimit = ReceivedAnswerSizeLimit(OfferedSetExtent(db, row, libraryFile));
    }
    db.close();
    if (completed)
        verdict.refusal = PeerRefusal::RequestCompleted;
    verdict.kind = answer == OfferAnswer::Accept ? RequestVerdict::Accept
        : answer == OfferAnswer::Close           ? RequestVerdict::Drop
                                                 : RequestVerdict::Refuse;
    verdict.profile = profile;
    verdict.sizeLimit = sizeLimit;
    return verdict;
}

void TFserver::MarkRequestDownloadStarted(const QString &requestId)
{
    bool ok = false;
    const qint64 id = requestId.toLongLong(&ok);
    // The order matters: an id that is not a number stops here before the database is opened, and
    // the list is reloaded only if the row was really marked.
    if (ok && OpenRequestDatabase(*RequestsDb(), RequestsListFile()) && MarkRequestDownloading(*RequestsDb(), id))
        LoadRequestList();
}

namespace {

// One check: what the window knew before it began, and what the worker found.
struct CheckState
{
    // The window fills this in before the thread starts, the worker then writes contents and
    // refusal, and the window reads them after the end. Because the stages follow one another,
    // only the two progress counters need to be atomic. Each callback holds a shared pointer, so
    // the state lives as long as any of them.
    ReceivedFileCheck job;
    bool found = false; // the request row exists (and, for a file already there, waits)
    RequestRow row;
    QList<RequestRow> others; // every other waiting request
    // The hash kinds needed by the row and all other waiting requests together, so that a single
    // read of the file can be compared with every one of them.
    unsigned kinds = 0;
    QSet<qint64> sizes;
    qint64 budget = -1;
    qint64 members = -1; // the set's ROMs, by the request list or the library
    QList<ReceivedContent> contents;
    ReceivedRefusal refusal = ReceivedRefusal::None;
    std::atomic<qint64> done{0}, total{0};
};

// Lines are looked up by key each time and their pointers are not kept, because a line may
// disappear while its file is still being checked. Null is therefore an ordinary result.
Ttransfers *FindLine(const QList<Ttransfers *> &lines, const QByteArray &key)
{
    for (Ttransfers *line : lines)
        if (line->key == key)
            return line;
    return nullptr;
}

// One matching member is enough. Empty contents, as after a refused or skipped read, answer
// nothing.
bool Answers(const QList<ReceivedContent> &contents, const RequestRow &r)
{
    for (const ReceivedContent &content : contents)
        if (ContentAnswers(content, r.size, r.crc, r.md5, r.sha1))
            return true;
    return false;
}

QString RefusalText(ReceivedRefusal refusal)
{
    switch (refusal) {
    case ReceivedRefusal::TooLarge:
        return GetLangText(802);
    case ReceivedRefusal::Damaged:
        return GetLangText(803);
    case ReceivedRefusal::Stopped:
        return GetLangText(806);
    case ReceivedRefusal::None:
        // No refusal means that the file was read but did not hold what was asked for, so this
        // case shares the general text below.
        break;
    }
    return GetLangText(801);
}

} // namespace

void TFserver::CompleteFromPresentFile(const QString &requestId, const QString &senderIp, const QString &path)
{
    // The empty key marks a file that is there already, without a transfer: it has no download
    // line, no waiting sender and is not deleted when it fails.
    QueueReceivedCheck({QByteArray(), requestId, path, senderIp});
}

bool TFserver::ReceivedCheckRunning(int checker) const
{
    return CheckThreads[checker] && CheckThreads[checker]->running();
}

void TFserver::QueueReceivedCheck(const ReceivedFileCheck &check)
{
    // A file that stands there already may be offered again and again before its first check
    // ends: it is read once.
    auto same = [&check](const ReceivedFileCheck &other) {
        // Only checks with an empty key can be duplicates. A finished download has a key of its
        // own and is queued each time, since its sender waits for a verdict.
        return check.key.isEmpty() && other.key.isEmpty() && other.requestId == check.requestId && other.path == check.path
            && other.senderIp == check.senderIp;
    };
    for (int checker = 0; checker < ReceivedCheckers; ++checker)
        if (ReceivedCheckRunning(checker) && same(RunningChecks[checker]))
            return;
    if (std::any_of(PendingChecks.cbegin(), PendingChecks.cend(), same))
        return;
    PendingChecks.append(check);
    StartNextReceivedCheck();
}

void TFserver::StopReceivedCheck(const QByteArray &key)
{
    // An empty key would match every file that was there already and stop checks that belong to no
    // sender.
    if (key.isEmpty())
        return;
    for (int checker = 0; checker < ReceivedCheckers; ++checker)
        if (ReceivedCheckRunning(checker) && RunningChecks[checker].key == key)
            CheckThreads[checker]->requestStop();
    // A waiting check has no thread to stop, so it is only marked. It still takes its turn and is
    // stopped right after its start, so the usual clean-up in onTerminate takes place.
    for (ReceivedFileCheck &pending : PendingChecks)
        if (pending.key == key)
            pending.holdPassed = true;
}

// Prepares one check on the window's thread, leaves the reading to a worker and collects the
// verdict in onTerminate. It calls itself at the end to fill further checkers, and the chain stops
// when none is free or each waiting file belongs to a sender already being checked.
void TFserver::StartNextReceivedCheck()
{
    // A free checker takes the oldest file of a sender none of the others is checking.
    int checker = 0;
    while (checker < ReceivedCheckers && ReceivedCheckRunning(checker))
        ++checker;
    if (checker == ReceivedCheckers)
        return;
    auto busy = [this](const ReceivedFileCheck &job) {
        for (int other = 0; other < ReceivedCheckers; ++other)
            if (ReceivedCheckRunning(other) && RunningChecks[other].senderIp == job.senderIp)
                return true;
        return false;
    };
    // Files of a busy sender are passed over but keep their place. With A being checked and A, A,
    // B waiting, B is taken and both files of A stay in order.
    const auto next = std::find_if_not(PendingChecks.begin(), PendingChecks.end(), busy);
    if (next == PendingChecks.end())
        return;
    if (!CheckThreads[checker]) {
        CheckThreads[checker] = new WorkerThread(QStringLiteral("ReceivedFileCheck"), this);
        CheckThreads[checker]->setRefreshInterval(100);
    }
    WorkerThread *const CheckThread = CheckThreads[checker];
    auto state = std::make_shared<CheckState>();
    // The job is copied before the erase, which invalidates the iterator. It is then noted in
    // RunningChecks, where the search for busy senders and duplicates looks.
    state->job = *next;
    PendingChecks.erase(next);
    RunningChecks[checker] = state->job;
    const bool present = state->job.key.isEmpty();
    bool ok = false;
    const qint64 id = state->job.requestId.toLongLong(&ok);
    try {
        AbsDatabase &db = *RequestsDb();
        // An arrived file needs only an existing row. A file that was there already also needs a
        // row still waiting and a path inside the downloads folder. The tests run from left to
        // right, so the row is filled before its status is read.
        if (ok && OpenRequestDatabase(db, RequestsListFile()) && FindRequest(db, id, state->row)
            && (!present || (state->row.status.isEmpty() && IsFileInsideFolder(state->job.path, Downloadsfolder)))) {
            state->found = true;
            state->kinds = HashKindsFor(state->row.md5, state->row.sha1);
            state->sizes.insert(state->row.size);
            for (const RequestRow &waiting : WaitingRequests(db)) {
                if (waiting.id == state->row.id)
                    continue;
                state->others.append(waiting);
                state->kinds |= HashKindsFor(waiting.md5, waiting.sha1);
                state->sizes.insert(waiting.size);
            }
            // What comes from a peer now may hold the whole set, never more than that. A file
            // that stands in the folder already came in earlier within such a bound, and one
            // archive may hold the ROMs of several sets (a parent and its clones).
            const SetExtent requested = RequestedSetExtent(db, state->row, present);
            state->budget = requested.bytes;
            state->members = requested.members;
            AbsDatabase *library = LibraryDbOverride ? LibraryDbOverride : DataModule1 ? &DataModule1->DBDatabase : nullptr;
            if (library && library->connected()) {
                const SetExtent known = SetExtentInProfiles(*library, state->row.profilename, state->row.setname);
                state->budget = std::max(state->budget, known.bytes);
                state->members = std::max(state->members, known.members);
            }
        }
    } catch (...) {
        state->found = false;
    }
    // The sender waits for this check's verdict from now on.
    if (!present && peerEngine)
        peerEngine->requestedFileCheckStarted(state->job.key);
    WorkerThread *thread = CheckThread;
    CheckThread->onStart = nullptr;
    // Runs on the worker and captures only the state and the thread, not the window, which keeps
    // widgets and connections out of reach. Without a found row nothing is read and the contents
    // stay empty.
    CheckThread->onExecute = [state, thread] {
        if (!state->found)
            return;
        ReceivedCheck check;
        check.memberBudget = state->budget;
        check.memberLimit = ReceivedMemberLimit(state->members);
        // Called during the read; returning false ends it. This is how requestStop reaches a long
        // check.
        check.progress = [state, thread](qint64 done, qint64 total) {
            state->done = done;
            state->total = total;
            return !thread->stopRequestedFlag();
        };
        state->contents = ReceivedFileContents(state->job.path, state->kinds, state->sizes, check, &state->refusal);
    };
    CheckThread->onUpdate = [this, state] {
        Ttransfers *line = state->job.key.isEmpty() ? nullptr : FindLine(DownloadLines, state->job.key);
        const qint64 total = state->total.load();
        // The line may be gone, and the total is 0 until the first progress report, so this also
        // prevents a division by zero.
        if (!line || total <= 0)
            return;
        // The check's progress is scaled to the size of the line: for a line of 1000 bytes, 50 of
        // 200 done shows 250. The share is capped at 1.0 so the line cannot pass its own size.
        line->transferred = qint64(double(line->size) * std::min(1.0, double(state->done.load()) / double(total)));
        ShowTransferLine(line, false);
    };
    // Gives the verdict, and the order counts: the file is claimed from the engine first, then the
    // database rows are finished, then a file that failed is removed, and only then are the line
    // and the sender told.
    CheckThread->onTerminate = [this, state] {
        const ReceivedFileCheck &job = state->job;
        bool verified = false;
        // Once the verdict is ours to give, the sender's hold cannot pass before it hears it; a
        // sender told already that its file was not kept has it not kept.
        if (!job.key.isEmpty() && peerEngine && !peerEngine->claimRequestedFile(job.key))
            state->refusal = ReceivedRefusal::Stopped;
        try {
            AbsDatabase &db = *RequestsDb();
            // The other waiting rows are finished only if the file also answers the request it
            // came for. When it does not, the row's attempt is closed as failed, but only for an
            // arrived file; a file that was there already leaves its row alone.
            if (state->found && state->refusal == ReceivedRefusal::None && Answers(state->contents, state->row)
                && OpenRequestDatabase(db, RequestsListFile())) {
                // A set's archive answers every waiting request that one of its members satisfies.
                for (const RequestRow &other : std::as_const(state->others))
                    if (Answers(state->contents, other))
                        FinishRequestDownload(db, other.id, job.path, true);
                verified = FinishRequestDownload(db, state->row.id, job.path, true);
            } else if (state->found && !job.key.isEmpty() && OpenRequestDatabase(db, RequestsListFile())) {
                FinishRequestDownload(db, state->row.id, job.path, false);
            }
        } catch (...) {
            verified = false;
        }
        if (!verified) {
            // A file that arrived for the request but does not answer it goes; it was made here
            // for this download, under the downloads folder, and is nobody's copy. A file that
            // stood there already is never touched. Either way that peer's files are not taken
            // for this request again in this session.
            if (!job.key.isEmpty() && IsFileInsideFolder(job.path, Downloadsfolder))
                QFile::remove(job.path);
            // A check stopped before its verdict says nothing against the sender.
            if (!job.senderIp.isEmpty() && state->refusal != ReceivedRefusal::Stopped) {
                QMutexLocker locker(&notAnsweringLock);
                NotAnswering.insert(job.requestId + QLatin1Char('\t') + job.senderIp);
            }
        }
        // If the line vanished during the check, the engine is given the verdict directly, so the
        // sender is not left without one.
        if (!job.key.isEmpty()) {
            if (Ttransfers *line = FindLine(DownloadLines, job.key))
                EndDownloadLine(line, job.requestId, job.path, true, verified,
                                verified ? QString() : RefusalText(state->refusal));
            else if (peerEngine)
                peerEngine->settleRequestedFile(job.key, verified);
        }
        SenderCursor->requestsTag = 1;
        LoadRequestList();
        // The next one starts from the event loop, once this run has fully ended.
        QTimer::singleShot(0, this, [this] { StartNextReceivedCheck(); });
    };
    CheckThread->setUpdateEnabled(true);
    // The mark is read from the job's copy. The stop has to be requested after the start, because
    // starting clears an earlier request.
    const bool stopped = state->job.holdPassed;
    CheckThread->start(); // clears a stop request
    if (stopped)
        CheckThread->requestStop();
    // Another checker may take the next sender's file at once.
    StartNextReceivedCheck();
}

// Returns false on both paths. For a received file that means only that the verdict is still to
// come: onTerminate gives it after the contents were read. Without a received file the row's
// attempt is closed as failed at once.
bool TFserver::VerifyRequestDownload(const QString &requestId, const QString &path, bool received,
                                     const QString &senderIp)
{
    if (received) {
        // Only its bytes can say, and reading them may take long: the check thread decides.
        QueueReceivedCheck({QByteArray(), requestId, path, senderIp});
        return false;
    }
    AbsDatabase &db = *RequestsDb();
    bool ok = false;
    const qint64 id = requestId.toLongLong(&ok);
    try {
        if (ok && OpenRequestDatabase(db, RequestsListFile()))
            FinishRequestDownload(db, id, path, false);
    } catch (...) {
    }
    SenderCursor->requestsTag = 1;
    LoadRequestList();
    return false;
}
