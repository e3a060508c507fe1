// Report and statistics speed: report_bench [sets] [roms] [profiles] [folder]
// Builds a MAME-size profile tab (45,000 sets, 350,000 ROMs by default) in a scratch database,
// writes its full report (sets and ROMs; CSV with the set columns) in each format, then computes
// the statistics over 5,000 profiles. Prints the time of each step.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "library/MainDatabase.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsTable.h"
#include "tests/views/TabLayout.h"
#include "views/ReportRowSources.h"
#include "views/ReportWriter.h"
#include "views/StatisticsData.h"

// Times three steps in a row: filling a tab database, writing five reports from it, and computing
// statistics over a separate main database. The reports read the rows the first step committed, so
// that step has to come first; the statistics use only the second database. One timer is restarted
// before each report and each statistics pass, while the row inserts of the main database are not
// reported. A failed report is printed with its error and the run goes on to the end with status
// 0.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 sets = argc > 1 ? QByteArray(argv[1]).toLongLong() : 45000;
    const qint64 roms = argc > 2 ? QByteArray(argv[2]).toLongLong() : 350000;
    const qint64 profiles = argc > 3 ? QByteArray(argv[3]).toLongLong() : 5000;
    QTemporaryDir scratch;
    // The default folder goes away with scratch at the end; a folder given by the caller keeps the
    // databases and reports.
    const QString folder = argc > 4 ? QString::fromLocal8Bit(argv[4]) : scratch.path();
    QDir().mkpath(folder);
    std::printf("cores: %d\n", QThread::idealThreadCount());

    AbsDatabase tab;
    tab.setDatabaseFileName(folder + QStringLiteral("/0001.pgt"));
    // A database left in the caller's folder by an earlier run would otherwise still hold its
    // rows.
    QFile::remove(tab.databaseFileName());
    tab.createDatabase();
    tab.open();
    CreateTabLayout(tab, false);
    QElapsedTimer timer;
    timer.start();
    // One transaction spans all the set and ROM rows, so the inserts do not pay for a commit each.
    tab.startTransaction();
    qint64 romsLeft = roms;
    for (qint64 s = 1; s <= sets; ++s) {
        // Dividing what is left by the sets left spreads the remainder and uses up exactly the
        // wanted number: 10 ROMs over 4 sets give 10/4 = 2, 8/3 = 2, 6/2 = 3 and 3/1 = 3.
        const qint64 count = romsLeft / (sets - s + 1);
        romsLeft -= count;
        // The sets take turns at being complete, half there (rounded down) and empty: with 7 ROMs,
        // set 3 has 7, set 4 has 3 and set 5 none.
        qint64 have = s % 3 == 0 ? count : (s % 3 == 1 ? count / 2 : 0);
        // CONT runs against ID, so the two orders differ: set 1 gets the highest CONT. The quotes,
        // comma, angle brackets, ampersand and braces in the description make the CSV, XHTML and
        // RTF writers do their escaping.
        tab.execSql(QStringLiteral("INSERT INTO TM (CONT, ID, Description, Gamename, Size_, Have_, Total_, Master) "
                                   "VALUES (:c, :id, :d, :g, :s, :h, :t, :m)"),
                    {{QStringLiteral("c"), sets - s + 1}, {QStringLiteral("id"), s},
                     {QStringLiteral("d"), QStringLiteral("Machine %1 (\"World\", rev <A> & {B})").arg(s)},
                     {QStringLiteral("g"), QStringLiteral("mach%1").arg(s)}, {QStringLiteral("s"), count * 65536},
                     {QStringLiteral("h"), have}, {QStringLiteral("t"), count},
                     {QStringLiteral("m"), QStringLiteral("Parent %1").arg(s / 10)}});
        // CONT starts again at 1 in each set and Setname holds the set's ID. The first ROMs up to
        // have are marked as present, which keeps these rows in step with Have_ above.
        for (qint64 r = 1; r <= count; ++r)
            tab.execSql(QStringLiteral("INSERT INTO TD (CONT, Romname, Space, CRC, MD5, SHA1, Type, Setname, Have) "
                                       "VALUES (:c, :n, 65536, '1234abcd', 'd41d8cd98f00b204e9800998ecf8427e', "
                                       "'da39a3ee5e6b4b0d3255bfef95601890afd80709', '0', :set, :h)"),
                        {{QStringLiteral("c"), r}, {QStringLiteral("n"), QStringLiteral("rom%1_%2.bin").arg(s).arg(r)},
                         {QStringLiteral("set"), s}, {QStringLiteral("h"), r <= have}});
    }
    tab.commit(false);
    std::printf("tab database: %lld sets, %lld ROMs made in %.2f s\n", sets, roms, timer.elapsed() / 1000.0);

    // The last run is the CSV of the ROM columns alone (CSV takes one list's columns at a time).
    const char *names[] = {"text", "RTF", "XHTML", "CSV", "CSV-R"};
    const char *ext[] = {"txt", "doc", "html", "csv", "roms.csv"};
    for (int run = 0; run < 5; ++run) {
        // The run number serves as the format number and run 4 is held at rfCsv, so names and ext
        // must stay in the order of the format values.
        const int format = std::min(run, int(rfCsv));
        TReportSettings s;
        s.kind = rkTab;
        s.format = format;
        // Runs 0 to 2 switch on both lists, run 3 the set columns only and run 4 the ROM columns
        // only.
        if (run != 4)
            s.setItems = {true, true, true, true, true, false, false, false, false, false};
        if (format != rfCsv || run == 4)
            s.romItems = {true, true, true, true, true};
        s.setTitles = {"Description", "Name", "Have", "Size", "Master", "", "", "", "", ""};
        s.romTitles = {"ROM", "Size", "CRC", "MD5", "SHA-1"};
        s.reportTitle = QStringLiteral("Pelagor report");
        s.programTitle = QStringLiteral("Pelagor");
        const QString path = folder + QStringLiteral("/report.") + QLatin1String(ext[run]);
        timer.restart();
        TTabReportSource source(tab, false, false);
        QString error;
        const bool ok = WriteReportFile(path, s, source, &error);
        std::printf("report %-5s: %.2f s, %.1f MB%s\n", names[run], timer.elapsed() / 1000.0,
                    QFileInfo(path).size() / 1048576.0, ok ? "" : qPrintable(QStringLiteral(" FAILED ") + error));
    }

    AbsDatabase main;
    main.setDatabaseFileName(folder + QStringLiteral("/main.pgx"));
    QFile::remove(main.databaseFileName());
    main.createDatabase();
    main.open();
    CreateMainDatabaseTables(main);
    main.startTransaction();
    // Every fifth profile gets NULL in both have columns. The others vary with p: Havesets runs
    // from 0 to 999 of 1,000, and Haveroms wraps at 8,001, so p = 1143 gives 8001 % 8001 = 0.
    for (qint64 p = 0; p < profiles; ++p)
        main.execSql(QStringLiteral("INSERT INTO Profiles (Description, Name, Filemode, Original, Tree, Havesets, "
                                    "Totalsets, Haveroms, Totalroms) VALUES ('p', 'n', '0', 'X', 1, :hs, 1000, :hr, 8000)"),
                     {{QStringLiteral("hs"), p % 5 == 0 ? QVariant() : QVariant(p % 1000)},
                      {QStringLiteral("hr"), p % 5 == 0 ? QVariant() : QVariant((p * 7) % 8001)}});
    main.commit(false);
    // The passes read the same unchanged rows and are printed one by one, so a slower first pass
    // stays visible.
    for (int run = 0; run < 3; ++run) {
        timer.restart();
        const TStatistics st = ComputeStatistics(main);
        std::printf("statistics over %lld profiles: %.2f ms (complete %lld, partial %lld, empty %lld, never %lld)\n",
                    st.profiles, timer.nsecsElapsed() / 1e6, st.complete, st.partial, st.empty, st.neverScanned);
    }
    return 0;
}
