// hash_files <file-or-archive>...
//     One line per file and per archive member: "CRC MD5 SHA1 size name" (a member as
//     "archive > member"), in the order given; the files are hashed on all cores. A summary
//     (bytes, seconds, rate, cores) goes to standard error.
// hash_files --rate <file> [<small file>...]
//     In one run: OpenSSL's single-core MD5 rate on the file, our rate with all three hashes
//     and with CRC-32 only; with small files also their all-cores rate against the single-file
//     rates. Run it on files already in the page cache (run it twice).
#include "app/ProgramStart.h"
#include "platform/SingleInstance.h"
#include "scanner/ArchiveHashing.h"
#include "scanner/FileHashing.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

int Cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

QString Line(const TFileHashes &h, const QString &name)
{
    return QStringLiteral("%1 %2 %3 %4 %5").arg(h.Crc, h.Md5, h.Sha1).arg(h.Size).arg(name);
}

// The lines of one argument: the file's own, or one per member of an archive.
QStringList HashArgument(const QString &path, THasher &hasher, qint64 &bytes)
{
    QStringList lines;
    if (ArchiveKindOfName(path) == TArchiveKind::None) {
        try {
            const TFileHashes h = hasher.HashFile(path, hkAll);
            bytes += h.Size;
            lines << Line(h, path);
        } catch (const FileError &e) {
            lines << QStringLiteral("ERROR %1").arg(QString::fromStdString(e.what()));
        }
        return lines;
    }
    QString error;
    const bool ok = HashArchiveMembers(path, hkAll, false, hasher, [&](const TMemberHashes &m) {
        const QString name = path + QStringLiteral(" > ") + m.Name;
        if (!m.Error.isEmpty()) {
            lines << QStringLiteral("ERROR %1: %2").arg(name, m.Error);
            return;
        }
        bytes += m.Hashes.Size;
        lines << Line(m.Hashes, name);
    }, error);
    if (!ok)
        lines << QStringLiteral("ERROR %1: %2").arg(path, error);
    return lines;
}

// Hashes every argument on `threads` workers; returns the bytes hashed.
qint64 HashAll(const QStringList &paths, int threads, std::vector<QStringList> &out)
{
    out.assign(size_t(paths.size()), {});
    std::atomic<int> next{0};
    std::atomic<qint64> total{0};
    // With fewer files than cores a file may use two threads for its digests.
    const bool split = paths.size() < threads;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            THasher hasher(split);
            qint64 bytes = 0;
            for (int i; (i = next.fetch_add(1)) < paths.size();)
                out[size_t(i)] = HashArgument(paths[i], hasher, bytes);
            total += bytes;
        });
    for (std::thread &w : workers)
        w.join();
    return total;
}

// OpenSSL MD5 of the file on this one thread, read in 1 MiB blocks: bytes per second.
double OpenSslMd5Rate(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::vector<char> buffer(1024 * 1024);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    const auto start = Clock::now();
    qint64 total = 0;
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        EVP_DigestUpdate(ctx, buffer.data(), size_t(got));
        total += got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    const double seconds = Seconds(start);
    EVP_MD_CTX_free(ctx);
    ::close(fd);
    return double(total) / seconds;
}

// OpenSSL MD5 over data already in memory on this one thread (no reading): bytes per second.
double OpenSslMd5MemoryRate()
{
    std::vector<char> buffer(64 * 1024 * 1024, 'x');
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    const auto start = Clock::now();
    for (int pass = 0; pass < 4; ++pass)
        EVP_DigestUpdate(ctx, buffer.data(), buffer.size());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    const double seconds = Seconds(start);
    EVP_MD_CTX_free(ctx);
    return 4.0 * double(buffer.size()) / seconds;
}

double OurRate(const QString &path, unsigned kinds, bool split)
{
    THasher hasher(split);
    const auto start = Clock::now();
    const TFileHashes h = hasher.HashFile(path, kinds);
    return double(h.Size) / Seconds(start);
}

// CPU seconds this process has used so far (all threads).
double CpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Mb(double bytesPerSecond)
{
    return bytesPerSecond / 1e6;
}

int RateMode(const QStringList &args)
{
    const QString big = args.value(0);
    const QStringList small = args.mid(1);
    const int cores = Cores();
    // Best of three for each figure, interleaved, since the machine may be shared.
    double md5 = 0, md5Memory = 0, all = 0, allOneThread = 0, crc = 0, md5Ours = 0;
    try {
        for (int round = 0; round < 3; ++round) {
            md5 = std::max(md5, OpenSslMd5Rate(big));
            all = std::max(all, OurRate(big, hkAll, true));
            crc = std::max(crc, OurRate(big, hkCrc, true));
            md5Ours = std::max(md5Ours, OurRate(big, hkMd5, true));
            allOneThread = std::max(allOneThread, OurRate(big, hkAll, false));
            md5Memory = std::max(md5Memory, OpenSslMd5MemoryRate());
        }
    } catch (const FileError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("cores (affinity): %d\n", cores);
    std::printf("OpenSSL MD5, one core, reading the file:    %8.0f MB/s\n", Mb(md5));
    std::printf("OpenSSL MD5, one core, data in memory:      %8.0f MB/s\n", Mb(md5Memory));
    std::printf("ours, CRC+MD5+SHA-1, one file:              %8.0f MB/s  (%.0f%% of MD5 reading, %.0f%% of MD5 in memory)\n",
                Mb(all), 100 * all / md5, 100 * all / md5Memory);
    std::printf("ours, CRC+MD5+SHA-1, one file, one thread:  %8.0f MB/s\n", Mb(allOneThread));
    std::printf("ours, CRC only, one file:                   %8.0f MB/s\n", Mb(crc));
    std::printf("ours, MD5 only, one file (read ahead):      %8.0f MB/s\n", Mb(md5Ours));
    if (!small.isEmpty()) {
        double best = 0, cpuPerByte = 0;
        std::vector<QStringList> out;
        for (int round = 0; round < 3; ++round) {
            const auto start = Clock::now();
            const double cpu = CpuSeconds();
            const qint64 bytes = HashAll(small, cores, out);
            const double rate = double(bytes) / Seconds(start);
            if (rate > best) {
                best = rate;
                cpuPerByte = (CpuSeconds() - cpu) / double(bytes);
            }
        }
        std::printf("ours, CRC+MD5+SHA-1, %lld files, %d cores:  %8.0f MB/s  (%.2f x cores x one-file rate; %.2f x cores x one-thread rate)\n",
                    static_cast<long long>(small.size()), cores, Mb(best), best / (cores * all),
                    best / (cores * allOneThread));
        std::printf("   (that run used %.0f MB per CPU-second; the one-thread single file %.0f MB per second)\n",
                    Mb(1 / cpuPerByte), Mb(allOneThread));
    }
    return 0;
}

} // namespace

static int BenchMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::unique_ptr<SingleInstance> instance;
    if (const int status = StartToolProgram(instance))
        return status;
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: hash_files <file-or-archive>...\n       hash_files --rate <file> [<small file>...]\n");
        return 2;
    }
    if (args.first() == QLatin1String("--rate") && args.size() >= 2)
        return RateMode(args.mid(1));
    const int cores = Cores();
    std::vector<QStringList> out;
    const auto start = Clock::now();
    const qint64 bytes = HashAll(args, cores, out);
    const double seconds = Seconds(start);
    for (const QStringList &lines : out)
        for (const QString &line : lines)
            std::printf("%s\n", line.toUtf8().constData());
    std::fprintf(stderr, "%lld bytes in %.3f s: %.0f MB/s on %d cores\n", static_cast<long long>(bytes), seconds,
                 Mb(double(bytes) / seconds), cores);
    return 0;
}

int main(int argc, char **argv)
{
    return RunToolProgram([&] { return BenchMain(argc, argv); });
}
