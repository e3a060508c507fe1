#pragma once
// The state a scan or rebuild run shares with the window that hosts its worker, and the calls by
// which the run reaches that window. The window (user-interface thread) writes the run's inputs
// before the worker starts and reads the progress values on its update timer; the run (worker
// thread) writes progress, asks questions and polls the stop request. Every value here is an
// atomic or guarded by a mutex, so either side may read at any time; a stale progress value is
// fine, a torn one is not possible.
//
// Log entries do not pass through here: the run writes them with AddLogEntry (or SetLogEntry +
// AppendLogEntry) of app/LogEntries.h, by value, from any thread, with or without a window.
//
// The directories maker borrows the stop request, the question hand-over and the progress values.
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "app/EventPump.h"    // WorkerRunning
#include "app/SharedAnswer.h" // SharedAnswer: -2 while a question waits, else the last answer

// ---- Guarded values ---------------------------------------------------------------------------

class TSharedText
{
public:
    QString get() const;
    void set(const QString &text);
    void clear() { set(QString()); }
    bool isEmpty() const { return get().isEmpty(); }

private:
    mutable std::mutex lock;
    QString value;
};

class TSharedTextList
{
public:
    QStringList get() const;
    void set(const QStringList &lines);
    void append(const QString &line);
    void clear() { set(QStringList()); }
    int count() const;
    bool isEmpty() const { return count() == 0; }

private:
    mutable std::mutex lock;
    QStringList value;
};

// ---- Decisions ------------------------------------------------------------------------------

// The seven kinds of question a run asks before it changes a file.
enum TDecisionKind : int {
    dkFixExtension = 0,   // "Fix wrong filename extension"
    dkFixCase = 1,        // "Fix case sensitive filenames"
    dkBadDump = 2,        // "Create baddump files"
    dkCheckChd = 3,       // "Check for CHDs if needed"
    dkFixFiles = 4,       // "Fix files"
    dkDeleteUnneeded = 5, // "Delete unneeded files"
    dkDuplicate = 6,      // "Create duplicate files"
};
constexpr int kDecisionKindCount = 7;

// A run's standing answer to one kind: ask each time, yes to all, no to all.
enum TDecisionAnswer : std::uint8_t { daAsk = 0, daYesToAll = 2, daNoToAll = 255 };

// ---- Compression of the roots ---------------------------------------------------------------

// Container kind of a compression code (two decimal digits: kind, level): 10..19 zip (1),
// 20..29 rar (2), 30..39 7z (3), anything else a plain folder (0).
int CompressionKindOf(int code);
enum TContainerKind : int { ckFolder = 0, ckZip = 1, ckRar = 2, ckSevenZip = 3 };

struct TRootCompression
{
    std::atomic<int> kind{0};  // TContainerKind
    std::atomic<int> level{0}; // 0..9
};

// Root types, also the index of RootCompression and the Directories row's Type digit.
enum TRootType : int { rtRoms = 0, rtSamples = 1, rtChds = 2 };

// ---- The shared run state -------------------------------------------------------------------

// Set by the opener before the window is shown.
extern std::atomic<bool> RebuildMode;        // rebuild run (then an optional scan pass)
extern std::atomic<bool> KeepRebuildSources; // RebuildSources survives the end of a run
extern TSharedTextList RebuildSources;       // source folders of a rebuild, each with a trailing "/"
extern TSharedTextList RebuildDroppedFiles;  // files dropped on a profile tab for a rebuild
extern TSharedTextList BatchProfileIds;      // a batch's profile IDs in run order

// Set when the window loads a profile.
extern TSharedText ScanProfileId; // 4-digit, zero-padded
extern std::atomic<bool> ProfileHasRoms, ProfileHasSamples, ProfileHasChds;
extern std::atomic<bool> IsOfflineListProfile;
extern std::atomic<bool> IncludeMergeRows, IncludeDupeRows; // from the split mode

// Set at Start; the roots are absolute from the worker start on and cleared at the end.
extern TSharedText ScanRomsPath, ScanSamplesPath, ScanChdsPath; // with a trailing "/"
extern TSharedText ScanBackupPath;                               // with a trailing "/"
extern TRootCompression RootCompression[3];                      // by TRootType
extern std::atomic<bool> AllRootsPlain;
extern std::atomic<bool> ForceMd5, ForceSha1; // the run may switch them off
extern std::atomic<bool> ScanAfterRebuild;
extern std::atomic<bool> TorrentZipAfterRun, Torrent7zAfterRun; // the window's options
extern TSharedText ScanBatchCaption; // "Batch n / m" in a batch run, else empty

// Standing answers by TDecisionKind (TDecisionAnswer values), filled at the worker start.
extern std::atomic<std::uint8_t> DecisionAnswers[kDecisionKindCount];

// Stop request and questions.
extern std::atomic<bool> ScanStopRequested;
extern std::atomic<int> StopAnswer; // 255 at run start; 1 once the stop question got Yes
extern TSharedTextList QuestionText;
extern std::atomic<bool> QuestionHasToAll;

// Progress, written by the run, shown by the window's update timer.
extern TSharedText ScanCurrentFile;
extern std::atomic<int> ScanFilePosition, ScanFileMax;
extern std::atomic<int> ScanOverallPosition, ScanOverallMax; // the run sets the overall maximum
extern TSharedText ScanStatusText;
extern std::atomic<bool> DupePhase;       // checking bad dumps and duplicates
extern std::atomic<bool> RebuildPassDone; // the rebuild pass of a rebuild run has ended

// ---- The window side of the bridge ----------------------------------------------------------

// What a window that hosts a run's worker offers it. The scan window and the directories maker
// install themselves for the time their worker runs.
class TRunWindowBridge
{
public:
    virtual ~TRunWindowBridge() = default;
    // Runs fn on the user-interface thread and blocks the calling worker until it has run (at
    // once when called there). fn must not wait for the worker.
    virtual void Synchronize(const std::function<void()> &fn) = 0;
    // User-interface thread: ScanStatusText into the status line.
    virtual void ApplyActionStatus() {}
    // User-interface thread: the run has finished its work and can no longer be stopped.
    virtual void DisableStopButton() {}
};

// Installs the window a worker talks to (nullptr: none; the calls below then do nothing or
// answer No).
void SetRunWindowBridge(TRunWindowBridge *bridge);
TRunWindowBridge *RunWindowBridge();

// ---- Calls of the run (worker thread) -------------------------------------------------------

// Runs fn on the user-interface thread through the window's synchronised call and waits for it;
// without a window (or on that thread) runs it at once.
void SyncWithWindow(const std::function<void()> &fn);

// Asks a question (lines joined by "\n\r") and blocks until the user has answered; returns the
// answer of AskQuestion (2 yes to all, 1 yes, 0 no, -1 no to all). One question at a time: the
// window shows it at its next update. Without a window the answer is 0.
int AskWorkerQuestion(const QString &question, bool toAll);

// Asks a decision question of a kind; the answer lands in DecisionAnswers[kind] (-1 stored as
// 255) and is also returned. A kind outside 0..6 changes no standing answer.
int AskDecision(const QString &question, int kind);

// True when the run must end now. When a stop was requested, asks "Do you wish to stop
// process ?" once; a No clears the request (and the window enables Stop again), a Yes makes
// every later call true at once.
bool CheckStopRequested();

// Composes ScanStatusText from DupePhase, RebuildMode and RebuildPassDone and shows it through
// the synchronised ApplyActionStatus.
void ShowActionStatus();

// Synchronised DisableStopButton.
void DisableStopButton();

// ---- Calls of the window (user-interface thread) --------------------------------------------

// The update timer's half of the hand-over: when a question waits, shows it with ask (the
// program's AskQuestion unless given), stores the answer and wakes the worker. Returns whether
// a question was shown, and the answer through answer.
bool ServePendingQuestion(int *answer = nullptr,
                          const std::function<int(const QString &text, bool toAll)> &ask = {});
bool QuestionPending();
// Answers a waiting question without showing it (the hosting window goes away): the worker
// sees answer.
void ReleasePendingQuestion(int answer);

// Clears every value of a run's progress (bars, current file, status).
void ResetRunProgress();

// ---- The run body ---------------------------------------------------------------------------

// The work the scan window runs on its worker, installed by the scanner's run. Start runs on
// the user-interface thread at the end of the worker start (after the shared state above is
// filled), Execute on the worker, Terminate on the user-interface thread at the start of the end
// event. Empty members do nothing; with no Execute the window's run ends at once.
struct TScanRunHooks
{
    std::function<void()> Start;
    std::function<void()> Execute;
    std::function<void()> Terminate;
};
extern TScanRunHooks ScanRunHooks;
