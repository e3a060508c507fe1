// Rebuilds and scans that meet archives real tools write and hostile ones: repeated member names,
// Unix modes without file-type bits, names that climb out of the folder, sources that are the
// target under another path. Whatever happens, every input file and every archive member is
// afterwards (by SHA-1) in a source, a root or the backup folder.
#include "app/Settings.h"
#include "platform/archive/SevenZipReader.h"
#include "scanner/Rebuild.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QDir>
#include <unistd.h>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

class RebuildSafetyTest : public RebuildFixture
{
};

QString ZipOf(const QString &path, const QList<RawZipEntry> &entries)
{
    return WriteFile(path, BuildRawZip(entries));
}

// ---- Members that share a name ----

struct TSharedNameCase
{
    const char *name;
    bool romFirst; // the DAT's ROM is the first of the two entries
};

class SharedNameZipTest : public RebuildSafetyTest, public ::testing::WithParamInterface<TSharedNameCase>
{
};

// A zip holding the ROM and a stranger under one name: the ROM is rebuilt from its own entry,
// only that entry leaves the source, the stranger stays.
TEST_P(SharedNameZipTest, OnlyTheUsedEntryLeaves)
{
    const QByteArray rom = "the rom d", stranger = "a stranger under the same name";
    Import({{"game", "d.bin", rom}});
    const QList<RawZipEntry> entries = GetParam().romFirst
                                           ? QList<RawZipEntry>{{"d.bin", rom}, {"d.bin", stranger}}
                                           : QList<RawZipEntry>{{"d.bin", stranger}, {"d.bin", rom}};
    const QString pack = ZipOf(source + "pack.zip", entries);

    ScriptedHost host;
    Scan(RebuildParams(0), host);

    EXPECT_EQ(ReadFile(roms + "game/d.bin"), rom);
    EXPECT_TRUE(Have("game", "d.bin"));
    ASSERT_TRUE(QFileInfo::exists(pack));
    EXPECT_EQ(StoredMembers(pack), (QList<QPair<QString, QByteArray>>{{"d.bin", stranger}}));
    EXPECT_TRUE(host.Logged(318, lekDone, pack + " > d.bin"));
    ExpectAllPresent({rom, stranger});
}

INSTANTIATE_TEST_SUITE_P(Orders, SharedNameZipTest,
                         ::testing::Values(TSharedNameCase{"RomFirst", true}, TSharedNameCase{"RomSecond", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// 7-Zip deletes by name: of two members named d.bin only one was used, so the archive keeps
// both rather than lose the stranger (and is never deleted whole).
TEST_F(RebuildSafetyTest, SevenZipWithTwoMembersOfOneNameKeepsTheStranger)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QByteArray rom = "the rom in a 7z", stranger = "the stranger in a 7z";
    Import({{"game", "d.bin", rom}});
    WriteFile(dir + "/in/d.bin", rom);
    WriteFile(dir + "/in/x.bin", stranger);
    const QString pack = source + "pack.7z";
    ASSERT_TRUE(RunSevenZip(dir + "/in", {"a", "-t7z", "--", pack, "d.bin", "x.bin"}));
    ASSERT_TRUE(RunSevenZip(dir, {"rn", "--", pack, "x.bin", "d.bin"}));
    ASSERT_EQ(StoredMembers(pack).size(), 2);

    ScriptedHost host;
    Scan(RebuildParams(0), host);

    EXPECT_EQ(ReadFile(roms + "game/d.bin"), rom);
    ASSERT_TRUE(QFileInfo::exists(pack));
    QStringList held;
    for (const auto &[name, bytes] : StoredMembers(pack))
        held.append(name + "=" + QString::fromLatin1(bytes));
    EXPECT_TRUE(held.contains("d.bin=" + QString::fromLatin1(stranger))) << qPrintable(held.join('|'));
    ExpectAllPresent({rom, stranger});
}

// A set zip in the root with "r.bin", "r.bin" and "R.BIN": the two extra entries are no longer
// hidden by the listing; the archive is handed to the rebuild like any archive with unneeded
// members, so the set ends up with its one ROM and the extras wait in the backup folder.
TEST_F(RebuildSafetyTest, SetZipWithRepeatedNamesIsNotTakenAsComplete)
{
    const QByteArray rom = "the r rom", second = "second r.bin", upper = "upper-case R.BIN";
    Import({{"s", "r.bin", rom}});
    const QString set = ZipOf(roms + "s.zip", {{"r.bin", rom}, {"r.bin", second}, {"R.BIN", upper}});

    ScriptedHost host;
    Scan(Params(1), host);

    EXPECT_TRUE(Have("s", "r.bin"));
    EXPECT_EQ(StoredMembers(set), (QList<QPair<QString, QByteArray>>{{"r.bin", rom}}));
    EXPECT_FALSE(FileNames(backup).isEmpty());
    ExpectAllPresent({rom, second, upper});
}

TEST(MemberListingTest, EveryFileEntryIsListedAndFoldersOnce)
{
    TMemberListing listing;
    const int files = listing.Fill({{"r.bin", false, true, 1, 3},
                                    {"a/", true},
                                    {"r.bin", false, true, 2, 4},
                                    {"A/x.bin", false, true, 3, 5},
                                    {"R.BIN", false, true, 4, 6}});
    EXPECT_EQ(files, 4);
    EXPECT_EQ(listing.Names, (QStringList{"a\\", "A\\x.bin", "r.bin", "r.bin", "R.BIN"}));
    EXPECT_EQ(listing.Sizes, (QStringList{"0", "5", "3", "4", "6"}));
    EXPECT_EQ(listing.OccurrenceAt(2), 0);
    EXPECT_EQ(listing.OccurrenceAt(3), 1);
    EXPECT_EQ(listing.OccurrenceAt(4), 0);
    EXPECT_EQ(listing.IndexOfEntry("r.bin", 1), 3);
    EXPECT_EQ(listing.IndexOfEntry("R.BIN", 0), 4);
    EXPECT_EQ(listing.IndexOfEntry("r.bin", 2), -1);
    EXPECT_TRUE(listing.HasRepeatedNames());
}

// ---- Zip members as other tools write them ----

// Python's zipfile and others store a Unix mode without file-type bits (0600): such a member is
// a regular file and its ROM is rebuilt.
TEST_F(RebuildSafetyTest, MemberWithModeWithoutTypeBitsIsRebuilt)
{
    const QByteArray rom = "written by python";
    Import({{"game", "p.bin", rom}});
    const QString pack = ZipOf(source + "py.zip", {{"p.bin", rom, 0, 3, 0600u << 16}});

    ScriptedHost host;
    Scan(RebuildParams(0), host);

    EXPECT_EQ(ReadFile(roms + "game/p.bin"), rom);
    EXPECT_EQ(host.Count(181), 0);
    EXPECT_FALSE(QFileInfo::exists(pack));
    ExpectAllPresent({rom});
}

// One member named "../x" leaves the others usable: the good member is rebuilt and deleted, the
// unsafe one is logged alone and stays in the archive; nothing is written outside.
TEST_F(RebuildSafetyTest, UnsafeMemberNameSpoilsOnlyItsOwnEntry)
{
    const QByteArray rom = "good member", evil = "climbs out";
    Import({{"game", "good.bin", rom}, {"game", "x", evil}});
    const QString pack = ZipOf(source + "mixed.zip", {{"good.bin", rom}, {"../x", evil}});

    ScriptedHost host;
    Scan(RebuildParams(0), host);

    EXPECT_EQ(ReadFile(roms + "game/good.bin"), rom);
    EXPECT_FALSE(QFileInfo::exists(roms + "game/x"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/x"));
    EXPECT_FALSE(QFileInfo::exists(source + "../x"));
    ASSERT_TRUE(QFileInfo::exists(pack));
    EXPECT_EQ(StoredMembers(pack), (QList<QPair<QString, QByteArray>>{{"../x", evil}}));
    EXPECT_TRUE(host.Logged(181, lekError, pack + " > ..\\x"));
    // The line says why, as the import's does.
    EXPECT_TRUE(host.Logged(181, lekError, GetLangText(txUnsafeName)));
    ExpectAllPresent({rom, evil});
}

// ---- Sources that are a root's file under another path ----

struct TSameFileCase
{
    const char *name;
    bool dropped; // dropped through a link to the root (else: a second name in a source folder)
};

class SameFileTest : public RebuildSafetyTest, public ::testing::WithParamInterface<TSameFileCase>
{
};

// The ROM is right in the root; the "source" is that very file reached another way. It is never
// deleted, and the root keeps its file.
TEST_P(SameFileTest, TheRootsFileIsNeverDeletedAsASource)
{
    const QByteArray rom = "the only copy";
    Import({{"game", "r.bin", rom}});
    const QString inRoot = WriteFile(roms + "game/r.bin", rom);
    TScanRunParams p = RebuildParams(0);
    QString path;
    if (GetParam().dropped) {
        ASSERT_TRUE(QFile::link(QDir::cleanPath(roms), dir + "/alias"));
        path = dir + "/alias/game/r.bin";
        p.RebuildSources.clear();
        p.DroppedFiles = {path};
    } else {
        path = source + "second name.bin";
        ASSERT_EQ(::link(QFile::encodeName(inRoot).constData(), QFile::encodeName(path).constData()), 0);
    }

    ScriptedHost host;
    Scan(p, host);

    EXPECT_EQ(ReadFile(inRoot), rom);
    EXPECT_EQ(ReadFile(path), rom);
    EXPECT_TRUE(Have("game", "r.bin"));
    EXPECT_EQ(host.Count(318, lekDone), 0);
    ExpectAllPresent({rom});
}

INSTANTIATE_TEST_SUITE_P(Ways, SameFileTest,
                         ::testing::Values(TSameFileCase{"DroppedThroughALink", true},
                                           TSameFileCase{"HardLinkInASource", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The written copy is checked before a source goes ----

struct TWrittenCopyCase
{
    const char *name;
    int rootKind;         // 0 folder, 1 zip
    bool onExfat = false; // the source folder on exFAT through FUSE
};

class WrittenCopyTest : public RebuildSafetyTest, public ::testing::WithParamInterface<TWrittenCopyCase>
{
};

// A source changed in place (same size and date) after its hashes were cached: nothing is
// written, the source stays, the row is not present. Where the file system keeps a change time
// the cache no longer stands for it and it is read again; on exFAT its hashes come from the stale
// cache line, it is read before it is written, and the log says why (a warning: the run found
// out, nothing failed).
TEST_P(WrittenCopyTest, ACopyThatIsNotTheRomKeepsItsSource)
{
    const int rootKind = GetParam().rootKind;
    TExfatMount exfat;
    if (QString at = dir, why; !OnExfatIfAsked(GetParam().onExfat, exfat, at, why))
        GTEST_SKIP() << "no exFAT through FUSE here: " << why.toStdString();
    else if (GetParam().onExfat)
        source = at + "/src/";
    const QByteArray rom = "rom bytes 0123", changed = "changed 0123!!";
    ASSERT_EQ(rom.size(), changed.size());
    Import({{"game", "g.bin", rom}});
    const QString file = WriteFile(source + "g.bin", rom);
    {
        // First run: written, the source kept (deletion declined), its hashes cached.
        ScriptedHost host;
        TScanRunParams p = RebuildParams(rootKind);
        p.DecisionAnswers[dkDeleteUnneeded] = daNoToAll;
        Scan(p, host);
        ASSERT_TRUE(Have("game", "g.bin"));
    }
    QDir(roms).removeRecursively();
    QDir().mkpath(roms);
    db.execSql(QStringLiteral("UPDATE %1 SET Have = 0").arg(Z));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    WriteFile(file, changed);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);

    ScriptedHost host;
    TScanRunParams p = RebuildParams(rootKind);
    p.ScanAfterRebuild = false;
    Scan(p, host);

    EXPECT_EQ(ReadFile(file), changed);
    EXPECT_FALSE(Have("game", "g.bin"));
    EXPECT_EQ(host.Count(318, lekDone), 0);
    EXPECT_FALSE(QFileInfo::exists(rootKind == 0 ? roms + "game/g.bin" : roms + "game.zip"));
    bool named = false;
    for (const TLogged &e : host.log)
        named = named || (e.kind == lekWarning && e.message == GetLangText(150) && e.detail.contains("CRC-32"));
    EXPECT_EQ(named, GetParam().onExfat) << "the stale cache is said, where there is one";
    ExpectAllPresent({changed});
}

INSTANTIATE_TEST_SUITE_P(Roots, WrittenCopyTest,
                         ::testing::Values(TWrittenCopyCase{"Folder", 0}, TWrittenCopyCase{"Zip", 1},
                                           TWrittenCopyCase{"FolderFromExfat", 0, true},
                                           TWrittenCopyCase{"ZipFromExfat", 1, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The set was rebuilt from src/a.bin (dated 2001-01-01) and the source kept; then a.bin gets the
// bytes of another ROM of the same size, with its date put back, and the set is removed. Where
// the file system keeps a change time, the rebuild cache no longer stands for the file and it is
// read again. On exFAT nothing in the file's identity shows the rewrite and the cache still names
// the old bytes: they are read before anything is written, and the run says so. Either way the
// file is recognised from what it holds, no copy of other bytes ever stands under a.bin's name,
// and the counts of the run and of a fresh scan agree.
struct TStaleCacheCase
{
    const char *name;
    int rootKind; // 0 folder, 1 zip, 3 7z
    bool onExfat = false; // the source folder on exFAT through FUSE
};

class StaleCacheTest : public RebuildSafetyTest, public ::testing::WithParamInterface<TStaleCacheCase>
{
};

TEST_P(StaleCacheTest, OtherBytesNeverTakeTheRomsName)
{
    const TStaleCacheCase &c = GetParam();
    if (c.rootKind == 3 && SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    TExfatMount exfat;
    if (QString at = dir, why; !OnExfatIfAsked(c.onExfat, exfat, at, why))
        GTEST_SKIP() << "no exFAT through FUSE here: " << why.toStdString();
    else if (c.onExfat)
        source = at + "/src/";
    const QByteArray rom = "the a rom of set g1", other = "the b rom of set g2";
    ASSERT_EQ(rom.size(), other.size());
    Import({{"g1", "a.bin", rom}, {"g2", "b.bin", other}});
    const QString file = WriteFile(source + "a.bin", rom);
    const struct timespec date[2] = {{978307200, 0}, {978307200, 0}}; // 2001-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), date, 0), 0);
    {
        TScanRunParams keep = RebuildParams(c.rootKind);
        keep.DecisionAnswers[dkDeleteUnneeded] = daNoToAll;
        ScriptedHost host;
        Scan(keep, host);
        ASSERT_TRUE(Have("g1", "a.bin"));
        ASSERT_EQ(ReadFile(file), rom);
    }
    WriteFile(file, other);
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), date, 0), 0);
    const QString set = c.rootKind == 0 ? roms + "g1" : roms + (c.rootKind == 1 ? "g1.zip" : "g1.7z");
    if (c.rootKind == 0)
        ASSERT_TRUE(QDir(set).removeRecursively());
    else
        ASSERT_TRUE(QFile::remove(set));

    ScriptedHost host;
    Scan(RebuildParams(c.rootKind), host);

    EXPECT_FALSE(QFileInfo::exists(set)) << "other bytes under the ROM's name";
    EXPECT_FALSE(Have("g1", "a.bin"));
    EXPECT_TRUE(Have("g2", "b.bin")) << "recognised from its bytes";
    EXPECT_EQ(Counts(), "1/1/2/2");
    const QString otherCrc = QString::number(Crc(other), 16).rightJustified(8, QLatin1Char('0')).toUpper();
    bool named = false;
    for (const TLogged &e : host.log)
        named = named || (e.kind == lekWarning && e.detail.contains(file) && e.detail.contains(otherCrc));
    EXPECT_EQ(named, c.onExfat) << "the stale cache is said, where there is one";
    EXPECT_EQ(host.Count(150, lekError), 0);
    ExpectAllPresent({other});

    ScriptedHost fresh;
    Scan(Params(c.rootKind), fresh);
    EXPECT_EQ(Counts(), "1/1/2/2");
}

INSTANTIATE_TEST_SUITE_P(Roots, StaleCacheTest,
                         ::testing::Values(TStaleCacheCase{"Folder", 0}, TStaleCacheCase{"Zip", 1},
                                           TStaleCacheCase{"SevenZip", 3}, TStaleCacheCase{"FolderFromExfat", 0, true},
                                           TStaleCacheCase{"ZipFromExfat", 1, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- A source whose ROM is already in place ----

class AlreadyPresentTest : public RebuildSafetyTest, public ::testing::WithParamInterface<int>
{
};

// Two sources of one ROM: the first is written, the second finds the copy in place. That copy is
// checked in this call, so the second source is used too and offered for deletion.
TEST_P(AlreadyPresentTest, ASourceWhoseRomIsCheckedInPlaceIsOfferedForDeletion)
{
    const int rootKind = GetParam();
    const QByteArray rom = "one rom, two sources";
    Import({{"game", "d.bin", rom}});
    WriteFile(source + "a.bin", rom);
    WriteFile(source + "b.bin", rom);

    ScriptedHost host;
    Scan(RebuildParams(rootKind), host);

    EXPECT_TRUE(Have("game", "d.bin"));
    EXPECT_TRUE(host.Logged(318, lekDone, source + "a.bin"));
    EXPECT_TRUE(host.Logged(318, lekDone, source + "b.bin"));
    EXPECT_TRUE(FileNames(source).isEmpty());
    ExpectAllPresent({rom});
}

INSTANTIATE_TEST_SUITE_P(Roots, AlreadyPresentTest, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param == 0 ? std::string("Folder") : std::string("Zip"); });

// ---- Failing writes name the write, the target and the cause ----

TEST_F(RebuildSafetyTest, AWriteThatHitsALimitIsLoggedAsAWriteWithItsCause)
{
    const QByteArray big = Noise(6 * 1024 * 1024, 3), packed = Noise(6 * 1024 * 1024, 4);
    Import({{"big", "big.bin", big}, {"big", "packed.bin", packed}});
    for (const int rootKind : {0, 1}) {
        SCOPED_TRACE(rootKind);
        QDir(roms).removeRecursively();
        QDir().mkpath(roms);
        const QString file = WriteFile(source + "big.bin", big);
        const QString pack = Zip(source + "pack.zip", {{"packed.bin", packed}});
        ScriptedHost host;
        TScanRunParams p = RebuildParams(rootKind);
        p.RootLevel = {0, 0, 0};
        p.ScanAfterRebuild = false;
        {
            TFileSizeLimit limited(3 * 1024 * 1024);
            ASSERT_TRUE(limited.ok);
            TScanRun run(p, host);
            EXPECT_NO_THROW(run.Execute());
        }
        EXPECT_EQ(ReadFile(file), big);
        EXPECT_EQ(StoredMembers(pack).size(), 1);
        // Not a read error of the source: a write error that names its target and its cause.
        for (const TLogged &e : host.log)
            EXPECT_FALSE(e.message == GetLangText(181) && (e.detail.startsWith(file) || e.detail.startsWith(pack)))
                << qPrintable(e.detail);
        bool named = false;
        const QString target = rootKind == 0 ? roms + "big/big.bin" : roms + "big.zip";
        for (const TLogged &e : host.log)
            named = named || (e.message == GetLangText(150) && e.detail.contains(target)
                              && e.detail.contains(GetLangText(txFileSizeLimit)));
        EXPECT_TRUE(named);
    }
}

// ---- Archive events ----

// An encrypted or damaged archive met by a run logs its event line.
TEST_F(RebuildSafetyTest, ArchivesThatCannotBeUsedLogTheirEvent)
{
    Import({{"game", "a.bin", "aaa"}});
    const QString encrypted = ZipOf(source + "locked.zip", {{"a.bin", "aaa", 1}});
    QByteArray damagedBytes = BuildRawZip({{"a.bin", "aaa"}, {"b.bin", "bbb"}});
    damagedBytes.truncate(damagedBytes.size() - 30);
    const QString damaged = WriteFile(source + "cut.zip", damagedBytes);

    ScriptedHost host;
    Scan(RebuildParams(0), host);

    const struct
    {
        QString archive;
        ArchiveEvent event;
    } cases[] = {{encrypted, ArchiveEvent::Password}, {damaged, ArchiveEvent::FileFailure}};
    for (const auto &c : cases) {
        const QString line = ArchiveEventText(c.event, c.archive);
        bool logged = false;
        for (const TLogged &e : host.log)
            logged = logged || e.message.startsWith(line);
        EXPECT_TRUE(logged) << qPrintable(line);
    }
    ExpectAllPresent({ReadFile(encrypted), damagedBytes});
}

// ---- The extraction folder ----

// A folder named "EXT" in the chosen temporary folder that the program did not make is the
// user's: runs neither use nor empty it, also when it is a link to another folder.
TEST_F(RebuildSafetyTest, TheUsersOwnExtFolderIsNeverEmptied)
{
    const QString saved = Deftempdir;
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link);
        const QString temp = NewTempDir(QStringLiteral("usertemp"));
        Deftempdir = temp + "/";
        QString kept;
        if (link) {
            kept = WriteFile(temp + "/elsewhere/photo.jpg", "linked");
            ASSERT_TRUE(QFile::link(temp + "/elsewhere", temp + "/EXT"));
        } else {
            kept = WriteFile(temp + "/EXT/photo.jpg", "mine");
        }
        const QByteArray before = ReadFile(kept);
        const QByteArray rom = "zip member rom";
        Import({{"game", "m.bin", rom}});
        Zip(source + "pack.zip", {{"m.bin", rom}});
        ScriptedHost host;
        TScanRunParams p = RebuildParams(0);
        p.ForceMd5 = true;
        Scan(p, host);
        TArchiveSlots shelf;
        shelf.ClearExtractFolders();
        EXPECT_EQ(ReadFile(kept), before);
        EXPECT_NE(ExtractFolder(), temp + "/EXT/");
        EXPECT_TRUE(IsProgramExtractFolder(ExtractFolder()));
    }
    Deftempdir = saved;
}

} // namespace
