// A rewrite of a user's archive (a member deleted from a source, a member added to a set archive,
// the TorrentZip and Torrent7z passes) replaces the archive only while it is still the file that
// was read: another program that writes a new version into it (cp over it, dd conv=notrunc with
// its date put back) before the staging copy or right before the commit keeps its version whole.
// And a zip whose listing leaves bytes out (data behind it, a local entry its directory does not
// list) is neither rewritten nor removed whole.
#include "platform/archive/StagedArchive.h"
#include "platform/archive/TorrentZipWriter.h"
#include "scanner/ArchiveMembers.h"
#include "scanner/RemovalGate.h"
#include "scanner/SevenZipUpdate.h"
#include "platform/FileNames.h"
#include "scanner/TorrentPass.h"
#include "tests/platform/ArchiveTestSupport.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

QString CrcOf(const QByteArray &bytes)
{
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    return QStringLiteral("%1").arg(quint32(crc), 8, 16, QLatin1Char('0')).toUpper();
}

bool MakeArchive(bool sevenZip, const QString &archive, const QList<QPair<QByteArray, QByteArray>> &entries)
{
    return sevenZip ? SevenZip(archive, entries) : PythonZip(archive, entries);
}

// A zip of the entries whose central directory leaves the hidden one out; its local entry stays
// between the others.
bool ZipWithUnlistedEntry(const QString &archive, const QList<QPair<QByteArray, QByteArray>> &entries,
                          const QByteArray &hiddenName)
{
    const QString made = NewTempDir() + "/made.zip";
    if (!PythonZip(made, entries))
        return false;
    const QString script = QStringLiteral(
        "import sys, io, struct, zipfile\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "cd = data.index(b'PK\\x01\\x02')\n"
        "kept, at = [], cd\n"
        "while data[at:at + 4] == b'PK\\x01\\x02':\n"
        "    n, e, c = struct.unpack('<HHH', data[at + 28:at + 34])\n"
        "    if data[at + 46:at + 46 + n] != sys.argv[3].encode(): kept.append(data[at:at + 46 + n + e + c])\n"
        "    at += 46 + n + e + c\n"
        "listed = b''.join(kept)\n"
        "end = struct.pack('<4s4H2LH', b'PK\\x05\\x06', 0, 0, len(kept), len(kept), len(listed), cd, 0)\n"
        "open(sys.argv[2], 'wb').write(data[:cd] + listed + end)\n");
    QDir().mkpath(QFileInfo(archive).absolutePath());
    return RunTool("python3", {"-c", script, made, archive, QString::fromUtf8(hiddenName)});
}

// The file system's clock for change times is coarse: waits until a change made now gets a later
// change time than the stamp, so that a rewrite with its date put back is one the disk can show.
void WaitPastChangeTime(const QString &folder, const TFileStamp &stamp)
{
    const QString probe = folder + "/.clock";
    for (int i = 0; i < 100000; ++i) {
        WriteFile(probe, QByteArray::number(i));
        if (StampOfFile(probe).ChangedNs > stamp.ChangedNs)
            break;
    }
    QFile::remove(probe);
}

enum class TRewrite {
    None,
    CpNewVersion,        // cp of a new version over the archive: the same inode, other bytes
    SameSizeDatePutBack, // dd conv=notrunc of other bytes into it, then touch -r from its old date
};

// Another program's rewrite of the archive, as the hooks run it; the bytes it left are kept.
struct TRewriter
{
    TRewrite how = TRewrite::None;
    QString archive, newVersion, dateKeeper;
    qint64 offset = 0;
    TFileStamp before;
    bool done = false;
    QByteArray left; // the archive's bytes right after the rewrite

    void operator()(const QString &path)
    {
        if (done || how == TRewrite::None || path != archive)
            return;
        done = true;
        WaitPastChangeTime(QFileInfo(archive).absolutePath(), before);
        if (how == TRewrite::CpNewVersion) {
            EXPECT_TRUE(RunTool("cp", {newVersion, archive}));
        } else {
            EXPECT_TRUE(RunTool("touch", {"-r", archive, dateKeeper}));
            EXPECT_TRUE(RunTool("dd", {"if=" + newVersion, "of=" + archive, "bs=1", "seek=" + QString::number(offset),
                                       "conv=notrunc", "status=none"}));
            EXPECT_TRUE(RunTool("touch", {"-r", dateKeeper, archive}));
        }
        left = ReadFile(archive);
    }
};

TRewriter *activeRewriter = nullptr;

enum class TWhen {
    BeforeStaging, // after the gate's look, before the staging copy is made
    AfterTheTool,  // 7zz has written the staged 7z, not yet tested (called with the staged file)
    BeforeCommit,  // the staged archive is written, its rename not yet made
    BeforeSwap,    // after the commit's last look, right before the new archive takes the name
};

// Sets the hook of that instant; every hook is cleared when the scope ends.
class THookAt
{
public:
    THookAt(TWhen when, const std::function<void(const QString &)> &hook)
    {
        switch (when) {
        case TWhen::BeforeStaging: RemovalGate::BeforeRemovalHook = hook; break;
        case TWhen::AfterTheTool: SevenZipArchiveUpdate::AfterToolHook = hook; break;
        case TWhen::BeforeCommit: StagedArchive::BeforeCommitHook = hook; break;
        case TWhen::BeforeSwap: StagedArchive::BeforeSwapHook = hook; break;
        }
    }
    THookAt(const THookAt &) = delete;
    THookAt &operator=(const THookAt &) = delete;
    ~THookAt()
    {
        RemovalGate::BeforeRemovalHook = nullptr;
        SevenZipArchiveUpdate::AfterToolHook = nullptr;
        StagedArchive::BeforeCommitHook = nullptr;
        StagedArchive::BeforeSwapHook = nullptr;
    }
};

// Installs the rewriter at the instant asked for, for the scope.
class TRewriteAt
{
public:
    TRewriteAt(TRewriter &rewriter, TWhen when)
        : hook(when, [](const QString &path) {
              if (activeRewriter)
                  (*activeRewriter)(path);
          })
    {
        activeRewriter = &rewriter;
    }
    ~TRewriteAt() { activeRewriter = nullptr; }

private:
    THookAt hook;
};

// ---- A member deleted from a source archive ----

struct TDeleteRace
{
    const char *name;
    bool sevenZip;
    TWhen when;
    TRewrite rewrite;
    // On exFAT through FUSE: no change time of its own, so the rewrite with its date put back
    // leaves the whole stamp as it was, and there is no exchange of names.
    bool onExfat = false;
};

class SourceMemberDeletionRace : public ::testing::TestWithParam<TDeleteRace>
{
};

// pack holds a.bin and b.bin; a.bin was read and its copy is in a set. While its deletion runs,
// another program writes a new version into pack (one that holds a.bin under other bytes, and
// more): the deletion is refused with its cause and the new version stays byte for byte.
TEST_P(SourceMemberDeletionRace, ANewVersionWrittenMeanwhileIsKeptWhole)
{
    const TDeleteRace &c = GetParam();
    if (!Installed("python3") || !Installed("7zz") || !Installed("dd") || !Installed("cp") || !Installed("touch"))
        GTEST_SKIP() << "python3, 7zz, dd, cp and touch are needed";
    QString dir = NewTempDir();
    TExfatMount exfat;
    if (QString why; !OnExfatIfAsked(c.onExfat, exfat, dir, why))
        GTEST_SKIP() << "no exFAT through FUSE here: " << why.toStdString();
    const QString archive = dir + (c.sevenZip ? "/src/pack.7z" : "/src/pack.zip");
    const QByteArray a = Noise(4000, 1), b = Noise(3000, 2);
    ASSERT_TRUE(MakeArchive(c.sevenZip, archive, {{"a.bin", a}, {"b.bin", b}}));
    const QString copy = WriteFile(dir + "/roms/game/a.bin", a);

    TRewriter rewriter;
    rewriter.how = c.rewrite;
    rewriter.archive = archive;
    rewriter.dateKeeper = WriteFile(dir + "/date", "");
    if (c.rewrite == TRewrite::CpNewVersion) {
        rewriter.newVersion = dir + (c.sevenZip ? "/new.7z" : "/new.zip");
        ASSERT_TRUE(MakeArchive(c.sevenZip, rewriter.newVersion,
                                {{"a.bin", Noise(4000, 3)}, {"b.bin", b}, {"c.bin", "the user's new member"}}));
    } else {
        // Inside the data of a.bin: the archive keeps its size and its listing.
        rewriter.newVersion = WriteFile(dir + "/patch", "OTHER BYTES");
        rewriter.offset = c.sevenZip ? 40 : 50;
    }

    TRemoval removal;
    removal.Path = archive;
    removal.IsEntry = true;
    removal.EntryName = "a.bin";
    removal.Read.Stamp = rewriter.before = StampOfFile(archive); // before the listing is read
    removal.Read.BytesReadThisRun = true;
    removal.Read.Crc = CrcOf(a);
    removal.Copies.push_back({copy, QString(), a.size(), CrcOf(a)});
    TArchiveSlots shelf;
    ASSERT_TRUE(c.sevenZip ? shelf.OpenSevenZipArchive(archive, shelf.SevenZip1) : shelf.OpenZipArchive(archive, shelf.Zip1));

    QString cause;
    bool deleted = false;
    {
        TRewriteAt at(rewriter, c.when);
        deleted = RemovalGate::DeleteEntry(removal, shelf, c.sevenZip ? 3 : 1, &cause);
    }
    shelf.CloseSourceZip();
    if (c.rewrite == TRewrite::None) {
        EXPECT_TRUE(deleted) << cause.toStdString();
        EXPECT_EQ(StoredMembers(archive).size(), 1) << "only a.bin went";
    } else {
        ASSERT_TRUE(rewriter.done) << "the rewrite happened";
        EXPECT_FALSE(deleted) << "the archive was replaced over another program's version";
        EXPECT_TRUE(cause.contains("changed")) << cause.toStdString();
        EXPECT_EQ(ReadFile(archive), rewriter.left) << "the new version is kept byte for byte";
    }
    EXPECT_EQ(QDir(dir + "/src").entryList(QDir::Files | QDir::Hidden).size(), 1) << "no staged file is left";
    EXPECT_EQ(ReadFile(copy), a);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceMemberDeletionRace,
    ::testing::Values(TDeleteRace{"ZipLeftAlone", false, TWhen::BeforeCommit, TRewrite::None},
                      TDeleteRace{"SevenZipLeftAlone", true, TWhen::BeforeCommit, TRewrite::None},
                      TDeleteRace{"ZipCpBeforeStaging", false, TWhen::BeforeStaging, TRewrite::CpNewVersion},
                      TDeleteRace{"ZipCpBeforeCommit", false, TWhen::BeforeCommit, TRewrite::CpNewVersion},
                      TDeleteRace{"ZipDdDatePutBackBeforeStaging", false, TWhen::BeforeStaging, TRewrite::SameSizeDatePutBack},
                      TDeleteRace{"ZipDdDatePutBackBeforeCommit", false, TWhen::BeforeCommit, TRewrite::SameSizeDatePutBack},
                      TDeleteRace{"SevenZipCpBeforeStaging", true, TWhen::BeforeStaging, TRewrite::CpNewVersion},
                      TDeleteRace{"SevenZipCpBeforeCommit", true, TWhen::BeforeCommit, TRewrite::CpNewVersion},
                      TDeleteRace{"SevenZipDdDatePutBackBeforeCommit", true, TWhen::BeforeCommit,
                                  TRewrite::SameSizeDatePutBack},
                      TDeleteRace{"ZipLeftAloneOnExfat", false, TWhen::BeforeCommit, TRewrite::None, true},
                      TDeleteRace{"ZipDdDatePutBackBeforeCommitOnExfat", false, TWhen::BeforeCommit,
                                  TRewrite::SameSizeDatePutBack, true},
                      TDeleteRace{"SevenZipDdDatePutBackBeforeCommitOnExfat", true, TWhen::BeforeCommit,
                                  TRewrite::SameSizeDatePutBack, true},
                      // Before the staging copy there, the copy is of the new version: the entry's
                      // bytes in it are what shows the change.
                      TDeleteRace{"ZipDdDatePutBackBeforeStagingOnExfat", false, TWhen::BeforeStaging,
                                  TRewrite::SameSizeDatePutBack, true},
                      TDeleteRace{"SevenZipDdDatePutBackBeforeStagingOnExfat", true, TWhen::BeforeStaging,
                                  TRewrite::SameSizeDatePutBack, true},
                      // After the last look, right before the new archive takes the name: only the
                      // bytes of the file swapped out (or set aside) can show it.
                      TDeleteRace{"ZipDdDatePutBackBeforeSwap", false, TWhen::BeforeSwap, TRewrite::SameSizeDatePutBack},
                      TDeleteRace{"SevenZipDdDatePutBackBeforeSwap", true, TWhen::BeforeSwap,
                                  TRewrite::SameSizeDatePutBack},
                      TDeleteRace{"ZipDdDatePutBackBeforeSwapOnExfat", false, TWhen::BeforeSwap,
                                  TRewrite::SameSizeDatePutBack, true}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- The TorrentZip and Torrent7z passes ----

// While a pass rewrites a root's archive, another program writes a new version into it (cp over
// it; on exFAT through FUSE, other bytes with its date put back, which leave the stamp as it was):
// the pass fails on that archive with the cause and the new version stays.
TEST(TorrentPassRace, ANewVersionWrittenDuringThePassIsKept)
{
    if (!Installed("python3") || !Installed("7zz") || !Installed("cp") || !Installed("dd") || !Installed("touch"))
        GTEST_SKIP() << "python3, 7zz, cp, dd and touch are needed";
    struct Case
    {
        const char *name;
        bool sevenZip;
        TRewrite rewrite;
        bool onExfat;
        TWhen when = TWhen::BeforeCommit;
    };
    const Case cases[] = {{"TorrentZipCp", false, TRewrite::CpNewVersion, false},
                          {"Torrent7zCp", true, TRewrite::CpNewVersion, false},
                          {"TorrentZipDdDatePutBackOnExfat", false, TRewrite::SameSizeDatePutBack, true},
                          {"Torrent7zDdDatePutBackOnExfat", true, TRewrite::SameSizeDatePutBack, true},
                          {"TorrentZipDdDatePutBackBeforeSwap", false, TRewrite::SameSizeDatePutBack, false, TWhen::BeforeSwap},
                          {"Torrent7zDdDatePutBackBeforeSwap", true, TRewrite::SameSizeDatePutBack, false, TWhen::BeforeSwap},
                          {"Torrent7zDdDatePutBackBeforeSwapOnExfat", true, TRewrite::SameSizeDatePutBack, true,
                           TWhen::BeforeSwap}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString dir = NewTempDir();
        TExfatMount exfat;
        if (QString why; !OnExfatIfAsked(c.onExfat, exfat, dir, why)) {
            std::printf("[ SKIPPED  ] %s: no exFAT through FUSE here: %s\n", c.name, qPrintable(why));
            continue;
        }
        const QString archive = dir + (c.sevenZip ? "/roms/game.7z" : "/roms/game.zip");
        ASSERT_TRUE(MakeArchive(c.sevenZip, archive, {{"a.bin", Noise(3000, 4)}}));
        TRewriter rewriter;
        rewriter.how = c.rewrite;
        rewriter.archive = archive;
        rewriter.before = StampOfFile(archive);
        rewriter.dateKeeper = WriteFile(dir + "/date", "");
        if (c.rewrite == TRewrite::CpNewVersion) {
            rewriter.newVersion = dir + (c.sevenZip ? "/new.7z" : "/new.zip");
            ASSERT_TRUE(MakeArchive(c.sevenZip, rewriter.newVersion, {{"a.bin", Noise(3000, 4)}, {"b.bin", "added by the user"}}));
        } else {
            rewriter.newVersion = WriteFile(dir + "/patch", "OTHER BYTES");
            rewriter.offset = c.sevenZip ? 40 : 50;
        }
        QString error;
        TorrentZipOutcome outcome;
        {
            TRewriteAt at(rewriter, c.when);
            outcome = c.sevenZip ? Torrent7zArchive(archive, &error) : TorrentZipRootArchive(archive, &error);
        }
        ASSERT_TRUE(rewriter.done);
        EXPECT_EQ(outcome, TorrentZipOutcome::Failed);
        EXPECT_TRUE(error.contains("changed")) << error.toStdString();
        EXPECT_EQ(ReadFile(archive), rewriter.left);
        EXPECT_EQ(QDir(dir + "/roms").entryList(QDir::Files | QDir::Hidden).size(), 1) << "no staged file is left";
    }
}

// ---- A member added to a set archive in a root ----

struct TAddRace
{
    const char *name;
    int rootKind; // 1 zip, 3 7z
    bool torrent;
};

class SetArchiveAddRace : public RebuildFixture, public ::testing::WithParamInterface<TAddRace>
{
};

// roms/game holds a.bin; the rebuild brings c.bin. As its commit is about to replace the set
// archive, another program copies a new version over it (a.bin and a member of its own). The new
// version stays whole, the run says why nothing was written, and c.bin stays in the source.
TEST_P(SetArchiveAddRace, ANewVersionCopiedOverBeforeTheCommitIsKept)
{
    const TAddRace &c = GetParam();
    if (!Installed("python3") || !Installed("7zz") || !Installed("cp"))
        GTEST_SKIP() << "python3, 7zz and cp are needed";
    const bool sevenZip = c.rootKind == 3;
    const QByteArray a = Noise(2000, 5), cBytes = Noise(2500, 6);
    Import({{"game", "a.bin", a}, {"game", "c.bin", cBytes}});
    const QString archive = roms + (sevenZip ? "game.7z" : "game.zip");
    ASSERT_TRUE(MakeArchive(sevenZip, archive, {{"a.bin", a}}));
    WriteFile(source + "c.bin", cBytes);
    TRewriter rewriter;
    rewriter.how = TRewrite::CpNewVersion;
    rewriter.archive = archive;
    rewriter.before = StampOfFile(archive);
    rewriter.newVersion = dir + (sevenZip ? "/new.7z" : "/new.zip");
    ASSERT_TRUE(MakeArchive(sevenZip, rewriter.newVersion, {{"a.bin", a}, {"mine.txt", "the user's own member"}}));

    TScanRunParams p = RebuildParams(c.rootKind);
    p.TorrentZip = c.torrent && !sevenZip;
    p.Torrent7z = c.torrent && sevenZip;
    // The scan after the rebuild would treat the user's own member as unneeded in the set.
    p.ScanAfterRebuild = false;
    ScriptedHost host;
    {
        TRewriteAt at(rewriter, TWhen::BeforeCommit);
        Scan(p, host);
    }
    ASSERT_TRUE(rewriter.done) << "the commit was reached";
    // The closing pass may bring the new version into TorrentZip or Torrent7z form: its members
    // are what must stay.
    EXPECT_EQ(StoredMembers(archive), StoredMembers(rewriter.newVersion)) << "the new version is kept whole";
    EXPECT_EQ(ReadFile(source + "c.bin"), cBytes) << "the source of the refused write stays";
    EXPECT_FALSE(Have("game", "c.bin"));
    bool said = false;
    for (const TLogged &e : host.log)
        said = said || (e.kind == lekError && e.detail.contains(archive) && e.detail.contains("changed"));
    EXPECT_TRUE(said) << "the run says why the archive was not written";
}

INSTANTIATE_TEST_SUITE_P(Roots, SetArchiveAddRace,
                         ::testing::Values(TAddRace{"Zip", 1, false}, TAddRace{"TorrentZip", 1, true},
                                           TAddRace{"SevenZip", 3, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// On exFAT through FUSE a rewrite of the set archive with its date put back, while a member is
// added to it in TorrentZip form (the writer reads the archive itself, no staged copy of it is
// made), leaves the stamp as it was: its bytes as read are what the commit compares.
TEST(SetArchiveAddRaceOnExfat, ARewriteWithItsDatePutBackIsKept)
{
    if (!Installed("python3") || !Installed("dd") || !Installed("touch"))
        GTEST_SKIP() << "python3, dd and touch are needed";
    QTemporaryDir tmp;
    TExfatMount exfat;
    QString why;
    if (!exfat.Mount(tmp.path(), 32 << 20, why))
        GTEST_SKIP() << "no exFAT through FUSE here: " << why.toStdString();
    const QString dir = exfat.Path();
    const QString archive = dir + "/roms/game.zip";
    ASSERT_TRUE(MakeArchive(false, archive, {{"a.bin", Noise(3000, 7)}}));
    const QByteArray cBytes = Noise(2500, 8);
    const QString c = WriteFile(dir + "/src/c.bin", cBytes);
    TRewriter rewriter;
    rewriter.how = TRewrite::SameSizeDatePutBack;
    rewriter.archive = archive;
    rewriter.before = StampOfFile(archive);
    rewriter.dateKeeper = WriteFile(dir + "/date", "");
    rewriter.newVersion = WriteFile(dir + "/patch", "OTHER BYTES");
    rewriter.offset = 50;
    TArchiveSlots shelf;
    bool written = false;
    QString error;
    {
        TDestArchiveBatch batch(shelf, archive, 19);
        batch.ExpectArchive(RemovalGate::ReplacementGuard(StampOfFile(archive)));
        batch.SetTorrentForm(true, false);
        ASSERT_TRUE(batch.AddAs(c, "c.bin", CrcOf(cBytes), QString::number(cBytes.size()))) << shelf.LastError.toStdString();
        TRewriteAt at(rewriter, TWhen::BeforeCommit);
        written = batch.WriteArchive();
        error = batch.Error();
    }
    ASSERT_TRUE(rewriter.done) << "the commit was reached";
    EXPECT_FALSE(written);
    EXPECT_TRUE(error.contains("changed")) << error.toStdString();
    EXPECT_EQ(ReadFile(archive), rewriter.left) << "the other program's version is kept byte for byte";
    EXPECT_EQ(ReadFile(c), cBytes);
}

// ---- Bytes no listing of a zip shows ----

enum class TUnlisted { BytesBehind, LocalEntryNotInTheDirectory };

enum class TUse {
    SourceGoesWhole,       // every listed entry of the source zip is used
    SourceLosesAMember,    // one of two listed entries is used
    SetZipGetsAMember,     // the set zip in the root is added to
    SetTorrentZipGetsAMember,
};

struct TUnlistedCase
{
    const char *name;
    TUnlisted unlisted;
    TUse use;
};

class UnlistedZipBytes : public RebuildFixture, public ::testing::WithParamInterface<TUnlistedCase>
{
};

// The zip holds bytes its listing does not show: it is neither rewritten nor removed, byte for
// byte as it was, and the run says why.
TEST_P(UnlistedZipBytes, TheZipIsKeptAsItIsAndTheRunSaysWhy)
{
    const TUnlistedCase &c = GetParam();
    if (!Installed("python3"))
        GTEST_SKIP() << "python3 is needed";
    const QByteArray a = Noise(2000, 7), b = Noise(1500, 8), hidden = "bytes only the local entry holds";
    const bool toSource = c.use == TUse::SourceGoesWhole || c.use == TUse::SourceLosesAMember;
    if (c.use == TUse::SourceLosesAMember)
        Import({{"game", "a.bin", a}});
    else
        Import({{"game", "a.bin", a}, {"game", "b.bin", b}});
    const QString zip = toSource ? source + "pack.zip" : roms + "game.zip";
    // The set zip holds b.bin: the add of a.bin is what would rewrite it.
    const QList<QPair<QByteArray, QByteArray>> listed = toSource ? QList<QPair<QByteArray, QByteArray>>{{"a.bin", a}, {"b.bin", b}}
                                                                 : QList<QPair<QByteArray, QByteArray>>{{"b.bin", b}};
    if (c.unlisted == TUnlisted::BytesBehind) {
        ASSERT_TRUE(PythonZip(zip, listed));
        QFile file(zip);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(hidden);
    } else {
        QList<QPair<QByteArray, QByteArray>> all = listed;
        all.insert(1, {"hidden.bin", hidden});
        ASSERT_TRUE(ZipWithUnlistedEntry(zip, all, "hidden.bin"));
    }
    if (!toSource)
        WriteFile(source + "a.bin", a);
    const QByteArray before = ReadFile(zip);

    TScanRunParams p = RebuildParams(1);
    p.TorrentZip = c.use == TUse::SetTorrentZipGetsAMember;
    ScriptedHost host;
    Scan(p, host);
    EXPECT_EQ(ReadFile(zip), before) << "the zip is kept byte for byte";
    bool said = false;
    for (const TLogged &e : host.log)
        said = said || (e.detail.contains(zip) && e.detail.contains("listing does not show"));
    EXPECT_TRUE(said) << "the run says why the zip is kept";
    if (toSource)
        EXPECT_TRUE(Have("game", "a.bin")) << "its listed ROMs are still rebuilt";
    else
        EXPECT_EQ(ReadFile(source + "a.bin"), a) << "the source of the refused write stays";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnlistedZipBytes,
    ::testing::Values(TUnlistedCase{"BehindSourceGoesWhole", TUnlisted::BytesBehind, TUse::SourceGoesWhole},
                      TUnlistedCase{"BehindSourceLosesAMember", TUnlisted::BytesBehind, TUse::SourceLosesAMember},
                      TUnlistedCase{"BehindSetZipGetsAMember", TUnlisted::BytesBehind, TUse::SetZipGetsAMember},
                      TUnlistedCase{"BehindSetTorrentZipGetsAMember", TUnlisted::BytesBehind, TUse::SetTorrentZipGetsAMember},
                      TUnlistedCase{"UnlistedEntrySourceGoesWhole", TUnlisted::LocalEntryNotInTheDirectory, TUse::SourceGoesWhole},
                      TUnlistedCase{"UnlistedEntrySourceLosesAMember", TUnlisted::LocalEntryNotInTheDirectory,
                                    TUse::SourceLosesAMember},
                      TUnlistedCase{"UnlistedEntrySetZipGetsAMember", TUnlisted::LocalEntryNotInTheDirectory,
                                    TUse::SetZipGetsAMember},
                      TUnlistedCase{"UnlistedEntrySetTorrentZipGetsAMember", TUnlisted::LocalEntryNotInTheDirectory,
                                    TUse::SetTorrentZipGetsAMember}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Bytes no listing of a RAR shows ----

struct TRarCase
{
    const char *name;
    bool behind; // else in front (such a RAR is not read as a source at all)
    bool inRoot; // a RAR set in a zip root, converted by a fix scan; else a rebuild source
};

class UnlistedRarBytes : public RebuildFixture, public ::testing::WithParamInterface<TRarCase>
{
};

// Every member of the RAR is used, but the file holds bytes its blocks do not: it does not go
// whole, it stays byte for byte (where it was, or in the backup folder) and the run says why.
TEST_P(UnlistedRarBytes, TheRarIsKeptAsItIsAndTheRunSaysWhy)
{
    const TRarCase &c = GetParam();
    const QString fixture = RarFixture("read_format_rar5_stored.rar");
    const QByteArray member = StoredRarHelloWorld();
    ASSERT_FALSE(member.isEmpty());
    Import({{"game", "helloworld.txt", member}});
    const QByteArray extra = "bytes of another file that no block of the archive holds";
    const QByteArray bytes = c.behind ? ReadFile(fixture) + extra : extra + ReadFile(fixture);
    const QString rar = c.inRoot ? roms + "game.rar" : source + "pack.rar";
    WriteFile(rar, bytes);

    ScriptedHost host;
    Scan(c.inRoot ? Params(1) : RebuildParams(1), host);
    EXPECT_TRUE(Have("game", "helloworld.txt")) << "its ROM is still rebuilt";
    bool kept = false;
    for (const QString &folder : {source, roms, backup})
        for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            if (ReadFile(it.next()) == bytes)
                kept = true;
    EXPECT_TRUE(kept) << "the RAR is kept byte for byte";
    bool said = false;
    for (const TLogged &e : host.log)
        said = said || e.detail.contains("listing does not show");
    EXPECT_TRUE(said) << "the run says why the RAR is kept";
}

INSTANTIATE_TEST_SUITE_P(Cases, UnlistedRarBytes,
                         ::testing::Values(TRarCase{"BehindSource", true, false}, TRarCase{"BehindSetInARoot", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

// ---- What 7zz wrote, before it takes the archive's place ----

// Another program writes into the new version of a 7z while 7zz makes it (after the tool, before
// its test) or right before it takes the archive's place: bytes inside a packed stream, the same
// size, the date put back. The archive's header still lists every member with its CRC-32, so only
// the streams themselves show it.
enum class TStream { OldMember, NewMember };

// Flips bytes of the staged file (the one named like a staged copy of target) and puts its date
// back; at the stream of the member that was there before (the first, stored from offset 32) or
// of the member just added (the last before the header).
struct TStagedDamager
{
    TStream where = TStream::NewMember;
    QString onlyIn; // the folder whose new versions are damaged ("" any)
    int done = 0;

    void operator()(const QString &folder)
    {
        if (!onlyIn.isEmpty() && QDir(folder) != QDir(onlyIn))
            return;
        QString staged;
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            if (name.contains(QStringLiteral(".pgstage-")))
                staged = folder + "/" + name;
        ASSERT_FALSE(staged.isEmpty()) << "no staged file in " << folder.toStdString();
        QFile file(staged);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QByteArray start = file.read(32);
        ASSERT_EQ(start.size(), 32);
        qint64 headerAt = 0;
        for (int i = 7; i >= 0; --i)
            headerAt = headerAt * 256 + quint8(start[12 + i]);
        headerAt += 32;
        const qint64 at = where == TStream::OldMember ? 40 : headerAt - 24;
        ASSERT_GT(headerAt - 24, 40);
        const TFileStamp before = StampOfFile(staged);
        WaitPastChangeTime(folder, before);
        ASSERT_TRUE(file.seek(at));
        QByteArray bytes = file.read(8);
        for (char &c : bytes)
            c = char(~quint8(c));
        ASSERT_TRUE(file.seek(at));
        ASSERT_EQ(file.write(bytes), 8);
        file.close();
        struct timespec times[2] = {{0, UTIME_OMIT}, {before.ModifiedNs / 1000000000, before.ModifiedNs % 1000000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, FileNameBytes(staged).constData(), times, 0), 0);
        ++done;
    }
};

TStagedDamager *activeDamager = nullptr;

// The change a case asks of the archive, guarded by the archive as it is now: its b.bin (bytes b)
// deleted, or c.bin from the folder src beside it added.
void AskTheChange(SevenZipArchiveUpdate &update, const QString &archive, bool deleteMember, const QByteArray &b)
{
    update.Guard(RemovalGate::ReplacementGuard(StampOfFile(archive)));
    if (deleteMember)
        update.DeleteMember("b.bin", CrcOf(b));
    else
        update.AddFile(QDir::cleanPath(QFileInfo(archive).absolutePath() + "/../src"), "c.bin");
}

class TDamageStagedAt
{
public:
    // After the tool the hook is given the staged file, later the archive it is to replace.
    TDamageStagedAt(TStagedDamager &damager, TWhen when, const QString &target)
        : hook(when, [when](const QString &path) {
              if (activeDamager && (when == TWhen::AfterTheTool || path == activeTarget))
                  (*activeDamager)(QFileInfo(path).absolutePath());
          })
    {
        activeDamager = &damager;
        activeTarget = target;
    }
    ~TDamageStagedAt() { activeDamager = nullptr; }

private:
    THookAt hook;
    static inline QString activeTarget;
};

struct TStagedCase
{
    const char *name;
    TWhen when;
    TStream where;
    bool deleteMember; // b.bin deleted instead of c.bin added
    bool onExfat = false;
};

class StagedSevenZipDamage : public ::testing::TestWithParam<TStagedCase>
{
};

// game.7z holds a.bin (and b.bin); c.bin is added to it, or b.bin deleted from it. The damaged new
// version never takes the archive's place: the commit fails with its cause and game.7z stays
// byte for byte.
TEST_P(StagedSevenZipDamage, TheDamagedNewVersionNeverTakesThePlace)
{
    const TStagedCase &c = GetParam();
    if (!Installed("7zz"))
        GTEST_SKIP() << "7zz is needed";
    QTemporaryDir tmp;
    QString dir = tmp.path();
    TExfatMount exfat;
    if (QString why; !OnExfatIfAsked(c.onExfat, exfat, dir, why))
        GTEST_SKIP() << "no exFAT through FUSE here: " << why.toStdString();
    const QString archive = dir + "/roms/game.7z";
    const QByteArray a = Noise(3000, 21), b = Noise(1500, 22), cBytes = Noise(2500, 23);
    ASSERT_TRUE(SevenZip(archive, c.deleteMember ? QList<QPair<QByteArray, QByteArray>>{{"a.bin", a}, {"b.bin", b}}
                                                 : QList<QPair<QByteArray, QByteArray>>{{"a.bin", a}}));
    WriteFile(dir + "/src/c.bin", cBytes);
    const QByteArray before = ReadFile(archive);

    TStagedDamager damager;
    damager.where = c.where;
    SevenZipArchiveUpdate update(archive);
    AskTheChange(update, archive, c.deleteMember, b);
    SevenZipArchiveUpdate::Result result;
    {
        TDamageStagedAt at(damager, c.when, archive);
        result = update.Commit();
    }
    ASSERT_EQ(damager.done, 1) << "the staged file was damaged";
    EXPECT_EQ(result, SevenZipArchiveUpdate::Result::Failed);
    EXPECT_TRUE(update.Error().contains("new version of " + archive)) << update.Error().toStdString();
    EXPECT_EQ(ReadFile(archive), before) << "the archive stays as it was";
    QStringList left;
    for (const QString &name : QDir(QFileInfo(archive).absolutePath()).entryList(QDir::Files | QDir::Hidden))
        left << name;
    EXPECT_EQ(left, QStringList{"game.7z"}) << "nothing staged is left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StagedSevenZipDamage,
    ::testing::Values(
        TStagedCase{"AddAfterTheToolInTheOldMembersStream", TWhen::AfterTheTool, TStream::OldMember, false},
        TStagedCase{"AddAfterTheToolInTheNewMembersStream", TWhen::AfterTheTool, TStream::NewMember, false},
        TStagedCase{"AddBeforeCommit", TWhen::BeforeCommit, TStream::NewMember, false},
        TStagedCase{"DeleteAfterTheTool", TWhen::AfterTheTool, TStream::OldMember, true},
        TStagedCase{"AddAfterTheToolOnExfat", TWhen::AfterTheTool, TStream::NewMember, false, true},
        TStagedCase{"AddBeforeCommitOnExfat", TWhen::BeforeCommit, TStream::NewMember, false, true},
        TStagedCase{"DeleteBeforeCommitOnExfat", TWhen::BeforeCommit, TStream::OldMember, true, true},
        TStagedCase{"AddRightBeforeTheSwap", TWhen::BeforeSwap, TStream::OldMember, false},
        TStagedCase{"DeleteRightBeforeTheSwap", TWhen::BeforeSwap, TStream::OldMember, true},
        TStagedCase{"AddRightBeforeTheSwapOnExfat", TWhen::BeforeSwap, TStream::OldMember, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Another program puts a 7z of its own under the staged name once 7zz is done with it (a rename
// onto it): a sound archive that 7zz tests as whole, holding other members, or the same names with
// other bytes in a.bin. It never takes the archive's place, whose members would go with it.
struct TSwapCase
{
    const char *name;
    bool deleteMember; // b.bin deleted instead of c.bin added
    bool sameNames;    // the other 7z holds the names the new version would hold
};

class StagedSevenZipSwapped : public ::testing::TestWithParam<TSwapCase>
{
protected:
    void TearDown() override { SevenZipArchiveUpdate::AfterToolHook = nullptr; }
};

TEST_P(StagedSevenZipSwapped, TheOtherArchiveNeverTakesThePlace)
{
    const TSwapCase &c = GetParam();
    if (!Installed("7zz"))
        GTEST_SKIP() << "7zz is needed";
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const QString archive = dir + "/roms/game.7z";
    const QByteArray a = Noise(3000, 41), b = Noise(1500, 42), cBytes = Noise(2500, 43), other = Noise(3000, 44);
    ASSERT_TRUE(SevenZip(archive, {{"a.bin", a}, {"b.bin", b}}));
    WriteFile(dir + "/src/c.bin", cBytes);
    const QString theirs = dir + "/elsewhere/theirs.7z";
    QList<QPair<QByteArray, QByteArray>> held;
    if (!c.sameNames)
        held = {{"other.bin", other}};
    else if (c.deleteMember)
        held = {{"a.bin", other}};
    else
        held = {{"a.bin", other}, {"b.bin", b}, {"c.bin", cBytes}};
    ASSERT_TRUE(SevenZip(theirs, held));
    const QByteArray before = ReadFile(archive), theirsBytes = ReadFile(theirs);

    int swapped = 0;
    SevenZipArchiveUpdate::AfterToolHook = [&](const QString &staged) {
        if (::rename(FileNameBytes(theirs).constData(), FileNameBytes(staged).constData()) == 0)
            ++swapped;
    };
    SevenZipArchiveUpdate update(archive);
    AskTheChange(update, archive, c.deleteMember, b);
    const SevenZipArchiveUpdate::Result result = update.Commit();
    ASSERT_EQ(swapped, 1) << "the other 7z took the staged name";
    EXPECT_EQ(result, SevenZipArchiveUpdate::Result::Failed);
    EXPECT_TRUE(update.Error().contains("new version of " + archive)) << update.Error().toStdString();
    EXPECT_EQ(ReadFile(archive), before) << "the archive stays as it was";
    // The other program's 7z is not the program's to remove: it stays where it was put.
    bool kept = false;
    const QString folder = QFileInfo(archive).absolutePath();
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        kept = kept || ReadFile(folder + "/" + name) == theirsBytes;
    EXPECT_TRUE(kept) << "the other program's 7z is gone";
    EXPECT_TRUE(update.Error().contains("kept there")) << update.Error().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, StagedSevenZipSwapped,
                         ::testing::Values(TSwapCase{"AddOtherMembers", false, false},
                                           TSwapCase{"AddSameNamesOtherBytes", false, true},
                                           TSwapCase{"DeleteOtherMembers", true, false},
                                           TSwapCase{"DeleteSameNamesOtherBytes", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The same through a rebuild that deletes its used sources: c.bin goes into the set 7z, or is
// deleted from the source 7z that also holds the user's keep.bin. Another program writes into
// every new version 7zz makes: nothing is lost, and the run says why nothing was written.
class StagedSevenZipDamageInARebuild : public RebuildFixture, public ::testing::WithParamInterface<bool>
{
};

TEST_P(StagedSevenZipDamageInARebuild, EveryByteStaysAndTheRunSaysWhy)
{
    if (!Installed("7zz"))
        GTEST_SKIP() << "7zz is needed";
    const bool fromSourceArchive = GetParam();
    const QByteArray a = Noise(2000, 31), cBytes = Noise(2500, 32), keep = Noise(1800, 33);
    Import({{"game", "a.bin", a}, {"game", "c.bin", cBytes}});
    const QString archive = roms + "game.7z";
    const QString pack = source + "pack.7z";
    if (fromSourceArchive) {
        ASSERT_TRUE(SevenZip(archive, {{"a.bin", a}}));
        ASSERT_TRUE(SevenZip(pack, {{"c.bin", cBytes}, {"keep.bin", keep}}));
    } else {
        ASSERT_TRUE(SevenZip(archive, {{"a.bin", a}}));
        WriteFile(source + "c.bin", cBytes);
    }
    TStagedDamager damager;
    damager.where = fromSourceArchive ? TStream::OldMember : TStream::NewMember;
    // From a source 7z, the set's new version is left sound: c.bin reaches the set, and its
    // deletion from pack.7z is what gets damaged.
    if (fromSourceArchive)
        damager.onlyIn = source;
    TScanRunParams p = RebuildParams(3);
    ScriptedHost host;
    {
        TDamageStagedAt at(damager, TWhen::AfterTheTool, archive);
        Scan(p, host);
    }
    ASSERT_GT(damager.done, 0) << "a new version was written";
    ExpectAllPresent(fromSourceArchive ? QList<QByteArray>{a, cBytes, keep} : QList<QByteArray>{a, cBytes});
    EXPECT_TRUE(RunTool("7zz", {"t", archive})) << "the set archive reads whole";
    if (fromSourceArchive)
        EXPECT_TRUE(RunTool("7zz", {"t", pack})) << "the source archive reads whole";
    bool said = false;
    for (const TLogged &e : host.log)
        said = said || ((e.kind == lekError || e.kind == lekWarning) && e.detail.contains("new version of"));
    EXPECT_TRUE(said) << "the run says why nothing was written";
    if (fromSourceArchive) {
        EXPECT_EQ(StoredMembers(pack), (QList<QPair<QString, QByteArray>>{{"c.bin", cBytes}, {"keep.bin", keep}}))
            << "the source 7z keeps every member";
        EXPECT_TRUE(Have("game", "c.bin"));
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, StagedSevenZipDamageInARebuild, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "ASourceSevenZip" : "ALooseFile"); });
