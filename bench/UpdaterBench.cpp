// The two speed goals of the updaters:
//   updater_bench compare [dats] [profiles]   the updater's search over a catalogue of DATs
//       (default 10,000) against local profiles (default 5,000), catalogue served on 127.0.0.1
//   updater_bench images [images]             an OfflineList image check over cached pictures
//       (default 10,000): the second run, with every key in the cache
// Each prints the time, the core count and what was counted.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "app/DatSources.h"
#include "app/WorkFolders.h"
#include "online/OfflineListUpdate.h"
#include "online/UpdaterSearch.h"
#include "tests/online/LoopbackHttp.h"
#include "tests/online/UpdaterTestSupport.h"

using namespace pelagor::test;

namespace {

// Builds the catalogue text with exactly dats entries, numbered through all groups, so that the
// names "System 0", "System 1" and so on are unique. Compare relies on this numbering for its
// profile names.
QByteArray Catalogue(int dats)
{
    QByteArray text = "<?xml version=\"1.0\"?>\r\n";
    const int groups[] = {0, 1, 2, 4, 22, 27};
    // The added 1 makes up for the rounded division: 10000 / 6 + 1 is 1667, so five groups get
    // 1667 entries and the last one the remaining 1665, where written stops the loop.
    const int perGroup = dats / int(std::size(groups)) + 1;
    int written = 0;
    for (int group : groups) {
        const QString name = DatGroupNameByNumber(QString::number(group));
        // A group name is split at its first " - ": the part before it becomes the element name,
        // the rest the collection attribute.
        const QString head = name.section(QStringLiteral(" - "), 0, 0);
        const QString collection = name.section(QStringLiteral(" - "), 1);
        // An XML element name cannot hold spaces, hence the underscores; the closing tag below
        // must be formed the same way to match.
        text += "<" + head.toUtf8().replace(' ', '_') + " collection=\"" + collection.toUtf8() +
                "\" version=\"2024\" url=\"http://dats.test/\">\r\n";
        for (int i = 0; i < perGroup && written < dats; ++i, ++written) {
            text += "  <datfile>\r\n    <name>System " + QByteArray::number(written) + "</name>\r\n";
            text += "    <description>System " + QByteArray::number(written) + " &amp; more</description>\r\n";
            // Every third entry has a version, the others only a date, so the search meets both
            // forms.
            if (written % 3 == 0)
                text += "    <version>" + QByteArray::number(20240000 + written % 7) + "</version>\r\n";
            text += "    <date>2024-01-0" + QByteArray::number(1 + written % 5) + "</date>\r\n";
            text += "    <downloadUrl>http://dats.test/" + QByteArray::number(written) + ".zip</downloadUrl>\r\n";
            text += "  </datfile>\r\n";
        }
        text += "</" + head.toUtf8().replace(' ', '_') + ">\r\n";
    }
    return text;
}

// Sets up a main database and a loopback server, then times SearchUpdates alone. Returns 0 if the
// catalogue gave no error, else 1; the counts are printed but not checked.
int Compare(int dats, int profiles)
{
    const QString dir = NewTempDir(QStringLiteral("bench"));
    AbsDatabase mainDb;
    CreateTestMainDatabase(mainDb, dir + QStringLiteral("/main.pgx"));
    mainDb.startTransaction();
    // Profile i is named after DAT 2i, in capitals, so the names differ in case from the
    // catalogue's. Versions agree only in part: i = 3 has 20240003 against 20240006 for DAT 6,
    // while i = 21 has 20240000, as DAT 42 does.
    for (int i = 0; i < profiles; ++i)
        AddTestProfile(mainDb, {i + 1, QStringLiteral("SYSTEM %1").arg(i * 2), QString::number(20240000 + i % 7),
                                QStringLiteral("2024-01-01"), i % 2 ? QStringLiteral("redump.org") : QString(),
                                QStringLiteral("System (TOSEC-v2024)")});
    mainDb.commit();
    LoopbackHttp server;
    server.Set("/catalogue.zip", MakeZip({{QStringLiteral("updates.xml"), Catalogue(dats)}}));
    AbsDatabase updaterDb;
    TUpdaterSearch search;
    search.catalogueUrl = server.Url(QStringLiteral("/catalogue.zip"));
    // Every known source is offered, so no group of the catalogue is left out for want of being
    // selected.
    for (int i = 0; i < DatSourceCount(); ++i)
        search.offeredGroups << DatSourceName(i, 1);
    // The clock starts after the catalogue is built and zipped; fetching and reading it belong to
    // the measured time.
    QElapsedTimer clock;
    clock.start();
    SearchUpdates(mainDb, updaterDb, search);
    const qint64 ms = clock.elapsed();
    // The rows are counted from the Updater table the search has filled: status 2 is printed as up
    // to date, 1 as outdated.
    const qint64 up = updaterDb.queryValue(QStringLiteral("SELECT COUNT(*) FROM Updater WHERE Status = 2")).toLongLong();
    const qint64 out = updaterDb.queryValue(QStringLiteral("SELECT COUNT(*) FROM Updater WHERE Status = 1")).toLongLong();
    std::printf("compare: %d DATs against %d profiles: %lld ms (%lld rows, %lld up to date, %lld outdated; "
                "%d cores)%s\n",
                dats, profiles, ms, search.rowsStored, up, out, QThread::idealThreadCount(),
                search.catalogueError.isEmpty() ? "" : qPrintable(QStringLiteral(" error: ") + search.catalogueError));
    updaterDb.close();
    mainDb.close();
    return search.catalogueError.isEmpty() ? 0 : 1;
}

// Runs the same image check twice over generated pictures and returns 0 only if the second run
// hashed none, which shows that the cache answered for all of them.
int Images(int images)
{
    const QString dir = NewTempDir(QStringLiteral("bench"));
    AbsDatabase db;
    CreateTestMainDatabase(db, dir + QStringLiteral("/main.pgx"));
    AddTestProfile(db, {7, QStringLiteral("Handheld"), QStringLiteral("1"), {}, {}, QStringLiteral("Handheld"),
                        QStringLiteral("O"), {}, QStringLiteral("http://127.0.0.1:9/img/")});
    // The table names carry the profile's ID in four digits, so they must change together with the
    // 7 used for the profile and the run.
    db.execSql(QStringLiteral("CREATE TABLE Y0007 (ID INTEGER PRIMARY KEY, Description TEXT, Gamename TEXT)"));
    db.execSql(QStringLiteral("CREATE TABLE Z0007 (ID INTEGER PRIMARY KEY, Romname TEXT, Space TEXT, CRC TEXT, MD5 TEXT, "
                              "SHA1 TEXT, Type TEXT, Setname INTEGER, Setnamemaster INTEGER, Have INTEGER, Merge TEXT, "
                              "Dupe TEXT)"));
    const QString folder = dir + QStringLiteral("/images/");
    db.startTransaction();
    // Each set has two pictures, so an odd number is rounded down: 7 gives 3 sets and 6 pictures,
    // and the result line prints 6.
    const int sets = images / 2;
    for (int n = 1; n <= sets; ++n) {
        // The first argument differs for every picture: set 1 uses 2 and 3, set 2 uses 4 and 5.
        const QByteArray a = MakePng(n * 2, 4), b = MakePng(n * 2 + 1, 4);
        const QString range = folder + ImageRangeFolder(n) + u'/';
        WriteFile(range + QString::number(n) + QStringLiteral("a.png"), a);
        WriteFile(range + QString::number(n) + QStringLiteral("b.png"), b);
        db.execSql(QStringLiteral("INSERT INTO Y0007 (ID) VALUES (:n)"), {{QStringLiteral("n"), n}});
        // The SHA1 column holds the CRC32 values of the set's two pictures here, a before b,
        // joined by a dash. They are taken from the bytes just written, so the files agree with
        // the database.
        db.execSql(QStringLiteral("INSERT INTO Z0007 (ID, MD5, SHA1, Setname) VALUES (:n, :m, :c, :n)"),
                   {{QStringLiteral("n"), n}, {QStringLiteral("m"), QString::number(n)},
                    {QStringLiteral("c"), Crc32Text(a) + u'-' + Crc32Text(b)}});
    }
    db.commit();
    TOfflineListRun run;
    run.profileId = 7;
    run.imagesFolder = folder;
    run.checkUpdates = false;
    run.preview = false;
    run.databaseStamp = QStringLiteral("BENCH001");
    QElapsedTimer clock;
    clock.start();
    RunOfflineListUpdate(db, run);
    // restart returns the first run's time and starts the second measurement at once.
    const qint64 first = clock.restart();
    // The count is saved because the second run reports through the same object.
    const int hashedFirst = run.imagesHashed;
    RunOfflineListUpdate(db, run);
    const qint64 second = clock.elapsed();
    std::printf("images: %d pictures: first run (hashing) %lld ms, %d hashed; cached run %lld ms, %d hashed, %d cached "
                "(%d cores)\n",
                sets * 2, first, hashedFirst, second, run.imagesHashed, run.imagesCached, QThread::idealThreadCount());
    // The stamp is a constant, so the cache kept under it is removed and cannot serve a later
    // first run.
    QFile::remove(ImageCacheArchive(run.databaseStamp, 7));
    db.close();
    return run.imagesHashed == 0 ? 0 : 1;
}

} // namespace

// The home and temporary folders are pointed at a scratch root before either mode starts, as both
// create their files from there on. The root is declared here so that it outlives the databases
// and is removed last.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir root;
    qputenv("PELAGOR_HOME", root.path().toUtf8());
    qputenv("TMPDIR", root.path().toUtf8());
    SetTestRoot(root.path());
    const QStringList args = app.arguments();
    // Without arguments the compare mode runs, and so it does for a mode other than "images". The
    // default sizes apply only to arguments that are absent.
    const QString mode = args.value(1, QStringLiteral("compare"));
    if (mode == u"images")
        return Images(args.value(2, QStringLiteral("10000")).toInt());
    return Compare(args.value(2, QStringLiteral("10000")).toInt(), args.value(3, QStringLiteral("5000")).toInt());
}
