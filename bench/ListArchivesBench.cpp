// list_archives: how fast archives are listed into the source slot.
//
//   list_archives            generates 10,000 small zips and 1,000 small 7z archives in a
//                            temporary folder and reports how long listing them took
//   list_archives <folder>   lists every zip, 7z and rar archive below the folder and prints the
//                            speed, the member count and, per archive, its flags and members
#include "app/ProgramStart.h"
#include "platform/SingleInstance.h"
#include "scanner/ArchiveSlots.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <zip.h>

#include <cstdio>
#include <memory>

namespace {

// Measures how quickly archives can be opened and their members listed through one TArchiveSlots
// object. With a folder argument, ListFolder collects the archives below it, times one pass over
// them, then opens each again to print its flags and members. Without one, GenerateAndMeasure
// fills a temporary folder with small archives and times zip and 7z separately, each after an
// untimed warm-up. Both paths go through ArchivesBelow, TimeListing and ReportSpeed, and
// OpenInSource picks the slot by file extension. Output shares one buffered stream, so it is
// flushed before long work and at the end of a report.
QTextStream &Out()
{
    static QTextStream out(stdout);
    return out;
}

// None has two meanings: for a path, that it is no known archive; as the filter of ArchivesBelow,
// that archives of every kind are wanted.
enum class Kind { Zip, Rar, SevenZip, None };

// Goes by the name alone, ignoring case, and does not read the file. Of a split 7z set only the
// first volume matches: "a.7z.001" gives SevenZip, "a.7z.002" gives None, so a set is counted
// once.
Kind KindOf(const QString &path)
{
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".zip")))
        return Kind::Zip;
    if (lower.endsWith(QLatin1String(".rar")))
        return Kind::Rar;
    if (lower.endsWith(QLatin1String(".7z")) || lower.endsWith(QLatin1String(".7z.001")))
        return Kind::SevenZip;
    return Kind::None;
}

// Flags reads the same slot members that are passed here, so a kind moved to another slot must be
// changed in both places. None is refused without touching the shelf.
bool OpenInSource(TArchiveSlots &shelf, const QString &path, Kind kind)
{
    switch (kind) {
    case Kind::Zip:
        return shelf.OpenZipArchive(path, shelf.Zip1);
    case Kind::Rar:
        return shelf.OpenRarArchive(path, shelf.RAR1);
    case Kind::SevenZip:
        return shelf.OpenSevenZipArchive(path, shelf.SevenZip1);
    default:
        return false;
    }
}

QByteArray RandomBytes(int size)
{
    // The bytes can start uninitialized because the loop overwrites each one.
    QByteArray data(size, Qt::Uninitialized);
    for (char &c : data)
        c = char(QRandomGenerator::global()->bounded(256));
    return data;
}

// Each archive: two ROM-sized files at the top and one in a sub-folder.
bool MakeZip(const QString &path)
{
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    const char *names[] = {"game.bin", "sound.bin", "gfx/tiles.bin"};
    for (const char *name : names) {
        // The size is 256 to 2303 bytes, since bounded(2048) yields 0 to 2047.
        const QByteArray data = RandomBytes(256 + QRandomGenerator::global()->bounded(2048));
        // libzip reads the buffer only when zip_close writes the archive, after this loop pass has
        // destroyed data, so it needs a copy that lives longer. The final argument 1 makes libzip
        // release that copy with free(), hence malloc and not new.
        void *copy = malloc(size_t(data.size()));
        memcpy(copy, data.constData(), size_t(data.size()));
        zip_source_t *source = zip_source_buffer(zip, copy, zip_uint64_t(data.size()), 1);
        // After a successful add the archive owns the source; after a failed one it still belongs
        // to the caller and is freed here. zip_discard then drops the archive without writing it.
        if (!source || zip_file_add(zip, name, source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            zip_discard(zip);
            return false;
        }
    }
    return zip_close(zip) == 0;
}

// Runs the 7zz tool once per archive, at most eight at a time. Returns false when the tool is not
// on the search path, and the caller then leaves out the 7z figure.
bool MakeSevenZips(const QString &folder, int count)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    if (tool.isEmpty()) {
        Out() << "7zz not found: the 7z figure is skipped\n";
        return false;
    }
    QList<QProcess *> running;
    // Goes on until all are started and none is left running; i advances in the inner loop. With
    // count 10, the first pass starts 0 to 7 and waits for 0, the second starts 8 and waits for 1,
    // the third starts 9, and the remaining passes only wait.
    for (int i = 0; i < count || !running.isEmpty();) {
        while (i < count && running.size() < 8) {
            const QString work = folder + QStringLiteral("/src%1").arg(i);
            QDir().mkpath(work + QStringLiteral("/gfx"));
            for (const char *name : {"game.bin", "sound.bin", "gfx/tiles.bin"}) {
                QFile file(work + QLatin1Char('/') + QLatin1String(name));
                file.open(QIODevice::WriteOnly);
                file.write(RandomBytes(256 + QRandomGenerator::global()->bounded(2048)));
            }
            auto *process = new QProcess;
            // The relative names given to the tool are resolved here, so members are stored as
            // "gfx/tiles.bin" without the temporary path.
            process->setWorkingDirectory(work);
            process->setStandardInputFile(QProcess::nullDevice());
            process->setStandardOutputFile(QProcess::nullDevice());
            process->start(tool, {QStringLiteral("a"), QStringLiteral("-bd"),
                                  folder + QStringLiteral("/set%1.7z").arg(i, 5, 10, QLatin1Char('0')),
                                  QStringLiteral("game.bin"), QStringLiteral("sound.bin"), QStringLiteral("gfx")});
            running.append(process);
            ++i;
        }
        QProcess *first = running.takeFirst();
        // -1 waits without a limit; the default would give up after 30 seconds, and the process
        // object is deleted right after.
        first->waitForFinished(-1);
        delete first;
    }
    // The inputs may go only now, when no process can still be reading them.
    for (int i = 0; i < count; ++i)
        QDir(folder + QStringLiteral("/src%1").arg(i)).removeRecursively();
    return true;
}

QStringList ArchivesBelow(const QString &folder, Kind only = Kind::None)
{
    QStringList paths;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const Kind kind = KindOf(path);
        if (kind != Kind::None && (only == Kind::None || kind == only))
            paths.append(path);
    }
    // Directory iteration has no defined order; sorting makes runs over the same folder
    // comparable.
    paths.sort();
    return paths;
}

// Lists every archive; returns seconds, the number listed and the members seen.
double TimeListing(TArchiveSlots &shelf, const QStringList &paths, int &opened, qint64 &members)
{
    QElapsedTimer clock;
    clock.start();
    // Reset here so that a warm-up pass does not add to the figures of the timed one.
    opened = 0;
    members = 0;
    for (const QString &path : paths) {
        if (OpenInSource(shelf, path, KindOf(path))) {
            ++opened;
            members += shelf.SourceMemberNames.size();
        }
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

// The rate counts every archive tried, including those not opened: 10000 in 1.6 s gives 6250
// archives/s. Zero seconds gives 0 instead of a division by zero.
void ReportSpeed(const QString &what, int count, int opened, qint64 members, double seconds)
{
    Out() << what << ": " << count << " archives (" << opened << " opened, " << members
          << " members) in " << QString::number(seconds, 'f', 3) << " s, "
          << QString::number(seconds > 0 ? count / seconds : 0, 'f', 0) << " archives/s\n";
    Out().flush();
}

// Describes the archive opened last, so it must be called before the next OpenInSource, with the
// same kind.
QString Flags(const TArchiveSlots &shelf, Kind kind)
{
    QStringList flags;
    switch (kind) {
    case Kind::Zip:
        if (shelf.Zip1.MultiVolume)
            flags << QStringLiteral("multi-volume");
        break;
    case Kind::Rar:
        if (shelf.RAR1.MultiVolume)
            flags << QStringLiteral("multi-volume");
        if (!shelf.RAR1.FirstVolume)
            flags << QStringLiteral("not-first-volume");
        if (shelf.RAR1.SelfExtracting)
            flags << QStringLiteral("self-extracting");
        if (shelf.RAR1.EncryptedFiles)
            flags << QStringLiteral("encrypted-files");
        if (shelf.RAR1.EncryptedHeaders)
            flags << QStringLiteral("encrypted-headers");
        break;
    case Kind::SevenZip:
        if (shelf.SevenZip1.MultiVolume)
            flags << QStringLiteral("multi-volume");
        if (shelf.SevenZip1.Encrypted)
            flags << QStringLiteral("encrypted");
        break;
    default:
        break;
    }
    return flags.isEmpty() ? QStringLiteral("-") : flags.join(QLatin1Char(','));
}

int ListFolder(const QString &folder)
{
    TArchiveSlots shelf;
    const QStringList paths = ArchivesBelow(folder);
    int opened = 0;
    qint64 members = 0;
    const double seconds = TimeListing(shelf, paths, opened, members);
    ReportSpeed(QStringLiteral("all"), int(paths.size()), opened, members, seconds);
    for (const QString &path : paths) {
        const Kind kind = KindOf(path);
        // The timed pass kept only totals, so each archive is opened again, outside the
        // measurement, and its details are printed before the next one replaces them.
        const bool ok = OpenInSource(shelf, path, kind);
        Out() << "\n" << path << "\n  result: " << (ok ? "listed" : "refused")
              << (ok ? QString() : QStringLiteral(" (") + shelf.LastError + QLatin1Char(')'))
              << "  flags: " << Flags(shelf, kind) << "  files: " << shelf.SourceMemberCount << "\n";
        // The names, checksums and sizes are parallel lists: index i is the same member in each.
        for (int i = 0; i < shelf.SourceMemberNames.size(); ++i)
            Out() << "  " << shelf.SourceMemberCrcs[i] << " " << shelf.SourceMemberSizes[i].rightJustified(12)
                  << " " << shelf.SourceMemberNames[i] << "\n";
    }
    Out().flush();
    return 0;
}

int GenerateAndMeasure()
{
    // Deletes the folder and all generated archives when the function returns, on the early
    // returns too.
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    const QString zips = root.path() + QStringLiteral("/zip");
    const QString sevenZips = root.path() + QStringLiteral("/7z");
    QDir().mkpath(zips);
    QDir().mkpath(sevenZips);
    Out() << "generating 10000 zips and 1000 7z archives in " << root.path() << " ...\n";
    Out().flush();
    // Five-digit padding, as in set00007.zip, makes the sorted order the numeric one.
    for (int i = 0; i < 10000; ++i)
        if (!MakeZip(zips + QStringLiteral("/set%1.zip").arg(i, 5, 10, QLatin1Char('0'))))
            return 1;
    const bool haveSevenZips = MakeSevenZips(sevenZips, 1000);

    TArchiveSlots shelf;
    int opened = 0;
    qint64 members = 0;
    const QStringList zipPaths = ArchivesBelow(zips);
    // One warm-up pass so both figures are for files in the page cache.
    TimeListing(shelf, zipPaths, opened, members);
    double seconds = TimeListing(shelf, zipPaths, opened, members);
    ReportSpeed(QStringLiteral("zip (goal: 10000 in at most 2 s)"), int(zipPaths.size()), opened, members, seconds);
    if (haveSevenZips) {
        const QStringList sevenZipPaths = ArchivesBelow(sevenZips);
        TimeListing(shelf, sevenZipPaths, opened, members);
        seconds = TimeListing(shelf, sevenZipPaths, opened, members);
        ReportSpeed(QStringLiteral("7z (goal: 1000 in at most 3 s)"), int(sevenZipPaths.size()), opened, members, seconds);
    }
    // The goals appear only in the printed text; missing one does not change the exit status.
    return 0;
}

} // namespace

static int BenchMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Declared at this level so that whatever StartToolProgram stores in it lasts until the
    // benchmark has finished.
    std::unique_ptr<SingleInstance> instance;
    if (const int status = StartToolProgram(instance))
        return status;
    const QStringList args = app.arguments();
    // The first argument is the program itself; anything after the folder is ignored.
    if (args.size() > 1)
        return ListFolder(args.at(1));
    return GenerateAndMeasure();
}

int main(int argc, char **argv)
{
    return RunToolProgram([&] { return BenchMain(argc, argv); });
}
