#include "scanner/ZipPrefetch.h"

#include "app/PathHelpers.h"
#include "platform/archive/ZipReader.h"
#include "scanner/FileHashing.h"

#include <QFile>
#include <sys/stat.h>

TPrefetchedZip PrefetchZip(const QString &path)
{
    TPrefetchedZip out;
    out.Path = path;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return out;
    out.Size = st.st_size;
    out.ModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (IsExecutableFile(path))
        return out;
    ZipReader reader;
    if (!reader.Open(path) || reader.SelfExtracting())
        return out;
    const ArchiveListing listing = reader.List();
    reader.Close();
    if (!listing.ok || listing.encryptedData)
        return out;
    out.MemberCount = out.Listing.Fill(listing.members);
    out.Ok = out.Listing.Count() > 0;
    return out;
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

TZipPrefetch::TZipPrefetch(const QStringList &fileList, std::vector<char> wantedFlags, int threads, int windowSize)
    : files(fileList), wanted(std::move(wantedFlags)), window(windowSize)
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
    changed.notify_all();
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
                changed.wait(guard);
            }
            if (index < 0) {
                changed.notify_all();
                return;
            }
        }
        auto result = std::make_unique<TPrefetchedZip>(wanted[size_t(index)] == raCrc ? PrefetchCrc(files.at(index))
                                                                                      : PrefetchZip(files.at(index)));
        {
            std::lock_guard guard(lock);
            results[size_t(index)] = std::move(result);
            done[size_t(index)] = 1;
        }
        changed.notify_all();
    }
}

std::unique_ptr<TPrefetchedZip> TZipPrefetch::Take(int index)
{
    if (index < 0 || index >= files.size() || helpers.empty())
        return nullptr;
    std::unique_lock guard(lock);
    taken = std::max(taken, index);
    changed.notify_all();
    if (!wanted[size_t(index)])
        return nullptr;
    changed.wait(guard, [&] { return done[size_t(index)] != 0 || stopping; });
    return std::move(results[size_t(index)]);
}
