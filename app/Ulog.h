#pragma once
// The log window: one window for the whole run that collects the entries of the scan and
// rebuild runs, the directories maker and the OfflineList updater. Not modal; its owners show it
// and put it away. Entries reach it through AddLogEntry (app/LogEntries.h) from any thread.
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <deque>
#include <functional>
#include <vector>

#include "app/LogEntries.h"

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QToolButton;
class QTreeView;
class TLogModel;

// The log window's place when its owner put it away: left and top (-1 when none) and whether it
// was maximised. They last for the run and are not saved.
extern int LogWindowLeft;
extern int LogWindowTop;
extern bool LogWindowMaximized;

// Where the log's frame and its owner's frame go so that the log leaves the owner uncovered: the
// log's own place when that covers nothing; else beside the owner (right, left, below, above: the
// first that fits in the screen's area); else, when the area holds both side by side or one above
// the other, the owner moves aside as little as it can and the log goes beside it; else the owner
// stays and the log goes where it covers the least of it.
struct LogPlacement
{
    QPoint log;   // top left of the log's frame
    QPoint owner; // top left of the owner's frame (where it is unless it has to move)
};
LogPlacement LogPlaceBesideOwner(const QRect &area, const QRect &log, const QRect &owner);

class TFlog : public QWidget
{
    Q_OBJECT
public:
    explicit TFlog(QWidget *parent = nullptr);
    ~TFlog() override;

    // The show mark: 1 reopens the log with its next owner. Kept in the setting Showlog.
    int Tag() const { return showMark; }
    void SetTag(int tag);

    // Empties the log: no entries, columns 175 pixels wide, counters "0000". The columns'
    // wanted widths are kept.
    void ClearLog();
    // Releases the log toggle of the window that owns the log and remembers the log's place.
    void ResetOwnerLogButton();
    // Adds entries at once, oldest first (the steps every appended entry goes through).
    void AppendEntries(std::vector<TLogEntry> &&batch);
    // Takes what workers queued and appends it (a large amount in slices, see Timer2).
    void DrainQueuedEntries();

    // Handlers.
    void SpeedButton1Click(); // clean
    void SpeedButton2Click(); // save
    void SpeedButton4Click(); // column resizing follows the button
    void Gotofirst1Click();
    void Gotolast1Click();
    void roms(); // the popup menu opens: fills the jump-to-file items
    void File11Click();
    void File21Click();
    void ApplyLanguage();

    TLogModel *Model = nullptr;
    QTreeView *VirtualStringTree1 = nullptr;
    QWidget *Panel1 = nullptr; // bottom panel
    QLabel *Panel18 = nullptr; // done entries
    QLabel *Panel5 = nullptr;  // warnings
    QLabel *Panel6 = nullptr;  // errors
    QToolButton *SpeedButton1 = nullptr;
    QToolButton *SpeedButton2 = nullptr;
    QToolButton *SpeedButton3 = nullptr; // autoscroll
    QToolButton *SpeedButton4 = nullptr; // automatic column widths
    QLabel *Label1 = nullptr; // hidden: measures the texts of new entries
    QLabel *Label2 = nullptr; // hidden: measures texts for TFmain::ShortenToWidth
    QMenu *PopupMenu1 = nullptr;
    QAction *Gotofirst1 = nullptr;
    QAction *Gotolast1 = nullptr;
    QAction *Viewfile1 = nullptr;
    QAction *File11 = nullptr;
    QAction *File21 = nullptr;
    QTimer *Timer1 = nullptr; // drains the workers' queue, at most every 50 ms
    QTimer *Timer2 = nullptr; // adds the next slice of a large drain

    // The width each column's widest text needs (text width + margin).
    int ColumnTag[3] = {0, 0, 0};

    // Where "jump to file" sends a path (the file manager; tests replace it).
    std::function<bool(const QString &)> ShowItem;

    // The dialog that chooses the saved log's name; tests replace it. Empty result: cancelled.
    static std::function<QString(QWidget *owner, const QString &folder)> ChooseSaveFile;

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildControls();
    void FormShow();
    // The log stays above the window that owns it and usable while that window is modal.
    void FollowOwnerWindow();
    bool showQueued = false; // a show waits for its owner to reach the screen
    QPointer<QWidget> followedOwner; // the run window the log stays above
    void FormActivate();
    void PlaceWindow();
    // Puts the log beside its owner (moving the owner aside when the screen needs it); false when
    // nothing had to move.
    bool PlaceBesideOwner(QWidget *owner);
    // Places the log beside its owner again once the window manager has framed both and the
    // owner has reached its own place: until then their frames are only guessed.
    void FollowOwnerPlacement();
    QRect placeArea;       // the screen area the log is placed in
    QPoint placeCorner;    // where the log would go without its owner (corner or last place)
    QTimer *placeTimer = nullptr;
    QElapsedTimer placeWaited, placeFramed;
    int placeSettled = 0;
    void ShowCounters();
    void WidenColumns(const std::vector<TLogEntry> &added, size_t first);
    void OpenJumpItem(QAction *item);
    void TakeWaitingEntries();
    void AppendWaitingEntries(bool inSlices = true);

    int showMark = 1;
    std::vector<TLogEntry> drained;
    std::deque<TLogEntry> waiting; // taken from the queue, not yet in the log
};

extern TFlog *Flog;

// Installs the log window's hooks (creation, the carried settings at the end of start-up).
void InstallLogWindowHooks();
