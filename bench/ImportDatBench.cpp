// Imports a DAT into a fresh (or given) main database with default answers and reports the wall
// time, the peak memory and what was stored:
//   import_dat                       generated MAME-like list (made once, kept in the temp folder)
//   import_dat <dat> [<database>]    any DAT; the database is created when missing
//   import_dat <dat> <database> --update
//                                    as the online updater imports: a profile of the DAT's name
//                                    is replaced (or, when the DAT ends early, kept)
//   import_dat --generate <file>     only writes the generated list
#include "app/ProgramStart.h"
#include "platform/SingleInstance.h"
#include "MameListGenerator.h"
#include "app/Settings.h"
#include "library/DatImport.h"
#include "library/ImportAnswers.h"
#include "library/LineDatReaders.h"
#include "library/MainDatabase.h"
#include "platform/db/AbsDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>
#include <sys/resource.h>
#include <memory>

namespace {

void PrepareMainTables(AbsDatabase &db)
{
    if (!db.tableExists(QStringLiteral("Profiles")))
        CreateMainDatabaseTables(db);
    db.execSql(QStringLiteral("INSERT OR IGNORE INTO Tree (ID, Path) VALUES (0, '\\')"));
}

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
    std::printf("generated: %lld machines, %lld sets with files, %lld ROM/disk/sample elements, %.1f MB\n",
                stats.Machines, stats.SetsWithFiles, stats.Roms, double(stats.Bytes) / 1e6);
    return path;
}

} // namespace

static int BenchMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::unique_ptr<SingleInstance> instance;
    if (const int status = StartToolProgram(instance))
        return status;
    InstallLineDatReaders(); // ClrMamePro, RomCenter, hashfile, DOSCenter and OfflineList DATs too
    QStringList args = app.arguments().mid(1);
    const bool update = args.removeAll(QStringLiteral("--update")) > 0;
    if (update && args.size() != 2) {
        std::fprintf(stderr, "import_dat <dat> <database> --update\n");
        return 1;
    }
    if (args.size() == 2 && args[0] == QLatin1String("--generate")) {
        TMameListStats stats;
        if (!WriteMameList(args[1], TMameListShape(), stats))
            return 1;
        std::printf("%lld machines, %lld ROM/disk/sample elements, %.1f MB\n", stats.Machines, stats.Roms,
                    double(stats.Bytes) / 1e6);
        return 0;
    }
    const QString dat = args.value(0).isEmpty() ? GeneratedList() : args.value(0);
    if (dat.isEmpty() || !QFileInfo(dat).isFile()) {
        std::fprintf(stderr, "no DAT file\n");
        return 1;
    }
    QString dbPath = args.value(1);
    const bool fresh = dbPath.isEmpty();
    if (fresh) {
        dbPath = QDir::tempPath() + QStringLiteral("/pelagor-bench/import_%1.pgx").arg(QCoreApplication::applicationPid());
        QDir().mkpath(QFileInfo(dbPath).absolutePath());
    }
    AbsDatabase db(QStringLiteral("DBDatabase"), QStringLiteral("BENCH"));
    db.setDatabaseFileName(dbPath);
    if (!QFileInfo::exists(dbPath))
        db.createDatabase();
    db.open();
    PrepareMainTables(db);

    // Default answers: import every DAT; an existing profile of the same name stays, the DAT
    // becomes a new profile. With --update, the online updater's: that profile is replaced.
    NewDatChoice = 2;
    UpdateChoice = update ? 2 : 1;
    Deffilemode = 1;

    QElapsedTimer clock;
    clock.start();
    QString why;
    QStringList warnings;
    const int result = ImportDatFile(db, dat, 0, &why, &warnings);
    const qint64 ms = clock.elapsed();
    for (const QString &warning : warnings)
        std::printf("warning     %s\n", qPrintable(warning));
    if (!why.isEmpty())
        std::printf("why         %s\n", qPrintable(why));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

    // The profile the DAT went to: the one it replaced (or was kept from) when updating.
    const qint64 id = update && UpdateTarget > 0
                          ? UpdateTarget
                          : db.queryValue(QStringLiteral("SELECT MAX(ID) FROM Profiles")).toLongLong();
    const QString suffix = QString::number(id).rightJustified(4, QLatin1Char('0'));
    const bool shown = result == 1 || (update && id > 0 && db.tableExists(QStringLiteral("Y") + suffix));
    qint64 sets = 0, roms = 0;
    if (shown) {
        sets = db.queryValue(QStringLiteral("SELECT COUNT(*) FROM Y") + suffix).toLongLong();
        roms = db.queryValue(QStringLiteral("SELECT COUNT(*) FROM Z") + suffix).toLongLong();
    }
    std::printf("file        %s (%.1f MB)\n", qPrintable(dat), double(QFileInfo(dat).size()) / 1e6);
    std::printf("result      %d\n", result);
    std::printf("wall time   %.2f s\n", double(ms) / 1000.0);
    std::printf("cpu time    %.2f s user, %.2f s system\n",
                double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6,
                double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6);
    std::printf("peak memory %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
    std::printf("sets        %lld\nrom rows    %lld\n", sets, roms);
    if (shown)
        std::printf("profile     %s: Totalsets %s, Totalroms %s, Filemode %s\n",
                    qPrintable(db.queryValue(QStringLiteral("SELECT Name FROM Profiles WHERE ID = %1").arg(id)).toString()),
                    qPrintable(db.queryValue(QStringLiteral("SELECT Totalsets FROM Profiles WHERE ID = %1").arg(id)).toString()),
                    qPrintable(db.queryValue(QStringLiteral("SELECT Totalroms FROM Profiles WHERE ID = %1").arg(id)).toString()),
                    qPrintable(db.queryValue(QStringLiteral("SELECT Filemode FROM Profiles WHERE ID = %1").arg(id)).toString()));
    db.close();
    if (fresh) {
        QFile::remove(dbPath);
        QFile::remove(dbPath + QStringLiteral("-wal"));
        QFile::remove(dbPath + QStringLiteral("-shm"));
    }
    return result == 1 ? 0 : 2;
}

int main(int argc, char **argv)
{
    return RunToolProgram([&] { return BenchMain(argc, argv); });
}
