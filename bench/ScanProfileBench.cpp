// Scans a folder against a DAT without a window:
//   scan_profile <dat> <roms-folder> [--fix] [--csv <file>] [--container folder|zip|rar|7z]
// The DAT is imported into a scratch main database in the program folder (the caller's
// PELAGOR_HOME, kept afterwards with its backup folder; else a temporary one), the folder
// becomes the profile's ROMs folder, and the scan engine runs twice, with the rebuild installed
// as the scan window installs it: a first scan (every question answered "no", so nothing on
// disk changes; with --fix "yes to all": misplaced ROMs are rebuilt into their sets, what is
// left goes to the program folder's backup folder) and a rescan from the cache. Prints the
// have/total counts of sets and ROMs (with --fix also those of a scan that changes nothing,
// run first: what the collection held before it was fixed), both times and the peak memory;
// --csv writes "set,ROM,have" per ROM row. The import's warnings (a DAT cut short, names
// skipped) go to the error output; a DAT that cannot be imported ends the run with 2 and why.
// The container of the folder is guessed from its top level (mostly archives: zip) unless given.
#include "app/LogEntries.h"
#include "app/ProgramStart.h"
#include "app/Settings.h"
#include "app/WorkFolders.h"
#include "library/DatImport.h"
#include "library/ImportAnswers.h"
#include "library/LineDatReaders.h"
#include "library/MainDatabase.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"
#include "platform/db/DbTypes.h"
#include "platform/SingleInstance.h"
#include "platform/StopSignal.h"
#include "scanner/Rebuild.h"
#include "scanner/ScanRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

class QuietHost : public TScanRunHost
{
public:
    int errors = 0;
    int warnings = 0;
    void Log(int kind, int, const QString &, const QString &) override
    {
        if (kind == lekError)
            ++errors;
        else if (kind == lekWarning)
            ++warnings;
    }
    // SIGTERM ends the run as a confirmed stop.
    bool CheckStopRequested() override { return StopSignalReceived(); }
};

int GuessContainer(const QString &folder)
{
    int archives = 0, others = 0;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    int kinds[4] = {0, 0, 0, 0};
    while (it.hasNext()) {
        const QString name = it.next().toLower();
        if (name.endsWith(QLatin1String(".zip")))
            ++kinds[1], ++archives;
        else if (name.endsWith(QLatin1String(".rar")))
            ++kinds[2], ++archives;
        else if (name.endsWith(QLatin1String(".7z")))
            ++kinds[3], ++archives;
        else
            ++others;
    }
    if (archives <= others)
        return 0;
    return kinds[1] >= kinds[2] && kinds[1] >= kinds[3] ? 1 : kinds[2] >= kinds[3] ? 2 : 3;
}

QString CsvField(const QString &text)
{
    QString t = text;
    if (t.contains(u',') || t.contains(u'"') || t.contains(u'\n') || t.contains(u'\r'))
        return u'"' + t.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
    return t;
}

} // namespace

int ScanProfile(int argc, char **argv);

int main(int argc, char **argv)
{
    // The program's own database may fail under the run (its disk full, removed, read-only): say
    // so and end, with the database's transaction rolled back by its owner.
    return RunToolProgram([&] { return ScanProfile(argc, argv); });
}

int ScanProfile(int argc, char **argv)
{
    // The caller's program folder is used and kept; without one a temporary one is removed at
    // the end.
    std::unique_ptr<QTemporaryDir> scratch;
    if (qEnvironmentVariable("PELAGOR_HOME").isEmpty()) {
        scratch = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/pelagor-scanbench-XXXXXX"));
        qputenv("PELAGOR_HOME", QFile::encodeName(scratch->path()));
    }
    const QString home = QDir(qEnvironmentVariable("PELAGOR_HOME")).absolutePath();
    QDir().mkpath(home);
    QCoreApplication app(argc, argv);
    std::unique_ptr<SingleInstance> instance;
    if (const int status = StartToolProgram(instance))
        return status;
    InstallLineDatReaders();
    InstallRebuild();
    QStringList args = app.arguments().mid(1);
    bool fix = false;
    QString csv, container;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--fix")) {
            fix = true;
            args.removeAt(i--);
        } else if ((args[i] == QLatin1String("--csv") || args[i] == QLatin1String("--container")) && i + 1 < args.size()) {
            (args[i] == QLatin1String("--csv") ? csv : container) = args[i + 1];
            args.remove(i, 2);
            --i;
        }
    }
    if (args.size() != 2 || !QFileInfo(args[0]).isFile() || !QFileInfo(args[1]).isDir()) {
        std::fprintf(stderr, "scan_profile <dat> <roms-folder> [--fix] [--csv <file>] [--container folder|zip|rar|7z]\n");
        return 1;
    }
    const QString roms = QFileInfo(args[1]).absoluteFilePath();
    qint64 listedBytes = 0;
    for (QDirIterator it(roms, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        it.next();
        listedBytes += it.fileInfo().size();
    }
    int kind = GuessContainer(roms);
    if (!container.isEmpty())
        kind = container == QLatin1String("zip") ? 1 : container == QLatin1String("rar") ? 2 : container == QLatin1String("7z") ? 3 : 0;

    AbsDatabase db(QStringLiteral("DBDatabase"), QStringLiteral("SCANBENCH"));
    QString databasePath = home + QStringLiteral("/bench.pgx");
    for (int n = 2; QFileInfo::exists(databasePath); ++n)
        databasePath = home + QStringLiteral("/bench-%1.pgx").arg(n);
    db.setDatabaseFileName(databasePath);
    db.createDatabase();
    db.open();
    CreateMainDatabaseTables(db);
    db.execSql(QStringLiteral("INSERT OR IGNORE INTO Tree (ID, Path) VALUES (0, '\\')"));
    NewDatChoice = 2;
    UpdateChoice = 1;
    QElapsedTimer clock;
    clock.start();
    QString why;
    QStringList warnings;
    const int imported = ImportDatFile(db, args[0], 0, &why, &warnings);
    for (const QString &warning : warnings)
        std::fprintf(stderr, "warning: %s\n", qPrintable(warning));
    if (imported != 1) {
        std::fprintf(stderr, "the DAT could not be imported%s\n",
                     why.isEmpty() ? "" : qPrintable(QStringLiteral(": ") + why));
        return 2;
    }
    const qint64 importMs = clock.elapsed();
    const qint64 id = db.queryValue(QStringLiteral("SELECT MAX(ID) FROM Profiles")).toLongLong();
    db.execSql(QStringLiteral("INSERT INTO Directories (Path, Profile, Type, Compression) VALUES (:p, :id, '0', :c)"),
               {{QStringLiteral("p"), roms}, {QStringLiteral("id"), id}, {QStringLiteral("c"), kind * 10}});

    TScanRunParams p;
    p.Db = &db;
    p.ProfileId = id;
    p.RomsPath = roms;
    p.BackupPath = DefaultBackupFolder();
    p.RootKind = {kind, kind, kind};
    p.DatabaseStamp = QStringLiteral("00000001");
    p.ProtectedFolders = {ProgramFolder(), WorkFolder(), CacheFolder()};
    const unsigned char answer = fix ? daYesToAll : daNoToAll;
    p.DecisionAnswers = {answer, answer, answer, daNoToAll, answer, answer, daNoToAll};

    double seconds[2] = {0, 0};
    double cpu[2] = {0, 0};
    const auto cpuNow = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    TScanRunCounters counters[2];
    QuietHost host;
    const auto value = [&](const char *field) {
        return db.queryValue(QStringLiteral("SELECT %1 FROM Profiles WHERE ID = %2").arg(QLatin1String(field)).arg(id)).toLongLong();
    };
    qint64 before[4] = {-1, -1, -1, -1};
    if (fix) {
        TScanRunParams check = p;
        check.DecisionAnswers = {daNoToAll, daNoToAll, daNoToAll, daNoToAll, daNoToAll, daNoToAll, daNoToAll};
        QuietHost quiet;
        TScanRun run(check, quiet);
        if (!run.Execute()) {
            std::fprintf(stderr, "%s\n", qPrintable(run.Refusal()));
            return 3;
        }
        if (run.Stopped()) {
            std::printf("stopped       by a signal, %s\n", qPrintable(run.FinalStatistics()));
            return kExitStopped;
        }
        before[0] = value("Havesets");
        before[1] = value("Totalsets");
        before[2] = value("Haveroms");
        before[3] = value("Totalroms");
    }
    for (int round = 0; round < 2; ++round) {
        clock.restart();
        const double cpuStart = cpuNow();
        TScanRun run(p, host);
        if (!run.Execute()) {
            std::fprintf(stderr, "%s\n", qPrintable(run.Refusal()));
            return 3;
        }
        seconds[round] = double(clock.nsecsElapsed()) / 1e9;
        cpu[round] = cpuNow() - cpuStart;
        counters[round] = run.Counters();
        if (run.Stopped()) {
            std::printf("stopped       by a signal, %s\n", qPrintable(run.FinalStatistics()));
            return kExitStopped;
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("cores         %ld\n", sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("container     %s\n", kind == 0 ? "folder" : kind == 1 ? "zip" : kind == 2 ? "rar" : "7z");
    std::printf("import        %.2f s\n", double(importMs) / 1000.0);
    if (fix) {
        std::printf("before fix    sets %lld / %lld, roms %lld / %lld\n", before[0], before[1], before[2], before[3]);
        std::printf("after fix:\n");
    }
    std::printf("sets          %lld / %lld\n", value("Havesets"), value("Totalsets"));
    std::printf("roms          %lld / %lld\n", value("Haveroms"), value("Totalroms"));
    for (int round = 0; round < 2; ++round)
        std::printf("%s  %.3f s wall, %.3f s cpu  (%lld listed, %lld archives opened, %lld hashed, %lld archive and %lld ROM cache hits)\n",
                    round == 0 ? "first scan" : "rescan    ", seconds[round], cpu[round], counters[round].FilesListed,
                    counters[round].ArchivesOpened, counters[round].FilesHashed, counters[round].CacheArchiveHits,
                    counters[round].CacheRomHits);
    if (counters[0].FilesListed > 0)
        std::printf("first scan    %.0f files/s wall, %.0f files/s cpu; %.0f MB/s wall over the listed files\n",
                    double(counters[0].FilesListed) / seconds[0], double(counters[0].FilesListed) / cpu[0],
                    double(listedBytes) / 1e6 / seconds[0]);
    std::printf("log           %d warnings, %d errors\n", host.warnings, host.errors);
    std::printf("peak memory   %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
    if (!scratch)
        std::printf("program folder %s (kept), backup folder %s\n", qPrintable(home), qPrintable(p.BackupPath));

    if (!csv.isEmpty()) {
        QFile out(csv);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(csv));
            return 4;
        }
        QTextStream s(&out);
        const QString y = ProfileTableName(QLatin1Char('Y'), id), z = ProfileTableName(QLatin1Char('Z'), id);
        AbsDatabase &d = db;
        const qint64 rows = d.queryValue(QStringLiteral("SELECT COUNT(*) FROM %1").arg(z)).toLongLong();
        for (qint64 offset = 0; offset < rows; offset += 5000) {
            const QString sql = QStringLiteral("SELECT Y.Gamename, Z.Romname, Z.Have FROM %1 Z LEFT JOIN %2 Y ON Y.ID = "
                                               "Z.Setname ORDER BY Z.ID LIMIT 5000 OFFSET %3")
                                    .arg(z, y)
                                    .arg(offset);
            AbsQuery q;
            q.setDatabaseName(QStringLiteral("SCANBENCH"));
            q.setSql(sql);
            q.open();
            while (!q.eof()) {
                s << CsvField(q.fields(0).asString()) << u',' << CsvField(q.fields(1).asString()) << u','
                  << (q.fields(2).asBoolean() ? 1 : 0) << u'\n';
                q.next();
            }
            q.close();
        }
    }
    db.close();
    return 0;
}
