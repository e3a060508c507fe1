// Scan runs over small collections made here (folders, zip, 7z, rar), with scripted decisions:
// what is marked present, what is renamed, what goes to the backup folder, what the log says,
// what the cache saves the next run, and that no file is ever lost or overwritten.
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/WorkFolders.h"
#include "library/DatImport.h"
#include "scanner/ArchiveSlots.h"
#include "scanner/ScanRun.h"
#include "tests/common/TestSupport.h"
#include "tests/library/ImportTestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>

using namespace pelagor::test;

namespace {

struct TLogged
{
    int kind;
    int icon;
    QString message;
    QString detail;
};

class ScriptedHost : public TScanRunHost
{
public:
    std::vector<TLogged> log;
    std::vector<std::pair<int, QString>> questions;
    // The answer per decision kind when asked (2, 1, 0, -1); missing kinds answer 0.
    std::map<int, int> answers;
    int stopAfterFiles = -1;
    int filesSeen = 0;

    void Log(int kind, int icon, const QString &message, const QString &detail) override
    {
        if (qEnvironmentVariableIsSet("SCANRUN_TEST_LOG"))
            qInfo("%d %d %s | %s", kind, icon, qPrintable(message), qPrintable(detail));
        log.push_back({kind, icon, message, detail});
    }
    int AskDecision(const QString &question, int kind) override
    {
        questions.push_back({kind, question});
        const auto it = answers.find(kind);
        return it == answers.end() ? 0 : it->second;
    }
    bool CheckStopRequested() override { return stopAfterFiles >= 0 && filesSeen >= stopAfterFiles; }
    void SetCurrentFile(const QString &path) override
    {
        if (!path.isEmpty())
            ++filesSeen;
    }

    int Count(int textId, int kind = -1, int icon = -2) const
    {
        int n = 0;
        for (const TLogged &e : log)
            if (e.message.startsWith(GetLangText(textId)) && (kind < 0 || e.kind == kind) && (icon == -2 || e.icon == icon))
                ++n;
        return n;
    }
    bool Logged(int textId, int kind, const QString &detailPart) const
    {
        for (const TLogged &e : log)
            if (e.message.startsWith(GetLangText(textId)) && e.kind == kind && e.detail.contains(detailPart))
                return true;
        return false;
    }
};

struct TRom
{
    QString set;
    QString name;
    QByteArray data;
};

QString Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex()).toUpper();
}

QByteArray MakeDat(const QList<TRom> &roms)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Scan test</name><description>Scan test</description></header>\n";
    QString current;
    for (const TRom &r : roms) {
        if (r.set != current) {
            if (!current.isEmpty())
                xml += "</game>\n";
            current = r.set;
            xml += "<game name=\"" + r.set.toHtmlEscaped().toUtf8() + "\"><description>" + r.set.toHtmlEscaped().toUtf8()
                   + "</description>\n";
        }
        xml += "<rom name=\"" + r.name.toHtmlEscaped().toUtf8() + "\" size=\"" + QByteArray::number(r.data.size())
               + "\" crc=\"" + QByteArray::number(Crc(r.data), 16).rightJustified(8, '0')
               + "\" md5=\"" + QCryptographicHash::hash(r.data, QCryptographicHash::Md5).toHex()
               + "\" sha1=\"" + QCryptographicHash::hash(r.data, QCryptographicHash::Sha1).toHex() + "\"/>\n";
    }
    xml += "</game>\n</datafile>\n";
    return xml;
}

QString Zip(const QString &path, const QList<QPair<QByteArray, QByteArray>> &members)
{
    QList<RawZipEntry> entries;
    for (const auto &[name, data] : members)
        entries.append({name, data});
    return WriteFile(path, BuildRawZip(entries));
}

// Every file below the folders, with its bytes.
std::multiset<QByteArray> Contents(const QStringList &folders)
{
    std::multiset<QByteArray> out;
    for (const QString &folder : folders) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            out.insert(ReadFile(it.next()));
    }
    return out;
}

QStringList FileNames(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next().mid(QDir::cleanPath(folder).size()));
    out.sort();
    return out;
}

void Touch(const QString &path, qint64 secondsLater)
{
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    const struct timespec times[2] = {{st.st_mtim.tv_sec + secondsLater, 0}, {st.st_mtim.tv_sec + secondsLater, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

class ScanRunTest : public ImportDatabaseTest
{
protected:
    void SetUp() override
    {
        ImportDatabaseTest::SetUp();
        roms = dir + QStringLiteral("/roms/");
        backup = dir + QStringLiteral("/backup/");
        cache = dir + QStringLiteral("/cache/");
        QDir().mkpath(roms);
        RebuildFileHook = nullptr;
    }

    void Import(const QList<TRom> &romList)
    {
        ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("test.xml"), MakeDat(romList)), 0), diImported);
        profile = Int("SELECT MAX(ID) FROM Profiles");
        Z = ProfileTableName(QLatin1Char('Z'), profile);
    }

    TScanRunParams Params(int rootKind = 0)
    {
        TScanRunParams p;
        p.Db = &db;
        p.ProfileId = profile;
        p.RomsPath = roms;
        p.BackupPath = backup;
        p.RootKind = {rootKind, rootKind, rootKind};
        p.CacheFolder = cache;
        p.DatabaseStamp = QStringLiteral("0BADF00D");
        p.ProtectedFolders = {ProgramFolder(), WorkFolder(), cache};
        p.DecisionAnswers = {daYesToAll, daYesToAll, daAsk, daNoToAll, daYesToAll, daYesToAll, daAsk};
        return p;
    }

    TScanRunCounters Scan(const TScanRunParams &p, ScriptedHost &host)
    {
        TScanRun run(p, host);
        EXPECT_TRUE(run.Execute()) << qPrintable(run.Refusal());
        return run.Counters();
    }

    bool Have(const QString &set, const QString &rom)
    {
        return Value(QStringLiteral("SELECT Z.Have FROM %1 Z JOIN %2 Y ON Y.ID = Z.Setname WHERE Y.Gamename = :s AND Z.Romname = :r")
                         .arg(Z, ProfileTableName(QLatin1Char('Y'), profile)),
                     {{QStringLiteral("s"), set}, {QStringLiteral("r"), rom}})
                   .toLongLong()
               != 0;
    }
    QString Counts()
    {
        return Text(QStringLiteral("SELECT Havesets || '/' || Haveroms || '/' || Totalsets || '/' || Totalroms "
                                   "FROM Profiles WHERE ID = %1")
                        .arg(profile));
    }

    // Every byte of the input is still in the roots or in the backup folder.
    void ExpectNothingLost(const std::multiset<QByteArray> &before, const QStringList &otherRoots = {})
    {
        const std::multiset<QByteArray> after = Contents(QStringList{roms, backup} + otherRoots);
        for (const QByteArray &bytes : before)
            EXPECT_GE(after.count(bytes), before.count(bytes)) << "lost: " << bytes.left(40).toStdString();
    }

    QString roms, backup, cache, Z;
    qint64 profile = 0;
};

} // namespace

TEST_F(ScanRunTest, ZipCollectionIsMarkedFixedAndCleaned)
{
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
    EXPECT_FALSE(Have("beta", "b1.bin"));
    EXPECT_FALSE(Have("eps", "e1.bin"));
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
    EXPECT_EQ(host.Count(172, lekDone, 8), 7);
    EXPECT_EQ(host.Count(176, lekHeader), 1);
    EXPECT_TRUE(host.questions.empty());
    ExpectNothingLost(before);
    EXPECT_GE(first.ArchivesOpened, 5);

    // Again: everything from the cache, no archive opened, nothing changed.
    ScriptedHost again;
    const TScanRunCounters second = Scan(Params(1), again);
    EXPECT_EQ(second.ArchivesOpened, 0);
    EXPECT_EQ(second.CacheArchiveHits, 2);
    EXPECT_EQ(Counts(), "2/3/5/6");
    EXPECT_EQ(again.Count(172), 0);

    // A touched archive is read again.
    Touch(roms + "alpha.zip", 10);
    ScriptedHost third;
    EXPECT_EQ(Scan(Params(1), third).ArchivesOpened, 1);
    EXPECT_EQ(Counts(), "2/3/5/6");
}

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

    for (const TRom &r : dat)
        EXPECT_TRUE(Have(r.set, QString(r.name).replace(u'*', u'-'))) << qPrintable(r.set + "/" + r.name);
    EXPECT_EQ(Counts(), "4/5/4/5");
    EXPECT_EQ(FileNames(roms), (QStringList{"/Game1/rom1.bin", "/Game1/rom2.bin", "/Game2/x.bin", "/Game3/R.bin",
                                            "/Game3/r.bin", "/Game4/we-ird.bin"}));
    EXPECT_EQ(FileNames(backup), (QStringList{"/line\nbreak.bin", "/readme.txt", "/we*ird.bin"}));
    EXPECT_FALSE(QFileInfo::exists(roms + "junk"));
    EXPECT_EQ(host.Count(365, lekDone, 11), 1);
    EXPECT_TRUE(host.Logged(173, lekDone, roms + "game2/"));
    EXPECT_TRUE(host.Logged(173, lekDone, roms + "Game1/ROM2.BIN"));
    EXPECT_TRUE(host.Logged(173, lekError, roms + "Game3/R.bin"));
    EXPECT_EQ(host.Count(172, lekDone), 3);
    ExpectNothingLost(before);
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
    QByteArray rarGame = "<game name=\"rr\"><description>rr</description>\n";
    for (int i = 0; i < rar.Count(); ++i)
        if (!rar.Names[i].endsWith(u'\\'))
            rarGame += "<rom name=\"" + rar.Names[i].toUtf8() + "\" size=\"" + rar.Sizes[i].toUtf8() + "\" crc=\""
                       + rar.Crcs[i].toUtf8() + "\"/>\n";
    rarGame += "</game>\n";
    xml.replace("</datafile>", rarGame + "</datafile>");
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("t.xml"), xml), 0), diImported);
    profile = Int("SELECT MAX(ID) FROM Profiles");
    Z = ProfileTableName(QLatin1Char('Z'), profile);

    const QString work = NewTempDir(QStringLiteral("src"));
    WriteFile(work + "/m.bin", "seven data");
    WriteFile(work + "/n.bin", "seven b data");
    ASSERT_TRUE(RunSevenZip(work, {"a", "-bd", roms + "s7.7z", "m.bin"}));
    ASSERT_TRUE(RunSevenZip(work, {"a", "-bd", "-t7z", work + "/s7b.7z", "n.bin"}));
    ASSERT_TRUE(QFile::copy(work + "/s7b.7z", roms + "s7b.zip")); // a 7z under the zip extension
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
    const Case cases[] = {{daYesToAll, 0, true}, {daNoToAll, 1, false}, {daAsk, 1, true}, {daAsk, 2, true},
                          {daAsk, 0, false},      {daAsk, -1, false}};
    for (const Case &c : cases) {
        QDir(backup).removeRecursively();
        WriteFile(roms + "stray.bin", "stray");
        ScriptedHost host;
        host.answers[dkFixFiles] = c.asked;
        TScanRunParams p = Params(0);
        p.DecisionAnswers[dkFixFiles] = c.stored;
        Scan(p, host);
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
    WriteFile(dir + "/blocker", "a file where the backup folder's parent should be");
    TScanRunParams p = Params(0);
    p.BackupPath = dir + "/blocker/backup/";
    ScriptedHost host;
    Scan(p, host);
    EXPECT_EQ(ReadFile(roms + "stray.bin"), "stray");
    EXPECT_EQ(host.Count(172, lekError, 8), 1);
}

TEST_F(ScanRunTest, BackupFolderOnAnotherFileSystem)
{
    struct stat a, b;
    if (::stat(QFile::encodeName(dir).constData(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev
        || !QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        GTEST_SKIP() << "no tmpfs at /dev/shm on another file system than the test folder";
    Import({{"g", "a.bin", "a data"}});
    const QByteArray big(2 * 1024 * 1024 + 3, 'x');
    WriteFile(roms + "stray.bin", big);
    TScanRunParams p = Params(0);
    p.BackupPath = QStringLiteral("/dev/shm/pelagor-scan-%1-%2/").arg(::getpid()).arg(QFileInfo(dir).fileName());
    ScriptedHost host;
    Scan(p, host);
    EXPECT_FALSE(QFileInfo::exists(roms + "stray.bin"));
    EXPECT_EQ(ReadFile(p.BackupPath + "stray.bin"), big);
    QDir(p.BackupPath).removeRecursively();
}

TEST_F(ScanRunTest, RootHoldingTheProgramFolderIsRefused)
{
    Import({{"g", "a.bin", "a data"}});
    const QString home = ProgramFolder();
    const QString parent = QFileInfo(QDir::cleanPath(home)).absolutePath() + "/";
    WriteFile(parent + "stray-in-parent.bin", "keep");
    TScanRunParams p = Params(0);
    p.RomsPath = parent;
    ScriptedHost host;
    TScanRun run(p, host);
    EXPECT_FALSE(run.Execute());
    EXPECT_FALSE(run.Refusal().isEmpty());
    EXPECT_EQ(ReadFile(parent + "stray-in-parent.bin"), "keep");
    EXPECT_TRUE(host.Count(172) == 0);
}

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
    EXPECT_EQ(Counts(), "1/1/3/3"); // counters are recomputed from what the stopped run saw

    ScriptedHost after;
    EXPECT_EQ(Scan(Params(1), after).ArchivesOpened, 0);
    EXPECT_EQ(Counts(), "3/3/3/3");
}
