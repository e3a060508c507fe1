// What stands where a rebuilt ROM lands, and what becomes of its sources: a file in the way of
// the ROM's folders, a set folder in another letter case, a set zip with bytes of its own written
// in TorrentZip form, sources used behind a header rule, and a RAR whose only file was used.
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/TorrentZipWriter.h"
#include "platform/archive/ZipReader.h"
#include "scanner/ArchiveMembers.h"
#include "scanner/RemovalGate.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QDir>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

class RebuildTargetPathsTest : public RebuildFixture
{
protected:
    // Every error line of the run, for the failure message.
    static QString Errors(const ScriptedHost &host)
    {
        QString out;
        for (const TLogged &e : host.log)
            if (e.kind == lekError)
                out += e.message + QStringLiteral(" | ") + e.detail + QLatin1Char('\n');
        return out;
    }
    // After a run with p, without an error, the set CaseSet is whole in the one folder of its own
    // name, and a scan finds nothing more to do there.
    void ExpectOneCaseSetFolderAfter(const TScanRunParams &p)
    {
        ScriptedHost host;
        Scan(p, host);
        EXPECT_TRUE(Errors(host).isEmpty()) << qPrintable(Errors(host));
        EXPECT_EQ(QDir(roms).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"CaseSet"});
        EXPECT_EQ(ReadFile(roms + "CaseSet/r1.bin"), r1);
        EXPECT_EQ(ReadFile(roms + "CaseSet/r2.bin"), r2);
        ScriptedHost again;
        Scan(Params(0), again);
        EXPECT_TRUE(Errors(again).isEmpty()) << qPrintable(Errors(again));
        EXPECT_EQ(again.Count(173), 0) << "no case to fix any more";
        EXPECT_TRUE(Have("CaseSet", "r1.bin"));
        EXPECT_TRUE(Have("CaseSet", "r2.bin"));
    }
    const QByteArray r1 = "the first rom of CaseSet", r2 = "the second rom of CaseSet";
    static bool Said(const ScriptedHost &host, const QString &part)
    {
        for (const TLogged &e : host.log)
            if (e.message.contains(part) || e.detail.contains(part))
                return true;
        return false;
    }
};

// ---- A file where a folder of the ROM's path must be ----

// The ROM "sub\inner.bin" of set solo1 goes into a folder root where a file stands at the name of
// one of its folders: the file goes to the backup folder (and the log names it), and the ROM is
// placed in the same run.
TEST_F(RebuildTargetPathsTest, AFileInTheWayOfTheRomsFoldersGoesToTheBackupFolder)
{
    const QByteArray rom = "the inner rom of solo1, in a folder of its set";
    Import({{"solo1", "sub\\inner.bin", rom}});
    for (const char *inTheWay : {"solo1/sub", "solo1"}) {
        SCOPED_TRACE(inTheWay);
        for (const QString &folder : {roms, backup, source})
            QDir(folder).removeRecursively();
        QDir().mkpath(roms);
        const QByteArray stranger = QByteArray("a file of the user's that is no ROM: ") + inTheWay;
        const QString blocking = WriteFile(roms + inTheWay, stranger);
        WriteFile(source + "inner.bin", rom);

        ScriptedHost host;
        Scan(RebuildParams(0), host);

        EXPECT_EQ(ReadFile(roms + "solo1/sub/inner.bin"), rom) << qPrintable(Errors(host));
        EXPECT_TRUE(Have("solo1", "sub\\inner.bin"));
        EXPECT_TRUE(Errors(host).isEmpty()) << qPrintable(Errors(host));
        EXPECT_TRUE(host.Logged(193, lekWarning, blocking)) << "the log names the file in the way";
        EXPECT_EQ(Contents({backup}).count(stranger), 1u) << "the file in the way is kept in the backup folder";
        EXPECT_FALSE(QFileInfo::exists(source + "inner.bin"));
    }
}

// Without a backup folder the file in the way stays; the write fails, and the error names that
// file, not the source.
TEST_F(RebuildTargetPathsTest, AFileInTheWayThatCannotGoIsNamedInTheError)
{
    const QByteArray rom = "the inner rom of solo1, in a folder of its set";
    Import({{"solo1", "sub\\inner.bin", rom}});
    const QString blocking = WriteFile(roms + "solo1/sub", "a file of the user's that is no ROM");
    WriteFile(source + "inner.bin", rom);
    ScriptedHost host;
    TScanRunParams p = RebuildParams(0);
    p.ScanAfterRebuild = false;
    p.BackupPath = dir + "/no-backup-here/";
    QFile(dir + "/no-backup-here").open(QIODevice::WriteOnly); // a file: no folder can be made there
    Scan(p, host);
    EXPECT_EQ(ReadFile(blocking), "a file of the user's that is no ROM");
    EXPECT_EQ(ReadFile(source + "inner.bin"), rom);
    bool named = false;
    for (const TLogged &e : host.log)
        named = named || (e.kind == lekError && e.detail.contains(GetLangText(txFileWhereFolder) + ": " + blocking));
    EXPECT_TRUE(named) << qPrintable(Errors(host));
}

// ---- Set folders that differ only in letter case ----

// The root holds "caseset/" for the set "CaseSet". A rebuild into it uses that folder, renamed to
// the set's name, instead of making a second one beside it; the next scan finds nothing to do. On
// exFAT, where both names are one folder, the same holds.
class SetFolderCaseTest : public RebuildTargetPathsTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(SetFolderCaseTest, ASetFolderInAnotherCaseIsUsedAndTakesTheSetsName)
{
    TExfatMount exfat;
    if (QString at = dir, why; !OnExfatIfAsked(GetParam(), exfat, at, why))
        GTEST_SKIP() << "no exFAT through FUSE here: " << why.toStdString();
    else if (GetParam())
        roms = at + "/roms/";
    Import({{"CaseSet", "r1.bin", r1}, {"CaseSet", "r2.bin", r2}});
    WriteFile(roms + "caseset/r1.bin", r1);
    WriteFile(source + "r2.bin", r2);
    ExpectOneCaseSetFolderAfter(RebuildParams(0));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SetFolderCaseTest, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "OnExfat" : "Here"); });

// Both folders are there already (an earlier run made "CaseSet/" beside "caseset/"): a scan moves
// the second folder's files where they belong and removes it once empty, with no error; a ROM held
// in both is kept once in the set, and nothing is lost.
TEST_F(RebuildTargetPathsTest, ASecondFolderOfTheSetInAnotherCaseHandsItsFilesOver)
{
    Import({{"CaseSet", "r1.bin", r1}, {"CaseSet", "r2.bin", r2}});
    WriteFile(roms + "caseset/r1.bin", r1);
    WriteFile(roms + "caseset/r2.bin", r2);
    WriteFile(roms + "CaseSet/r2.bin", r2);
    ExpectOneCaseSetFolderAfter(Params(0));
}

// ---- A set zip with bytes of its own, written in TorrentZip form ----

// Adding b.bin to game.zip, which holds a.bin with an extra field of another program, an entry
// comment, or an archive comment: with TorrentZip the new version cannot keep them, so the zip as
// it was goes to the backup folder first (as a copy) and the run says so; without TorrentZip the
// add keeps them. A zip with nothing of its own is written without a copy.
TEST_F(RebuildTargetPathsTest, ATorrentZipWriteKeepsTheZipsOwnBytesInTheBackupFolder)
{
    if (!Installed("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const QByteArray a = "the first rom of game", b = "the second rom of game";
    Import({{"game", "a.bin", a}, {"game", "b.bin", b}});
    const QString python = QStringLiteral("import sys, struct, zipfile\n"
                                          "i = zipfile.ZipInfo('a.bin', (2001, 2, 3, 4, 5, 6))\n"
                                          "how = sys.argv[3]\n"
                                          "if how == 'cafe': i.extra = struct.pack('<HH', 0xCAFE, 4) + b'mine'\n"
                                          "if how == 'entrycomment': i.comment = b'dumped by me'\n"
                                          "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                          "    z.writestr(i, open(sys.argv[2], 'rb').read())\n"
                                          "    if how == 'comment': z.comment = b'my notes on this dump'\n");
    const QString member = WriteFile(dir + "/made/a.bin", a);
    struct TCase
    {
        const char *how; // made by Python's zipfile, or "zip -z" by the zip tool
        bool torrentZip;
        bool ownBytes;
    };
    for (const TCase &c : {TCase{"cafe", true, true}, TCase{"entrycomment", true, true}, TCase{"comment", true, true},
                           TCase{"zip -z", true, true}, TCase{"plain", true, false}, TCase{"cafe", false, true}}) {
        SCOPED_TRACE(std::string(c.how) + (c.torrentZip ? " with TorrentZip" : " plain add"));
        for (const QString &folder : {roms, backup, source})
            QDir(folder).removeRecursively();
        QDir().mkpath(roms);
        QDir().mkpath(source);
        const QString zip = roms + "game.zip";
        if (QString(c.how) == "zip -z") {
            if (!Installed("zip"))
                continue;
            ASSERT_TRUE(RunTool("sh", {"-c", "echo 'my notes' | zip -q -z \"$0\" a.bin", zip}, dir + "/made"));
        } else {
            ASSERT_TRUE(RunTool("python3", {"-c", python, zip, member, c.how}));
        }
        const QByteArray before = ReadFile(zip);
        ASSERT_EQ(RemovalGate::ZipHoldsOwnBytes(zip), c.ownBytes);
        WriteFile(source + "b.bin", b);

        ScriptedHost host;
        TScanRunParams p = RebuildParams(1);
        p.TorrentZip = c.torrentZip;
        Scan(p, host);

        EXPECT_TRUE(Have("game", "a.bin"));
        EXPECT_TRUE(Have("game", "b.bin")) << qPrintable(Errors(host));
        QStringList names;
        for (const auto &[name, bytes] : StoredMembers(zip))
            names << name;
        EXPECT_EQ(names, (QStringList{"a.bin", "b.bin"}));
        EXPECT_EQ(IsTorrentZipped(zip), c.torrentZip);
        const bool copied = c.torrentZip && c.ownBytes;
        EXPECT_EQ(Contents({backup}).count(before), copied ? 1u : 0u) << "the zip as it was";
        EXPECT_EQ(Said(host, GetLangText(txOwnBytesCopiedToBackup)), copied);
        if (!c.torrentZip)
            EXPECT_TRUE(RemovalGate::ZipHoldsOwnBytes(zip)) << "a plain add keeps them";
    }
}

// ---- Sources used behind a header rule ----

// Headered dumps recognised by their bodies: two loose files, and a zip member that holds the same
// dump as one of them. Into a folder, a zip and a 7z root alike, every used source goes (the member
// with its zip, whose only file it is) and the log names it; none is kept as "changed since it was
// read" (the program's own staging must not move a source's change time).
TEST_F(RebuildTargetPathsTest, SourcesUsedBehindAHeaderRuleGoInEveryRootKind)
{
    const QByteArray body = "the cartridge body without its header";
    const QByteArray headered = QByteArray("NES\x1A", 4) + QByteArray(12, '\x01') + body;
    const QByteArray otherHeadered = QByteArray("NES\x1A", 4) + QByteArray(12, '\x02') + body + "2";
    Import({{"cart", "cart.nes", body}, {"other", "other.nes", body + "2"}});
    WriteFile(dir + "/headers/rules.xml", "<?xml version=\"1.0\"?>\n<detector>\n<name>Test</name>\n"
                                          "<rule start_offset=\"10\">\n<data offset=\"0\" value=\"4E45531A\"/>\n"
                                          "</rule>\n</detector>\n");
    db.execSql(QStringLiteral("UPDATE Profiles SET Header = 'rules.xml' WHERE ID = %1").arg(profile));
    for (const int rootKind : {0, 1, 3}) {
        SCOPED_TRACE(rootKind);
        if (rootKind == 3 && SevenZipTool().isEmpty()) {
            std::printf("[ SKIPPED  ] the 7z root: 7zz is not installed\n");
            continue;
        }
        for (const QString &folder : {roms, backup, source})
            QDir(folder).removeRecursively();
        QDir().mkpath(roms);
        QDir().mkpath(source);
        WriteFile(source + "cart.bin", headered);
        WriteFile(source + "other.bin", otherHeadered);
        ASSERT_TRUE(PythonZip(source + "z.zip", {{"inner.nes", headered}}));
        ScriptedHost host;
        TScanRunParams p = RebuildParams(rootKind);
        p.HeadersFolder = dir + "/headers/";
        Scan(p, host);
        EXPECT_TRUE(Have("cart", "cart.nes"));
        EXPECT_TRUE(Have("other", "other.nes"));
        EXPECT_FALSE(Said(host, GetLangText(txChangedSinceReadKept)));
        for (const char *used : {"cart.bin", "other.bin", "z.zip > inner.nes"}) {
            SCOPED_TRACE(used);
            EXPECT_TRUE(host.Logged(318, lekDone, source + used));
        }
        EXPECT_EQ(FileNames(source), QStringList{}) << "every source was used";
        ExpectAllPresent({headered, otherHeadered});
    }
}

// ---- A RAR whose only file was used ----

TEST_F(RebuildTargetPathsTest, ARarsOnlyFileGoesWithTheArchiveThroughTheRemover)
{
    TArchiveSlots shelf;
    const QString single = WriteFile(dir + "/single.rar", ReadFile(RarFixture("read_format_rar5_stored.rar")));
    const QString several = WriteFile(dir + "/several.rar", ReadFile(RarFixture("read_format_rar5_multiple_files.rar")));
    ASSERT_TRUE(shelf.OpenRarArchive(several, shelf.RAR1));
    ASSERT_GT(shelf.SourceMemberCount, 1);
    const QString first = shelf.SourceListing.Names[shelf.SourceListing.Count() - 1];
    int asked = 0;
    const WholeArchiveRemover remover = [&](const QString &path) {
        ++asked;
        return QFile::rename(path, path + ".gone");
    };
    EXPECT_FALSE(DeleteFromRar(shelf, shelf.RAR1, first, remover)) << "a RAR is never rewritten";
    EXPECT_TRUE(shelf.LastError.contains("RAR"));
    EXPECT_EQ(asked, 0);

    ASSERT_TRUE(shelf.OpenRarArchive(single, shelf.RAR1));
    ASSERT_EQ(shelf.SourceMemberCount, 1);
    EXPECT_FALSE(DeleteFromRar(shelf, shelf.RAR1, "helloworld.txt")) << "without a remover nothing goes";
    EXPECT_TRUE(QFileInfo::exists(single));
    EXPECT_FALSE(DeleteFromRar(shelf, shelf.RAR1, "HELLOWORLD.TXT", remover)) << "only that very name";
    ASSERT_TRUE(DeleteFromRar(shelf, shelf.RAR1, "helloworld.txt", remover)) << qPrintable(shelf.LastError);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(QFileInfo::exists(single));
    EXPECT_TRUE(QFileInfo::exists(single + ".gone"));
    EXPECT_EQ(shelf.SourceMemberCount, 0);
    EXPECT_EQ(shelf.SourceListing.Count(), 0);
}

// The used member is the RAR's only file and the user answers Yes (not Yes to all) to its
// deletion: the archive goes through the gate, as a zip's only member takes its zip.
TEST_F(RebuildTargetPathsTest, ARebuildSourceRarWhoseOnlyFileWasUsedGoes)
{
    const QString fixture = RarFixture("read_format_rar5_stored.rar");
    const QByteArray member = StoredRarHelloWorld();
    ASSERT_FALSE(member.isEmpty());
    Import({{"game", "helloworld.txt", member}});
    for (const int rootKind : {0, 1}) {
        SCOPED_TRACE(rootKind);
        for (const QString &folder : {roms, backup, source})
            QDir(folder).removeRecursively();
        QDir().mkpath(roms);
        const QString rar = WriteFile(source + "pack.rar", ReadFile(fixture));
        ScriptedHost host;
        host.answers[dkDeleteUnneeded] = kAnswerYes;
        TScanRunParams p = RebuildParams(rootKind);
        p.DecisionAnswers[dkDeleteUnneeded] = daAsk;
        Scan(p, host);
        EXPECT_TRUE(Have("game", "helloworld.txt"));
        EXPECT_FALSE(QFileInfo::exists(rar)) << qPrintable(Errors(host));
        EXPECT_TRUE(host.Logged(318, lekDone, rar + " > helloworld.txt"));
        ExpectAllPresent({member});
    }
}

} // namespace
