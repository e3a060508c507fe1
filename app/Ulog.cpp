/*
 * Shows the program's log in a window that stays beside and above the window that opened it.
 * Entries wait in a shared queue; a post from the worker starts Timer1, which moves them into the
 * waiting list, and from there they reach the model in short slices, with Timer2 carrying on what
 * is left. Showing runs from setVisible through showEvent to FormShow, which places the log and
 * then polls until the window manager has settled both frames. Closing resets the owner's toggle
 * and stores the place in globals for the next show.
 */
#include "app/Ulog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <optional>

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "app/LogModel.h"
#include "app/MainHooks.h"
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/WindowServices.h"
#include "platform/AtomicFile.h"
#include "platform/DesktopServices.h"

TFlog *Flog = nullptr;
// Both at -1 means that no place is remembered and PlaceWindow picks a corner. A single -1 is an
// ordinary coordinate: -1 and 40 together are a real place.
int LogWindowLeft = -1;
int LogWindowTop = -1;
bool LogWindowMaximized = false;

// Replaceable, so that a save can run without a dialog; an empty result means cancelled. The
// dialog's own overwrite question is switched off because SpeedButton2Click asks it, and the user
// would otherwise answer twice.
std::function<QString(QWidget *, const QString &)> TFlog::ChooseSaveFile = [](QWidget *owner, const QString &folder) {
    return QFileDialog::getSaveFileName(owner, GetLangText(312), folder + QStringLiteral("log.txt"),
                                        GetLangText(207) + QStringLiteral(" (*.txt)"), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
};

namespace {

// Timer1 is not restarted while it runs, so what arrives within these 50 ms is drained together,
// and a steady stream cannot push the drain back.
constexpr int kDrainIntervalMs = 50;
// The time is looked at only between batches of up to 250 entries, so one slow batch may overrun
// the 4 ms.
constexpr qint64 kSliceMs = 4;
constexpr size_t kSliceEntries = 250;
// Pixels added to the widest text of each column: a text 300 pixels wide asks for 360 in the first
// column and 320 in the other two.
constexpr int kColumnMargins[3] = {60, 20, 20};
// A large batch is measured by its longest texts only: measuring thousands of texts would hold
// up the window, and the widest text is among the longest.
constexpr size_t kMeasuredPerBatch = 16;

QToolButton *BarButton(QWidget *parent, const char *name, const char *icon, bool toggle)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(QIcon::fromTheme(QString::fromLatin1(icon)));
    button->setAutoRaise(true);
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(25, 25);
    // Toggles start pressed, before BuildControls connects their signals, so creating them does
    // not overwrite the saved settings.
    if (toggle) {
        button->setCheckable(true);
        button->setChecked(true);
    }
    return button;
}

QLabel *CounterPanel(QWidget *parent, const char *name)
{
    auto *panel = new QLabel(QStringLiteral("0000"), parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setMinimumWidth(40);
    return panel;
}

QLabel *CounterPicture(QWidget *parent, const char *name, int kind)
{
    auto *picture = new QLabel(parent);
    picture->setObjectName(QString::fromLatin1(name));
    picture->setPixmap(TLogModel::KindPicture(kind).pixmap(16, 16));
    return picture;
}

// The union of every monitor's area.
QRect DesktopRect()
{
    // Starts as a null rectangle, which united() ignores. A monitor left of or above the primary
    // one gives the result a negative origin, so callers must use x() and y() and not assume 0.
    QRect all;
    for (QScreen *screen : QGuiApplication::screens())
        all = all.united(screen->geometry());
    return all;
}

} // namespace

TFlog::TFlog(QWidget *parent)
    // A dialog-type window: only those are made transient for their owner by the X11 window
    // system layer, and the log must stay above the run window that owns it.
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Flog"));
    resize(584, 328);
    setMinimumSize(550, 328);
    // Made visible by TFmain::RegisterFormShown when shown.
    setWindowOpacity(0.0);
    // The controls must exist before the calls below: ClearLog uses the model, the tree and the
    // counters, and ApplyLanguage the buttons and the menu.
    BuildControls();
    TFmain::PrepareForm(this);
    ClearLog();
    ApplyLanguage();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);
    Timer1->setInterval(kDrainIntervalMs);
    connect(Timer1, &QTimer::timeout, this, &TFlog::DrainQueuedEntries);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setSingleShot(true);
    Timer2->setInterval(0);
    connect(Timer2, &QTimer::timeout, this, [this] { AppendWaitingEntries(true); });
    ShowItem = [](const QString &path) { return ShowInFileManager(path); };
    SetLogEntryReceiver(
        [this] {
            // Runs on the worker: only post. The event is dropped if the window is gone by then.
            QMetaObject::invokeMethod(this, [this] {
                if (!Timer1->isActive())
                    Timer1->start();
            }, Qt::QueuedConnection);
        },
        [this] {
            // Entries of this thread go in at once, after everything written before them.
            TakeWaitingEntries();
            AppendWaitingEntries(false);
        });
    // Whatever was written before the window existed.
    SetLogQueueLimit(Maxloglines);
    Timer1->start();
}

TFlog::~TFlog()
{
    // Both receivers hold this object's address, so they go first. The queue then returns to its
    // default limit, under which entries wait when there is no window.
    SetLogEntryReceiver(nullptr, nullptr);
    SetLogQueueLimit(kLogQueueLimit);
    if (Flog == this)
        Flog = nullptr;
}

void TFlog::BuildControls()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Model = new TLogModel(this);
    TLogModel::PreparePictures();
    VirtualStringTree1 = new QTreeView(this);
    VirtualStringTree1->setObjectName(QStringLiteral("VirtualStringTree1"));
    VirtualStringTree1->setModel(Model);
    VirtualStringTree1->setRootIsDecorated(false);
    VirtualStringTree1->setUniformRowHeights(true);
    VirtualStringTree1->setItemsExpandable(false);
    VirtualStringTree1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    VirtualStringTree1->setSelectionBehavior(QAbstractItemView::SelectRows);
    VirtualStringTree1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    VirtualStringTree1->setIconSize(QSize(34, 16));
    VirtualStringTree1->setTextElideMode(Qt::ElideRight);
    VirtualStringTree1->header()->setStretchLastSection(false);
    VirtualStringTree1->header()->setSectionsMovable(false);
    VirtualStringTree1->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(VirtualStringTree1, 1);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto *bar = new QHBoxLayout(Panel1);
    bar->setContentsMargins(6, 3, 4, 3);
    bar->setSpacing(4);
    bar->addWidget(CounterPicture(Panel1, "Image1", lekDone));
    Panel18 = CounterPanel(Panel1, "Panel18");
    bar->addWidget(Panel18);
    bar->addWidget(CounterPicture(Panel1, "Image2", lekWarning));
    Panel5 = CounterPanel(Panel1, "Panel5");
    bar->addWidget(Panel5);
    bar->addWidget(CounterPicture(Panel1, "Image3", lekError));
    Panel6 = CounterPanel(Panel1, "Panel6");
    bar->addWidget(Panel6);
    bar->addStretch(1);
    Label1 = new QLabel(Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->hide();
    Label2 = new QLabel(Panel1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->hide();
    SpeedButton4 = BarButton(Panel1, "SpeedButton4", "zoom-fit-best", true);
    SpeedButton3 = BarButton(Panel1, "SpeedButton3", "go-bottom", true);
    SpeedButton2 = BarButton(Panel1, "SpeedButton2", "document-save", false);
    SpeedButton1 = BarButton(Panel1, "SpeedButton1", "edit-clear-all", false);
    for (QToolButton *button : {SpeedButton4, SpeedButton3, SpeedButton2, SpeedButton1})
        bar->addWidget(button);
    layout->addWidget(Panel1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Gotofirst1 = PopupMenu1->addAction(QIcon::fromTheme(QStringLiteral("go-top")), QString());
    Gotofirst1->setObjectName(QStringLiteral("Gotofirst1"));
    Gotolast1 = PopupMenu1->addAction(QIcon::fromTheme(QStringLiteral("go-bottom")), QString());
    Gotolast1->setObjectName(QStringLiteral("Gotolast1"));
    PopupMenu1->addSeparator();
    QMenu *jump = PopupMenu1->addMenu(QIcon::fromTheme(QStringLiteral("folder-open")), QString());
    jump->setObjectName(QStringLiteral("Viewfile1Menu"));
    // This is the submenu's own entry in the popup menu, so hiding it in roms() hides the whole
    // submenu with both file items.
    Viewfile1 = jump->menuAction();
    Viewfile1->setObjectName(QStringLiteral("Viewfile1"));
    File11 = jump->addAction(QString());
    File11->setObjectName(QStringLiteral("File11"));
    File21 = jump->addAction(QString());
    File21->setObjectName(QStringLiteral("File21"));

    connect(SpeedButton1, &QToolButton::clicked, this, &TFlog::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TFlog::SpeedButton2Click);
    connect(SpeedButton4, &QToolButton::clicked, this, &TFlog::SpeedButton4Click);
    // toggled also fires when code calls setChecked, so the setting follows the button either way;
    // clicked, connected above, fires for the user's click but not for setChecked. After a change
    // by code the column mode therefore waits for FormShow, which calls SpeedButton4Click itself.
    connect(SpeedButton4, &QToolButton::toggled, this, [](bool down) { Resizelog = down; });
    // The setting is stored the other way round: 0 means that the log scrolls along, 1 that it
    // stays where it is.
    connect(SpeedButton3, &QToolButton::toggled, this, [](bool down) { Autoscrolllog = down ? 0 : 1; });
    connect(Gotofirst1, &QAction::triggered, this, &TFlog::Gotofirst1Click);
    connect(Gotolast1, &QAction::triggered, this, &TFlog::Gotolast1Click);
    connect(File11, &QAction::triggered, this, &TFlog::File11Click);
    connect(File21, &QAction::triggered, this, &TFlog::File21Click);
    connect(VirtualStringTree1, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        roms();
        PopupMenu1->popup(VirtualStringTree1->viewport()->mapToGlobal(at));
    });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    // Goes through closeEvent like the title bar's button, so the owner's toggle is reset and the
    // place remembered.
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

void TFlog::SetTag(int tag)
{
    showMark = tag;
    // Only tag 1 is saved as shown; every other value is saved as 0.
    Showlog = tag == 1 ? 1 : 0;
}

void TFlog::ApplyLanguage()
{
    setWindowTitle(GetLangText(177));
    SpeedButton1->setToolTip(GetLangText(201));
    SpeedButton2->setToolTip(GetLangText(202));
    SpeedButton3->setToolTip(GetLangText(284));
    SpeedButton4->setToolTip(GetLangText(514));
    Gotofirst1->setText(GetLangText(358));
    Gotolast1->setText(GetLangText(359));
    Viewfile1->setText(GetLangText(360));
    Model->SetTitles({GetLangText(61), GetLangText(497) + QStringLiteral(" #1"), GetLangText(497) + QStringLiteral(" #2")});
}

// ---- Showing and putting away -----------------------------------------------------------------

namespace {

struct LogOwnerWindow
{
    const char *form;
    const char *toggle;
};
// The windows that show and hide the log with a toggle of their own, in the order they are
// looked for.
constexpr LogOwnerWindow LogOwners[] = {{"Fscan", "SpeedButton3"}, {"Fofflineupdate", "SpeedButton3"}, {"Fdirmaker", "SpeedButton2"}};

// The first form found wins, even when it is hidden, so callers that need a visible owner test
// that themselves. The out parameter is written only when an owner is found.
QWidget *FindLogOwner(const LogOwnerWindow **which = nullptr)
{
    for (const LogOwnerWindow &candidate : LogOwners) {
        if (QWidget *owner = FindForm(QString::fromLatin1(candidate.form))) {
            if (which)
                *which = &candidate;
            return owner;
        }
    }
    return nullptr;
}

} // namespace

void TFlog::setVisible(bool visible)
{
    // Hiding cancels a show that is still queued; otherwise the log would pop up after it had been
    // put away.
    if (!visible)
        showQueued = false;
    if (visible && !isVisible()) {
        // An owner shows the log while it is itself on its way to the screen: the log follows
        // one turn of the event loop later, so that the window manager knows the owner when it
        // places the log above it.
        QWidget *owner = FindLogOwner();
        // The owner's widget can already count as visible while its native window is missing or
        // not yet on screen; that gap is what the next test looks for.
        QWindow *ownerWindow = owner && owner != this ? owner->windowHandle() : nullptr;
        if (owner && owner != this && owner->isVisible() && (!ownerWindow || !ownerWindow->isVisible())) {
            if (!showQueued) {
                showQueued = true;
                QMetaObject::invokeMethod(this, [this] {
                    // Tested again because a hide may have come between the post and this turn.
                    // The base class is called directly, so the owner test is not repeated and the
                    // show cannot be put off a second time.
                    if (showQueued) {
                        showQueued = false;
                        QWidget::setVisible(true);
                    }
                }, Qt::QueuedConnection);
            }
            return;
        }
    }
    QWidget::setVisible(visible);
}

void TFlog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance on restoring a minimised
    // window; placing the log again then would undo the user's own move.
    if (!event->spontaneous()) {
        FollowOwnerWindow();
        FormShow();
    }
}

void TFlog::FollowOwnerWindow()
{
    // The owners are modal for the whole run: a log that belongs to the window system's child
    // of the owner stays above it and keeps taking input (scrolling, saving, the jump menu)
    // while the owner is open. Without an owner the log is a window of its own.
    QWindow *mine = windowHandle();
    if (!mine)
        return;
    QWindow *ownerWindow = nullptr;
    if (QWidget *owner = FindLogOwner(); owner && owner != this) {
        ownerWindow = owner->windowHandle();
        if (!ownerWindow) {
            // Asking for the id makes Qt create the native window, without which there is no
            // handle to be transient for.
            owner->winId();
            ownerWindow = owner->windowHandle();
        }
    }
    if (mine->transientParent() != ownerWindow)
        mine->setTransientParent(ownerWindow);
    // A modal owner is raised by the window manager each time it becomes active (also when it
    // first comes up, after the log): the log goes back above it then.
    QWidget *owner = ownerWindow ? FindLogOwner() : nullptr;
    // The event filter sits on one owner at a time: it is moved when another window takes over and
    // removed when the log stands alone.
    if (followedOwner != owner) {
        if (followedOwner)
            followedOwner->removeEventFilter(this);
        followedOwner = owner;
        if (owner)
            owner->installEventFilter(this);
    }
}

bool TFlog::eventFilter(QObject *watched, QEvent *event)
{
    // Raising waits for the next turn of the event loop, by which time the log may have been
    // hidden, so visibility is tested again. The event itself is passed on and never swallowed.
    if (watched == followedOwner && event->type() == QEvent::WindowActivate && isVisible())
        QTimer::singleShot(0, this, [this] {
            if (isVisible())
                raise();
        });
    return QWidget::eventFilter(watched, event);
}

void TFlog::FormShow()
{
    // The constructor left the window fully transparent; without a main window to register with,
    // the opacity has to be restored here or the log would stay invisible.
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
    else
        setWindowOpacity(1.0);
    TFmain::SetGridLines(VirtualStringTree1, Gridlines);
    ApplyLanguage();
    PlaceWindow();
    SpeedButton4Click();
}

// Pure geometry on frame rectangles, moving nothing itself. It tries in turn: the wished place if
// it does not touch the owner, one of the four sides, moving the owner aside, and last the place
// that covers least. With an area of 1920x1080 at 0,0, an owner of 800x600 at 100,100 and an
// overlapping log of 592x360, the right side gives x = 899 + 1 + 8 = 908 and y = 100; the log ends
// at 1500 and fits.
LogPlacement LogPlaceBesideOwner(const QRect &area, const QRect &log, const QRect &owner)
{
    if (!owner.isValid() || !log.intersects(owner))
        return {log.topLeft(), owner.topLeft()};
    constexpr int gap = 8;
    // QRect's bottom() and right() are the last pixel inside, hence the + 1. In an area 1080 high
    // at 0, a log 360 high wished at 900 goes to 720. The max keeps the upper bound from falling
    // below the lower one, which std::clamp does not allow; a log larger than the area then starts
    // at its top or left edge.
    const auto clampedY = [&](int y) { return std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - log.height())); };
    const auto clampedX = [&](int x) { return std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - log.width())); };
    const QPoint candidates[] = {
        {owner.right() + 1 + gap, clampedY(owner.top())},
        {owner.left() - gap - log.width(), clampedY(owner.top())},
        {clampedX(owner.left()), owner.bottom() + 1 + gap},
        {clampedX(owner.left()), owner.top() - gap - log.height()},
    };
    // Right, left, below, above: the first place that lies wholly inside the area wins, and the
    // owner stays where it is.
    for (const QPoint &at : candidates)
        if (area.contains(QRect(at, log.size())))
            return {at, owner.topLeft()};

    // The area holds both: the owner moves aside by the least distance that makes room.
    std::optional<LogPlacement> aside;
    int shortest = 0;
    // Tests one new place for the owner with the log on each of its four sides. The owner must lie
    // wholly inside the area too, so one that sticks out at the bottom cannot be helped by a
    // sideways move. On equal distances the earlier find is kept.
    const auto consider = [&](QPoint ownerAt) {
        const QRect moved(ownerAt, owner.size());
        const QPoint logAt[] = {
            {moved.right() + 1 + gap, clampedY(moved.top())},
            {moved.left() - gap - log.width(), clampedY(moved.top())},
            {clampedX(moved.left()), moved.bottom() + 1 + gap},
            {clampedX(moved.left()), moved.top() - gap - log.height()},
        };
        const int distance = (ownerAt - owner.topLeft()).manhattanLength();
        for (const QPoint &at : logAt) {
            if (!area.contains(QRect(at, log.size())) || !area.contains(moved) || QRect(at, log.size()).intersects(moved))
                continue;
            if (!aside || distance < shortest) {
                aside = LogPlacement{at, ownerAt};
                shortest = distance;
            }
        }
    };
    // Example with an area 1920 wide at 0, an owner 1200 wide at x 200 and a log 592 wide: 1200 +
    // 8 + 592 = 1800 fits. For a log on the right the owner goes to 1920 - 592 - 8 - 1200 = 120, a
    // move of 80; for one on the left to 600, a move of 400. The first is chosen, with the log at
    // 1328.
    if (owner.width() + gap + log.width() <= area.width()) {
        consider({area.right() + 1 - log.width() - gap - owner.width(), owner.top()}); // log on the right
        consider({area.left() + log.width() + gap, owner.top()});                      // log on the left
    }
    if (owner.height() + gap + log.height() <= area.height()) {
        consider({owner.left(), area.bottom() + 1 - log.height() - gap - owner.height()}); // log below
        consider({owner.left(), area.top() + log.height() + gap});                          // log above
    }
    if (aside)
        return *aside;

    // No room for both: the owner stays and the log covers the least of it.
    QPoint best = log.topLeft();
    // -1 stands for nothing measured yet, so the first candidate is always taken; later ones must
    // cover strictly less to replace it.
    qint64 least = -1;
    for (QPoint at : candidates) {
        at = QPoint(clampedX(at.x()), clampedY(at.y()));
        const QRect covered = QRect(at, log.size()).intersected(owner);
        const qint64 size = covered.isEmpty() ? 0 : qint64(covered.width()) * covered.height();
        if (least < 0 || size < least) {
            least = size;
            best = at;
        }
    }
    return {best, owner.topLeft()};
}

void TFlog::PlaceWindow()
{
    const QRect desktop = DesktopRect();
    if (LogWindowLeft != -1 || LogWindowTop != -1) {
        // A remembered place is dropped when it lies beyond the right or bottom edge of the
        // desktop, or further out on the left or top than the log's own size, as can happen after
        // a monitor was removed.
        if (LogWindowLeft > desktop.x() + desktop.width() || LogWindowTop > desktop.y() + desktop.height()
            || LogWindowLeft < desktop.x() - width() || LogWindowTop < desktop.y() - height()) {
            LogWindowLeft = -1;
            LogWindowTop = -1;
        }
    }
    QWidget *owner = FindLogOwner();
    if (owner == this || (owner && !owner->isVisible()))
        owner = nullptr;
    QPoint at(LogWindowLeft, LogWindowTop);
    QScreen *screen = owner ? owner->screen() : nullptr;
    if (LogWindowLeft == -1 && LogWindowTop == -1) {
        // Without a remembered place the log goes to the top right of the active window's monitor,
        // else the main window's, else the primary one, 80 pixels from both edges: on a monitor
        // 1920 wide at 0, a log 584 wide lands at x 1256, y 80.
        QWidget *active = QApplication::activeWindow();
        screen = active && active != this ? active->screen() : nullptr;
        if (!screen && Fmain)
            screen = Fmain->screen();
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QRect monitor = screen->geometry();
        at = QPoint(monitor.x() + monitor.width() - 80 - width(), monitor.y() + 80);
    }
    // Neither the corner place nor the place the log had last time may cover the window that
    // opens the log (its heading and options are what the user works with): that window comes
    // back at its own place, not where it had been moved aside to. The log goes beside it then.
    if (owner && screen) {
        // Kept in members because the placement timer repeats the calculation with the same area
        // and the same wished place.
        placeArea = screen->availableGeometry();
        placeCorner = at;
        PlaceBesideOwner(owner);
        FollowOwnerPlacement();
        return;
    }
    move(at);
}

namespace {

// The window's frame, or before the window manager has framed it a usual title bar and border
// round its inside.
QRect FrameOrGuess(const QWidget *window)
{
    QRect frame = window->frameGeometry();
    // Equal sizes are taken to mean that there is no frame yet. A log of 584x328 then counts as
    // 592x360, so the first placement already leaves room for the borders to come.
    if (frame.size() == window->size())
        frame.setSize(frame.size() + QSize(8, 32));
    return frame;
}

bool Framed(const QWidget *window)
{
    return window->frameGeometry().size() != window->size();
}

} // namespace

bool TFlog::PlaceBesideOwner(QWidget *owner)
{
    const QRect ownerFrame = FrameOrGuess(owner);
    const QRect mine = FrameOrGuess(this);
    // The wish is always placeCorner and not the log's present position, so repeated calls aim at
    // the same place while the frames change. The result tells whether anything had to move, which
    // the timer uses to see when things are settled.
    const LogPlacement place = LogPlaceBesideOwner(placeArea, QRect(placeCorner, mine.size()), ownerFrame);
    bool moved = false;
    // move() places the frame.
    if (place.owner != ownerFrame.topLeft()) {
        owner->move(place.owner);
        moved = true;
    }
    if (place.log != mine.topLeft()) {
        move(place.log);
        moved = true;
    }
    return moved;
}

void TFlog::FollowOwnerPlacement()
{
    // The timer and its handler are created once, while the counters and clocks below start afresh
    // with each show. Every 25 ms it places both windows again, because their real frame sizes are
    // known only after the window manager has added them. It stops after three passes in a row
    // that moved nothing, or at one of the limits in the handler.
    if (!placeTimer) {
        placeTimer = new QTimer(this);
        placeTimer->setInterval(25);
        connect(placeTimer, &QTimer::timeout, this, [this] {
            QWidget *owner = FindLogOwner();
            const bool framed = owner && Framed(this) && Framed(owner);
            // Starts once, on the first pass that finds both windows framed; the 3-second limit
            // runs from here, the 30-second one from the show.
            if (framed && !placeFramed.isValid())
                placeFramed.start();
            // A window manager frames both within moments, or within seconds on a busy machine
            // (the short bound counts from the frames); without one nothing changes.
            if (!isVisible() || !owner || owner == this || !owner->isVisible() || placeWaited.hasExpired(30000)
                || (placeFramed.isValid() && placeFramed.hasExpired(3000))) {
                placeTimer->stop();
                return;
            }
            // Such a pass moves nothing and does not count as quiet, so the timer cannot stop
            // before the frames are real.
            if (!framed || WindowIsBeingPlaced(owner))
                return;
            if (PlaceBesideOwner(owner))
                placeSettled = 0;
            else if (++placeSettled >= 3)
                placeTimer->stop();
        });
    }
    placeSettled = 0;
    placeWaited.start();
    placeFramed.invalidate();
    placeTimer->start();
}

void TFlog::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // ActivationChange also arrives when the window loses activation, hence the second test.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TFlog::FormActivate()
{
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
    // Applied at the first activation after a show and then cleared; otherwise each later
    // activation would maximise a log the user had made smaller.
    if (LogWindowMaximized)
        showMaximized();
    LogWindowMaximized = false;
}

void TFlog::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A hide that comes from the window system, such as minimising, leaves the log registered as
    // shown.
    if (!event->spontaneous() && Fmain)
        Fmain->RegisterFormShown(this, false);
}

void TFlog::closeEvent(QCloseEvent *event)
{
    ResetOwnerLogButton();
    event->accept();
}

void TFlog::ResetOwnerLogButton()
{
    const LogOwnerWindow *which = nullptr;
    QWidget *owner = FindLogOwner(&which);
    // Without an owner there is no toggle to reset, and the place and the maximised state are not
    // stored either.
    if (!owner)
        return;
    if (auto *toggle = owner->findChild<QAbstractButton *>(QString::fromLatin1(which->toggle))) {
        // Only the button's state: its click would close the log a second time.
        const QSignalBlocker quiet(toggle);
        toggle->setChecked(false);
    }
    // The maximised state is noted before showNormal clears it, and the position is read
    // afterwards so that it belongs to the normal window.
    LogWindowMaximized = isMaximized();
    if (LogWindowMaximized)
        showNormal();
    LogWindowLeft = x();
    LogWindowTop = y();
}

// ---- Entries -----------------------------------------------------------------------------------

void TFlog::ClearLog()
{
    Model->Clear();
    for (int column = 0; column < 3; ++column)
        VirtualStringTree1->setColumnWidth(column, 175);
    ShowCounters();
}

void TFlog::ShowCounters()
{
    Panel18->setText(PadZeros(QString::number(Model->Counter(lekDone)), 4));
    Panel5->setText(PadZeros(QString::number(Model->Counter(lekWarning)), 4));
    Panel6->setText(PadZeros(QString::number(Model->Counter(lekError)), 4));
}

void TFlog::DrainQueuedEntries()
{
    TakeWaitingEntries();
    AppendWaitingEntries(true);
}

void TFlog::TakeWaitingEntries()
{
    SetLogQueueLimit(Maxloglines);
    TakeQueuedLogEntries(drained);
    for (TLogEntry &entry : drained)
        waiting.push_back(std::move(entry));
    drained.clear(); // keeps its memory for the next drain
    // Only the newest Maxloglines can stay in the log.
    const size_t keep = size_t(std::max(Maxloglines, 1));
    if (waiting.size() > keep) {
        std::vector<TLogEntry> gone(std::make_move_iterator(waiting.begin()),
                                    std::make_move_iterator(waiting.end() - std::ptrdiff_t(keep)));
        waiting.erase(waiting.begin(), waiting.end() - std::ptrdiff_t(keep));
        DisposeLogEntries(std::move(gone));
    }
}

void TFlog::AppendWaitingEntries(bool inSlices)
{
    // A flood is added in slices of a few milliseconds each, so that painting and the user's
    // input get their turn in between.
    QElapsedTimer spent;
    spent.start();
    // With inSlices false everything goes in as one batch, so that an entry of this thread is in
    // the log when the call returns. Otherwise batches follow each other until the time is used
    // up, and Timer2 brings the rest on a later turn of the event loop.
    while (!waiting.empty() && (!inSlices || spent.elapsed() < kSliceMs)) {
        const size_t take = inSlices ? std::min(waiting.size(), kSliceEntries) : waiting.size();
        std::vector<TLogEntry> slice(std::make_move_iterator(waiting.begin()),
                                     std::make_move_iterator(waiting.begin() + std::ptrdiff_t(take)));
        // Taken off the list before AppendEntries runs: its balloon may turn the event loop and
        // lead back here, and that nested call must not find the same entries again.
        waiting.erase(waiting.begin(), waiting.begin() + std::ptrdiff_t(take));
        AppendEntries(std::move(slice));
    }
    if (!waiting.empty())
        Timer2->start();
}

void TFlog::AppendEntries(std::vector<TLogEntry> &&batch)
{
    if (batch.empty())
        return;
    // The last kind-0 entry is the run's latest headline: the one worth a balloon in tray mode.
    QString balloonTitle, balloonText;
    bool headline = false;
    // Searched from the end, before the batch is moved into the model. A batch with several
    // headlines gives one balloon, for the newest.
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
        if (it->kind == lekHeader) {
            balloonTitle = it->message.trimmed();
            const qsizetype dash = balloonTitle.indexOf(QLatin1String(" - "));
            if (dash >= 0)
                balloonTitle.truncate(dash);
            balloonText = it->detail.trimmed();
            headline = true;
            break;
        }
    }
    // Measured before the move below empties the batch. Entries beyond the limit are left out: 300
    // entries with a limit of 250 are measured from index 50 on.
    WidenColumns(batch, batch.size() > size_t(Maxloglines) ? batch.size() - size_t(Maxloglines) : 0);
    Model->Append(std::move(batch), Maxloglines);
    // While the log scrolls along, the newest row also becomes the current and only selected one,
    // so a selection made by the user is lost with the next batch.
    if (SpeedButton3->isChecked() && Model->Count() > 0) {
        const QModelIndex last = Model->index(Model->Count() - 1, 0);
        VirtualStringTree1->selectionModel()->setCurrentIndex(last, QItemSelectionModel::ClearAndSelect
                                                                         | QItemSelectionModel::Rows);
        VirtualStringTree1->scrollTo(last, QAbstractItemView::EnsureVisible);
    }
    ShowCounters();
    // Last: the balloon may run the event loop, which may append more entries.
    if (headline && Fmain && Fmain->TrayTag == 1)
        Fmain->ShowTrayBalloon(balloonTitle, balloonText, 10, 1);
}

void TFlog::WidenColumns(const std::vector<TLogEntry> &added, size_t first)
{
    const QFontMetrics metrics(VirtualStringTree1->font());
    for (int column = 0; column < 3; ++column) {
        auto text = [column](const TLogEntry &entry) -> const QString & {
            return column == 0 ? entry.message : column == 1 ? entry.detail : entry.extra;
        };
        // Holds pointers into the batch to avoid copying texts; they stay valid because the batch
        // does not change during this call.
        std::vector<const QString *> texts;
        texts.reserve(added.size() - first);
        for (size_t i = first; i < added.size(); ++i)
            texts.push_back(&text(added[i]));
        if (texts.size() > kMeasuredPerBatch) {
            // Brings the 16 texts with the most characters to the front without sorting the rest.
            // Only their order by length is approximate to the real width, which is measured in
            // pixels below.
            std::nth_element(texts.begin(), texts.begin() + kMeasuredPerBatch, texts.end(),
                             [](const QString *a, const QString *b) { return a->size() > b->size(); });
            texts.resize(kMeasuredPerBatch);
        }
        int widest = 0;
        for (const QString *t : texts)
            if (!t->isEmpty())
                widest = std::max(widest, metrics.horizontalAdvance(*t));
        const int wanted = widest + kColumnMargins[column];
        // Columns only grow here. With the button up, the wanted width is just noted in ColumnTag
        // and takes effect when SpeedButton4Click runs with the button down.
        if (VirtualStringTree1->columnWidth(column) < wanted) {
            if (SpeedButton4->isChecked())
                VirtualStringTree1->setColumnWidth(column, wanted);
            ColumnTag[column] = std::max(ColumnTag[column], wanted);
        }
    }
}

// ---- Buttons -----------------------------------------------------------------------------------

void TFlog::SpeedButton1Click()
{
    if (Model->Count() > 0)
        ClearLog();
}

void TFlog::SpeedButton4Click()
{
    QHeaderView *header = VirtualStringTree1->header();
    if (SpeedButton4->isChecked()) {
        for (int column = 0; column < 3; ++column)
            if (ColumnTag[column] >= 50)
                VirtualStringTree1->setColumnWidth(column, ColumnTag[column]);
        // Fixed stops the user from dragging the column borders; setColumnWidth still works, so
        // WidenColumns can go on growing them.
        header->setSectionResizeMode(QHeaderView::Fixed);
    } else {
        header->setSectionResizeMode(QHeaderView::Interactive);
    }
}

void TFlog::SpeedButton2Click()
{
    if (Model->Count() == 0)
        return;
    if (Fmain)
        Fmain->BeforeDialog();
    const QString file = ChooseSaveFile ? ChooseSaveFile(this, DeepestExistingFolder(IniDirs.Logs)) : QString();
    if (file.isEmpty())
        return;
    if (FileExistsW(file) && AskQuestion(GetLangText(216) + QStringLiteral("\n\r") + file) != paYes)
        return;
    // The folder is remembered before anything is written, so it is offered next time even when
    // this save fails.
    IniDirs.Logs = IncludeTrailingSlash(QFileInfo(file).absolutePath());

    AtomicFileWriter writer(file);
    bool written = writer.open();
    // Stops at the first row that cannot be written, and commit is reached only when every row
    // went through.
    for (int row = 0; written && row < Model->Count(); ++row)
        written = writer.write(SavedLogLine(Model->Entry(row)));
    written = written && writer.commit() && FileExistsW(file);
    if (written)
        ShowInfoMessage(GetLangText(313) + QStringLiteral(" : ") + file);
    else
        ShowErrorMessage(GetLangText(150) + QStringLiteral("\n\r") + file);
    FlushKeyboardMessages();
    FlushMouseMessages();
}

// ---- Popup menu --------------------------------------------------------------------------------

void TFlog::Gotofirst1Click()
{
    SelectTreeNodeById(VirtualStringTree1, 0);
}

void TFlog::Gotolast1Click()
{
    SelectTreeNodeById(VirtualStringTree1, Model->Count() - 1);
}

void TFlog::roms()
{
    if (Fmain)
        Fmain->FreeHintWindow();
    // Everything is hidden and emptied first, so a right-click on a row without paths does not
    // offer those of an earlier one. The popup still opens with its two go-to entries.
    File11->setVisible(false);
    File21->setVisible(false);
    Viewfile1->setVisible(false);
    File11->setText(QString());
    File21->setText(QString());
    const QModelIndex focused = VirtualStringTree1->currentIndex();
    if (!VirtualStringTree1->selectionModel()->hasSelection() || !focused.isValid())
        return;
    const TLogEntry &entry = Model->Entry(focused.row());
    const std::pair<QAction *, const QString *> items[] = {{File11, &entry.detail}, {File21, &entry.extra}};
    for (const auto &[item, text] : items) {
        const QString path = ExtractLogPath(*text);
        if (path.isEmpty())
            continue;
        // A single "&" in a menu text marks a shortcut key and would not be shown. "A&B.zip" is
        // stored as "A&&B.zip", and OpenJumpItem turns it back before using the path.
        item->setText(QString(path).replace(QLatin1Char('&'), QStringLiteral("&&")));
        item->setVisible(true);
        Viewfile1->setVisible(true);
    }
}

void TFlog::OpenJumpItem(QAction *item)
{
    const QString path = QString(item->text()).replace(QStringLiteral("&&"), QStringLiteral("&")).trimmed();
    if (!path.isEmpty() && ShowItem)
        ShowItem(path);
}

void TFlog::File11Click()
{
    OpenJumpItem(File11);
}

void TFlog::File21Click()
{
    OpenJumpItem(File21);
}

// ---- Hooks -------------------------------------------------------------------------------------

void InstallLogWindowHooks()
{
    // The window has no parent, so Qt does not delete it with another one; a second call keeps the
    // existing log with its entries.
    MainHooks.CreateLogWindow = [] {
        if (!Flog)
            Flog = new TFlog;
    };
    // Only switches things off, since both toggles are created pressed. setChecked fires toggled,
    // which writes the same value back to the setting.
    MainHooks.ApplyLogStartSettings = [] {
        if (!Flog)
            return;
        if (Autoscrolllog == 1)
            Flog->SpeedButton3->setChecked(false);
        if (Showlog == 0)
            Flog->SetTag(0);
        if (!Resizelog)
            Flog->SpeedButton4->setChecked(false);
    };
}
