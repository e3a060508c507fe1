// TorrentZip speed against plain zlib level-9 deflate on the same data.
//   torrentzip_bench [megabytes=1024] [folder] [threads=nproc]
// Writes plain (stored) zips of mixed members (text-like, zeros, noise) into a scratch folder,
// measures single-core zlib deflate (level 9, raw, the TorrentZip parameters) over the members,
// then rewrites every zip as TorrentZip with one thread and with all threads, and prints the rates.
#include "platform/archive/TorrentZipWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace {

// Fills size bytes by kind: 0 gives zeros, 1 gives xorshift noise, other values give words picked
// at random. The same seed gives the same bytes. It must not be zero: xorshift never leaves zero,
// so the noise would be all zeros and the text one repeated word.
QByteArray Member(int kind, int size, quint64 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    static const char *words[] = {"rom ", "set ", "parent ", "clone ", "bios ", "sample ", "disk ", "merge "};
    if (kind == 0) {
        out.fill('\0');
    } else if (kind == 1) {
        for (char &c : out) {
            seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
            c = char(seed);
        }
    } else {
        int at = 0;
        while (at < size) {
            seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
            const char *w = words[seed % 8];
            // The last word is cut off where the buffer ends, so the member is exactly size bytes
            // long.
            for (const char *p = w; *p && at < size; ++p)
                out[at++] = *p;
        }
    }
    return out;
}

// Compresses the members one after another on the calling thread and returns the wall time in
// seconds. The output overwrites one 1 MiB buffer and is dropped, so the figure holds no disk
// work.
double Deflate9(const QList<QByteArray> &data)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray out(1 << 20, Qt::Uninitialized);
    for (const QByteArray &d : data) {
        z_stream z{};
        // Negative window bits select raw deflate with a 32 KiB window, without the zlib header
        // and checksum.
        deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // A member of 100000 bytes goes in as 65536 bytes with Z_NO_FLUSH, then 34464 with
        // Z_FINISH. The <= lets an empty member through once, so its stream is finished too.
        for (qsizetype at = 0; at <= d.size(); at += 65536) {
            const qsizetype n = std::min<qsizetype>(65536, d.size() - at);
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(d.constData() + at));
            z.avail_in = uInt(std::max<qsizetype>(n, 0));
            const int flush = at + 65536 >= d.size() ? Z_FINISH : Z_NO_FLUSH;
            int rc;
            // A full output buffer means deflate may hold more, so it is called again; the last
            // piece must also reach Z_STREAM_END.
            do {
                z.next_out = reinterpret_cast<Bytef *>(out.data());
                z.avail_out = uInt(out.size());
                rc = deflate(&z, flush);
            } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
            if (flush == Z_FINISH)
                break;
        }
        deflateEnd(&z);
    }
    return timer.nsecsElapsed() / 1e9;
}

// Rewrites the zips on the given number of threads and returns the wall time until the last one is
// done. An outcome other than Rewritten counts as failed, so the zips must be freshly written
// ones.
double Convert(const QStringList &zips, int threads)
{
    std::atomic<int> next{0}, failed{0};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            // The atomic next++ gives each index to one thread only, and a thread that is done
            // early takes the next free zip instead of keeping to a fixed share.
            for (int i = next++; i < zips.size(); i = next++)
                if (TorrentZipArchive(zips[i]) != TorrentZipOutcome::Rewritten)
                    ++failed;
        });
    // The workers use this function's locals by reference, so they must end before it returns.
    for (std::thread &t : pool)
        t.join();
    if (failed)
        std::printf("  %d archives failed\n", failed.load());
    return timer.nsecsElapsed() / 1e9;
}

// Packs the members in order: 20 members at 8 per zip give two zips of 8 and one of 4. Returns the
// paths, or an empty list on failure, which main takes as the sign to end.
QStringList WriteZips(const QString &folder, const QList<QByteArray> &members, int perZip)
{
    QStringList zips;
    for (int i = 0, z = 0; i < members.size(); ++z) {
        const QString path = QStringLiteral("%1/set%2.zip").arg(folder).arg(z, 5, 10, QLatin1Char('0'));
        int code = 0;
        zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (!za) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), zip_error_strerror(&error));
            zip_error_fini(&error);
            return {};
        }
        for (int k = 0; k < perZip && i < members.size(); ++k, ++i) {
            // The last 0 leaves the bytes owned by the caller. libzip reads them as late as
            // zip_close, so members must stay alive and unchanged until then.
            zip_source_t *src = zip_source_buffer(za, members[i].constData(), zip_uint64_t(members[i].size()), 0);
            const zip_int64_t idx = zip_file_add(za, QStringLiteral("rom%1.bin").arg(k).toUtf8().constData(), src, 0);
            zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_STORE, 0);
        }
        // A zip that could not be written (a full disk) ends the measure: its rates would be of nothing.
        if (zip_close(za) != 0) {
            // A failed zip_close leaves za open: its message is read first, then zip_discard frees
            // it.
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), zip_strerror(za));
            zip_discard(za);
            return {};
        }
        zips << path;
    }
    return zips;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    QTemporaryDir scratch(argc > 2 ? QString::fromLocal8Bit(argv[2]) + "/tzbench-XXXXXX" : QDir::tempPath() + "/tzbench-XXXXXX");
    if (!scratch.isValid()) {
        std::fprintf(stderr, "cannot make a scratch folder: %s\n", qPrintable(scratch.errorString()));
        return 6;
    }
    const int cores = QThread::idealThreadCount();
    const int threads = argc > 3 ? QByteArray(argv[3]).toInt() : cores;
    QList<QByteArray> members;
    qint64 total = 0;
    quint64 seed = 0x50454C41;
    // Whole members are added until the wanted size is reached, so total can pass it by less than
    // one member. The rates use total.
    while (total < megabytes << 20) {
        // The fixed start value makes each run build the same members. Kind and size come from the
        // high bits, as the low bits of such a generator repeat after short periods.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const int kind = int((seed >> 33) % 3);
        const int size = int(64 * 1024 + (seed >> 40) % (4 << 20));
        // Setting the lowest bit keeps the seed from being zero, as Member needs.
        members << Member(kind, size, seed | 1);
        total += size;
    }
    std::printf("data: %.0f MiB in %lld members (zeros, noise, word text); nproc %d\n", total / 1048576.0,
                qlonglong(members.size()), cores);
    const double zlibSeconds = Deflate9(members);
    const double zlibRate = total / 1048576.0 / zlibSeconds;
    std::printf("zlib level 9, one core:          %8.1f MiB/s\n", zlibRate);

    const QString one = scratch.path() + "/one", all = scratch.path() + "/all";
    QDir().mkpath(one);
    QDir().mkpath(all);
    const QStringList zipsOne = WriteZips(one, members, 8);
    // The conversion replaces the zips it works on, so each of the two measurements needs its own
    // stored set.
    const QStringList zipsAll = zipsOne.isEmpty() ? QStringList() : WriteZips(all, members, 8);
    if (zipsAll.isEmpty())
        return 6;
    members.clear();
    const double oneSeconds = Convert(zipsOne, 1);
    const double oneRate = total / 1048576.0 / oneSeconds;
    std::printf("TorrentZip, 1 thread:            %8.1f MiB/s (%.0f%% of zlib)\n", oneRate, 100.0 * oneRate / zlibRate);
    const double allSeconds = Convert(zipsAll, threads);
    const double allRate = total / 1048576.0 / allSeconds;
    // The percentage is per thread: 800 MiB/s on 8 threads against 100 MiB/s for zlib prints 100%.
    std::printf("TorrentZip, %2d threads:          %8.1f MiB/s (%.0f%% of zlib per thread used)\n", threads, allRate,
                100.0 * allRate / threads / zlibRate);
    return 0;
}
