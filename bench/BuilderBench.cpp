// The DAT builder on a MAME-size profile and on a folder of small files:
//   builder_bench [<dat>] [--files N] [--threads T]
// imports the DAT (default: the generated MAME-like list) in a child process, opens its tab
// offscreen, sends it to the builder and prints: the send until the first screen of the builder
// list is painted, one selection rule over every row, the XML export of every row; then hashes a
// folder of N files of 256 KiB (default 2,000; 0 skips it) with CRC-32, MD5 and SHA-1 through
// the folder fill and compares the rate with OpenSSL's single-core MD5 rate measured in the same run.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QThread>
#include <QTreeView>
#include <cstdio>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include "MameListGenerator.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "library/DatImport.h"
#include "library/ImportAnswers.h"
#include "library/LibraryHooks.h"
#include "library/LineDatReaders.h"
#include "library/MainDatabase.h"
#include "platform/KeepAwake.h"
#include "platform/db/AbsDatabase.h"
#include "views/BuilderChecks.h"
#include "views/BuilderExport.h"
#include "views/BuilderFill.h"
#include "views/BuilderListModel.h"
#include "views/BuilderPage.h"
#include "views/BuilderTable.h"
#include "views/ScannerPage.h"
#include "views/ViewsHooks.h"

namespace {

// Linux reports ru_maxrss in KiB, hence the division by 1024. It is a high-water mark that never
// falls, so a reading covers everything this process did before it. RUSAGE_SELF leaves out the
// child that imports.
double PeakMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// A non-empty file from an earlier run is reused as it is, so a changed list shape shows only once
// that file is deleted. An empty result means the list could not be written.
QString GeneratedList()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/pelagor-bench");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/mame_listxml.xml");
    if (QFileInfo(path).size() > 0)
        return path;
    TMameListStats stats;
    std::printf("generating %s ...\n", qPrintable(path));
    return WriteMameList(path, TMameListShape(), stats) ? path : QString();
}

// Runs in the child process that main starts with --import. ImportDatFile reports success as 1,
// which becomes exit code 0 here; any other result becomes 2, and the parent stops on it.
int ImportOnly(const QString &dat, const QString &dbPath)
{
    InstallLineDatReaders();
    AbsDatabase db(QStringLiteral("DBDatabase"), QStringLiteral("BENCH"));
    db.setDatabaseFileName(dbPath);
    db.createDatabase();
    db.open();
    CreateMainDatabaseTables(db);
    // The C++ escape leaves a single backslash in the SQL text, where it is an ordinary character.
    // OR IGNORE lets the statement pass if row 0 is there already.
    db.execSql(QStringLiteral("INSERT OR IGNORE INTO Tree (ID, Path, Expanded) VALUES (0, '\\', 0)"));
    NewDatChoice = 2;
    UpdateChoice = 1;
    Deffilemode = 2; // every ROM row goes to the builder
    if (ImportDatFile(db, dat, 0) != 1)
        return 2;
    db.close();
    return 0;
}

// Runs f once on the calling thread and returns the wall time in milliseconds. Work that f merely
// queues for the event loop is not counted, so callers that want painting included must force it
// inside f.
template <typename F>
double Ms(F &&f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

// OpenSSL's MD5 over data in memory on this one thread: bytes per second.
double OpenSslMd5Rate()
{
    QByteArray data(64 * 1024 * 1024, 'x');
    for (int i = 0; i < data.size(); i += 97)
        data[i] = char(i);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    QElapsedTimer t;
    t.start();
    // Four rounds over 64 MiB hash 256 MiB in all; the rate is that amount divided by the wall
    // time of the whole loop.
    const int rounds = 4;
    for (int r = 0; r < rounds; ++r) {
        // Initialising again starts a fresh digest in the same context, so a round needs no new
        // allocation.
        EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
        EVP_DigestUpdate(ctx, data.constData(), size_t(data.size()));
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx, digest, &length);
    }
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    EVP_MD_CTX_free(ctx);
    return double(data.size()) * rounds / seconds;
}

// Prepares the input files if needed, takes the MD5 reference rate, then fills a builder database
// from the folder three times. The reference and the fills run one after the other, so they do not
// compete for the cores.
void HashFolder(const QString &folder, int files, int threads)
{
    const QString root = folder + QStringLiteral("/files/");
    // Files are reused only when their number matches. Otherwise the folder is emptied first,
    // because leftovers of a larger set would be hashed too and falsify the rate, which is
    // computed from the files argument.
    if (QDir(root).entryList(QDir::Files).size() != files) {
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        QRandomGenerator generator(7);
        QByteArray data(256 * 1024, Qt::Uninitialized);
        for (int i = 0; i < files; ++i) {
            // One 32-bit number fills four bytes, so a file takes 65,536 of them; the buffer
            // starts uninitialised and is fully overwritten for each file.
            for (int j = 0; j < data.size(); j += 4)
                *reinterpret_cast<quint32 *>(data.data() + j) = generator.generate();
            QFile f(root + QStringLiteral("f%1.bin").arg(i, 5, 10, QLatin1Char('0')));
            // A file that cannot be opened or fully written ends the hashing part without a result
            // line.
            if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
                return;
        }
    }
    // Once to warm the page cache, then measured.
    const double md5 = OpenSslMd5Rate();
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        AbsDatabase db;
        CreateBuilderDatabase(db, folder + QStringLiteral("/hash.pgt"));
        TBuilderFolderOptions options;
        options.md5 = true;
        options.sha1 = true;
        options.hashThreads = threads;
        options.listFile = folder + QStringLiteral("/files.pgt");
        // Nothing sets this flag, so the fill runs to its end.
        std::atomic<bool> stop{false};
        TBuilderFillResult result;
        const double ms = Ms([&] { result = FillBuilderFromFolder(db, root, options, stop, {}); });
        db.close();
        // With 2,000 files the amount is 524,288,000 bytes; done in 500 ms, that is about 1,049
        // MB/s, since the output counts a megabyte as 1e6 bytes.
        const double rate = double(files) * 256 * 1024 / (ms / 1000.0);
        // Run 0 is printed but kept out of the best rate, as it may still read from the disk.
        if (run > 0)
            best = std::max(best, rate);
        std::printf("hash %d files of 256 KiB   %8.1f ms  %7.1f MB/s  (%lld rows)\n", files, ms, rate / 1e6,
                    result.rows);
    }
    std::printf("OpenSSL MD5, one core        %7.1f MB/s\n", md5 / 1e6);
    // The ratio divides by the thread count: 4,000 MB/s on 8 threads against an MD5 rate of 500
    // MB/s gives 4000 / 500 / 8 = 1.00.
    std::printf("all three hashes, %d threads: %.1f MB/s = %.2f x the MD5 rate per core used (goal >= 1)\n", threads,
                best / 1e6, best / md5 / threads);
}

} // namespace

// The same executable serves as parent and as importing child. The child form is recognised first,
// by exactly three arguments starting with --import, and needs only a core application. The parent
// then imports, builds the window, sends the profile to the builder, and runs the rules, the
// inversion and the export on that one list before the separate hashing part.
int main(int argc, char **argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--import") {
        QCoreApplication app(argc, argv);
        return ImportOnly(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    // Qt picks its platform plugin while QApplication is constructed, so this must be set earlier;
    // offscreen lets the window paint without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The process number keeps simultaneous runs apart. The generated list lies one level up and
    // therefore survives the removal of this folder at the end.
    const QString folder = QDir::tempPath() + QStringLiteral("/pelagor-bench/builder-%1").arg(getpid());
    QDir().mkpath(folder);
    qputenv("PELAGOR_HOME", folder.toLocal8Bit());
    QApplication app(argc, argv);
    QString dat;
    int files = 2000;
    int threads = QThread::idealThreadCount();
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        // An option counts only when a value follows it; every other word is taken as the DAT
        // path, and the last one wins.
        if (a == "--files" && i + 1 < argc)
            files = QByteArray(argv[++i]).toInt();
        else if (a == "--threads" && i + 1 < argc)
            threads = QByteArray(argv[++i]).toInt();
        else
            dat = QString::fromLocal8Bit(argv[i]);
    }
    std::printf("cores: %d\n", QThread::idealThreadCount());
    if (dat.isEmpty())
        dat = GeneratedList();
    const QString dbPath = folder + QStringLiteral("/bench.pgx");
    std::printf("importing %s ...\n", qPrintable(dat));
    // The call blocks until the child has ended. A child that cannot start or crashes gives a
    // negative number, so the test against 0 covers those cases too. The import's memory stays out
    // of the peak printed later.
    if (QProcess::execute(QCoreApplication::applicationFilePath(), {QStringLiteral("--import"), dat, dbPath}) != 0) {
        std::fprintf(stderr, "import failed\n");
        return 2;
    }

    Homepage.clear();
    UseDryRunKeepAwake();
    InstallDataModuleHooks();
    InstallLibraryHooks();
    InstallLineDatReaders();
    InstallViewsHooks();
    CreateDataModule();
    auto *window = new TFmain;
    window->resize(1280, 800);
    ScriptedMessages quiet;
    window->show();
    // About 200 ms of event handling lets the window settle, so that its start-up work does not
    // fall into the first timing.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    OpenMainDatabase(dbPath, false);
    AbsDatabase &main = DataModule1->DBDatabase;
    // The database is new and holds one import, so the highest ID is the profile just imported.
    const qint64 id = main.queryValue(QStringLiteral("SELECT MAX(ID) FROM Profiles")).toLongLong();
    // The tab identifier is the number padded to four digits: 7 becomes 0007.
    const QString tabId = QString::number(id).rightJustified(4, QLatin1Char('0'));
    std::printf("profile %s: %lld sets, %lld ROM rows\n", qPrintable(tabId),
                main.queryValue(QStringLiteral("SELECT COUNT(*) FROM ") + ProfileTableName(u'Y', id)).toLongLong(),
                main.queryValue(QStringLiteral("SELECT COUNT(*) FROM ") + ProfileTableName(u'Z', id)).toLongLong());
    window->PageControl1->setCurrentIndex(1);
    window->OpenProfileTab(tabId, QStringLiteral("Bench profile"));
    QCoreApplication::processEvents();

    TBuilderPage *page = EnsureBuilderPage();
    // repaint draws at once, while update would only queue the drawing, so the first paint is
    // inside the measured time.
    const double send = Ms([&] {
        CallHook(MainHooks.SendToBuilder, 0);
        page->VirtualStringTree4->viewport()->repaint();
        QCoreApplication::processEvents();
    });
    AbsDatabase *db = page->Model->Database();
    const TBuilderCounters c = CountBuilderRows(db);
    std::printf("send to builder, first paint %8.1f ms  (goal 5000 ms)  %lld containers, %lld children\n", send,
                c.totalSets, c.totalRoms);
    std::printf("peak memory                  %8.1f MB\n", PeakMb());

    // The first text is likely to be common in names and the second unlikely to occur, which times
    // a rule with many hits and one with few or none. The second starts from the checks the first
    // left; counting them is outside the timed part.
    for (const char *text : {"a", "zzz-none"}) {
        TSelectionRule rule{QString::fromLatin1(text), 1, 2, true, true};
        const double ms = Ms([&] {
            page->ApplySelectionRule(rule);
            page->VirtualStringTree4->viewport()->repaint();
        });
        const TBuilderCounters after = CountBuilderRows(db);
        std::printf("selection rule \"%s\" (partial, both) %8.1f ms  (goal 1000 ms)  %lld + %lld checked\n", text, ms,
                    after.checkedSets, after.checkedRoms);
    }
    const double invert = Ms([&] { page->InvertBuilderChecks(); });
    std::printf("invert all checks            %8.1f ms\n", invert);

    TXmlDatHeader header;
    header.name = header.description = QStringLiteral("Bench");
    const QString out = folder + QStringLiteral("/builder.xml");
    // The database belongs to the page's model, so the export has to come before the list is
    // cleared below.
    const double exportMs = Ms([&] { WriteBuilderDat(*db, out, header); });
    std::printf("XML export of every row      %8.1f ms  (goal 3000 ms)  %.1f MB\n", exportMs,
                double(QFileInfo(out).size()) / 1e6);

    if (files > 0)
        HashFolder(folder, files, threads);
    // The list is cleared and the databases are closed before the folder that holds the main
    // database file is deleted.
    page->ClearBuilderList();
    DataModule1->CloseAllDatabases();
    QDir(folder).removeRecursively();
    return 0;
}
