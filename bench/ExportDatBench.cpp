// Writes a profile as an XML DAT or a fixDAT and reports the time and the peak memory:
//   export_dat <dat> <out.xml> [--fixdat] [--mode 0|1|2]
// The DAT is imported into a scratch database first (the split mode given, else the import's
// own choice) by a child process, so that the peak memory printed is the export's alone. The
// fixDAT is that of the never-scanned profile (every ROM missing). Afterwards the profile is
// deleted and that time is printed too. "<dat>" may be "--generated" for the MAME-size list of
// the import benchmark.
#include "app/ProgramStart.h"
#include "platform/SingleInstance.h"
#include "MameListGenerator.h"
#include "app/Settings.h"
#include "library/DatImport.h"
#include "library/ImportAnswers.h"
#include "library/LineDatReaders.h"
#include "library/MainDatabase.h"
#include "library/ProfileMaintenance.h"
#include "library/XmlDatExport.h"
#include "platform/db/AbsDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>

namespace {

// The builder benchmark uses the same path, so whichever runs first generates the list and the
// other reuses it. Any non-empty file is accepted; an empty string means that writing failed.
QString GeneratedList()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/pelagor-bench");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/mame_listxml.xml");
    if (QFileInfo(path).size() > 0)
        return path;
    TMameListStats stats;
    std::printf("generating %s ...\n", qPrintable(path));
    if (!WriteMameList(path, TMameListShape(), stats))
        return {};
    return path;
}

// Joins the two parts of a timeval: 2 s and 500,000 microseconds give 2.5.
double Seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// The child: imports the DAT into the database file; exit code 0 on success.
int ImportInto(int argc, char **argv, const QString &dat, const QString &dbPath, int mode)
{
    // The child makes its own application object after the fork, and the parent makes its own
    // later, so neither inherits one from the other.
    QCoreApplication app(argc, argv);
    InstallLineDatReaders();
    AbsDatabase db(QStringLiteral("DBDatabase"), QStringLiteral("BENCH"));
    db.setDatabaseFileName(dbPath);
    db.createDatabase();
    db.open();
    CreateMainDatabaseTables(db);
    db.execSql(QStringLiteral("INSERT OR IGNORE INTO Tree (ID, Path) VALUES (0, '\\')"));
    NewDatChoice = 2;
    UpdateChoice = 1;
    // A mode of -1 means none was asked for, and the import then starts from 1.
    Deffilemode = mode >= 0 ? mode : 1;
    QElapsedTimer clock;
    clock.start();
    const int result = ImportDatFile(db, dat, 0);
    // Writes the requested mode into the profile after the import, so the export reads it even if
    // the import stored another. No WHERE is needed, as the new database holds only this profile.
    if (result == 1 && mode >= 0)
        db.execSql(QStringLiteral("UPDATE Profiles SET Filemode = :f"), {{QStringLiteral("f"), QString::number(mode)}});
    std::printf("import      %.2f s (result %d)\n", double(clock.elapsed()) / 1000.0, result);
    // The child leaves through _exit, which does not flush stdio, so this line would be lost when
    // the output goes to a pipe or a file.
    std::fflush(stdout);
    db.close();
    return result == 1 ? 0 : 2;
}

} // namespace

// Imports in a forked child, then opens the resulting database here to export and delete the
// profile. The exit code tells the stage that failed: 1 for the arguments, the DAT or the fork, 2
// for the import, 3 for the export; a failed program start returns its own status.
static int BenchMain(int argc, char **argv)
{
    QString dat, out;
    bool fixdat = false;
    int mode = -1;
    // The first plain word is the DAT and a later one the output path. The word --generated
    // matches no option here, so it lands in dat and is replaced by a real path below.
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (!std::strcmp(a, "--fixdat"))
            fixdat = true;
        else if (!std::strcmp(a, "--mode") && i + 1 < argc)
            mode = std::atoi(argv[++i]);
        else if (dat.isEmpty())
            dat = QString::fromLocal8Bit(a);
        else
            out = QString::fromLocal8Bit(a);
    }
    // Only modes above 2 are refused; a negative one acts as if no mode had been given.
    if (dat.isEmpty() || out.isEmpty() || mode > 2) {
        std::fprintf(stderr, "usage: export_dat <dat>|--generated <out.xml> [--fixdat] [--mode 0|1|2]\n");
        return 1;
    }
    if (dat == QLatin1String("--generated"))
        dat = GeneratedList();
    if (dat.isEmpty() || !QFileInfo(dat).isFile()) {
        std::fprintf(stderr, "no DAT file\n");
        return 1;
    }
    const QString folder = QDir::tempPath() + QStringLiteral("/pelagor-bench");
    QDir().mkpath(folder);
    const QString dbPath = folder + QStringLiteral("/export_%1.pgx").arg(::getpid());

    // Text still in the buffer would be copied into the child by the fork and could be printed
    // twice.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0)
        return 1;
    // _exit ends the child without running the exit handlers and static destructors it inherited
    // from the parent.
    if (child == 0)
        ::_exit(ImportInto(argc, argv, dat, dbPath, mode));
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit code, so WIFEXITED is tested before the code is read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "import failed\n");
        return 2;
    }

    QCoreApplication app(argc, argv);
    std::unique_ptr<SingleInstance> instance;
    // A non-zero status ends the program here. The instance object is held by BenchMain, so it
    // lives through the export and the deletion.
    if (const int status = StartToolProgram(instance))
        return status;
    AbsDatabase db(QStringLiteral("DBDatabase"), QStringLiteral("BENCH"));
    db.setDatabaseFileName(dbPath);
    db.open();
    // The child filled a new database with one profile, so the highest ID is that profile; it also
    // names the set and ROM tables counted below.
    const qint64 id = db.queryValue(QStringLiteral("SELECT MAX(ID) FROM Profiles")).toLongLong();
    TProfileDatInfo profile;
    profile.Read(db, id);
    const qint64 sets = db.queryValue(QStringLiteral("SELECT COUNT(*) FROM ") + ProfileTableName(u'Y', id)).toLongLong();
    const qint64 roms = db.queryValue(QStringLiteral("SELECT COUNT(*) FROM ") + ProfileTableName(u'Z', id)).toLongLong();

    QElapsedTimer clock;
    clock.start();
    qint64 games = 0;
    try {
        games = WriteProfileXmlDat(db, profile, fixdat, fixdat ? FixDatHeader(profile) : ExportDatHeader(profile), out);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "export failed: %s\n", e.what());
        return 3;
    }
    const qint64 exportMs = clock.elapsed();
    // Taken before the deletion, so the peak memory and processor times do not include it. They do
    // include opening the database and counting the rows, but not the child, which RUSAGE_SELF
    // leaves out.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

    clock.restart();
    DeleteProfile(db, id);
    const qint64 deleteMs = clock.elapsed();
    db.close();
    // The database is closed first. The -wal and -shm files are SQLite's companions in write-ahead
    // mode and may be gone already, in which case remove just returns false.
    QFile::remove(dbPath);
    QFile::remove(dbPath + QStringLiteral("-wal"));
    QFile::remove(dbPath + QStringLiteral("-shm"));

    std::printf("profile     %lld sets, %lld ROM rows, split mode %s\n", sets, roms, qPrintable(profile.Filemode));
    std::printf("%s      %s: %lld games, %.1f MB\n", fixdat ? "fixDAT" : "export", qPrintable(out), games,
                double(QFileInfo(out).size()) / 1e6);
    std::printf("wall time   %.2f s\n", double(exportMs) / 1000.0);
    std::printf("cpu time    %.2f s user, %.2f s system\n", Seconds(usage.ru_utime), Seconds(usage.ru_stime));
    // Linux gives the peak in KiB, so 512,000 prints as 500.0.
    std::printf("peak memory %.1f MB (export process)\n", double(usage.ru_maxrss) / 1024.0);
    std::printf("delete      %.2f s\n", double(deleteMs) / 1000.0);
    return 0;
}

int main(int argc, char **argv)
{
    return RunToolProgram([&] { return BenchMain(argc, argv); });
}
