// How fast a profile tab opens and answers on a MAME-size profile with half of its ROMs present:
//   profile_tab_bench [<dat>]
// imports the DAT (default: the generated MAME-like list of the import benchmark) in a child
// process, marks every second ROM row present, then opens the profile's tab offscreen in this
// process and prints: opening until the first screen is painted (with the peak memory of this
// process), sorting the set list by each column, switching each show button, switching the
// selected set, and one search step over all sets.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>
#include <QTreeView>
#include <cstdio>
#include <sys/resource.h>

#include "MameListGenerator.h"
#include "app/ControlHelpers.h"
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
#include "views/ProfileTab.h"
#include "views/ProfileTabModels.h"
#include "views/ScannerPage.h"
#include "views/ViewsHooks.h"

namespace {

// ru_maxrss is in KiB on Linux. It is a high-water mark that does not fall when memory is
// released, and RUSAGE_SELF leaves out the importing child.
double PeakMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Reuses any non-empty list from an earlier run, so after a change to the generator or its default
// shape the old file has to be deleted first. Returns an empty string on failure, which main
// treats as no DAT.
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

// Child process: imports the DAT into a new main database and marks half the ROMs present.
int ImportOnly(const QString &dat, const QString &dbPath)
{
    InstallLineDatReaders();
    AbsDatabase db(QStringLiteral("DBDatabase"), QStringLiteral("BENCH"));
    db.setDatabaseFileName(dbPath);
    db.createDatabase();
    db.open();
    CreateMainDatabaseTables(db);
    db.execSql(QStringLiteral("INSERT OR IGNORE INTO Tree (ID, Path, Expanded) VALUES (0, '\\', 0)"));
    NewDatChoice = 2;
    UpdateChoice = 1;
    Deffilemode = 1;
    // 1 is the one result taken as success; the exit code 2 makes the parent stop.
    if (ImportDatFile(db, dat, 0) != 1)
        return 2;
    // The database is new, so the highest ID is the profile just imported.
    const qint64 id = db.queryValue(QStringLiteral("SELECT MAX(ID) FROM Profiles")).toLongLong();
    const QString z = ProfileTableName(u'Z', id);
    // Odd IDs become present and even ones missing: of IDs 1 to 7, four are present. The profile's
    // totals are updated afterwards because Haveroms is summed from this column.
    db.execSql(QStringLiteral("UPDATE %1 SET Have = ID % 2").arg(z));
    db.execSql(QStringLiteral("UPDATE Profiles SET Haveroms = (SELECT SUM(Have) FROM %1), Havesets = 0 WHERE ID = :id").arg(z),
               {{QStringLiteral("id"), id}});
    // Closed before the process ends, as the parent opens the same file next.
    db.close();
    return 0;
}

// Calls f on this thread and returns its wall time in milliseconds. Events left in the queue are
// not counted unless f processes them itself.
template <typename F>
double Ms(F &&f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

// repaint() draws at once, where update() would only schedule it, and processEvents() then handles
// what was queued. Called inside the timed functions so that a figure includes the drawing.
void Paint(QTreeView *view)
{
    view->viewport()->repaint();
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    // The child's branch comes before the offscreen platform and the window are set up, so an
    // import needs no more than a QCoreApplication.
    if (argc == 4 && QByteArray(argv[1]) == "--import") {
        QCoreApplication app(argc, argv);
        return ImportOnly(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    // Has to precede QApplication, which picks its platform plugin when it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The process ID keeps runs at the same time from sharing a folder. It lies beside the
    // generated list, so removing it at the end leaves that list for the next run.
    const QString folder = QDir::tempPath() + QStringLiteral("/pelagor-bench/tab-%1").arg(getpid());
    QDir().mkpath(folder);
    qputenv("PELAGOR_HOME", folder.toLocal8Bit());
    QApplication app(argc, argv);
    const QString dat = argc > 1 ? QString::fromLocal8Bit(argv[1]) : GeneratedList();
    if (dat.isEmpty() || !QFileInfo(dat).isFile()) {
        std::fprintf(stderr, "no DAT file\n");
        return 1;
    }
    const QString dbPath = folder + QStringLiteral("/bench.pgx");
    std::printf("importing %s ...\n", qPrintable(dat));
    // Starts this same program again and waits for it. Importing there keeps its memory out of the
    // peak reported here. A child that cannot start or crashes also gives a non-zero value.
    if (QProcess::execute(QCoreApplication::applicationFilePath(), {QStringLiteral("--import"), dat, dbPath}) != 0) {
        std::fprintf(stderr, "import failed\n");
        return 2;
    }
    // Read before the window and the data module exist, so the distance to the later peak includes
    // both as well as the tab.
    const double startMb = PeakMb();

    Homepage.clear();
    UseDryRunKeepAwake();
    InstallDataModuleHooks();
    InstallLibraryHooks();
    // Registered here again, because the call in ImportOnly took effect in the child process
    // alone.
    InstallLineDatReaders();
    InstallViewsHooks();
    CreateDataModule();
    auto *window = new TFmain;
    window->resize(1280, 800);
    ScriptedMessages quiet;
    window->show(); // the first show opens the default database
    // Lets startup events and short timers run for at least 200 ms, so that they do not fall into
    // the first measurement.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    // Comes after the first show and its settling time so that the benchmark's database is the
    // last one opened.
    OpenMainDatabase(dbPath, false);
    window->PageControl1->setCurrentIndex(1);
    QCoreApplication::processEvents();

    AbsDatabase &db = DataModule1->DBDatabase;
    const qint64 id = db.queryValue(QStringLiteral("SELECT MAX(ID) FROM Profiles")).toLongLong();
    // Tabs are looked up by this text, so opening and finding have to use the same padding: ID 7
    // becomes "0007", and longer IDs are not cut.
    const QString tabId = QString::number(id).rightJustified(4, QLatin1Char('0'));
    const qint64 sets = db.queryValue(QStringLiteral("SELECT COUNT(*) FROM ") + ProfileTableName(u'Y', id)).toLongLong();
    const qint64 roms = db.queryValue(QStringLiteral("SELECT COUNT(*) FROM ") + ProfileTableName(u'Z', id)).toLongLong();
    std::printf("profile %s: %lld sets, %lld ROM rows, split mode 1, half present\n", qPrintable(tabId), sets, roms);

    TScannerPage *page = ScannerPage();
    // The tab is looked up inside the timed function, since it exists only once OpenProfileTab has
    // run. Both trees are painted, so the time covers the set list and the ROM list.
    const double open = Ms([&] {
        window->OpenProfileTab(tabId, QStringLiteral("Bench profile"));
        Paint(page->Tab(tabId)->VirtualStringTree1);
        Paint(page->Tab(tabId)->VirtualStringTree3);
    });
    TProfileTab *tab = page->Tab(tabId);
    std::printf("open tab to first paint   %8.1f ms  (goal 1500 ms)  %d set rows\n", open, tab->SetModel->rowCount());
    std::printf("peak memory               %8.1f MB  (goal 300 MB; %.1f MB before opening)\n", PeakMb(), startMb);

    double worstSort = 0;
    for (int column = 0; column < 5; ++column) {
        for (int click = 0; click < 2; ++click) {
            const double ms = Ms([&] {
                // Emitting the header's signal runs the connected sorting without a mouse event.
                // The asc and desc labels go by the click number, not by a state read back from
                // the model.
                emit tab->VirtualStringTree1->header()->sectionClicked(column);
                Paint(tab->VirtualStringTree1);
            });
            worstSort = std::max(worstSort, ms);
            std::printf("sort column %d %s        %8.1f ms\n", column, click ? "desc" : "asc ", ms);
        }
    }
    double worstButton = 0;
    for (QToolButton *b : {tab->SpeedButton14, tab->SpeedButton15, tab->SpeedButton16, tab->SpeedButton8, tab->SpeedButton9}) {
        // Two clicks bring a toggle button back to where it began, so each button is measured with
        // the others in their starting state.
        for (int click = 0; click < 2; ++click) {
            const double ms = Ms([&] {
                b->click();
                Paint(tab->VirtualStringTree1);
            });
            worstButton = std::max(worstButton, ms);
            std::printf("show button %-14s %s %8.1f ms\n", qPrintable(b->objectName().section(QLatin1Char('_'), 1, 1)),
                        click ? "down" : "up  ", ms);
        }
    }
    std::printf("slowest sort %.1f ms, slowest show button %.1f ms (goal 500 ms)\n", worstSort, worstButton);

    // Read again after the sorting and filtering above. The modulo below needs at least one row.
    const int rows = tab->SetModel->rowCount();
    double worstSwitch = 0, sumSwitch = 0;
    const int switches = 50;
    for (int i = 0; i < switches; ++i) {
        // Steps of 7919 rows jump across the list instead of moving to a neighbour, so the
        // selection lands far from the last one. With 39040 rows, i = 4 gives 31676 and i = 5
        // wraps round to 555.
        const int row = int((qint64(i) * 7919) % rows);
        const double ms = Ms([&] {
            SelectTreeNode(tab->SetModel->index(row, 0), tab->VirtualStringTree1);
            Paint(tab->VirtualStringTree1);
            Paint(tab->VirtualStringTree3);
        });
        worstSwitch = std::max(worstSwitch, ms);
        sumSwitch += ms;
    }
    std::printf("switch selected set       %8.1f ms average, %.1f ms slowest (goal 50 ms)\n", sumSwitch / switches, worstSwitch);

    // One search step from the first row over every set: a text no set holds.
    SelectTreeNode(tab->SetModel->index(0, 0), tab->VirtualStringTree1);
    page->Edit5->setText(QStringLiteral("no set is called this"));
    const double find = Ms([&] { page->FindInSets(true); });
    std::printf("find next over all sets   %8.1f ms  (goal 100 ms)\n", find);
    // Uses the last row's description, the farthest hit possible. The row is printed with the time
    // because an earlier set with matching text would end the search sooner.
    page->Edit5->setText(tab->SetModel->Row(rows - 1)->Description);
    const double findLast = Ms([&] { page->FindInSets(true); });
    std::printf("find next to the last set %8.1f ms  (row %d)\n", findLast, tab->VirtualStringTree1->currentIndex().row());

    // Tabs go before the databases and the window, and the folder last, when the database file in
    // it is no longer open.
    window->CloseAllProfileTabs();
    DataModule1->CloseAllDatabases();
    delete window;
    QDir(folder).removeRecursively();
    return 0;
}
