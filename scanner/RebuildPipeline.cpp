#include "scanner/RebuildPipeline.h"

#include "scanner/RebuildCall.h"

#include "app/LangTexts.h"
#include "app/LogEntries.h"

#include <QThread>
#include <algorithm>

std::function<void(const QString &archive)> RebuildCommittedHook;
std::function<void(const QString &archive)> RebuildCommittingHook;

TRebuildPipeline::TRebuildPipeline(TScanRun &run) : run(run)
{
    // A commit spends much of its time waiting for the disk (flushing the new archive and its
    // folder): twice as many writers as cores keep every core compressing meanwhile.
    const int threads = 2 * std::max(1, QThread::idealThreadCount());
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([this] { WorkerLoop(); });
}

TRebuildPipeline::~TRebuildPipeline()
{
    // A run that did not settle (it failed) finishes no call here: the commits under way end,
    // batches never submitted are dropped (nothing of theirs was written), no row is marked
    // and no source deleted; the next scan finds what the archives hold.
    for (auto &[archive, target] : submitted)
        WaitForTarget(*target);
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    work.notify_all();
    for (std::thread &t : workers)
        t.join();
}

void TRebuildPipeline::WriteNow(TArchiveTarget &target)
{
    if (RebuildCommittingHook)
        RebuildCommittingHook(target.Archive);
    const bool ok = target.Batch->WriteArchive();
    if (ok && RebuildCommittedHook)
        RebuildCommittedHook(target.Archive);
    target.Ok = ok;
    target.Error = target.Batch->Error();
    target.Committed = target.Batch->Committed();
    target.Batch.reset();
    target.Staging.clear();
    target.Done = true;
}

void TRebuildPipeline::WorkerLoop()
{
    for (;;) {
        std::shared_ptr<TArchiveTarget> job;
        {
            std::unique_lock<std::mutex> guard(lock);
            work.wait(guard, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty())
                return;
            job = jobs.front();
            jobs.pop_front();
        }
        bool ok = false;
        QString error;
        QHash<QString, TDestArchiveBatch::TCommittedMember> committed;
        try {
            if (RebuildCommittingHook)
                RebuildCommittingHook(job->Archive);
            ok = job->Batch->WriteArchive();
            error = job->Batch->Error();
            committed = job->Batch->Committed();
            if (ok && RebuildCommittedHook)
                RebuildCommittedHook(job->Archive);
        } catch (const std::exception &e) {
            error = QString::fromLocal8Bit(e.what());
        }
        // The staged files are no longer needed.
        job->Batch.reset();
        job->Staging.clear();
        {
            std::lock_guard<std::mutex> guard(lock);
            job->Ok = ok;
            job->Error = error;
            job->Committed = std::move(committed);
            job->Done = true;
        }
        finished.notify_all();
    }
}

std::shared_ptr<TArchiveTarget> TRebuildPipeline::OpenTarget(const QString &archive) const
{
    const auto it = open.find(archive);
    return it == open.end() ? nullptr : it->second;
}

void TRebuildPipeline::AddOpenTarget(const std::shared_ptr<TArchiveTarget> &target)
{
    target->Sequence = ++sequence;
    open[target->Archive] = target;
}

void TRebuildPipeline::Submit(const std::shared_ptr<TArchiveTarget> &target)
{
    open.erase(target->Archive);
    if (target->Submitted)
        return;
    target->Submitted = true;
    heldBytes -= std::min(heldBytes, target->HeldCounted);
    if (target->Batch && target->Batch->Pending() > 0)
        ++run.MutableCounters().ArchiveCommits;
    submitted[target->Archive] = target;
    // The destination slot may list the archive as it was; it reads it again when needed.
    ForgetListing(target->Archive);
    {
        std::lock_guard<std::mutex> guard(lock);
        jobs.push_back(target);
    }
    work.notify_one();
}

void TRebuildPipeline::WaitForTarget(TArchiveTarget &target)
{
    std::unique_lock<std::mutex> guard(lock);
    finished.wait(guard, [&target] { return target.Done.load(); });
}

void TRebuildPipeline::ForgetListing(const QString &archive)
{
    ForgetListing(run.Slots(), archive);
}

void TRebuildPipeline::ForgetListing(TArchiveSlots &shelf, const QString &archive)
{
    if (shelf.Zip2.FileName == archive) {
        shelf.Zip2.Reader.Close();
        shelf.Zip2.ZipSlotState = 0;
        if (shelf.DestListing.Owner == &shelf.Zip2)
            shelf.DestListing.Clear();
    }
    if (shelf.LastDestArchive.Path == archive) {
        shelf.LastDestArchive.Path.clear();
        if (shelf.DestListing.Owner == &shelf.SevenZip2)
            shelf.DestListing.Clear();
    }
}

void TRebuildPipeline::WaitForArchive(const QString &archive)
{
    const auto it = submitted.find(archive);
    if (it == submitted.end())
        return;
    WaitForTarget(*it->second);
    submitted.erase(it);
    ForgetListing(archive);
}

bool TRebuildPipeline::CallReady(const TRebuildCall &call) const
{
    for (const auto &t : call.UsedTargets())
        if (!t->Done)
            return false;
    return true;
}

void TRebuildPipeline::SubmitOpenTargetsOf(const TRebuildCall &call)
{
    for (const auto &t : call.UsedTargets())
        if (!t->Submitted)
            Submit(t);
}

namespace {

// Files whose rows wait for their commits; the batches of the oldest part of the window are
// committed ahead, so that their commits are over when the files reach its end.
constexpr size_t kWindowFiles = 4096;
constexpr size_t kSubmitAfterFiles = 3072;
constexpr size_t kWindowItems = 262144;
// What the open batches may hold before the oldest is committed unfinished.
constexpr qint64 kMaxHeldBytes = qint64(1) << 30;

} // namespace

// Whether every ROM of the batch's set (in its root) is present or among the batch's adds: no
// later file can add to it, so waiting gains nothing.
bool TRebuildPipeline::TargetComplete(TArchiveTarget &target)
{
    if (!rowsIndexed) {
        rowsIndexed = true;
        for (const TScanRomRow &row : run.Rows())
            rowsOfSet[run.ArchiveSetOf(row)].push_back(row.Id);
    }
    const auto it = rowsOfSet.find(target.SetId);
    if (it == rowsOfSet.end())
        return false;
    // Rows found covered stay so (adds are only ever added): the next look starts after them.
    const std::vector<qint64> &rows = it->second;
    for (; target.RowsCovered < rows.size(); ++target.RowsCovered) {
        const TScanRomRow *row = run.Row(rows[target.RowsCovered]);
        if (!row || row->Have || run.RootTypeOfRow(*row) != target.RootType)
            continue;
        if ((row->Merge && !run.IncludeMergeRows()) || (row->Dupe && !run.IncludeDupeRows()))
            continue;
        if (!target.MembersAdded.contains(row->Romname.toUpper()))
            return false;
    }
    return true;
}

void TRebuildPipeline::SubmitAhead()
{
    while (queue.size() - aheadDone > kSubmitAfterFiles) {
        if (const TQueued &entry = queue[aheadDone]; entry.call)
            SubmitOpenTargetsOf(*entry.call);
        ++aheadDone;
    }
}

void TRebuildPipeline::LimitHeldBytes()
{
    while (heldBytes > kMaxHeldBytes && !open.empty()) {
        std::shared_ptr<TArchiveTarget> oldest;
        for (const auto &[archive, target] : open)
            if (!oldest || target->Sequence < oldest->Sequence)
                oldest = target;
        Submit(oldest);
    }
}

void TRebuildPipeline::EndOfCall(std::unique_ptr<TRebuildCall> call)
{
    for (const auto &t : call->UsedTargets()) {
        if (t->Submitted)
            continue;
        heldBytes += t->HeldBytes - t->HeldCounted;
        t->HeldCounted = t->HeldBytes;
        if (TargetComplete(*t))
            Submit(t);
    }
    queuedItems += call->ItemCount();
    TQueued entry;
    entry.call = std::move(call);
    queue.push_back(std::move(entry));
    SubmitAhead();
    LimitHeldBytes();
    // Enough work in hand: the oldest calls are finished before more is taken on.
    Drain(false, kWindowFiles);
}

void TRebuildPipeline::Settle()
{
    if (run.Stopped()) {
        SettleStopped();
        return;
    }
    for (auto it = open.begin(); it != open.end();) {
        const std::shared_ptr<TArchiveTarget> t = it->second;
        ++it;
        Submit(t);
    }
    heldBytes = 0;
    Drain(true, 0);
    for (auto &[archive, target] : submitted)
        WaitForTarget(*target);
    for (const auto &[archive, target] : submitted)
        ForgetListing(archive);
    submitted.clear();
}

void TRebuildPipeline::SettleStopped()
{
    std::vector<std::shared_ptr<TArchiveTarget>> dropped;
    for (const auto &[archive, target] : open)
        dropped.push_back(target);
    open.clear();
    std::vector<std::shared_ptr<TArchiveTarget>> underWay;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const std::shared_ptr<TArchiveTarget> &job : jobs) {
            dropped.push_back(job);
            if (job->Batch && job->Batch->Pending() > 0)
                --run.MutableCounters().ArchiveCommits;
        }
        jobs.clear();
        for (const std::shared_ptr<TArchiveTarget> &target : dropped) {
            target->Submitted = true;
            target->Dropped = true;
            target->Ok = false;
            target->Batch.reset();
            target->Staging.clear();
            target->Done = true;
        }
        // What a writer has taken up is what is left to wait for.
        for (const auto &[archive, target] : submitted)
            if (!target->Done)
                underWay.push_back(target);
    }
    heldBytes = 0;
    // What the window shows while the writes under way end: the second bar counts them.
    TScanRunHost &host = run.Host();
    run.ShowActionStatus();
    host.SetCurrentFile(QString());
    host.SetFileProgress(0, 0);
    const int total = int(underWay.size());
    for (int i = 0; i < total; ++i) {
        host.SetOverallProgress(i, total);
        WaitForTarget(*underWay[size_t(i)]);
    }
    host.SetOverallProgress(total, std::max(total, 1));
    Drain(true, 0);
    for (const auto &[archive, target] : submitted)
        ForgetListing(archive);
    submitted.clear();
    if (!dropped.empty())
        run.Log(lekWarning, 4, GetLangText(txStopDroppedWrites).arg(dropped.size()), QString());
}

// Finishes calls from the front of the queue: those whose commits are over, and, while more
// than keepAtMost wait (or untilEmpty), the front one after waiting for its commits.
void TRebuildPipeline::Drain(bool untilEmpty, size_t keepAtMost)
{
    if (draining)
        return;
    draining = true;
    struct TReset
    {
        bool &flag;
        ~TReset() { flag = false; }
    } reset{draining};
    while (!queue.empty()) {
        TQueued &front = queue.front();
        if (!front.call) {
            TQueued entry = std::move(front);
            queue.pop_front();
            aheadDone = aheadDone > 0 ? aheadDone - 1 : 0;
            run.Log(entry.kind, entry.icon, entry.message, entry.detail);
            continue;
        }
        if (!CallReady(*front.call)) {
            if (!untilEmpty && queue.size() <= keepAtMost && queuedItems <= kWindowItems)
                break;
            SubmitOpenTargetsOf(*front.call);
            for (const auto &t : front.call->UsedTargets())
                WaitForTarget(*t);
        }
        std::unique_ptr<TRebuildCall> call = std::move(front.call);
        queue.pop_front();
        aheadDone = aheadDone > 0 ? aheadDone - 1 : 0;
        queuedItems -= std::min(queuedItems, call->ItemCount());
        const std::vector<std::shared_ptr<TArchiveTarget>> targets = call->UsedTargets();
        call->Complete();
        // Written archives are read afresh from here on.
        for (const auto &t : targets) {
            const auto it = submitted.find(t->Archive);
            if (it != submitted.end() && it->second == t) {
                submitted.erase(it);
                ForgetListing(t->Archive);
            }
        }
    }
}

bool TRebuildPipeline::DeferLog(int kind, int icon, const QString &message, const QString &detail)
{
    if (draining || queue.empty())
        return false;
    TQueued entry;
    entry.kind = kind;
    entry.icon = icon;
    entry.message = message;
    entry.detail = detail;
    queue.push_back(std::move(entry));
    return true;
}
