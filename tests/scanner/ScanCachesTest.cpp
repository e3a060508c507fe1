/*
 * Checks how scan results are written as text lines, kept between runs and found again by an exact
 * key. The first tests stay in memory: free functions build keys and lines, and TCacheLines looks
 * archive blocks up. The fixture tests run whole TScanCache passes in a temporary folder, in the
 * order Begin, lookups and additions, Finish, so that a later pass reads what an earlier one left.
 * They share the process-wide pack hook, which the fixture must put back. The last test does the
 * same for TRebuildCache and its end line.
 */
#include "scanner/ScanCaches.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pelagor::test;

namespace {

// Each tuple is name, CRC, size, while a cache line holds the size before the CRC.
TMemberListing Listing(const QList<std::tuple<QString, QString, QString>> &members)
{
    TMemberListing l;
    for (const auto &[name, crc, size] : members)
        l.Add(name, crc, size);
    return l;
}

} // namespace

TEST(ScanCaches, NamesWithStarsAndLineBreaksCannotSplitLines)
{
    // Besides the separator and both line break characters, the name already holds "%2A", the
    // percent form of a star. Decoding must give those three characters back, not a star.
    const QString odd = QStringLiteral("a*b\nc\r%2A.zip");
    EXPECT_EQ(CacheNameDecode(CacheName(odd)), odd);
    EXPECT_FALSE(CacheName(odd).contains(u'*'));
    EXPECT_FALSE(CacheName(odd).contains(u'\n'));
    // The two numbers go into the key in upper-case hex without padding: 255 becomes FF.
    EXPECT_EQ(CacheKey(QStringLiteral("x.zip"), 255, 0x5F5E100), QStringLiteral("x.zip*FF*5F5E100"));

    // An archive block whose names hold "*" and a line break comes back whole.
    const QString key = CacheKey(odd, 10, 20);
    const TMemberListing members = Listing({{QStringLiteral("we*ird.bin"), QStringLiteral("12345678"), QStringLiteral("16")},
                                            {QStringLiteral("line\nbreak.bin"), QStringLiteral("9ABCDEF0"), QStringLiteral("4096")}});
    TCacheLines lines;
    // Joining and splitting again sends the block through plain text, where a raw line break in a
    // name would make one member into two lines.
    lines.AddText(ArchiveBlockLines(key, 1, members, 2, false, false).join(u'\n'));
    TCachedArchive cached;
    ASSERT_TRUE(lines.FindArchive(key, cached));
    EXPECT_EQ(cached.Kind, 1);
    EXPECT_EQ(cached.MemberCount, 2);
    EXPECT_EQ(cached.Members.Names, members.Names);
    EXPECT_EQ(cached.Members.Sizes, members.Sizes);
    EXPECT_EQ(cached.Members.Crcs, members.Crcs);
    // Keys are exact: another case is another file.
    EXPECT_FALSE(lines.FindArchive(CacheKey(odd.toUpper(), 10, 20), cached));
}

TEST(ScanCaches, ArchiveLookupRefusesBlocksItCannotUse)
{
    TCacheLines lines;
    // A member line without its first line, and a block of an unknown container kind.
    lines.AddLine(QStringLiteral("a.zip*1*2*m.bin*4*12345678"));
    lines.AddLine(QStringLiteral("b.zip*1*2*m.bin*4*12345678*9*1"));
    // Fields in order: the key c.zip*1*2, member m.bin, size 4, CRC, container kind 3, member
    // count 1, and -1 for multi-volume. The a.zip line stops after the CRC, so no kind is known
    // for it, and the b.zip line has kind 9.
    lines.AddLine(QStringLiteral("c.zip*1*2*m.bin*4*12345678*3*1*-1"));
    TCachedArchive cached;
    EXPECT_FALSE(lines.FindArchive(QStringLiteral("a.zip*1*2"), cached));
    EXPECT_FALSE(lines.FindArchive(QStringLiteral("b.zip*1*2"), cached));
    ASSERT_TRUE(lines.FindArchive(QStringLiteral("c.zip*1*2"), cached));
    EXPECT_EQ(cached.Kind, 3);
    EXPECT_TRUE(cached.MultiVolume);
    // Only the last number of the key differs, which is enough for a miss.
    EXPECT_FALSE(lines.FindArchive(QStringLiteral("c.zip*1*3"), cached));
}

TEST(ScanCaches, AcceptedRomLineForms)
{
    // 0x100 and 16 are written in hex as 100 and 10, while the size text 200 is taken as it is.
    // With these flags the CRC stays out but its separators remain, so the later fields keep their
    // places.
    EXPECT_EQ(AcceptedRomLine(QStringLiteral("Game\\a.bin"), 0x100, QStringLiteral("200"), 16, QStringLiteral("FFFFFFFF"),
                              QStringLiteral("M"), QStringLiteral("S"), true, false),
              QStringLiteral("Game\\a.bin-100-200-10--M-S"));
    // Empty MD5 and SHA-1 leave two dashes at the end; the last flag adds a third, which marks a
    // match by the complemented CRC.
    EXPECT_EQ(AcceptedRomLine(QStringLiteral("Game\\a.bin"), 1, QStringLiteral("2"), 3, QStringLiteral("FFFFFFFF"), QString(), QString(),
                              false, true),
              QStringLiteral("Game\\a.bin-1-2-3-FFFFFFFF---"));
}

class ScanCacheFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = NewTempDir(QStringLiteral("cache"));
        archive = dir + QStringLiteral("/STAMP-00000001");
        work = dir + QStringLiteral("/cache");
        // These tests read the cache's own work file: no packing. The program's packing comes
        // back afterwards, for the scan and rebuild tests that follow in the same process.
        savedPackHook = PackScanCacheHook;
        PackScanCacheHook = nullptr;
    }
    // Runs even when an ASSERT has ended the test early, so the hook never leaks into later tests.
    void TearDown() override { PackScanCacheHook = savedPackHook; }

    decltype(PackScanCacheHook) savedPackHook;

    // Reads the stored lines back through a fresh cache object. It begins with marker 00, so it
    // sees only what was finished under that marker; the marker itself is not among the lines.
    QStringList Stored()
    {
        TScanCache c;
        c.Begin(archive, work, QStringLiteral("00"), true);
        return c.NewLines();
    }

    QString dir, archive, work;
};

TEST_F(ScanCacheFileTest, FinishedRunKeepsOnlyWhatItMetStoppedRunKeepsEverything)
{
    TScanCache first;
    first.Begin(archive, work, QStringLiteral("00"), false);
    const TMemberListing members = Listing({{QStringLiteral("a.bin"), QStringLiteral("12345678"), QStringLiteral("4")}});
    first.WriteArchiveEntry(QStringLiteral("old.zip*4*5"), 1, members, 1);
    first.AddAccepted(QStringLiteral("OLD\\a.bin-1-2-3-12345678--"));
    ASSERT_TRUE(first.Finish(false));
    EXPECT_FALSE(QFileInfo::exists(work));
    EXPECT_EQ(Stored().size(), 3);

    // A stopped run adds its lines to the old ones.
    TScanCache stopped;
    stopped.Begin(archive, work, QStringLiteral("00"), false);
    TCachedArchive cached;
    // Only the archive entry is looked up here. The OLD line is never asked for and must still
    // survive the stopped Finish.
    EXPECT_TRUE(stopped.FindArchive(QStringLiteral("old.zip*4*5"), cached));
    stopped.AddAccepted(QStringLiteral("NEW\\b.bin-1-2-3-87654321--"));
    ASSERT_TRUE(stopped.Finish(true));
    const QStringList afterStop = Stored();
    EXPECT_TRUE(afterStop.contains(QStringLiteral("OLD\\a.bin-1-2-3-12345678--")));
    EXPECT_TRUE(afterStop.contains(QStringLiteral("NEW\\b.bin-1-2-3-87654321--")));

    // A finished run that met only one entry keeps only that one.
    TScanCache finished;
    finished.Begin(archive, work, QStringLiteral("00"), false);
    // Starts as true so that the check below proves the lookup wrote false.
    bool inverted = true;
    EXPECT_TRUE(finished.FindAccepted(QStringLiteral("NEW\\b.bin-1-2-3-87654321--"), &inverted));
    EXPECT_FALSE(inverted);
    // The line is both found and added again, yet must be stored once. The OLD line and the
    // old.zip block, which this run did not meet, drop out.
    finished.AddAccepted(QStringLiteral("NEW\\b.bin-1-2-3-87654321--"));
    ASSERT_TRUE(finished.Finish(false));
    EXPECT_EQ(Stored(), QStringList{QStringLiteral("NEW\\b.bin-1-2-3-87654321--")});
}

TEST_F(ScanCacheFileTest, MarkerChangeDiscardsAndEmptyRunKeepsOldArchive)
{
    TScanCache first;
    first.Begin(archive, work, QStringLiteral("00"), false);
    first.AddAccepted(QStringLiteral("G\\a.bin-1-2-3-12345678--"));
    first.AddAccepted(QStringLiteral("G\\b.bin-1-2-3-12345678---")); // accepted by its complemented CRC
    ASSERT_TRUE(first.Finish(false));
    const QByteArray before = ReadFile(archive);

    // Other forced-hash settings: nothing of the old cache is used.
    TScanCache md5;
    md5.Begin(archive, work, QStringLiteral("10"), false);
    EXPECT_FALSE(md5.FindAccepted(QStringLiteral("G\\a.bin-1-2-3-12345678--")));
    // Nothing written: only the marker, too small to replace the old archive.
    ASSERT_TRUE(md5.Finish(false));
    // Compared byte by byte: the run under marker 10 could use nothing from this file, but must
    // leave it whole for the next run under 00.
    EXPECT_EQ(ReadFile(archive), before);

    TScanCache again;
    again.Begin(archive, work, QStringLiteral("00"), false);
    bool inverted = false;
    // Asked for with two trailing dashes although stored with three: the lookup tries the
    // complemented form too and reports it through the flag.
    EXPECT_TRUE(again.FindAccepted(QStringLiteral("G\\b.bin-1-2-3-12345678--"), &inverted));
    EXPECT_TRUE(inverted);
}

TEST_F(ScanCacheFileTest, PackHookReceivesTheWorkText)
{
    // Static, so that the lambda can fill it without a capture; cleared because a repeated test in
    // the same process would find the old lines.
    static QStringList packed;
    packed.clear();
    PackScanCacheHook = [](const QString &archivePath) {
        packed = QString::fromUtf8(ReadFile(QFileInfo(archivePath).absolutePath() + QStringLiteral("/cache")))
                     .split(u'\n', Qt::SkipEmptyParts);
        // The hook removes the work file itself, after reading it from the archive's folder.
        QFile::remove(QFileInfo(archivePath).absolutePath() + QStringLiteral("/cache"));
        return true;
    };
    TScanCache c;
    c.Begin(archive, work, QStringLiteral("01"), false);
    c.AddAccepted(QStringLiteral("G\\a.bin-1-2-3-12345678--"));
    ASSERT_TRUE(c.Finish(false));
    // The marker line comes after the entries.
    EXPECT_EQ(packed, (QStringList{QStringLiteral("G\\a.bin-1-2-3-12345678--"), QStringLiteral("01")}));
}

TEST(RebuildCache, TrustedOnlyWithItsEndLine)
{
    const QString dir = NewTempDir(QStringLiteral("rcache"));
    const QString path = TRebuildCache::FilePath(dir, QStringLiteral("STAMP"));
    EXPECT_EQ(path, dir + QStringLiteral("/STAMP-REBUILD"));
    {
        // The block ends this object before the file is read again by another one.
        TRebuildCache c;
        c.Begin(path);
        c.WriteLooseFile(CacheKey(QStringLiteral("/src/a*b.bin"), 4, 9), 4, QStringLiteral("12345678"),
                         QStringLiteral("M"), QStringLiteral("S"));
        ASSERT_TRUE(c.Finish());
    }
    TRebuildCache c;
    c.Begin(path);
    qint64 size = 0;
    QString crc, md5, sha1;
    ASSERT_TRUE(c.FindLooseFile(CacheKey(QStringLiteral("/src/a*b.bin"), 4, 9), size, crc, md5, sha1));
    EXPECT_EQ(size, 4);
    EXPECT_EQ(crc, QStringLiteral("12345678"));
    EXPECT_EQ(sha1, QStringLiteral("S"));

    // A run that did not end leaves no end line: the next run trusts nothing.
    QByteArray text = ReadFile(path);
    text.replace("00\n", "");
    WriteFile(path, text);
    TRebuildCache broken;
    broken.Begin(path);
    // The same key was found above, so the miss comes from the removed end line alone.
    EXPECT_FALSE(broken.FindLooseFile(CacheKey(QStringLiteral("/src/a*b.bin"), 4, 9), size, crc, md5, sha1));
}
