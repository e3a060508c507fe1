// Whoever follows the bytes of one large file (the scan window's first bar) is told how far
// reading it and writing it into a zip archive have got.
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <atomic>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/ByteSource.h"
#include "platform/archive/ZipUpdate.h"
#include "tests/common/TestSupport.h"

namespace {

struct Recorder : TFileBytesSink
{
    void FileBytes(const QString &path, qint64 done, qint64 total) override
    {
        const std::lock_guard<std::mutex> hold(lock);
        seen.emplace_back(path, done, total);
    }
    std::mutex lock;
    std::vector<std::tuple<QString, qint64, qint64>> seen;
};

} // namespace

TEST(FileBytesSink, ReadsAndZipCommitsTellHowFarTheyHaveGot)
{
    const QString dir = pelagor::test::NewTempDir(QStringLiteral("bytes"));
    QByteArray bytes(3 * 1024 * 1024 + 5, Qt::Uninitialized);
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    const QString file = pelagor::test::WriteFile(dir + QStringLiteral("/big.bin"), bytes);

    Recorder recorder;
    ASSERT_EQ(SetFileBytesSink(&recorder), nullptr);
    {
        TFileByteSource source;
        ASSERT_TRUE(source.Open(file));
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        while (source.Read(block.data(), block.size()) > 0) {
        }
    }
    std::vector<std::tuple<QString, qint64, qint64>> expected;
    for (qint64 done : {1 << 20, 2 << 20, 3 << 20, int(bytes.size())})
        expected.emplace_back(file, done, bytes.size());
    EXPECT_EQ(recorder.seen, expected);

    recorder.seen.clear();
    const QString target = dir + QStringLiteral("/set.zip");
    ZipArchiveUpdate zip(target);
    ASSERT_TRUE(zip.Open(true));
    ASSERT_TRUE(zip.AddFile(file, QStringLiteral("big.bin"), 6));
    ASSERT_EQ(zip.Commit(), ZipArchiveUpdate::Result::Written);
    ASSERT_FALSE(recorder.seen.empty());
    int partial = 0;
    qint64 last = 0;
    for (const auto &[path, done, total] : recorder.seen) {
        EXPECT_EQ(path, target);
        EXPECT_EQ(total, 10000);
        EXPECT_GE(done, last) << "the bytes written went back";
        partial += done > 0 && done < total ? 1 : 0;
        last = done;
    }
    EXPECT_EQ(last, 10000);
    EXPECT_GE(partial, 1);

    // Without a sink nobody is told.
    EXPECT_EQ(SetFileBytesSink(nullptr), &recorder);
    recorder.seen.clear();
    TFileByteSource source;
    ASSERT_TRUE(source.Open(file));
    QByteArray block(4096, Qt::Uninitialized);
    EXPECT_GT(source.Read(block.data(), block.size()), 0);
    EXPECT_TRUE(recorder.seen.empty());
}

// The scan installs a follower for each file on its own thread while the rebuild's workers report
// the zips they commit: a follower that goes must not be called any more once it is gone.
TEST(FileBytesSink, ASinkTakenAwayIsNeverCalledAfterwards)
{
    struct Follower : TFileBytesSink
    {
        void FileBytes(const QString &, qint64, qint64) override
        {
            if (gone.load())
                lateCalls.fetch_add(1);
            // Long enough for the owner to take the sink away meanwhile.
            for (int i = 0; i < 2000; ++i)
                spin.fetch_add(1, std::memory_order_relaxed);
            if (gone.load())
                lateCalls.fetch_add(1);
        }
        std::atomic<bool> gone{false};
        std::atomic<int> spin{0};
        std::atomic<int> lateCalls{0};
    };
    std::atomic<bool> stop{false};
    std::vector<std::thread> reporters;
    for (int t = 0; t < 4; ++t)
        reporters.emplace_back([&] {
            while (!stop.load())
                ReportFileBytes(QStringLiteral("/set.zip"), 1, 2);
        });
    int late = 0;
    for (int round = 0; round < 500; ++round) {
        Follower follower;
        TFileBytesSink *previous = SetFileBytesSink(&follower);
        for (int i = 0; i < 200; ++i)
            follower.spin.fetch_add(1, std::memory_order_relaxed);
        SetFileBytesSink(previous);
        follower.gone.store(true);
        for (int i = 0; i < 4000; ++i)
            follower.spin.fetch_add(1, std::memory_order_relaxed);
        late += follower.lateCalls.load();
    }
    stop.store(true);
    for (std::thread &t : reporters)
        t.join();
    EXPECT_EQ(late, 0);
}
