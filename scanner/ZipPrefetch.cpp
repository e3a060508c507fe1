#include "scanner/ZipPrefetch.h"
#include "platform/FileNames.h"

#include "app/PathHelpers.h"
#include "platform/archive/ZipReader.h"
#include "scanner/FileHashing.h"

#include <QFile>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TPrefetchedZip PrefetchZip(const QString &path)
{
    TPrefetchedZip out;
    out.Path = path;
    struct stat st;
    if (::lstat(FileNameBytes(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return out;
    out.Size = st.st_size;
    out.ModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.Stamp = StampOfStat(st);
    PrefetchZipDirectory(path, st.st_mode, out);
    return out;
}

void PrefetchZipDirectory(const QString &path, unsigned mode, TPrefetchedZip &out, int fd)
{
    out.Listed = true;
    // A file without any execute bit is no program for anyone: no need to look closer.
    if ((mode & 0111) != 0 && IsExecutableFile(path)) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    ZipReader reader;
    if (!(fd >= 0 ? reader.Open(path, fd, out.Size) : reader.Open(path)) || reader.SelfExtracting())
        return;
    const ArchiveListing listing = reader.List();
    reader.Close();
    if (!listing.ok || listing.encryptedData)
        return;
    out.MemberCount = out.Listing.Fill(listing.members);
    out.Ok = out.Listing.Count() > 0;
}

TPrefetchedZip PrefetchCrc(const QString &path)
{
    TPrefetchedZip out;
    out.Path = path;
    const TFileStamp before = StampOfFile(path);
    if (!before.Known)
        return out;
    try {
        out.Crc = FileCrc32(path);
    } catch (const std::exception &) {
        return out; // the run reads it again and reports it
    }
    // A file changed while it was read (its change time included) gives no result.
    if (!StampOfFile(path).SameAs(before)) {
        out.Crc.clear();
        return out;
    }
    out.Size = before.Size;
    out.ModifiedNs = before.ModifiedNs;
    out.Stamp = before;
    out.Ok = true;
    return out;
}

TZipPrefetch::TZipPrefetch(const QStringList &fileList, std::vector<char> wantedFlags, int threads, int windowSize,
                           TArchiveReadAhead archiveReadAhead)
    : TZipPrefetch(fileList, std::move(wantedFlags), threads, windowSize, std::move(archiveReadAhead), {})
{
}

TZipPrefetch::TZipPrefetch(const QStringList &fileList, std::vector<char> wantedFlags, int threads, int windowSize,
                           TArchiveReadAhead firstStep, TArchiveFinish finishStep)
    : files(fileList), wanted(std::move(wantedFlags)), archiveWork(std::move(firstStep)),
      finishWork(std::move(finishStep)), window(windowSize)
{
    results.resize(size_t(files.size()));
    done = std::make_unique<std::atomic<char>[]>(size_t(files.size()));
    for (qsizetype i = 0; i < files.size(); ++i)
        done[size_t(i)].store(dsPending, std::memory_order_relaxed);
    wanted.resize(size_t(files.size()), 0);
    if (!archiveWork)
        finishWork = {};
    for (int i = 0; i < threads; ++i)
        helpers.emplace_back([this] { Work(); });
}

TZipPrefetch::~TZipPrefetch()
{
    {
        std::lock_guard guard(lock);
        stopping = true;
    }
    windowMoved.notify_all();
    resultReady.notify_all();
    for (std::thread &t : helpers)
        t.join();
}

void TZipPrefetch::Release()
{
    if (!finishWork || released.exchange(true))
        return;
    std::lock_guard guard(lock);
    windowMoved.notify_all();
}

// Second steps of results whose first step was done before Release. A result is finished by
// whoever moves it from dsFirstStep to dsFinishing: a sweeping helper, the helper that did its
// first step (when it sees Release after publishing that step) or the run taking it.
void TZipPrefetch::FinishEarlyResults()
{
    const int count = int(files.size());
    for (;;) {
        const int index = finishNext.fetch_add(1);
        if (index >= count || stopping)
            return;
        char state = dsFirstStep;
        if (done[size_t(index)].compare_exchange_strong(state, dsFinishing)) {
            finishWork(*results[size_t(index)]);
            SetState(index, dsReady);
        }
    }
}

void TZipPrefetch::Work()
{
    const int count = int(files.size());
    for (;;) {
        if (SweepPending())
            FinishEarlyResults();
        const int index = next.fetch_add(1);
        if (index >= count || stopping) {
            if (finishWork && !stopping) {
                // Nothing more to read: wait to take second steps once they may be taken.
                {
                    std::unique_lock guard(lock);
                    windowMoved.wait(guard, [&] { return stopping || released.load(); });
                }
                if (!stopping)
                    FinishEarlyResults();
            }
            return;
        }
        if (!wanted[size_t(index)]) {
            Publish(index, nullptr);
            continue;
        }
        // Never more than the window ahead of the run.
        while (index >= taken.load() + window) {
            {
                std::unique_lock guard(lock);
                ++waitingHelpers;
                windowMoved.wait(guard,
                                 [&] { return stopping || index < taken.load() + window || SweepPending(); });
                --waitingHelpers;
            }
            if (stopping)
                return;
            if (SweepPending())
                FinishEarlyResults();
        }
        const char kind = wanted[size_t(index)];
        if (kind == raArchive && finishWork) {
            auto result = std::make_unique<TPrefetchedZip>(archiveWork(files.at(index)));
            if (released.load()) {
                finishWork(*result);
                Publish(index, std::move(result));
                continue;
            }
            results[size_t(index)] = std::move(result);
            SetState(index, dsFirstStep);
            // Released meanwhile: a sweep may have passed this index while it was pending.
            char state = dsFirstStep;
            if (released.load() && done[size_t(index)].compare_exchange_strong(state, dsFinishing)) {
                finishWork(*results[size_t(index)]);
                SetState(index, dsReady);
            }
            continue;
        }
        Publish(index, std::make_unique<TPrefetchedZip>(
                           kind == raCrc                                           ? PrefetchCrc(files.at(index))
                           : (kind == raArchive || kind == raHashes) && archiveWork ? archiveWork(files.at(index))
                                                                                   : PrefetchZip(files.at(index))));
    }
}

void TZipPrefetch::Publish(int index, std::unique_ptr<TPrefetchedZip> result)
{
    results[size_t(index)] = std::move(result);
    SetState(index, dsReady);
}

void TZipPrefetch::SetState(int index, char state)
{
    done[size_t(index)].store(state);
    if (waitingFor.load() == index) {
        std::lock_guard guard(lock);
        resultReady.notify_one();
    }
}

std::unique_ptr<TPrefetchedZip> TZipPrefetch::Take(int index)
{
    if (index < 0 || index >= files.size() || helpers.empty())
        return nullptr;
    Release();
    if (index > taken.load()) {
        taken.store(index);
        // Waiting helpers are woken in steps, not once per file: each wake-up is a system call.
        const int step = std::clamp(window / 4, 1, 64);
        if (waitingHelpers.load() > 0 && (index - wokenAt >= step || index < wokenAt)) {
            wokenAt = index;
            std::lock_guard guard(lock);
            windowMoved.notify_all();
        }
    }
    if (!wanted[size_t(index)])
        return nullptr;
    for (;;) {
        char state = done[size_t(index)].load();
        if (state == dsReady)
            break;
        if (state == dsFirstStep) {
            // Its second step not taken yet: the run takes it rather than wait.
            if (done[size_t(index)].compare_exchange_strong(state, dsFinishing)) {
                finishWork(*results[size_t(index)]);
                done[size_t(index)].store(dsReady);
                break;
            }
            continue;
        }
        std::unique_lock guard(lock);
        // About to wait: no helper may be left waiting for a window that has moved.
        if (waitingHelpers.load() > 0) {
            wokenAt = index;
            windowMoved.notify_all();
        }
        waitingFor.store(index);
        resultReady.wait(guard, [&] {
            const char s = done[size_t(index)].load();
            return s == dsReady || s == dsFirstStep || stopping;
        });
        waitingFor.store(-1);
        const char s = done[size_t(index)].load();
        if (s != dsReady && s != dsFirstStep)
            return nullptr;
    }
    return std::move(results[size_t(index)]);
}
