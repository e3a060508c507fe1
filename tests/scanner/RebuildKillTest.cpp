// A rebuild in a child process killed with SIGKILL at chosen points (after the 1st, 2nd, 3rd,
// 5th ... completed action, and while an archive is being committed). After every kill, each
// input file's contents must still be in a source, a target or the backup folder, and a scan
// that follows must leave the Have flags saying exactly what the target holds.
#include "app/LangTexts.h"
#include "app/WorkFolders.h"
#include "library/DatImport.h"
#include "platform/archive/ArchiveExtractor.h"
#include "platform/archive/StagingRecord.h"
#include "platform/archive/ZipReader.h"
#include "scanner/ScanRun.h"
#include "tests/common/TestSupport.h"
#include "tests/library/ImportTestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <csignal>
#include <functional>
#include <sched.h>

using namespace pelagor::test;
using scanrun_test::FilesBelow;
using scanrun_test::Sha1;

namespace {

struct TRomFile
{
    QString set;
    QString name;
    QByteArray data;
};

QByteArray Pattern(int seed, int size)
{
    QByteArray d(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 7;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        d[i] = char(0x40 + (x & 0x1f)); // compressible, so that deflate takes its time
    }
    return d;
}

QByteArray MakeDat(const QList<TRomFile> &roms)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Kill test</name><description>Kill test</description></header>\n";
    QString current;
    for (const TRomFile &r : roms) {
        if (r.set != current) {
            if (!current.isEmpty())
                xml += "</game>\n";
            current = r.set;
            xml += "<game name=\"" + r.set.toUtf8() + "\"><description>" + r.set.toUtf8() + "</description>\n";
        }
        xml += "<rom name=\"" + r.name.toUtf8() + "\" size=\"" + QByteArray::number(r.data.size()) + "\" crc=\""
               + QByteArray::number(Crc(r.data), 16).rightJustified(8, '0') + "\" sha1=\"" + Sha1(r.data) + "\"/>\n";
    }
    xml += "</game>\n</datafile>\n";
    return xml;
}

// The SHA-1 of every file below the folders, and of every member of the zip and 7z archives
// among them (an archive counts both as a file and by its members).
std::multiset<QByteArray> ContentHashes(const QStringList &folders)
{
    std::multiset<QByteArray> out;
    for (const QString &path : FilesBelow(folders)) {
        out.insert(Sha1(ReadFile(path)));
        if (!path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)
            && !path.endsWith(QLatin1String(".7z"), Qt::CaseInsensitive))
            continue;
        QTemporaryDir unpacked(TestRoot() + QStringLiteral("/unpack-XXXXXX"));
        if (!ExtractWithLibarchive({path}, unpacked.path()).ok)
            continue;
        QDirIterator members(unpacked.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (members.hasNext())
            out.insert(Sha1(ReadFile(members.next())));
    }
    return out;
}

void Zip(const QString &path, const QList<QPair<QByteArray, QByteArray>> &members)
{
    QList<RawZipEntry> entries;
    for (const auto &[name, data] : members)
        entries.append({name, data});
    WriteFile(path, BuildRawZip(entries));
}

class RebuildKillTest : public ImportDatabaseTest
{
protected:
    void Import(const QList<TRomFile> &roms)
    {
        dat = roms;
        ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("kill.xml"), MakeDat(roms)), 0), diImported);
        profile = Int("SELECT MAX(ID) FROM Profiles");
    }

    // Fresh source, target and program folders for one kill.
    void Fresh(int round)
    {
        const QString base = dir + QStringLiteral("/round%1/").arg(round);
        source = base + QStringLiteral("source/");
        target = base + QStringLiteral("target/");
        home = base + QStringLiteral("home/");
        backup = home + QStringLiteral("backup/");
        QDir().mkpath(source);
        QDir().mkpath(target);
        QDir().mkpath(home);
    }

    // more: further arguments; captureOutput: its standard output is kept for the test to read.
    QProcess *StartChild(int killAfter, const QMap<QString, QString> &extra = {}, const QStringList &more = {},
                         bool captureOutput = false)
    {
        auto *child = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PELAGOR_HOME"), home);
        // Its own work folder: what a killed child leaves there is no other test's business.
        QDir().mkpath(home + QStringLiteral("tmp"));
        env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("tmp"));
        env.insert(QStringLiteral("PELAGOR_REBUILD_DATABASE"), dir + QStringLiteral("/main.pgx"));
        if (killAfter > 0)
            env.insert(QStringLiteral("PELAGOR_REBUILD_KILL_AFTER"), QString::number(killAfter));
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            env.insert(it.key(), it.value());
        child->setProcessEnvironment(env);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!captureOutput)
            child->setStandardOutputFile(QProcess::nullDevice());
        if (childModifier)
            child->setChildProcessModifier(childModifier);
        child->start(QStringLiteral(PELAGOR_REBUILD_CHILD),
                     QStringList{QStringLiteral("-"), source, target, QStringLiteral("--container"), QStringLiteral("zip"),
                                 QStringLiteral("--level"), QStringLiteral("9"), QStringLiteral("--delete-used")}
                         + more);
        return child;
    }

    // Sends sig to the child as soon as anything other than a finished set archive shows in the
    // target (an archive being committed); false when the child ended first.
    bool SignalWhileCommitting(QProcess &child, int sig)
    {
        while (child.state() != QProcess::NotRunning) {
            QDirIterator it(target, QDir::Files | QDir::Hidden | QDir::System);
            while (it.hasNext())
                if (!it.next().endsWith(QLatin1String(".zip"))) {
                    ::kill(pid_t(child.processId()), sig);
                    return true;
                }
            child.waitForFinished(1);
        }
        return false;
    }

    // Whether the target holds the ROM: its set's zip lists it with its CRC.
    bool InTarget(const TRomFile &rom)
    {
        const ArchiveListing listing = ListZipArchive(target + rom.set + QStringLiteral(".zip"));
        if (!listing.ok)
            return false;
        for (const ArchiveMember &m : listing.members)
            if (m.name.compare(rom.name, Qt::CaseInsensitive) == 0 && m.hasCrc && m.crc == Crc(rom.data))
                return true;
        return false;
    }

    // The scan after the kill, and what it must agree on.
    void ScanAndCheck(const std::multiset<QByteArray> &inputs)
    {
        db.open();
        TScanRunParams p;
        p.Db = &db;
        p.ProfileId = profile;
        p.RomsPath = target;
        p.BackupPath = backup;
        p.RootKind = {1, 1, 1};
        p.CacheFolder = home + QStringLiteral("parent-cache/");
        p.DatabaseStamp = QStringLiteral("0000C0DE");
        p.ProtectedFolders = {ProgramFolder(), WorkFolder()};
        p.DecisionAnswers = {daYesToAll, daYesToAll, daNoToAll, daNoToAll, daYesToAll, daYesToAll, daNoToAll};
        TScanRunHost host;
        // The next run of the killed one: the same program folder's record of what it staged.
        const QString ownRecord = StagingRecordFile();
        SetStagingRecordFile(home + QStringLiteral("staged.lst"));
        TScanRun run(p, host);
        const bool ran = run.Execute();
        SetStagingRecordFile(ownRecord);
        ASSERT_TRUE(ran) << qPrintable(run.Refusal());

        const QString z = ProfileTableName(QLatin1Char('Z'), profile), y = ProfileTableName(QLatin1Char('Y'), profile);
        for (const TRomFile &rom : dat) {
            const bool have = Value(QStringLiteral("SELECT Z.Have FROM %1 Z JOIN %2 Y ON Y.ID = Z.Setname "
                                                   "WHERE Y.Gamename = :s AND Z.Romname = :r")
                                        .arg(z, y),
                                    {{QStringLiteral("s"), rom.set}, {QStringLiteral("r"), rom.name}})
                                  .toLongLong()
                              != 0;
            EXPECT_EQ(have, InTarget(rom)) << qPrintable(rom.set + "/" + rom.name);
        }
        ExpectAllPresent(inputs);
        db.close();
    }

    void ExpectAllPresent(const std::multiset<QByteArray> &inputs)
    {
        const std::multiset<QByteArray> now = ContentHashes({source, target, backup});
        for (const QByteArray &hash : std::set<QByteArray>(inputs.begin(), inputs.end()))
            EXPECT_GT(now.count(hash), 0u) << "lost: " << hash.constData();
    }

    QList<TRomFile> dat;
    qint64 profile = 0;
    QString source, target, home, backup;
    std::function<void()> childModifier; // run in the child before the program starts
};

} // namespace

TEST_F(RebuildKillTest, KilledAfterEachNumberOfWritesLosesNothing)
{
    QList<TRomFile> roms;
    for (int s = 0; s < 6; ++s)
        for (int r = 0; r < 2; ++r)
            roms.append({QStringLiteral("set%1").arg(s), QStringLiteral("r%1.bin").arg(r), Pattern(s * 10 + r, 20000 + s * 100 + r)});
    Import(roms);
    db.close();

    int killed = 0;
    const int points[] = {1, 2, 3, 5, 8, 13};
    for (int round = 0; round < int(std::size(points)); ++round) {
        SCOPED_TRACE(testing::Message() << "killed after " << points[round] << " completed actions");
        Fresh(round);
        // Loose sources, a source zip holding two sets and a member nobody wants, a wrong set zip
        // and a stray file in the target.
        for (int i = 0; i < 8; ++i)
            WriteFile(source + QStringLiteral("loose/f%1.dat").arg(i), roms[i].data);
        Zip(source + QStringLiteral("pack.zip"), {{"a.bin", roms[8].data}, {"b.bin", roms[9].data}, {"c.bin", roms[10].data},
                                                  {"d.bin", roms[11].data}, {"other.txt", "keep me"}});
        Zip(target + QStringLiteral("set0.zip"), {{"r0.bin", "not the right contents"}});
        WriteFile(target + QStringLiteral("stray.bin"), "a stray file");
        const std::multiset<QByteArray> inputs = ContentHashes({source, target});

        std::unique_ptr<QProcess> child(StartChild(points[round]));
        ASSERT_TRUE(child->waitForFinished(120000));
        if (child->exitStatus() == QProcess::CrashExit)
            ++killed;
        else
            EXPECT_EQ(child->exitCode(), 0);
        ExpectAllPresent(inputs);
        ScanAndCheck(inputs);
    }
    EXPECT_GE(killed, 3);
}

TEST_F(RebuildKillTest, KilledWhileAnArchiveIsCommittedLosesNothing)
{
    // One large ROM, so that its archive takes a while to be written.
    const QList<TRomFile> roms{{QStringLiteral("big"), QStringLiteral("big.bin"), Pattern(1, 48 << 20)},
                               {QStringLiteral("big"), QStringLiteral("small.bin"), Pattern(2, 5000)}};
    Import(roms);
    db.close();
    Fresh(0);
    WriteFile(source + QStringLiteral("big.dat"), roms[0].data);
    WriteFile(source + QStringLiteral("small.dat"), roms[1].data);
    const std::multiset<QByteArray> inputs = ContentHashes({source});

    // Killed as soon as anything other than a finished set archive shows in the target.
    std::unique_ptr<QProcess> child(StartChild(0));
    ASSERT_TRUE(child->waitForStarted());
    const bool killedInCommit = SignalWhileCommitting(*child, SIGKILL);
    child->waitForFinished(60000);
    EXPECT_TRUE(killedInCommit) << "the archive was never seen being written";
    ExpectAllPresent(inputs);
    ScanAndCheck(inputs);
    // What the commit in flight had staged beside its target was the program's own: the scan
    // removed it rather than filing it in the backup folder among the user's files.
    QDirIterator left(target, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (left.hasNext()) {
        const QString name = left.next();
        EXPECT_TRUE(name.endsWith(QLatin1String(".zip"))) << qPrintable(name);
    }
    QDirIterator filed(backup, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (filed.hasNext())
        ADD_FAILURE() << "filed in the backup folder: " << qPrintable(filed.next());
}

// SIGTERM while a set archive is being committed ends the run as a confirmed stop: the commit
// under way is finished and takes its place, nothing staged is left beside it, no source goes,
// and the program ends on its own with the status of a stopped run.
TEST_F(RebuildKillTest, TerminatedWhileAnArchiveIsCommittedEndsAsAStop)
{
    const QList<TRomFile> roms{{QStringLiteral("big"), QStringLiteral("big.bin"), Pattern(3, 48 << 20)},
                               {QStringLiteral("big"), QStringLiteral("small.bin"), Pattern(4, 5000)}};
    Import(roms);
    db.close();
    Fresh(0);
    const QStringList sources{WriteFile(source + QStringLiteral("big.dat"), roms[0].data),
                              WriteFile(source + QStringLiteral("small.dat"), roms[1].data)};
    const std::multiset<QByteArray> inputs = ContentHashes({source});

    std::unique_ptr<QProcess> child(StartChild(0, {}, {}, true));
    ASSERT_TRUE(child->waitForStarted());
    const bool terminated = SignalWhileCommitting(*child, SIGTERM);
    ASSERT_TRUE(child->waitForFinished(120000));
    ASSERT_TRUE(terminated) << "the archive was never seen being written";
    const QByteArray output = child->readAllStandardOutput();
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child->exitCode(), 143) << output.constData();
    EXPECT_TRUE(output.contains("stopped")) << output.constData();
    // The commit under way ended in place; nothing of it waits for a later run to clear.
    QDirIterator left(target, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    QStringList names;
    while (left.hasNext())
        names << QFileInfo(left.next()).fileName();
    EXPECT_EQ(names, QStringList{QStringLiteral("big.zip")});
    EXPECT_TRUE(InTarget(roms[0]));
    EXPECT_TRUE(InTarget(roms[1]));
    for (const QString &file : sources)
        EXPECT_TRUE(QFileInfo::exists(file)) << qPrintable(file);
    ExpectAllPresent(inputs);
}

// The bound a zip rebuild is held to costs as much CPU as the rebuild: it is measured only when
// asked for, and then over the CPUs the process may run on, not the machine's.
TEST_F(RebuildKillTest, ZlibBoundOnlyWhenAskedAndOverTheUsableCpus)
{
    QList<TRomFile> roms;
    for (int s = 0; s < 2; ++s)
        roms.append({QStringLiteral("set%1").arg(s), QStringLiteral("r.bin"), Pattern(60 + s, 30000)});
    Import(roms);
    db.close();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed))
        ++first;
    childModifier = [first] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        sched_setaffinity(0, sizeof one, &one);
    };
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked for" : "not asked for");
        Fresh(asked ? 1 : 0);
        for (const TRomFile &rom : roms)
            WriteFile(source + rom.set + QStringLiteral(".dat"), rom.data);
        std::unique_ptr<QProcess> child(
            StartChild(0, {}, asked ? QStringList{QStringLiteral("--zlib-bound")} : QStringList{}, true));
        ASSERT_TRUE(child->waitForFinished(120000));
        const QByteArray output = child->readAllStandardOutput();
        EXPECT_EQ(child->exitCode(), 0) << output.constData();
        EXPECT_TRUE(output.contains("roms          2 / 2")) << output.constData();
        EXPECT_EQ(output.contains("zlib bound"), asked) << output.constData();
        if (asked)
            EXPECT_TRUE(output.contains("over 1 usable cores")) << output.constData();
    }
    childModifier = nullptr;
}

// A fix scan killed at each step of a set archive's hand-over: right after the archive moved to
// the backup folder, after its set was written back, after a used member left the backup copy.
// The next fix scan finishes what was begun: every set the user had complete is complete in the
// root again, and nothing is lost.
TEST_F(RebuildKillTest, FixScanKilledDuringAHandOverLeavesEverySetInPlace)
{
    QList<TRomFile> roms;
    for (int s = 0; s < 4; ++s)
        for (int r = 0; r < 2; ++r)
            roms.append({QStringLiteral("set%1").arg(s), QStringLiteral("r%1.bin").arg(r), Pattern(40 + s * 10 + r, 9000 + s * 10 + r)});
    Import(roms);
    db.close();
    const int steps[] = {172, 306, 318};
    for (int round = 0; round < int(std::size(steps)); ++round) {
        SCOPED_TRACE(testing::Message() << "killed at the first \"" << qPrintable(GetLangText(steps[round])) << "\"");
        Fresh(round);
        // Every set complete; set1's zip also holds a file of nobody's, so the fix scan hands it over.
        for (int s = 0; s < 4; ++s) {
            QList<QPair<QByteArray, QByteArray>> members{{"r0.bin", roms[s * 2].data}, {"r1.bin", roms[s * 2 + 1].data}};
            if (s == 1)
                members.append(qMakePair(QByteArray("readme.txt"), QByteArray("kept by the user")));
            Zip(target + QStringLiteral("set%1.zip").arg(s), members);
        }
        // What must stay is every member (the zip that needs the fix is rewritten).
        std::multiset<QByteArray> inputs{Sha1("kept by the user")};
        for (const TRomFile &rom : roms)
            inputs.insert(Sha1(rom.data));
        const QMap<QString, QString> fixScan{{QStringLiteral("PELAGOR_REBUILD_FIX_SCAN"), QStringLiteral("1")}};
        QMap<QString, QString> aimed = fixScan;
        aimed.insert(QStringLiteral("PELAGOR_REBUILD_KILL_AT"), QString::number(steps[round]));
        std::unique_ptr<QProcess> killed(StartChild(0, aimed));
        ASSERT_TRUE(killed->waitForFinished(120000));
        EXPECT_EQ(killed->exitStatus(), QProcess::CrashExit) << "the step was never reached";
        ExpectAllPresent(inputs);

        std::unique_ptr<QProcess> next(StartChild(0, fixScan));
        ASSERT_TRUE(next->waitForFinished(120000));
        EXPECT_EQ(next->exitStatus(), QProcess::NormalExit);
        for (const TRomFile &rom : roms)
            EXPECT_TRUE(InTarget(rom)) << qPrintable(rom.set + "/" + rom.name);
        ScanAndCheck(inputs);
    }
}

// A rebuild killed while it deletes a used member from a source archive (zip and 7z), at the
// first sight of the staged copy beside it: the next run leaves nothing of the staging behind,
// and every member is still somewhere.
TEST_F(RebuildKillTest, KilledWhileDeletingASourceMemberLeavesNothingBehind)
{
    const QList<TRomFile> roms{{QStringLiteral("set0"), QStringLiteral("r0.bin"), Pattern(7, 30000)}};
    Import(roms);
    db.close();
    const QByteArray unwanted = Pattern(8, 48 << 20); // large, so that the rewrite takes a while
    for (const QString kind : {QStringLiteral("zip"), QStringLiteral("7z")}) {
        SCOPED_TRACE(qPrintable(kind));
        Fresh(kind == QLatin1String("zip") ? 10 : 11);
        const QString loose = dir + QStringLiteral("/loose-") + kind + QLatin1Char('/');
        WriteFile(loose + QStringLiteral("r0.bin"), roms[0].data);
        WriteFile(loose + QStringLiteral("unwanted.dat"), unwanted);
        const QString pack = source + QStringLiteral("pack.") + kind;
        QProcess maker;
        maker.setWorkingDirectory(loose);
        if (kind == QLatin1String("zip"))
            maker.start(QStringLiteral("python3"),
                        {QStringLiteral("-c"),
                         QStringLiteral("import sys, zipfile\n"
                                        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
                                        "    z.write('r0.bin'); z.write('unwanted.dat')\n"),
                         pack});
        else
            maker.start(QStringLiteral("7zz"), {QStringLiteral("a"), QStringLiteral("-mx0"), QStringLiteral("-ms=off"),
                                                QStringLiteral("-bso0"), pack, QStringLiteral("r0.bin"),
                                                QStringLiteral("unwanted.dat")});
        if (!maker.waitForFinished(60000) || maker.exitCode() != 0)
            GTEST_SKIP() << "cannot make the source archive (python3 or 7zz missing)";
        const std::multiset<QByteArray> inputs{Sha1(roms[0].data), Sha1(unwanted)};

        auto stagedNames = [&] {
            QStringList out;
            QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::System);
            while (it.hasNext()) {
                const QString name = it.next();
                if (name.contains(QLatin1String(".pgstage-")))
                    out << name;
            }
            return out;
        };
        std::unique_ptr<QProcess> child(StartChild(0));
        ASSERT_TRUE(child->waitForStarted());
        bool killed = false;
        while (child->state() != QProcess::NotRunning && !killed) {
            if (!stagedNames().isEmpty()) {
                ::kill(pid_t(child->processId()), SIGKILL);
                killed = true;
            }
            child->waitForFinished(1);
        }
        child->waitForFinished(60000);
        ASSERT_TRUE(killed) << "the member deletion was never seen staging";
        EXPECT_FALSE(stagedNames().isEmpty());
        ExpectAllPresent(inputs);

        std::unique_ptr<QProcess> next(StartChild(0));
        ASSERT_TRUE(next->waitForFinished(120000));
        EXPECT_EQ(next->exitStatus(), QProcess::NormalExit);
        EXPECT_TRUE(stagedNames().isEmpty()) << qPrintable(stagedNames().join(QLatin1Char(' ')));
        EXPECT_TRUE(InTarget(roms[0]));
        ExpectAllPresent(inputs);
    }
}

