// The tools without a window at their start: a work folder on a disk that is nearly full ends them
// with a clear message and a non-zero status (never an abort), and a tool never shares its work
// folder with another run, which would clear it under its feet.
#include "app/ProgramStart.h"
#include "app/WorkFolders.h"
#include "platform/SingleInstance.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>

using namespace pelagor::test;

namespace {

#ifdef PELAGOR_BENCH_DIR
struct TRun
{
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QByteArray output;
};

TRun RunProgram(const QString &program, const QStringList &arguments, const QString &tmp, const QString &home)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.insert(QStringLiteral("PELAGOR_HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, arguments);
    TRun run;
    if (!child.waitForFinished(300000)) {
        child.kill();
        child.waitForFinished();
        return run;
    }
    run.status = child.exitStatus();
    run.code = child.exitCode();
    run.output = child.readAll();
    return run;
}

QString Bench(const char *name)
{
    return QStringLiteral(PELAGOR_BENCH_DIR "/") + QLatin1String(name);
}

const QByteArray kTinyDat = R"DAT(<?xml version="1.0"?>
<datafile>
	<header><name>Tiny</name><description>Tiny</description></header>
	<game name="game"><description>Game</description>
		<rom name="a.bin" size="4" crc="ed82cd11"/></game>
</datafile>
)DAT";

class ToolStartTest : public testing::Test
{
protected:
    void TearDown() override
    {
        if (!mounted.isEmpty())
            ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
    }

    // A small disk of its own with about 300 KB left, or "" and why not in skipWhy.
    QString NearlyFullDisk(QString &skipWhy)
    {
        const QString where = NewTempDir(QStringLiteral("smalltmp"));
        if (::mount("tmpfs", QFile::encodeName(where).constData(), "tmpfs", 0, "size=2m") != 0) {
            skipWhy = QStringLiteral("a tmpfs cannot be mounted here (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return QString();
        }
        mounted = where;
        QFile filler(where + QStringLiteral("/filler"));
        EXPECT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        struct statvfs disk {};
        while (::statvfs(QFile::encodeName(where).constData(), &disk) == 0
               && qint64(disk.f_bavail) * qint64(disk.f_frsize) > 300 * 1024 && filler.write(block) == block.size()
               && filler.flush()) {
        }
        filler.close();
        return where;
    }

    QString mounted;
};

TEST_F(ToolStartTest, ToolsEndWithAMessageWhenTheWorkFolderIsNearlyFull)
{
    QString skipWhy;
    const QString tmp = NearlyFullDisk(skipWhy);
    if (tmp.isEmpty())
        GTEST_SKIP() << qPrintable(skipWhy);
    const QString data = NewTempDir(QStringLiteral("data"));
    const QString dat = WriteFile(data + QStringLiteral("/tiny.xml"), kTinyDat);
    const QString roms = NewTempDir(QStringLiteral("roms"));
    const QString file = WriteFile(data + QStringLiteral("/a.bin"), "abcd");
    // The tools that link no part of the program but its platform layer keep their scratch files
    // in the temporary folder; they name the disk's state as the system words it.
    const struct
    {
        QString program;
        QStringList arguments;
        bool platformOnly = false;
    } cases[] = {
        {Bench("db_insert_bench"), {QStringLiteral("20000")}, true},
        {Bench("torrentzip_bench"), {QStringLiteral("2")}, true},
        {Bench("scan_profile"), {dat, roms}},
        {Bench("rebuild_profile"), {dat, data, roms}},
        {Bench("import_dat"), {dat}},
        {Bench("export_dat"), {dat, data + QStringLiteral("/out.xml")}},
        {Bench("hash_files"), {file}},
        {Bench("list_archives"), {roms}},
        {Bench("bench_reformat_xml"), {QStringLiteral("1"), data}},
        {Bench("profile_list_bench"), {QStringLiteral("5"), data}},
        {Bench("log_flood"), {QStringLiteral("10")}},
        {Bench("handover_notes"), {QStringLiteral("5"), data}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(QFileInfo(c.program).fileName()));
        const QString home = NewTempDir(QStringLiteral("home"));
        const TRun run = RunProgram(c.program, c.arguments, tmp, home);
        EXPECT_EQ(run.status, QProcess::NormalExit) << run.output.constData();
        EXPECT_EQ(run.code, kExitWorkFolderUnusable) << run.output.constData();
        // The message names the folder and the full disk.
        const QByteArray said = run.output.toLower();
        EXPECT_TRUE(said.contains(QFile::encodeName(tmp).toLower())) << run.output.constData();
        EXPECT_TRUE(said.contains("no space left") || (c.platformOnly && said.contains("disk is full")))
            << run.output.constData();
    }
}

// Two tools with their own program folders and the same temporary folder: the second one
// finds the work folder held and ends before it touches anything, saying why.
TEST_F(ToolStartTest, AToolLeavesAWorkFolderAnotherRunHolds)
{
    const QString tmp = NewTempDir(QStringLiteral("sharedtmp"));
    const QString data = NewTempDir(QStringLiteral("data"));
    const QString dat = WriteFile(data + QStringLiteral("/tiny.xml"), kTinyDat);
    const QString roms = NewTempDir(QStringLiteral("roms"));
    WriteFile(roms + QStringLiteral("/stray.txt"), "stray");
    const QString workFolder = ResolvePrivateWorkFolder(tmp);
    ASSERT_FALSE(workFolder.isEmpty());
    {
        // Another run: its own program folder, this temporary folder's work folder.
        SingleInstance other(QStringLiteral("@PGXPRJ@.UnicodeClass"), NewTempDir(QStringLiteral("otherhome")));
        ASSERT_TRUE(other.BecomePrimary());
        ASSERT_TRUE(other.HoldAlso(workFolder));
        const TRun held = RunProgram(Bench("scan_profile"), {QStringLiteral("--fix"), dat, roms}, tmp,
                                     NewTempDir(QStringLiteral("home")));
        EXPECT_EQ(held.status, QProcess::NormalExit);
        EXPECT_EQ(held.code, kExitFoldersHeld) << held.output.constData();
        EXPECT_TRUE(held.output.contains(QFile::encodeName(workFolder.chopped(1)))) << held.output.constData();
        EXPECT_TRUE(QFileInfo::exists(roms + QStringLiteral("/stray.txt")));
    }
    // Once the other run has ended, the same start runs.
    const TRun alone = RunProgram(Bench("scan_profile"), {QStringLiteral("--fix"), dat, roms}, tmp,
                                  NewTempDir(QStringLiteral("home")));
    EXPECT_EQ(alone.code, 0) << alone.output.constData();
    EXPECT_FALSE(QFileInfo::exists(roms + QStringLiteral("/stray.txt")));
}
#endif

} // namespace
