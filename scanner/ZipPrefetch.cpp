#include "scanner/ZipPrefetch.h"

#include "app/PathHelpers.h"
#include "platform/archive/ZipReader.h"
#include "scanner/FileHashing.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TPrefetchedZip PrefetchZip(const QString &path)
{
    TPrefetchedZip out;
    out.Path = path;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return out;
    out.Size = st.st_size;
    out.ModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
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
    struct stat before, after;
    if (::stat(QFile::encodeName(path).constData(), &before) != 0 || !S_ISREG(before.st_mode))
        return out;
    try {
        out.Crc = FileCrc32(path);
    } catch (const std::exception &) {
        return out; // the run reads it again and reports it
    }
    // A file changed while it was read gives no result.
    if (::stat(QFile::encodeName(path).constData(), &after) != 0 || after.st_size != before.st_size
        || after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
        out.Crc.clear();
        return out;
    }
    out.Size = before.st_size;
    out.ModifiedNs = qint64(before.st_mtim.tv_sec) * 1000000000 + before.st_mtim.tv_nsec;
    out.Ok = true;
    return out;
}

TZipPrefetch::TZipPrefetch(const QStringList &fileList, std::vector<char> wantedFlags, int threads, int windowSize,
                           TArchiveReadAhead archiveReadAhead)
    : files(fileList), wanted(std::move(wantedFlags)), archiveWork(std::move(archiveReadAhead)), window(windowSize)
{
    results.resize(size_t(files.size()));
    done.assign(size_t(files.size()), 0);
    wanted.resize(size_t(files.size()), 0);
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

void TZipPrefetch::Work()
{
    for (;;) {
        int index = -1;
        {
            std::unique_lock guard(lock);
            for (;;) {
                while (next < files.size() && !wanted[size_t(next)])
                    done[size_t(next++)] = 1;
                if (stopping || next >= files.size())
                    break;
                if (next < taken + window) {
                    index = next++;
                    break;
                }
                ++waitingHelpers;
                windowMoved.wait(guard);
                --waitingHelpers;
            }
            if (index < 0) {
                // Files passed over without work count as done: the run may wait for one.
                resultReady.notify_all();
                return;
            }
        }
        const char kind = wanted[size_t(index)];
        auto result = std::make_unique<TPrefetchedZip>(kind == raCrc ? PrefetchCrc(files.at(index))
                                                       : kind == raArchive && archiveWork ? archiveWork(files.at(index))
                                                                                          : PrefetchZip(files.at(index)));
        bool wake = false;
        {
            std::lock_guard guard(lock);
            results[size_t(index)] = std::move(result);
            done[size_t(index)] = 1;
            wake = waitingFor >= 0 && done[size_t(waitingFor)];
        }
        if (wake)
            resultReady.notify_one();
    }
}

std::unique_ptr<TPrefetchedZip> TZipPrefetch::Take(int index)
{
    if (index < 0 || index >= files.size() || helpers.empty())
        return nullptr;
    std::unique_lock guard(lock);
    const int moved = index - taken;
    taken = std::max(taken, index);
    // Each step opens the window by one file: one helper is enough for it.
    if (moved == 1 && waitingHelpers > 0)
        windowMoved.notify_one();
    else if (moved > 1 && waitingHelpers > 0)
        windowMoved.notify_all();
    if (!wanted[size_t(index)])
        return nullptr;
    if (!done[size_t(index)] && !stopping) {
        waitingFor = index;
        resultReady.wait(guard, [&] { return done[size_t(index)] != 0 || stopping; });
        waitingFor = -1;
    }
    return std::move(results[size_t(index)]);
}
