#pragma once
// The rebuild pass writes set archives on worker threads while it goes on recognising the next
// files. What the user sees keeps the order of a one-file-at-a-time rebuild: each file's rows
// are marked present, its writes logged and its used sources offered for deletion only once
// every archive it wrote into is committed, and in the order the files came; log lines of later
// files wait behind them.
//
// The adds of one set archive stay in one open batch while later files add to it, so that an
// archive whose ROMs lie far apart in the sources is still written once. A batch is committed
// (on a worker) as soon as it holds every ROM its set lacks; one that never does is committed
// when its oldest file has waited long enough (a window of files and their items), when the
// open batches hold too many bytes (a stop then still ends soon), or when the run settles. The run thread never reads or adds to an
// archive whose commit is still running: it waits for that commit first and forgets what the
// destination slot listed of the archive.
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TArchiveSlots;
class TScanRun;
class TRebuildCall;
struct TArchiveTarget;

// Called on the writing thread right after each commit of a set archive, before the rows and
// sources of its calls are dealt with: lets a test act as another program at that instant.
extern std::function<void(const QString &archive)> RebuildCommittedHook;
// Called on the writing thread right before a set archive's commit reads the files it adds: lets a
// test act as another program that writes into a source at that instant.
extern std::function<void(const QString &archive)> RebuildCommittingHook;

class TRebuildPipeline
{
public:
    explicit TRebuildPipeline(TScanRun &run);
    ~TRebuildPipeline();
    TRebuildPipeline(const TRebuildPipeline &) = delete;
    TRebuildPipeline &operator=(const TRebuildPipeline &) = delete;

    // The open batch of a set archive (one that earlier files add to), or nullptr.
    std::shared_ptr<TArchiveTarget> OpenTarget(const QString &archive) const;
    void AddOpenTarget(const std::shared_ptr<TArchiveTarget> &target);
    // A commit of this archive still running ends first; the destination slot forgets it.
    void WaitForArchive(const QString &archive);
    // A file's recognition is over: the open batches it did not touch are committed, the call
    // waits for its commits, and the calls whose commits are over are finished in order.
    void EndOfCall(std::unique_ptr<TRebuildCall> call);
    // Every batch committed and every call finished. The destructor only waits for the commits
    // under way: a run that did not settle finishes no call. After a confirmed stop only the
    // commits a writer has begun are waited for; the batches still waiting are dropped (nothing
    // of theirs was written, their sources stay as they are) and the calls are finished with
    // what was committed.
    void Settle();
    // A log line while calls wait: it is written after them. False: write it now.
    bool DeferLog(int kind, int icon, const QString &message, const QString &detail);
    // Writes the batch now, on the calling thread (for calls that do not go through here).
    static void WriteNow(TArchiveTarget &target);
    // The destination slot reads the archive again at its next use.
    static void ForgetListing(TArchiveSlots &shelf, const QString &archive);

private:
    struct TQueued
    {
        std::unique_ptr<TRebuildCall> call; // or a log line
        int kind = 0, icon = 0;
        QString message, detail;
    };
    void Submit(const std::shared_ptr<TArchiveTarget> &target);
    bool TargetComplete(TArchiveTarget &target);
    void SubmitAhead();
    void LimitHeldBytes();
    void WorkerLoop();
    bool CallReady(const TRebuildCall &call) const;
    void SubmitOpenTargetsOf(const TRebuildCall &call);
    void WaitForTarget(TArchiveTarget &target);
    void Drain(bool untilEmpty, size_t keepAtMost);
    void SettleStopped();
    void ForgetListing(const QString &archive);

    TScanRun &run;
    std::map<QString, std::shared_ptr<TArchiveTarget>> open;      // not yet submitted
    std::map<QString, std::shared_ptr<TArchiveTarget>> submitted; // written or being written
    std::deque<TQueued> queue;
    size_t aheadDone = 0; // front entries of the queue whose batches were submitted ahead
    size_t queuedItems = 0; // items of the calls in the queue
    qint64 heldBytes = 0;   // what the open batches hold
    bool draining = false;
    quint64 sequence = 0;
    // The ROM rows of each set (by the key the run's split mode files them under).
    std::map<qint64, std::vector<qint64>> rowsOfSet;
    bool rowsIndexed = false;

    mutable std::mutex lock;
    std::condition_variable work, finished;
    std::deque<std::shared_ptr<TArchiveTarget>> jobs;
    std::vector<std::thread> workers;
    bool stopping = false;
};
