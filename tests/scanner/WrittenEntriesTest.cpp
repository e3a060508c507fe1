// What a rebuild writes into a set archive: an entry that already holds the ROM is never written
// over, and a new version of the archive takes the old one's place only when it holds what was
// written with the size and CRC-32 the bytes had when they were recognised. Another program
// appends to a source (its own file) right before a commit reads it. Sources are made with the
// tools users have (Python's zipfile, 7zz).
#include "scanner/Rebuild.h"
#include "scanner/RebuildPipeline.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QStandardPaths>
#include <atomic>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

struct TTarget
{
    const char *name;
    int rootKind; // 1 zip, 3 7z
    bool torrent; // TorrentZip or Torrent7z form
};

bool Installed(const char *tool)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty();
}

// Another program appends bytes of its own to a file.
bool Append(const QString &path, int bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(QByteArray(bytes, 'x')) == bytes;
}

class WrittenEntriesFixture : public RebuildFixture
{
protected:
    void TearDown() override
    {
        RebuildCommittingHook = nullptr;
        RebuildFixture::TearDown();
    }

    TScanRunParams ParamsFor(const TTarget &t)
    {
        TScanRunParams p = RebuildParams(t.rootKind);
        p.TorrentZip = t.torrent && t.rootKind == 1;
        p.Torrent7z = t.torrent && t.rootKind == 3;
        p.DecisionAnswers[dkDeleteUnneeded] = daYesToAll;
        return p;
    }
};

// ---- A second source of a ROM placed in this run ----

class SecondSourceTest : public WrittenEntriesFixture, public ::testing::WithParamInterface<TTarget>
{
};

// Set s04 has no archive yet and lacks r1.bin; src/a3.zip holds it as s04_r1.bin, and the loose
// src/dup_8_r1.bin holds it too. The member is written and committed first; the loose file then
// finds the ROM in place: it is a used duplicate, and the archive is not written a second time
// (were it, the 76 bytes appended meanwhile would go in over the ROM, whose member is gone).
TEST_P(SecondSourceTest, IsAUsedDuplicateNotASecondWrite)
{
    const TTarget &c = GetParam();
    if (!Installed("python3") || (c.rootKind == 3 && !Installed("7zz")))
        GTEST_SKIP() << "python3 and 7zz are needed";
    const QByteArray rom = Noise(1000, 76), keep = "a file of the user's that no set wants";
    Import({{"s04", "r1.bin", rom}});
    const QString pack = source + "a3.zip";
    ASSERT_TRUE(PythonZip(pack, {{"s04_r1.bin", rom}, {"keep.txt", keep}}));
    const QString dup = WriteFile(source + "dup_8_r1.bin", rom);
    const QString set = roms + (c.rootKind == 3 ? "s04.7z" : "s04.zip");

    std::atomic<int> commits{0}, failures{0};
    RebuildCommittingHook = [&](const QString &archive) {
        if (QFileInfo(archive).fileName() != QFileInfo(set).fileName() || commits++ == 0)
            return;
        if (!Append(dup, 76))
            ++failures;
    };
    ScriptedHost host;
    Scan(ParamsFor(c), host);

    EXPECT_EQ(commits.load(), 1) << "the set archive was written more than once";
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(Have("s04", "r1.bin"));
    EXPECT_EQ(StoredMembers(set), (QList<QPair<QString, QByteArray>>{{"r1.bin", rom}}));
    EXPECT_EQ(StoredMembers(pack), (QList<QPair<QString, QByteArray>>{{"keep.txt", keep}}));
    EXPECT_FALSE(QFileInfo::exists(dup)) << "the duplicate was not counted as used";
    EXPECT_EQ(host.Count(150, lekError), 0);
    ExpectAllPresent({rom, keep});
}

INSTANTIATE_TEST_SUITE_P(Targets, SecondSourceTest,
                         ::testing::Values(TTarget{"Zip", 1, false}, TTarget{"TorrentZip", 1, true},
                                           TTarget{"SevenZip", 3, false}, TTarget{"Torrent7z", 3, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The new version read back before it takes the place ----

struct TReadBackCase
{
    const char *name;
    TTarget target;
    bool existing; // the set archive is there with another ROM of the set, else it is new
};

class NewVersionReadBackTest : public WrittenEntriesFixture, public ::testing::WithParamInterface<TReadBackCase>
{
};

// The loose source of r1.bin is recognised as the ROM; right before the set archive's commit reads
// it, another program appends 76 bytes to it. What the commit wrote is not what was recognised:
// the archive stays as it was (or absent), the row stays missing, and the source stays.
TEST_P(NewVersionReadBackTest, ASourceAppendedToBeforeTheCommitLeavesTheArchiveAsItWas)
{
    const TReadBackCase &c = GetParam();
    if (!Installed("python3") || (c.target.rootKind == 3 && !Installed("7zz")))
        GTEST_SKIP() << "python3 and 7zz are needed";
    const QByteArray rom = Noise(1000, 77), other = Noise(700, 78);
    Import({{"s05", "r1.bin", rom}, {"s05", "r2.bin", other}});
    const QString set = roms + (c.target.rootKind == 3 ? "s05.7z" : "s05.zip");
    if (c.existing)
        ASSERT_TRUE(c.target.rootKind == 3 ? SevenZip(set, {{"r2.bin", other}}) : PythonZip(set, {{"r2.bin", other}}));
    const QString loose = WriteFile(source + "loose_r1.bin", rom);

    std::atomic<int> appended{0};
    RebuildCommittingHook = [&](const QString &archive) {
        if (QFileInfo(archive).fileName() == QFileInfo(set).fileName() && appended++ == 0 && !Append(loose, 76))
            appended += 100;
    };
    ScriptedHost host;
    Scan(ParamsFor(c.target), host);

    ASSERT_EQ(appended.load(), 1) << "the set archive was committed once, the source appended to";
    if (c.existing)
        EXPECT_EQ(StoredMembers(set), (QList<QPair<QString, QByteArray>>{{"r2.bin", other}}));
    else
        EXPECT_FALSE(QFileInfo::exists(set));
    EXPECT_FALSE(Have("s05", "r1.bin"));
    // No version holding those bytes ever took the archive's name (a later scan would have put
    // it, or its wrong member, into the backup folder).
    EXPECT_EQ(FilesBelow({backup}), QStringList());
    EXPECT_EQ(ReadFile(loose), rom + QByteArray(76, 'x'));
    EXPECT_GE(host.Count(150, lekError), 1) << "the failed write is logged";
    EXPECT_EQ(host.Count(318, lekDone), 0);
    if (c.existing)
        ExpectAllPresent({other});
}

INSTANTIATE_TEST_SUITE_P(
    Writers, NewVersionReadBackTest,
    ::testing::Values(TReadBackCase{"ZipUpdated", {"", 1, false}, true}, TReadBackCase{"ZipNew", {"", 1, false}, false},
                      TReadBackCase{"TorrentZipUpdated", {"", 1, true}, true},
                      TReadBackCase{"TorrentZipNew", {"", 1, true}, false},
                      TReadBackCase{"SevenZipUpdated", {"", 3, false}, true},
                      TReadBackCase{"SevenZipNew", {"", 3, false}, false},
                      TReadBackCase{"Torrent7zNew", {"", 3, true}, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
