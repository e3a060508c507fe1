// Rebuilds a profile's sets from a source folder without a window:
//   rebuild_profile <dat> <source-folder> <target-folder> [--container folder|zip|7z] [--level 0-9]
//                   [--torrentzip] [--torrent7z] [--delete-used] [--zlib-bound]
// The DAT is imported into a scratch main database in the program folder (the caller's
// PELAGOR_HOME, kept afterwards with its backup folder; else a temporary one), the target folder
// becomes the profile's ROMs folder and the rebuild runs with every question answered "yes to
// all" (used sources are deleted only with --delete-used). A scan of the target follows. Prints
// the have/total counts of sets and ROMs, both times, the peak memory, the core count and the
// load average. With --zlib-bound (a zip target) the bound the rebuild is held to follows, apart
// from the rebuild's own figures: the sources deflated again by zlib on the CPUs this process may
// use. SIGTERM ends the run as a confirmed stop (status 143).
//
// The same source builds the kill-test child of the scanner tests (REBUILD_KILL_CHILD): there
// the DAT is already imported into the database named by PELAGOR_REBUILD_DATABASE, and
// PELAGOR_REBUILD_KILL_AFTER=N makes the process kill itself with SIGKILL right after the N-th
// completed action the run logs; PELAGOR_REBUILD_KILL_AT=T right after the first completed action
// logged with language text T. PELAGOR_REBUILD_FIX_SCAN=1 makes the first run a fix scan of the
// target instead of the rebuild.
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/ProgramStart.h"
#include "app/Settings.h"
#include "app/WorkFolders.h"
#include "library/DatImport.h"
#include "library/ImportAnswers.h"
#include "library/LineDatReaders.h"
#include "library/MainDatabase.h"
#include "platform/db/AbsDatabase.h"
#include "platform/SingleInstance.h"
#include "platform/StopSignal.h"
#include "scanner/Rebuild.h"
#include "scanner/ScanRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

// The bound a zip rebuild is held to, printed apart from the rebuild's own figures when asked
// for: the CPU time zlib needs on one core to deflate the same source files at the archives'
// level (9 for TorrentZip), spread over the CPUs the process may run on.
#include <QDirIterator>
#include <sched.h>
#include <atomic>
#include <ctime>
#include <thread>
#include <vector>
#include <zlib.h>

namespace {

class QuietHost : public TScanRunHost
{
public:
    int errors = 0;
    int warnings = 0;
    int done = 0;
    int killAfter = -1;
    QString killAt; // the message of the completed action to be killed at
    bool verbose = false;
    void Log(int kind, int icon, const QString &message, const QString &detail) override
    {
        if (verbose)
            std::fprintf(stderr, "%d %d %s | %s\n", kind, icon, qPrintable(message), qPrintable(detail));
        if (kind == lekError)
            ++errors;
        else if (kind == lekWarning)
            ++warnings;
        else if (kind == lekDone && (++done == killAfter || (!killAt.isEmpty() && message == killAt)))
            ::raise(SIGKILL);
    }
    // Every question is answered by the standing answers; one that is still asked gets "yes".
    int AskDecision(const QString &, int) override { return 1; }
    // SIGTERM ends the run as a confirmed stop.
    bool CheckStopRequested() override { return StopSignalReceived(); }
};

// The CPUs this process may run on (its affinity), not the machine's.
int UsableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, int(sysconf(_SC_NPROCESSORS_ONLN)));
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The CPU seconds zlib takes to deflate every file below folder at level (raw deflate, zlib's
// default parameters), summed over the threads that share the files: one core's time.
double ZlibCpuSeconds(const QString &folder, int level)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    std::atomic<int> next{0};
    std::atomic<long long> nanos{0};
    std::vector<std::thread> threads;
    const int count = UsableCpus();
    for (int t = 0; t < count; ++t)
        threads.emplace_back([&] {
            QByteArray out(1 << 20, Qt::Uninitialized);
            double spent = 0;
            for (int i = next++; i < files.size(); i = next++) {
                QFile f(files[i]);
                if (!f.open(QIODevice::ReadOnly))
                    continue;
                QByteArray data = f.readAll();
                const double start = ThreadCpuSeconds();
                z_stream z{};
                deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
                z.next_in = reinterpret_cast<Bytef *>(data.data());
                z.avail_in = uInt(data.size());
                int rc = Z_OK;
                while (rc != Z_STREAM_END) {
                    z.next_out = reinterpret_cast<Bytef *>(out.data());
                    z.avail_out = uInt(out.size());
                    rc = deflate(&z, Z_FINISH);
                    if (rc == Z_STREAM_ERROR)
                        break;
                }
                deflateEnd(&z);
                spent += ThreadCpuSeconds() - start;
            }
            nanos += (long long)(spent * 1e9);
        });
    for (std::thread &t : threads)
        t.join();
    return double(nanos.load()) / 1e9;
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A database name not yet taken in the folder (a kept program folder may hold earlier runs').
QString FreeDatabaseName(const QString &folder)
{
    QString path = folder + QStringLiteral("/bench.pgx");
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder + QStringLiteral("/bench-%1.pgx").arg(n);
    return path;
}

int Usage()
{
    std::fprintf(stderr, "rebuild_profile <dat> <source-folder> <target-folder> [--container folder|zip|7z] "
                         "[--level 0-9] [--torrentzip] [--torrent7z] [--delete-used] [--zlib-bound]\n");
    return 1;
}

} // namespace

int RebuildProfile(int argc, char **argv);

int main(int argc, char **argv)
{
    // The program's own database may fail under the run (its disk full, removed, read-only): say
    // so and end, with the database's transaction rolled back by its owner.
    return RunToolProgram([&] { return RebuildProfile(argc, argv); });
}

int RebuildProfile(int argc, char **argv)
{
#ifndef REBUILD_KILL_CHILD
    // The caller's program folder is used and kept; without one a temporary one is removed at
    // the end.
    std::unique_ptr<QTemporaryDir> scratch;
    if (qEnvironmentVariable("PELAGOR_HOME").isEmpty()) {
        scratch = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/pelagor-rebuildbench-XXXXXX"));
        qputenv("PELAGOR_HOME", QFile::encodeName(scratch->path()));
    }
    const QString home = QDir(qEnvironmentVariable("PELAGOR_HOME")).absolutePath();
    QDir().mkpath(home);
#endif
    QCoreApplication app(argc, argv);
    std::unique_ptr<SingleInstance> instance;
    if (const int status = StartToolProgram(instance))
        return status;
    InstallLineDatReaders();
    InstallRebuild();
    QStringList args = app.arguments().mid(1);
    QString container = QStringLiteral("folder");
    int level = -1;
    bool torrentZip = false, torrent7z = false, deleteUsed = false, verbose = false, zlibBound = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        if (a == QLatin1String("--torrentzip") || a == QLatin1String("--torrent7z") || a == QLatin1String("--delete-used")
            || a == QLatin1String("--verbose") || a == QLatin1String("--zlib-bound")) {
            (a == QLatin1String("--torrentzip") ? torrentZip
             : a == QLatin1String("--torrent7z") ? torrent7z
             : a == QLatin1String("--verbose")   ? verbose
             : a == QLatin1String("--zlib-bound") ? zlibBound
                                                 : deleteUsed) = true;
            args.removeAt(i--);
        } else if ((a == QLatin1String("--container") || a == QLatin1String("--level")) && i + 1 < args.size()) {
            if (a == QLatin1String("--container"))
                container = args[i + 1];
            else
                level = args[i + 1].toInt();
            args.remove(i, 2);
            --i;
        }
    }
    const int kind = container == QLatin1String("zip") ? 1 : container == QLatin1String("7z") ? 3
                     : container == QLatin1String("folder")                                   ? 0
                                                                                              : -1;
    if (args.size() != 3 || kind < 0 || level > 9 || !QFileInfo(args[1]).isDir())
        return Usage();
#ifdef REBUILD_KILL_CHILD
    const QString databasePath = qEnvironmentVariable("PELAGOR_REBUILD_DATABASE");
    if (databasePath.isEmpty())
        return Usage();
#else
    if (!QFileInfo(args[0]).isFile())
        return Usage();
    const QString databasePath = FreeDatabaseName(home);
#endif
    const QString source = QFileInfo(args[1]).absoluteFilePath();
    const QString target = QFileInfo(args[2]).absoluteFilePath();
    QDir().mkpath(target);
    if (level < 0)
        level = kind == 0 ? 0 : 6;

    AbsDatabase db(QStringLiteral("DBDatabase"), QStringLiteral("REBUILDBENCH"));
    db.setDatabaseFileName(databasePath);
    QElapsedTimer clock;
    clock.start();
    qint64 importMs = 0;
#ifdef REBUILD_KILL_CHILD
    db.open();
#else
    db.createDatabase();
    db.open();
    CreateMainDatabaseTables(db);
    db.execSql(QStringLiteral("INSERT OR IGNORE INTO Tree (ID, Path) VALUES (0, '\\')"));
    NewDatChoice = 2;
    UpdateChoice = 1;
    if (ImportDatFile(db, args[0], 0) != 1) {
        std::fprintf(stderr, "the DAT could not be imported\n");
        return 2;
    }
    importMs = clock.elapsed();
#endif
    const qint64 id = db.queryValue(QStringLiteral("SELECT MAX(ID) FROM Profiles")).toLongLong();
    db.execSql(QStringLiteral("DELETE FROM Directories WHERE Profile = :id AND Type = '0'"), {{QStringLiteral("id"), id}});
    db.execSql(QStringLiteral("INSERT INTO Directories (Path, Profile, Type, Compression) VALUES (:p, :id, '0', :c)"),
               {{QStringLiteral("p"), target}, {QStringLiteral("id"), id}, {QStringLiteral("c"), kind * 10 + level}});

    TScanRunParams p;
    p.Db = &db;
    p.ProfileId = id;
    p.RomsPath = target;
    p.BackupPath = DefaultBackupFolder();
    p.RootKind = {kind, kind, kind};
    p.RootLevel = {level, level, level};
    p.DatabaseStamp = QStringLiteral("00000002");
    p.ProtectedFolders = {ProgramFolder(), WorkFolder(), CacheFolder()};
    p.RebuildMode = true;
    p.RebuildSources = {source};
    p.TorrentZip = torrentZip;
    p.Torrent7z = torrent7z;
    p.DecisionAnswers = {daYesToAll, daYesToAll, daYesToAll, daNoToAll, daYesToAll,
                         deleteUsed ? daYesToAll : daNoToAll, daYesToAll};
    for (int t = 0; t < 3; ++t) {
        RootCompression[t].kind = kind;
        RootCompression[t].level = level;
    }

    QuietHost host;
    host.verbose = verbose;
    host.killAfter = qEnvironmentVariableIntValue("PELAGOR_REBUILD_KILL_AFTER");
    if (host.killAfter <= 0)
        host.killAfter = -1;
#ifdef REBUILD_KILL_CHILD
    if (qEnvironmentVariableIntValue("PELAGOR_REBUILD_KILL_AT") > 0)
        host.killAt = GetLangText(qEnvironmentVariableIntValue("PELAGOR_REBUILD_KILL_AT"));
    if (qEnvironmentVariableIntValue("PELAGOR_REBUILD_FIX_SCAN") == 1) {
        p.RebuildMode = false;
        p.RebuildSources.clear();
    }
#endif

    // The bound is measured before the rebuild (which may delete the used sources) and shown
    // after every figure of the rebuild's own: the rebuild's CPU and wall times start after it.
    const int boundLevel = torrentZip ? 9 : level == 0 ? 0 : level <= 5 ? 1 : level <= 8 ? 6 : 9;
    const bool boundWanted = zlibBound && kind == 1 && (torrentZip || boundLevel > 0);
    const double boundCpu = boundWanted ? ZlibCpuSeconds(source, boundLevel) : 0;

    clock.restart();
    double cpu = CpuSeconds();
    TScanRunCounters rebuildCounters;
    {
        TScanRun run(p, host);
        if (!run.Execute()) {
            std::fprintf(stderr, "refused: %s\n", qPrintable(run.Refusal()));
            return 3;
        }
        rebuildCounters = run.Counters();
        if (run.Stopped()) {
            std::printf("stopped       by a signal, %s\n", qPrintable(run.FinalStatistics()));
            db.close();
            return kExitStopped;
        }
    }
    const double rebuildSeconds = double(clock.nsecsElapsed()) / 1e9;
    const double rebuildCpu = CpuSeconds() - cpu;
    const int rebuildDone = host.done;

    // The scan of the target alone: what the rebuild left there is what a user now has.
    TScanRunParams scan = p;
    scan.RebuildMode = false;
    scan.RebuildSources.clear();
    scan.TorrentZip = scan.Torrent7z = false;
    host.killAfter = -1;
    host.killAt.clear();
    clock.restart();
    cpu = CpuSeconds();
    {
        TScanRun run(scan, host);
        if (!run.Execute()) {
            std::fprintf(stderr, "refused: %s\n", qPrintable(run.Refusal()));
            return 3;
        }
    }
    const double scanSeconds = double(clock.nsecsElapsed()) / 1e9;
    const double scanCpu = CpuSeconds() - cpu;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    const auto value = [&](const char *field) {
        return db.queryValue(QStringLiteral("SELECT %1 FROM Profiles WHERE ID = %2").arg(QLatin1String(field)).arg(id)).toLongLong();
    };
    const int cpus = UsableCpus();
    std::printf("cores         %ld, %d of them usable by this process (load average %.2f %.2f %.2f at the end)\n",
                sysconf(_SC_NPROCESSORS_ONLN), cpus, load[0], load[1], load[2]);
    std::printf("container     %s, level %d%s%s%s\n", qPrintable(container), level, torrentZip ? ", TorrentZip" : "",
                torrent7z ? ", Torrent7z" : "", deleteUsed ? ", used sources deleted" : "");
    std::printf("import        %.2f s\n", double(importMs) / 1000.0);
    std::printf("sets          %lld / %lld\n", value("Havesets"), value("Totalsets"));
    std::printf("roms          %lld / %lld\n", value("Haveroms"), value("Totalroms"));
    std::printf("rebuild       %.3f s wall, %.3f s cpu (%lld files listed, %d completed actions, %lld archive "
                "writes)\n",
                rebuildSeconds, rebuildCpu, rebuildCounters.FilesListed, rebuildDone, rebuildCounters.ArchiveCommits);
    std::printf("proof reads   %lld (files, members and set copies read for their SHA-1 or MD5)\n",
                rebuildCounters.StrongHashReads);
    std::printf("scan          %.3f s wall, %.3f s cpu\n", scanSeconds, scanCpu);
    std::printf("log           %d warnings, %d errors\n", host.warnings, host.errors);
    std::printf("peak memory   %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
    // Only when asked for: deflating the sources again costs as much CPU as the rebuild itself.
    if (boundCpu > 0) {
        const double goal = 1.15 * boundCpu / double(cpus);
        std::printf("zlib bound    level %d: %.3f s cpu on one core, %.3f s over %d usable cores; goal %.3f s "
                    "wall, rebuild at %.2f x the goal\n",
                    boundLevel, boundCpu, boundCpu / double(cpus), cpus, goal, rebuildSeconds / goal);
        // The least wall time the rebuild's own work allows: every usable core busy from start to end.
        std::printf("full use      %.3f s wall (rebuild cpu over %d usable cores), %.2f x the goal\n",
                    rebuildCpu / double(cpus), cpus, rebuildCpu / double(cpus) / goal);
    } else if (zlibBound) {
        std::printf("zlib bound    none: only a zip target at a level above 0 with sources has one\n");
    }
#ifndef REBUILD_KILL_CHILD
    if (!scratch)
        std::printf("program folder %s (kept), backup folder %s\n", qPrintable(home), qPrintable(p.BackupPath));
#endif
    db.close();
    return 0;
}
