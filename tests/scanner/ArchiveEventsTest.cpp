// The answers to what archive work runs into: every failure the readers report (encryption,
// volumes, damage, a full disk) ends the operation with its event and log line and never asks
// anything; a member added under a name the archive holds replaces it without a question.
#include "app/Settings.h"
#include "platform/archive/ArchiveEvents.h"
#include "platform/archive/ZipReader.h"
#include "scanner/ArchiveMembers.h"
#include "scanner/ArchiveSlots.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"

#include <QDir>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace pelagor::test;

namespace {

TEST(ArchiveEventAnswers, EachEventHasItsFixedAnswerAndLogLine)
{
    struct Case
    {
        ArchiveEvent event;
        ArchiveAnswer answer;
        QString line;
    };
    const QList<Case> cases{
        {ArchiveEvent::None, ArchiveAnswer::Proceed, QString()},
        {ArchiveEvent::Password, ArchiveAnswer::Abort,
         QStringLiteral("/r/x.zip is encrypted: no password is asked, the archive is skipped (why)")},
        {ArchiveEvent::Volume, ArchiveAnswer::Abort,
         QStringLiteral("/r/x.zip needs another volume: no volume is asked for, the archive is skipped (why)")},
        {ArchiveEvent::FileFailure, ArchiveAnswer::Abort,
         QStringLiteral("/r/x.zip could not be processed: a member is damaged or unreadable (why)")},
        {ArchiveEvent::DiskFull, ArchiveAnswer::Abort,
         QStringLiteral("/r/x.zip: no room left on the disk, the operation was stopped (why)")},
        {ArchiveEvent::Overwrite, ArchiveAnswer::Replace, QStringLiteral("/r/x.zip: an existing member was replaced (why)")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AnswerTo(c.event), c.answer) << int(c.event);
        EXPECT_EQ(ArchiveEventText(c.event, QStringLiteral("/r/x.zip"), QStringLiteral("why")), c.line) << int(c.event);
    }
    EXPECT_EQ(ArchiveEventText(ArchiveEvent::Password, QStringLiteral("a.7z")),
              QStringLiteral("a.7z is encrypted: no password is asked, the archive is skipped"));
    // Write errors: running out of room is a full disk, anything else a member failure.
    EXPECT_EQ(EventOfWriteError(ENOSPC), ArchiveEvent::DiskFull);
    EXPECT_EQ(EventOfWriteError(EDQUOT), ArchiveEvent::DiskFull);
    EXPECT_EQ(EventOfWriteError(EFBIG), ArchiveEvent::DiskFull);
    EXPECT_EQ(EventOfWriteError(EIO), ArchiveEvent::FileFailure);
}

class ArchiveEventsTest : public ::testing::Test
{
protected:
    void SetUp() override { dir = NewTempDir(); }
    void TearDown() override { ArchiveProgressHook = nullptr; }
    QString Zip(const QString &name, const QList<RawZipEntry> &entries)
    {
        return WriteFile(dir + "/" + name, BuildRawZip(entries));
    }
    QString Copy(const char *fixture)
    {
        const QString target = dir + "/" + QLatin1String(fixture);
        QFile::copy(RarFixture(fixture), target);
        return target;
    }
    bool ExtractZip(const QString &path)
    {
        shelf.Zip1.FileName = path;
        return shelf.ExtractFromZip(shelf.Zip1, "a.bin", 1, NewTempDir());
    }
    bool ExtractRar(const QString &path)
    {
        shelf.SlotArchivePaths[TArchiveSlots::SourceRar] = path;
        return shelf.ExtractFromRar(shelf.RAR1, "a.bin", 1, NewTempDir());
    }
    TArchiveSlots shelf;
    QString dir;
};

TEST_F(ArchiveEventsTest, SlotsReportTheEventBehindEachFailureAndAskNothing)
{
    // A stored member whose data no longer matches its CRC.
    QByteArray damaged = BuildRawZip({{"a.bin", "abcdefgh", 0, 0, 0}});
    damaged[30 + 5 + 2] = 'X'; // inside the data, after the local header and the name
    const QString damagedZip = WriteFile(dir + "/damaged.zip", damaged);

    struct Case
    {
        const char *what;
        std::function<bool()> operation;
        ArchiveEvent event;
    };
    const QList<Case> cases{
        {"zip with an encrypted member, opened",
         [&] { return shelf.OpenZipArchive(Zip("enc.zip", {{"a.bin", "a", 0, 0, 0}, {"b.bin", "b", 1, 0, 0}}), shelf.Zip1); },
         ArchiveEvent::Password},
        {"zip with an encrypted member, extracted",
         [&] { return ExtractZip(Zip("enc2.zip", {{"a.bin", "a", 1, 0, 0}})); }, ArchiveEvent::Password},
        {"zip with a damaged member, extracted", [&] { return ExtractZip(damagedZip); }, ArchiveEvent::FileFailure},
        {"rar with encrypted data", [&] { return shelf.OpenRarArchive(RarFixture("read_format_rar4_encrypted.rar"), shelf.RAR1); },
         ArchiveEvent::Password},
        {"rar with encrypted names",
         [&] { return shelf.OpenRarArchive(RarFixture("read_format_rar5_encrypted_filenames.rar"), shelf.RAR1); },
         ArchiveEvent::Password},
        {"rar given a later volume",
         [&] { return shelf.OpenRarArchive(RarFixture("rar_multivolume_single_file.part2.rar"), shelf.RAR1); },
         ArchiveEvent::Volume},
        {"rar set with a missing volume, opened",
         [&] { return shelf.OpenRarArchive(Copy("read_format_rar5_multiarchive.part01.rar"), shelf.RAR1); },
         ArchiveEvent::Volume},
        {"rar encrypted, extracted", [&] { return ExtractRar(RarFixture("read_format_rar5_encrypted.rar")); },
         ArchiveEvent::Password},
        {"missing zip (the slot's own refusal)", [&] { return shelf.OpenZipArchive(dir + "/none.zip", shelf.Zip1); },
         ArchiveEvent::None},
        {"empty zip (the slot's own refusal)", [&] { return shelf.OpenZipArchive(Zip("empty.zip", {}), shelf.Zip1); },
         ArchiveEvent::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        shelf.LastEvent = ArchiveEvent::DiskFull; // any stale value must be replaced
        EXPECT_FALSE(c.operation());
        EXPECT_EQ(shelf.LastEvent, c.event) << qPrintable(shelf.LastError);
        EXPECT_FALSE(shelf.LastError.isEmpty());
        if (c.event != ArchiveEvent::None)
            EXPECT_EQ(AnswerTo(shelf.LastEvent), ArchiveAnswer::Abort);
    }
    if (!SevenZipTool().isEmpty()) {
        WriteFile(dir + "/src/a.bin", "secret");
        ASSERT_TRUE(RunSevenZip(dir + "/src", {"a", "-pX", "--", dir + "/enc.7z", "a.bin"}));
        EXPECT_FALSE(shelf.OpenSevenZipArchive(dir + "/enc.7z", shelf.SevenZip1));
        EXPECT_EQ(shelf.LastEvent, ArchiveEvent::Password);
        // A good archive clears the event of the last failure.
        ASSERT_TRUE(RunSevenZip(dir + "/src", {"a", "--", dir + "/plain.7z", "a.bin"}));
        EXPECT_TRUE(shelf.OpenSevenZipArchive(dir + "/plain.7z", shelf.SevenZip1));
        EXPECT_EQ(shelf.LastEvent, ArchiveEvent::None);
    }
}

TEST_F(ArchiveEventsTest, RunningOutOfRoomWhileExtractingIsAFullDiskAndLeavesNothing)
{
    const QString zip = Zip("big.zip", {{"a.bin", QByteArray(300000, 'z'), 0, 0, 0}});
    // A file-size limit makes write() fail the way a full disk does (without the signal).
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit limit = old;
    limit.rlim_cur = 100000;
    // The 7-Zip retry would run under the same limit; the event is libzip's.
    const QString out = NewTempDir();
    shelf.Zip1.FileName = zip;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool ok = shelf.ExtractFromZip(shelf.Zip1, "a.bin", 1, out);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(ok);
    EXPECT_EQ(shelf.LastEvent, ArchiveEvent::DiskFull) << qPrintable(shelf.LastError);
    EXPECT_TRUE(QDir(out).isEmpty());
}

TEST_F(ArchiveEventsTest, AddingUnderATakenNameReplacesTheMemberWithoutAsking)
{
    const QString base = dir + "/base";
    const QString zip = dir + "/out/set.zip";
    QDir().mkpath(dir + "/out");
    WriteFile(base + "/a.bin", "old");
    ASSERT_TRUE(AddToZip(shelf, base, base + "/a.bin", zip, 0, "", "")) << qPrintable(shelf.LastError);
    WriteFile(base + "/a.bin", "newer");
    ASSERT_TRUE(AddToZip(shelf, base, base + "/a.bin", zip, 0, "", "")) << qPrintable(shelf.LastError);
    EXPECT_EQ(AnswerTo(ArchiveEvent::Overwrite), ArchiveAnswer::Replace);
    const ArchiveListing listing = ListZipArchive(zip);
    ASSERT_EQ(listing.members.size(), 1);
    EXPECT_EQ(listing.members[0].size, 5u);
    EXPECT_EQ(listing.members[0].crc, Crc("newer"));
}

TEST_F(ArchiveEventsTest, ZipExtractionReportsProgressForTheWindow)
{
    int calls = 0;
    ArchiveProgressHook = [&] { ++calls; };
    // Each member taken out reports its own progress.
    ASSERT_TRUE(ExtractZip(Zip("two.zip", {{"a.bin", "a", 0, 0, 0}, {"b.bin", "b", 0, 0, 0}})))
        << qPrintable(shelf.LastError);
    ASSERT_TRUE(shelf.ExtractFromZip(shelf.Zip1, "b.bin", 1, NewTempDir())) << qPrintable(shelf.LastError);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(shelf.LastEvent, ArchiveEvent::None);
}

} // namespace
