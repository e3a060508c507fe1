#include "scanner/FileHashing.h"

#include <libdeflate.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Fetched once: OpenSSL 3 would otherwise look the algorithm up again for every file.
const EVP_MD *FetchedDigest(bool sha1)
{
    static const EVP_MD *md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    static const EVP_MD *sha = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    const EVP_MD *md = sha1 ? sha : md5;
    return md ? md : (sha1 ? EVP_sha1() : EVP_md5());
}

class TDigest
{
public:
    explicit TDigest(bool sha1) : md(FetchedDigest(sha1)), ctx(EVP_MD_CTX_new()) {}
    ~TDigest() { EVP_MD_CTX_free(ctx); }
    TDigest(const TDigest &) = delete;
    TDigest &operator=(const TDigest &) = delete;

    void Start() { ok = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1; }
    void Update(const char *data, size_t size)
    {
        if (ok && size > 0)
            ok = EVP_DigestUpdate(ctx, data, size) == 1;
    }
    // "" when any step failed.
    QString Finish()
    {
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok || EVP_DigestFinal_ex(ctx, value, &length) != 1)
            return {};
        return DigestToHex(value, int(length));
    }

private:
    const EVP_MD *md;
    EVP_MD_CTX *ctx;
    bool ok = false;
};

// Reads until the buffer is full or the source ends: the count, or -1 on failure.
qint64 Fill(TByteSource &source, char *buffer, qint64 size)
{
    qint64 filled = 0;
    while (filled < size) {
        const qint64 got = source.Read(buffer + filled, size - filled);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        filled += got;
    }
    return filled;
}

// Waits until the counter reaches at least target. The other side is normally a buffer's worth
// of work away, so the wait first yields for a while instead of sleeping: on a busy machine a
// sleeping thread can take longer to be woken than the whole ring of buffers lasts, and the two
// threads would end up taking turns.
void WaitFor(std::atomic<int> &counter, int target)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point until{};
    for (unsigned round = 0;; ++round) {
        const int seen = counter.load(std::memory_order_acquire);
        if (seen >= target)
            return;
        if (round % 64 == 0) {
            const Clock::time_point now = Clock::now();
            if (round == 0)
                until = now + std::chrono::milliseconds(20);
            else if (now > until) {
                counter.wait(seen, std::memory_order_acquire);
                continue;
            }
        }
        std::this_thread::yield();
    }
}

[[noreturn]] void RaiseReadError(TByteSource &source)
{
    const QString reason = source.Error().isEmpty() ? QStringLiteral("read failed") : source.Error();
    throw FileError(reason.toStdString());
}

} // namespace

struct THasher::Impl
{
    explicit Impl(bool split) : split(split) {}

    bool split;
    std::vector<std::unique_ptr<char[]>> buffers;
    qint64 lengths[BufferCount] = {};
    TDigest md5{false};
    TDigest sha1{true};
    quint32 crc = 0;

    // The pipeline's shared counters: chunks published by the reader (a chunk of length 0 ends
    // the source, -1 aborts it), and per lane the chunks it is done with.
    std::atomic<int> published{0};
    std::atomic<int> consumed[2];

    char *Buffer(int i)
    {
        while (int(buffers.size()) <= i)
            buffers.push_back(std::make_unique<char[]>(size_t(BufferSize)));
        return buffers[size_t(i)].get();
    }

    void Feed(unsigned kinds, const char *data, qint64 size)
    {
        if (kinds & hkCrc)
            crc = quint32(libdeflate_crc32(crc, data, size_t(size)));
        if (kinds & hkMd5)
            md5.Update(data, size_t(size));
        if (kinds & hkSha1)
            sha1.Update(data, size_t(size));
    }

    qint64 HashInline(TByteSource &source, unsigned kinds)
    {
        char *buffer = Buffer(0);
        qint64 total = 0;
        for (;;) {
            const qint64 got = source.Read(buffer, BufferSize);
            if (got < 0)
                RaiseReadError(source);
            if (got == 0)
                return total;
            Feed(kinds, buffer, got);
            total += got;
        }
    }

    void RunLane(int lane, unsigned kinds)
    {
        for (int seq = 0;; ++seq) {
            WaitFor(published, seq + 1);
            const int slot = seq % BufferCount;
            const qint64 length = lengths[slot];
            if (length <= 0)
                return;
            Feed(kinds, buffers[size_t(slot)].get(), length);
            consumed[lane].store(seq + 1, std::memory_order_release);
            consumed[lane].notify_one();
        }
    }

    // The calling thread reads ahead into the ring of buffers while one or two lanes hash what
    // it has read. Returns the byte count, or -1 after a read failure (the lanes are stopped).
    qint64 HashPipelined(TByteSource &source, unsigned kinds)
    {
        // MD5 is the slowest and gets a thread of its own; the reading thread hashes the rest of
        // each buffer once it has handed it over (fewer threads hold up better on a busy machine).
        unsigned laneKinds[2] = {(kinds & hkMd5) ? unsigned(hkMd5) : unsigned(hkSha1), 0};
        const unsigned readerKinds = kinds & ~laneKinds[0];
        const int laneCount = 1;
        for (int i = 0; i < BufferCount; ++i)
            Buffer(i);
        published.store(0);
        consumed[0].store(0);
        consumed[1].store(0);
        std::vector<std::thread> lanes;
        try {
            for (int lane = 0; lane < laneCount; ++lane)
                lanes.emplace_back([this, lane, &laneKinds] { RunLane(lane, laneKinds[lane]); });
        } catch (const std::system_error &) {
            // No thread to be had: stop any lane that started and do the work here.
            lengths[0] = 0;
            published.store(1, std::memory_order_release);
            published.notify_all();
            for (std::thread &t : lanes)
                t.join();
            return -2;
        }
        qint64 total = 0;
        bool failed = false;
        int seq = 0;
        // Whatever happens while reading, the lanes are told to stop and are joined.
        const auto stopLanes = [&] {
            lengths[seq % BufferCount] = -1;
            published.store(seq + 1, std::memory_order_release);
            published.notify_all();
            for (std::thread &t : lanes)
                t.join();
        };
        try {
            total = ReadAhead(source, laneCount, readerKinds, failed, seq);
        } catch (...) {
            stopLanes();
            throw;
        }
        for (std::thread &t : lanes)
            t.join();
        return failed ? -1 : total;
    }

    // The reading side of the pipeline: fills the ring and publishes each buffer; seq ends as the
    // number of the last buffer published.
    qint64 ReadAhead(TByteSource &source, int laneCount, unsigned readerKinds, bool &failed, int &seq)
    {
        qint64 total = 0;
        for (seq = 0;; ++seq) {
            const int slot = seq % BufferCount;
            for (int lane = 0; lane < laneCount && seq >= BufferCount; ++lane)
                WaitFor(consumed[lane], seq - BufferCount + 1);
            qint64 got = Fill(source, buffers[size_t(slot)].get(), BufferSize);
            if (got < 0) {
                failed = true;
                got = -1;
            }
            lengths[slot] = got;
            published.store(seq + 1, std::memory_order_release);
            published.notify_all();
            if (got <= 0)
                return total;
            Feed(readerKinds, buffers[size_t(slot)].get(), got);
            total += got;
        }
    }
};

THasher::THasher(bool splitDigests) : d(std::make_unique<Impl>(splitDigests)) {}

THasher::~THasher() = default;

TFileHashes THasher::Hash(TByteSource &source, unsigned kinds)
{
    d->crc = 0;
    if (kinds & hkMd5)
        d->md5.Start();
    if (kinds & hkSha1)
        d->sha1.Start();
    const qint64 expected = source.ExpectedSize();
    qint64 total = -2;
    // CRC-32 alone costs far less than the read itself: a second thread would only add waits.
    if (d->split && (kinds & (hkMd5 | hkSha1)) && (expected < 0 || expected > BufferSize)) {
        total = d->HashPipelined(source, kinds);
        if (total == -1)
            RaiseReadError(source);
    }
    if (total == -2)
        total = d->HashInline(source, kinds);

    TFileHashes result;
    result.Size = total;
    if (kinds & hkCrc)
        result.Crc = IntToHex8(d->crc);
    if (kinds & hkMd5)
        result.Md5 = d->md5.Finish();
    if (kinds & hkSha1)
        result.Sha1 = d->sha1.Finish();
    if (((kinds & hkMd5) && result.Md5.isEmpty()) || ((kinds & hkSha1) && result.Sha1.isEmpty()))
        throw FileError("the cryptographic library failed to compute a digest");
    return result;
}

TFileHashes THasher::HashFile(const QString &path, unsigned kinds)
{
    TFileByteSource file;
    if (!file.Open(path))
        RaiseReadError(file);
    try {
        return Hash(file, kinds);
    } catch (const FileError &) {
        throw FileError(QStringLiteral("%1: %2").arg(path, file.Error()).toStdString());
    }
}

namespace {

// The free functions of this unit share one hasher per thread, so that their buffers are kept.
THasher &ThreadHasher()
{
    thread_local THasher hasher(true);
    return hasher;
}

} // namespace

QString WordToHex(quint16 value)
{
    return QStringLiteral("%1").arg(uint(value), 4, 16, QLatin1Char('0')).toUpper();
}

QString IntToHex8(quint32 value)
{
    return WordToHex(quint16(value >> 16)) + WordToHex(quint16(value & 0xffff));
}

QString DigestToHex(const unsigned char *digest, int length)
{
    static const char digits[] = "0123456789ABCDEF";
    QString text(length * 2, Qt::Uninitialized);
    QChar *out = text.data();
    for (int i = 0; i < length; ++i) {
        *out++ = QLatin1Char(digits[digest[i] >> 4]);
        *out++ = QLatin1Char(digits[digest[i] & 15]);
    }
    return text;
}

quint32 UpdateCrc32(const void *buffer, qint64 length, quint32 crc)
{
    if (length <= 0)
        return crc;
    // libdeflate complements on the way in and out; the running value here is kept bare.
    return ~quint32(libdeflate_crc32(~crc, buffer, size_t(length)));
}

quint32 StreamCrc32(TByteSource &stream, quint32 start)
{
    std::vector<char> buffer(static_cast<size_t>(THasher::BufferSize));
    quint32 crc = start;
    for (;;) {
        const qint64 got = stream.Read(buffer.data(), qint64(buffer.size()));
        if (got < 0)
            RaiseReadError(stream);
        if (got == 0)
            return crc;
        crc = UpdateCrc32(buffer.data(), got, crc);
    }
}

QString FileCrc32(const QString &path)
{
    return ThreadHasher().HashFile(path, hkCrc).Crc;
}

QString StreamHashHex(TByteSource &stream, bool sha1)
{
    const TFileHashes hashes = ThreadHasher().Hash(stream, sha1 ? hkSha1 : hkMd5);
    return sha1 ? hashes.Sha1 : hashes.Md5;
}

QString FileHashHex(const QString &path, int kind)
{
    TFileByteSource file;
    if (!file.Open(path)) {
        if (file.NotFound())
            return {};
        RaiseReadError(file);
    }
    const bool sha1 = kind == 1;
    try {
        return StreamHashHex(file, sha1);
    } catch (const FileError &) {
        throw FileError(QStringLiteral("%1: %2").arg(path, file.Error()).toStdString());
    }
}
