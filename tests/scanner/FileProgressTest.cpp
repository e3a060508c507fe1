// The first progress bar of a run while it handles one large file: the bar follows the file's
// bytes, read for its hashes and written into the zip it goes into; an archive's members are still
// the bar's steps.
#include <QFile>
#include <gtest/gtest.h>
#include <mutex>

#include "scanner/FileBytesProgress.h"
#include "tests/scanner/RebuildTestSupport.h"

using namespace scanrun_test;

namespace {

class ProgressHost : public ScriptedHost
{
public:
    // Reports may come from the threads that write archives.
    void SetFileProgress(int position, int maximum) override
    {
        const std::lock_guard<std::mutex> hold(lock);
        shown.push_back({position, maximum});
    }
    std::vector<std::pair<int, int>> Shown()
    {
        const std::lock_guard<std::mutex> hold(lock);
        return shown;
    }

private:
    std::mutex lock;
    std::vector<std::pair<int, int>> shown;
};

class FileProgressTest : public RebuildFixture
{
};

} // namespace

TEST_F(FileProgressTest, FirstBarFollowsTheBytesOfAFileHandledAlone)
{
    // A rebuild source: read for its hashes, then packed into its set's zip.
    const QByteArray big = Noise(5 * 1024 * 1024 + 4320, 7);
    Import({{QStringLiteral("game"), QStringLiteral("big.bin"), big}});
    WriteFile(source + QStringLiteral("big.bin"), big);
    ProgressHost host;
    Scan(RebuildParams(1), host);
    ASSERT_TRUE(Have(QStringLiteral("game"), QStringLiteral("big.bin")));
    ASSERT_TRUE(QFile::exists(roms + QStringLiteral("game.zip")));

    // The bar rises through the file at least twice (hashes, then packing), each time from part
    // of it to all of it.
    int partial = 0, full = 0;
    int last = -1;
    bool fell = false;
    for (const auto &[position, maximum] : host.Shown()) {
        if (maximum != TFileBytesFollower::Steps)
            continue;
        ASSERT_GE(position, 0);
        ASSERT_LE(position, maximum);
        partial += position > 0 && position < maximum ? 1 : 0;
        full += position == maximum ? 1 : 0;
        fell = fell || (last == maximum && position < maximum);
        last = position;
    }
    EXPECT_GE(partial, 4) << "the first bar stood still while the file was read and packed";
    EXPECT_GE(full, 2);
    EXPECT_TRUE(fell) << "packing the file did not move the bar again";
}

// The members of an archive are what the bar counts, whatever bytes are read meanwhile.
TEST_F(FileProgressTest, AnArchivesMembersStayTheFirstBarsSteps)
{
    const QByteArray a = Noise(2 * 1024 * 1024, 1), b = Noise(1024 * 1024 + 8, 2), c = Noise(300, 3);
    Import({{QStringLiteral("game"), QStringLiteral("a.bin"), a},
            {QStringLiteral("game"), QStringLiteral("b.bin"), b},
            {QStringLiteral("game"), QStringLiteral("c.bin"), c}});
    Zip(roms + QStringLiteral("game.zip"), {{"a.bin", a}, {"b.bin", b}, {"c.bin", c}});
    ProgressHost host;
    Scan(Params(1), host);
    ASSERT_TRUE(Have(QStringLiteral("game"), QStringLiteral("c.bin")));
    for (const auto &[position, maximum] : host.Shown())
        EXPECT_NE(maximum, TFileBytesFollower::Steps) << position;
}
