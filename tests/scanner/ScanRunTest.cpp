// Scan runs over small collections made here (folders, zip, 7z, rar), with scripted decisions:
// what is marked present, what is renamed, what goes to the backup folder, what the log says,
// what the cache saves the next run, and that no file is ever lost or overwritten.
#include "tests/scanner/ScanRunTestSupport.h"

#include <QProcess>
#include <QStandardPaths>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

using ScanRunTest = ScanRunFixture;

} // namespace


// Three scans over one root: the first repairs it, the second relies on the cache the first wrote,
// and the third follows a change of one file's date.
TEST_F(ScanRunTest, ZipCollectionIsMarkedFixedAndCleaned)
{
    // Five sets with six ROMs. No file is written for delta, so its ROM has to stay missing, while
    // the right bytes for beta are there but under a set name in the wrong case.
    const QList<TRom> dat{{"alpha", "a1.bin", "alpha one"}, {"alpha", "a2.bin", "alpha two"},
                          {"beta", "b1.bin", "beta data"},  {"gamma", "g1.bin", "gamma data"},
                          {"delta", "d1.bin", "delta data"}, {"eps", "e1.bin", "eps data"}};
    Import(dat);
    Zip(roms + "alpha.zip", {{"a1.bin", "alpha one"}, {"a2.bin", "alpha two"}});
    Zip(roms + "Beta.zip", {{"b1.bin", "beta data"}});                  // set name in another case
    Zip(roms + "gamma.ZIP", {{"g1.bin", "gamma data"}});                // wrong extension ...
    Zip(roms + "gamma.zip", {{"junk.bin", "some other gamma"}});        // ... beside a different file
    Zip(roms + "eps.zip", {{"e1.bin", "wrong data"}});                  // wrong contents
    Zip(roms + "alpha (copy).zip", {{"a1.bin", "alpha one"}, {"a2.bin", "alpha two"}}); // duplicate
    WriteFile(roms + "a1.bin", "alpha one");                            // misplaced loose ROM
    WriteFile(roms + "unknown.txt", "nobody wants me");
    Zip(roms + "st*r.zip", {{"a1.bin", "alpha one"}}); // a name the cache must escape
    WriteFile(roms + "line\nbreak.bin", "odd name");
    const std::multiset<QByteArray> before = Contents({roms});

    ScriptedHost host;
    const TScanRunCounters first = Scan(Params(1), host);

    EXPECT_TRUE(Have("alpha", "a1.bin"));
    EXPECT_TRUE(Have("alpha", "a2.bin"));
    EXPECT_TRUE(Have("gamma", "g1.bin"));
    // Beta.zip holds the right bytes, yet beta counts as missing: in this zip root a set name in
    // another case is not corrected, and the archive goes to the backup folder. The folder test
    // below expects a rename for game2 instead.
    EXPECT_FALSE(Have("beta", "b1.bin"));
    EXPECT_FALSE(Have("eps", "e1.bin"));
    // alpha and gamma are complete, which makes 2 sets and 2 + 1 = 3 ROMs, out of 5 sets and 6
    // ROMs in the DAT.
    EXPECT_EQ(Counts(), "2/3/5/6");

    EXPECT_EQ(FileNames(roms), (QStringList{"/alpha.zip", "/gamma.zip"}));
    EXPECT_TRUE(ReadFile(roms + "gamma.zip") == BuildRawZip({{"g1.bin", "gamma data"}}));
    const QStringList backedUp = FileNames(backup);
    for (const QString &name : {"/Beta.zip", "/gamma.zip", "/eps.zip", "/alpha (copy).zip", "/a1.bin", "/unknown.txt",
                                "/st*r.zip", "/line\nbreak.bin"})
        EXPECT_TRUE(backedUp.contains(name)) << qPrintable(name);
    // The file in the way of the extension fix went to the backup folder first.
    EXPECT_TRUE(BuildRawZip({{"junk.bin", "some other gamma"}}) == ReadFile(backup + "gamma.zip"));
    EXPECT_TRUE(host.Logged(193, lekWarning, roms + "gamma.zip"));
    EXPECT_TRUE(host.Logged(169, lekDone, roms + "gamma.ZIP"));
    // Eight files reach the backup folder but seven are expected under this text with icon 8; the
    // gamma.zip that stood in the way is looked for under text 193 above.
    EXPECT_EQ(host.Count(172, lekDone, 8), 7);
    EXPECT_EQ(host.Count(176, lekHeader), 1);
    EXPECT_TRUE(host.questions.empty());
    ExpectNothingLost(before);
    EXPECT_GE(first.ArchivesOpened, 5);

    // Again: everything from the cache, no archive opened, nothing changed.
    ScriptedHost again;
    const TScanRunCounters second = Scan(Params(1), again);
    EXPECT_EQ(second.ArchivesOpened, 0);
    // The hits are alpha.zip and gamma.zip, so the cache must hold the second under the name it
    // got during the first run.
    EXPECT_EQ(second.CacheArchiveHits, 2);
    EXPECT_EQ(Counts(), "2/3/5/6");
    EXPECT_EQ(again.Count(172), 0);

    // A touched archive is read again.
    Touch(roms + "alpha.zip", 10);
    ScriptedHost third;
    EXPECT_EQ(Scan(Params(1), third).ArchivesOpened, 1);
    EXPECT_EQ(Counts(), "2/3/5/6");
}

// Scans a root of plain folders four times: a repairing run, one from the cache, one after a date
// change and one with forced MD5. The layout needs a file system that tells case apart, since
// r.bin and R.bin would otherwise be one file.
TEST_F(ScanRunTest, FolderCollectionCaseFixesTwinsAndCache)
{
    const QList<TRom> dat{{"Game1", "rom1.bin", "rom one"}, {"Game1", "rom2.bin", "rom two"},
                          {"Game2", "x.bin", "x data"},     {"Game3", "r.bin", "r data"},
                          {"Game4", "we*ird.bin", "weird"}}; // "*" becomes "-" on import
    Import(dat);
    WriteFile(roms + "Game1/rom1.bin", "rom one");
    WriteFile(roms + "Game1/ROM2.BIN", "rom two");        // case of the ROM name
    WriteFile(roms + "game2/x.bin", "x data");            // case of the set folder
    WriteFile(roms + "Game3/r.bin", "r data");
    WriteFile(roms + "Game3/R.bin", "r data");            // a case twin: never renamed onto r.bin
    WriteFile(roms + "Game4/we-ird.bin", "weird");
    WriteFile(roms + "Game4/we*ird.bin", "weird");        // a name no ROM can have
    WriteFile(roms + "junk/readme.txt", "junk");
    WriteFile(roms + "Game1/line\nbreak.bin", "odd");
    const std::multiset<QByteArray> before = Contents({roms});

    ScriptedHost host;
    TScanRunParams p = Params(0);
    p.SamplesPath = roms + "Game1";  // nested inside the ROMs root: dropped
    p.ProfileHasSamples = true;
    const TScanRunCounters first = Scan(p, host);

    // The import stores "we*ird.bin" as "we-ird.bin", so the lookup has to use the changed name;
    // the other names hold no asterisk and pass through as they are.
    for (const TRom &r : dat)
        EXPECT_TRUE(Have(r.set, QString(r.name).replace(u'*', u'-'))) << qPrintable(r.set + "/" + r.name);
    EXPECT_EQ(Counts(), "4/5/4/5");
    // R.bin stays in the set because its proper name is taken by r.bin. The order follows
    // FileNames, whose sort puts capitals before small letters.
    EXPECT_EQ(FileNames(roms), (QStringList{"/Game1/rom1.bin", "/Game1/rom2.bin", "/Game2/x.bin", "/Game3/R.bin",
                                            "/Game3/r.bin", "/Game4/we-ird.bin"}));
    // Names arrive without their old folders: junk/readme.txt now lies directly under the backup
    // folder.
    EXPECT_EQ(FileNames(backup), (QStringList{"/line\nbreak.bin", "/readme.txt", "/we*ird.bin"}));
    EXPECT_FALSE(QFileInfo::exists(roms + "junk"));
    EXPECT_EQ(host.Count(365, lekDone, 11), 1);
    EXPECT_TRUE(host.Logged(173, lekDone, roms + "game2/"));
    EXPECT_TRUE(host.Logged(173, lekDone, roms + "Game1/ROM2.BIN"));
    // The renames of the set folder and of ROM2.BIN succeed, while the twin's is logged as an
    // error: carrying it out would overwrite r.bin.
    EXPECT_TRUE(host.Logged(173, lekError, roms + "Game3/R.bin"));
    EXPECT_EQ(host.Count(172, lekDone), 3);
    ExpectNothingLost(before);
    // Nine files were laid out and three went to the backup folder; the six that stayed are the
    // ones hashed, so a stray is moved without being hashed.
    EXPECT_EQ(first.FilesHashed, 6);

    // From the cache: nothing hashed.
    ScriptedHost again;
    const TScanRunCounters second = Scan(p, again);
    EXPECT_EQ(second.FilesHashed, 0);
    EXPECT_EQ(second.CacheRomHits, 6);
    EXPECT_EQ(Counts(), "4/5/4/5");

    // A touched file is read again.
    Touch(roms + "Game1/rom1.bin", 10);
    ScriptedHost third;
    EXPECT_EQ(Scan(p, third).FilesHashed, 1);

    // Force MD5 bypasses the cache (it was written without).
    p.ForceMd5 = true;
    ScriptedHost fourth;
    const TScanRunCounters forced = Scan(p, fourth);
    EXPECT_EQ(forced.FilesHashed, 6);
    EXPECT_EQ(forced.CacheRomHits, 0);
    EXPECT_EQ(Counts(), "4/5/4/5");
}

// Builds a DAT that mixes made-up ROMs with the members of a ready-made rar, then scans a 7z root
// and a separate rar root with the same profile and cache folder.
TEST_F(ScanRunTest, SevenZipAndRarSetsAndAnArchiveUnderTheWrongExtension)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    // The rar fixture's members make up a set of their own.
    TArchiveSlots lister;
    ASSERT_TRUE(lister.OpenRarArchive(RarFixture("read_format_rar5_multiple_files.rar"), lister.RAR1));
    const TMemberListing rar = lister.SourceListing;
    ASSERT_GT(rar.Count(), 1);
    QList<TRom> dat{{"s7", "m.bin", "seven data"}, {"s7b", "n.bin", "seven b data"}};
    // Sizes and CRCs of the rar members go into the DAT directly.
    QByteArray xml = MakeDat(dat);
    // The member names are pasted in without escaping, so the rar must hold no name with XML
    // special characters.
    QByteArray rarGame = "<game name=\"rr\"><description>rr</description>\n";
    for (int i = 0; i < rar.Count(); ++i)
        if (!rar.Names[i].endsWith(u'\\'))
            rarGame += "<rom name=\"" + rar.Names[i].toUtf8() + "\" size=\"" + rar.Sizes[i].toUtf8() + "\" crc=\""
                       + rar.Crcs[i].toUtf8() + "\"/>\n";
    rarGame += "</game>\n";
    xml.replace("</datafile>", rarGame + "</datafile>");
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("t.xml"), xml), 0), diImported);
    // This DAT does not go through Import, so profile and Z have to be set by hand; Params, Have
    // and Counts depend on them.
    profile = Int("SELECT MAX(ID) FROM Profiles");
    Z = ProfileTableName(QLatin1Char('Z'), profile);

    const QString work = NewTempDir(QStringLiteral("src"));
    WriteFile(work + "/m.bin", "seven data");
    WriteFile(work + "/n.bin", "seven b data");
    ASSERT_TRUE(RunSevenZip(work, {"a", "-bd", roms + "s7.7z", "m.bin"}));
    ASSERT_TRUE(RunSevenZip(work, {"a", "-bd", "-t7z", work + "/s7b.7z", "n.bin"}));
    ASSERT_TRUE(QFile::copy(work + "/s7b.7z", roms + "s7b.zip")); // a 7z under the zip extension
    // The rar gets a root of its own, because Params gives all three root kinds the same value, so
    // that one run works with one kind of container.
    const QString rarRoot = dir + "/rarroot/";
    QDir().mkpath(rarRoot);
    ASSERT_TRUE(QFile::copy(RarFixture("read_format_rar5_multiple_files.rar"), rarRoot + "rr.rar"));
    const std::multiset<QByteArray> before = Contents({roms, rarRoot});

    ScriptedHost host;
    TScanRunParams p = Params(3);
    Scan(p, host);
    EXPECT_TRUE(Have("s7", "m.bin"));
    EXPECT_TRUE(Have("s7b", "n.bin"));
    EXPECT_TRUE(QFileInfo::exists(roms + "s7b.7z"));
    EXPECT_FALSE(QFileInfo::exists(roms + "s7b.zip"));
    EXPECT_TRUE(host.Logged(169, lekDone, roms + "s7b.zip"));
    // rarRoot was part of the snapshot; without naming it here the rar would be reported as lost.
    ExpectNothingLost(before, {rarRoot});

    ScriptedHost again;
    EXPECT_EQ(Scan(p, again).ArchivesOpened, 0);
    EXPECT_TRUE(Have("s7b", "n.bin"));

    // The rar set, in a rar root.
    TScanRunParams r = Params(2);
    r.RomsPath = rarRoot;
    ScriptedHost rarHost;
    Scan(r, rarHost);
    for (int i = 0; i < rar.Count(); ++i)
        if (!rar.Names[i].endsWith(u'\\'))
            EXPECT_TRUE(Have("rr", rar.Names[i])) << qPrintable(rar.Names[i]);
    EXPECT_TRUE(QFileInfo::exists(rarRoot + "rr.rar"));
    ScriptedHost rarAgain;
    EXPECT_EQ(Scan(r, rarAgain).ArchivesOpened, 0);
}

TEST_F(ScanRunTest, UnneededFileUnderEachDecisionAnswer)
{
    Import({{"g", "a.bin", "a data"}});
    struct Case
    {
        unsigned char stored; // the profile's decision for "fix files"
        int asked;            // the answer when asked
        bool moved;
    };
    // The scripted answer contradicts the stored one in the first two cases, so a run that asked
    // and obeyed would give the wrong result. Under daAsk the answers 1 and 2 move the file, while
    // 0 and -1 leave it.
    const Case cases[] = {{daYesToAll, 0, true}, {daNoToAll, 1, false}, {daAsk, 1, true}, {daAsk, 2, true},
                          {daAsk, 0, false},      {daAsk, -1, false}};
    for (const Case &c : cases) {
        // A copy left by an earlier case would spoil the check of whether this case moved the
        // file.
        QDir(backup).removeRecursively();
        WriteFile(roms + "stray.bin", "stray");
        ScriptedHost host;
        host.answers[dkFixFiles] = c.asked;
        TScanRunParams p = Params(0);
        p.DecisionAnswers[dkFixFiles] = c.stored;
        Scan(p, host);
        // Placed after the scan, so the label is added to failures of the checks below but not to
        // one inside Scan.
        SCOPED_TRACE(testing::Message() << "stored " << int(c.stored) << " asked " << c.asked);
        EXPECT_EQ(host.questions.size(), c.stored == daAsk ? 1u : 0u);
        EXPECT_EQ(QFileInfo::exists(roms + "stray.bin"), !c.moved);
        EXPECT_EQ(QFileInfo::exists(backup + "stray.bin"), c.moved);
        EXPECT_EQ(host.Count(172, lekDone), c.moved ? 1 : 0);
        EXPECT_EQ(host.Count(306, lekWarning), c.moved ? 0 : 1);
        QFile::remove(roms + "stray.bin");
    }
}

TEST_F(ScanRunTest, FailedBackupKeepsTheFileAndSaysSo)
{
    Import({{"g", "a.bin", "a data"}});
    WriteFile(roms + "stray.bin", "stray");
    // A plain file in the path stops the folder from being created whatever rights the user has,
    // which a read-only folder would not do for root.
    WriteFile(dir + "/blocker", "a file where the backup folder's parent should be");
    TScanRunParams p = Params(0);
    p.BackupPath = dir + "/blocker/backup/";
    ScriptedHost host;
    Scan(p, host);
    EXPECT_EQ(ReadFile(roms + "stray.bin"), "stray");
    EXPECT_EQ(host.Count(172, lekError, 8), 1);
    EXPECT_TRUE(host.Logged(172, lekError, QStringLiteral("a file stands where a folder should be")));
}

// A rename cannot cross file systems, so here the move has to copy the bytes and then remove the
// source.
TEST_F(ScanRunTest, BackupFolderOnAnotherFileSystem)
{
    struct stat a, b;
    // Different device numbers show that the two folders are on separate file systems; with equal
    // ones an ordinary rename would do.
    if (::stat(QFile::encodeName(dir).constData(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev
        || !QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        GTEST_SKIP() << "no tmpfs at /dev/shm on another file system than the test folder";
    Import({{"g", "a.bin", "a data"}});
    // 2,097,155 bytes: an odd size leaves a partial last block if the copy works in blocks of a
    // power of two.
    const QByteArray big(2 * 1024 * 1024 + 3, 'x');
    WriteFile(roms + "stray.bin", big);
    TScanRunParams p = Params(0);
    p.BackupPath = QStringLiteral("/dev/shm/pelagor-scan-%1-%2/").arg(::getpid()).arg(QFileInfo(dir).fileName());
    ScriptedHost host;
    Scan(p, host);
    EXPECT_FALSE(QFileInfo::exists(roms + "stray.bin"));
    EXPECT_EQ(ReadFile(p.BackupPath + "stray.bin"), big);
    // This folder lies outside the test's own folder, so it is removed here; the checks above are
    // EXPECTs, so a failed one still lets this line run.
    QDir(p.BackupPath).removeRecursively();
}

// The run has to refuse before it touches a file, because the program's own folder lies below the
// root.
TEST_F(ScanRunTest, RootHoldingTheProgramFolderIsRefused)
{
    Import({{"g", "a.bin", "a data"}});
    const QString home = ProgramFolder();
    // cleanPath drops a trailing slash; without that, absolutePath would return the program folder
    // itself and not its parent: for "/x/app/" the result is "/x/".
    const QString parent = QFileInfo(QDir::cleanPath(home)).absolutePath() + "/";
    WriteFile(parent + "stray-in-parent.bin", "keep");
    TScanRunParams p = Params(0);
    p.RomsPath = parent;
    ScriptedHost host;
    TScanRun run(p, host);
    EXPECT_FALSE(run.Execute());
    EXPECT_FALSE(run.Refusal().isEmpty());
    // The stray is no ROM and the stored answer to fixes is yes, so a run that went ahead would
    // have tried to move it.
    EXPECT_EQ(ReadFile(parent + "stray-in-parent.bin"), "keep");
    EXPECT_TRUE(host.Count(172) == 0);
}

// A full scan fills the cache, a second one is stopped early, and a third shows whether the
// entries for the zips behind the stop survived.
TEST_F(ScanRunTest, StoppedRunKeepsTheCacheItDidNotReach)
{
    Import({{"a", "a.bin", "a data"}, {"b", "b.bin", "b data"}, {"c", "c.bin", "c data"}});
    Zip(roms + "a.zip", {{"a.bin", "a data"}});
    Zip(roms + "b.zip", {{"b.bin", "b data"}});
    Zip(roms + "c.zip", {{"c.bin", "c data"}});
    ScriptedHost full;
    Scan(Params(1), full);
    EXPECT_EQ(Counts(), "3/3/3/3");

    ScriptedHost stopped;
    stopped.stopAfterFiles = 2; // the stop is confirmed inside the second archive
    Scan(Params(1), stopped);
    EXPECT_EQ(stopped.Count(179, lekHeader), 1);
    // The first zip is counted; the one in which the stop fell is not, though its file is intact.
    EXPECT_EQ(Counts(), "1/1/3/3"); // counters are recomputed from what the stopped run saw

    ScriptedHost after;
    // b.zip and c.zip did not get through the stopped run, so without their old entries at least
    // two archives would be opened here.
    EXPECT_EQ(Scan(Params(1), after).ArchivesOpened, 0);
    EXPECT_EQ(Counts(), "3/3/3/3");
}

// Zips as users' tools leave them: a stub glued in front without moving the offsets, two zips
// joined by cat (the file is the archive it ends with). A ROM of no bytes is only a member of no
// bytes, never a member that merely has its name.
TEST_F(ScanRunTest, ZipsWithBytesInFrontAndRomsOfNoBytes)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString cat = QStandardPaths::findExecutable(QStringLiteral("cat"));
    if (python.isEmpty() || cat.isEmpty())
        GTEST_SKIP() << "python3 or cat is missing";
    const QString made = dir + QStringLiteral("/made/");
    QDir().mkpath(made);
    QProcess py;
    py.start(python, {QStringLiteral("-c"), QStringLiteral(R"(
import os, sys, zipfile
d = sys.argv[1]
def w(name, members):
    with zipfile.ZipFile(os.path.join(d, name), 'w', compression=zipfile.ZIP_DEFLATED) as z:
        for n, data in members:
            z.writestr(n, data)
w('front.zip', [('f.bin', b'front data')])
w('first.zip', [('other.bin', b'other data' * 100)])
w('joined.zip', [('j.bin', b'joined data')])
w('empty.zip', [('a.bin', b'a data'), ('e.bin', b'')])
w('fake.zip', [('a2.bin', b'fake a'), ('e.bin', b'not empty')])
)"), made});
    ASSERT_TRUE(py.waitForFinished(60000) && py.exitCode() == 0) << py.readAllStandardError().toStdString();
    // 4002 bytes now stand in front of the zip, so the first member, recorded at offset 0, really
    // starts at 4002; a reader has to work out the difference.
    WriteFile(roms + "front.zip", QByteArray("MZ") + QByteArray(4000, '\x90') + ReadFile(made + "front.zip"));
    QProcess join;
    join.setStandardOutputFile(roms + "joined.zip");
    // The offsets in the second zip are too small by the size of first.zip, and a reader that
    // starts from the front would find other.bin instead of j.bin.
    join.start(cat, {made + "first.zip", made + "joined.zip"});
    ASSERT_TRUE(join.waitForFinished(60000) && join.exitCode() == 0);
    ASSERT_TRUE(QFile::copy(made + "empty.zip", roms + "empty.zip"));
    ASSERT_TRUE(QFile::copy(made + "fake.zip", roms + "fake.zip"));
    // Enough other files that the zips' directories are read ahead on helper threads.
    for (int i = 0; i < 9; ++i)
        WriteFile(roms + QStringLiteral("pad%1.txt").arg(i), "pad");

    // Sizes and CRCs only, as many DATs give them.
    const auto rom = [](const char *name, const QByteArray &data) {
        return QStringLiteral("<rom name=\"%1\" size=\"%2\" crc=\"%3\"/>")
            .arg(QLatin1String(name))
            .arg(data.size())
            .arg(Crc(data), 8, 16, QLatin1Char('0'));
    };
    const QString xml = QStringLiteral("<?xml version=\"1.0\"?><datafile><header><name>t</name><description>t</description></header>"
                                       "<game name=\"front\"><description>f</description>%1</game>"
                                       "<game name=\"joined\"><description>j</description>%2</game>"
                                       "<game name=\"empty\"><description>e</description>%3%4</game>"
                                       "<game name=\"fake\"><description>k</description>%5%6</game></datafile>")
                            .arg(rom("f.bin", "front data"), rom("j.bin", "joined data"), rom("a.bin", "a data"),
                                 rom("e.bin", ""), rom("a2.bin", "fake a"), rom("e.bin", ""));
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("t.xml"), xml.toUtf8()), 0), diImported);
    profile = Int("SELECT MAX(ID) FROM Profiles");
    Z = ProfileTableName(QLatin1Char('Z'), profile);
    const QByteArray joinedBefore = ReadFile(roms + "joined.zip");

    ScriptedHost host;
    TScanRunParams p = Params(1);
    p.DecisionAnswers[dkFixFiles] = daNoToAll;
    Scan(p, host);
    EXPECT_TRUE(Have("front", "f.bin"));
    EXPECT_TRUE(Have("joined", "j.bin"));
    EXPECT_TRUE(Have("empty", "a.bin"));
    EXPECT_TRUE(Have("empty", "e.bin"));
    EXPECT_TRUE(Have("fake", "a2.bin"));
    EXPECT_FALSE(Have("fake", "e.bin")) << "a member of 9 bytes is no ROM of none";
    for (const TLogged &e : host.log)
        EXPECT_NE(e.kind, lekError) << e.message.toStdString() << " " << e.detail.toStdString();
    EXPECT_EQ(ReadFile(roms + "joined.zip"), joinedBefore);
}

// ROMs named "1" and "2", the names of the archive slots' own folders, are read out of a 7z for
// their MD5 like any other member: each is found, none is reported unreadable.
TEST_F(ScanRunTest, MembersNamedLikeTheExtractionSlotsAreVerified)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QList<TRom> dat{{"s7", "1", "one"}, {"s7", "2", "two"}, {"s7", "x.bin", "ex"}};
    Import(dat);
    const QString work = NewTempDir(QStringLiteral("src"));
    for (const TRom &r : dat)
        WriteFile(work + u'/' + r.name, r.data);
    ASSERT_TRUE(RunSevenZip(work, {"a", "-bd", roms + "s7.7z", "1", "2", "x.bin"}));
    TScanRunParams p = Params(3);
    // A 7z directory stores CRCs but no MD5, so this forces the members to be unpacked, which is
    // where the names "1" and "2" could collide with the slots' folders.
    p.ForceMd5 = true;
    p.DecisionAnswers[dkFixFiles] = daNoToAll;
    ScriptedHost host;
    Scan(p, host);
    for (const TRom &r : dat)
        EXPECT_TRUE(Have(r.set, r.name)) << qPrintable(r.set + "/" + r.name);
    for (const TLogged &e : host.log)
        EXPECT_NE(e.kind, lekError) << e.message.toStdString() << " " << e.detail.toStdString();
}
