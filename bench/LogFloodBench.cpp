// A worker floods the shown log window with entries while a 10 ms timer on the user-interface
// thread records how late it fires: the longest gap is the longest time the window could not
// answer. Run it offscreen (QT_QPA_PLATFORM=offscreen) or under Xvfb.
//   log_flood [--cold] [--grid] [entries [Maxloglines]]     defaults: 100000 entries, 5000 lines
// As a run does, the window first shows a few entries written on the user-interface thread (the
// run's header lines); --cold leaves them out, so that the flood also pays for the first paint
// of rows (fonts, pictures). --grid draws the grid lines.
#include "app/ProgramStart.h"
#include "platform/SingleInstance.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QLabel>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>
#include <memory>

#include "app/LogEntries.h"
#include "app/LogModel.h"
#include "app/Settings.h"
#include "app/Ulog.h"

static int BenchMain(int argc, char **argv)
{
    QApplication app(argc, argv);
    std::unique_ptr<SingleInstance> instance;
    if (const int status = StartToolProgram(instance))
        return status;
    if (QIcon::fromTheme(QStringLiteral("folder-open")).isNull())
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    bool cold = false;
    std::vector<const char *> numbers;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--cold"))
            cold = true;
        else if (!std::strcmp(argv[i], "--grid"))
            Gridlines = true;
        else
            numbers.push_back(argv[i]);
    }
    const int entries = numbers.size() > 0 ? std::max(1, atoi(numbers[0])) : 100000;
    Maxloglines = numbers.size() > 1 ? atoi(numbers[1]) : 5000;

    TFlog log;
    log.resize(900, 500);
    log.show();
    log.setWindowOpacity(1.0);
    if (!cold) {
        AddLogEntry(lekHeader, -1, QStringLiteral("Scan started - 16/12/2026 12:00:00"), QStringLiteral("Nintendo - Super Nintendo Entertainment System"));
        AddLogEntry(lekDone, 12, QStringLiteral("Load header file"), QStringLiteral("/home/user/pelagor/headers/snes.xml"));
        AddLogEntry(lekWarning, 6, QStringLiteral("Skip scanning ROMs after rebuild"), QString());
        AddLogEntry(lekError, 5, QStringLiteral("File is in use"), QStringLiteral("/home/user/roms/locked.zip"));
    }

    constexpr int kTickMs = 10;
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = -1;
    std::vector<qint64> gaps;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTickMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastTick >= 0)
            gaps.push_back(now - lastTick);
        lastTick = now;
    });

    std::atomic<bool> workerDone{false};
    qint64 workerNs = 0;
    std::thread worker;
    QTimer::singleShot(300, [&] {
        ticker.start();
        worker = std::thread([&] {
            QElapsedTimer own;
            own.start();
            for (int i = 0; i < entries; ++i) {
                const int kind = i % 4;
                AddLogEntry(kind, kind == 0 ? -1 : i % 23, QStringLiteral("Rebuilding file %1").arg(i),
                            QStringLiteral("/home/user/roms/Nintendo - Super Nintendo Entertainment System/Game %1 (Europe).zip > Game %1 (Europe).sfc").arg(i));
            }
            workerNs = own.nsecsElapsed();
            workerDone = true;
        });
    });

    // Ends once the worker is done and the window shows the last entry, plus a little.
    const QString lastMessage = QStringLiteral("Rebuilding file %1").arg(entries - 1);
    qint64 drainedAt = -1;
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (drainedAt < 0 && workerDone && log.Model->Count() > 0
            && log.Model->Entry(log.Model->Count() - 1).message == lastMessage)
            drainedAt = clock.nsecsElapsed();
        if (drainedAt >= 0 && clock.nsecsElapsed() - drainedAt > 300'000'000LL)
            app.quit();
    });
    watcher.start();
    const qint64 started = clock.nsecsElapsed();
    app.exec();
    worker.join();

    std::sort(gaps.begin(), gaps.end());
    auto stall = [&](double fraction) {
        return gaps.empty() ? 0.0 : gaps[std::min(gaps.size() - 1, size_t(gaps.size() * fraction))] / 1e6 - kTickMs;
    };
    const double maxStall = stall(1.0);
    const auto over = std::count_if(gaps.begin(), gaps.end(), [](qint64 gap) { return gap > (kTickMs + 50) * 1'000'000LL; });
    std::printf("cores (nproc)         : %u\n", std::thread::hardware_concurrency());
    std::printf("entries               : %d (Maxloglines %d)%s%s\n", entries, Maxloglines, cold ? ", cold" : "",
                Gridlines ? ", grid lines" : "");
    std::printf("worker time           : %.1f ms (%.2f us per entry)\n", workerNs / 1e6, workerNs / 1e3 / entries);
    std::printf("until all shown       : %.1f ms\n", (drainedAt - started) / 1e6 - 300);
    std::printf("10 ms ticks           : %zu\n", gaps.size() + 1);
    std::printf("longest UI stall      : %.1f ms (tick gap - 10 ms)\n", maxStall);
    std::printf("median / 99%% stall    : %.1f / %.1f ms\n", stall(0.5), stall(0.99));
    std::printf("stalls over 50 ms     : %td\n", over);
    std::printf("rows held / counters  : %d / %s %s %s\n", log.Model->Count(), qPrintable(log.Panel18->text()),
                qPrintable(log.Panel5->text()), qPrintable(log.Panel6->text()));
    std::printf("goal (<= 50 ms)       : %s\n", maxStall <= 50.0 ? "met" : "NOT met");
    return 0;
}

int main(int argc, char **argv)
{
    return RunToolProgram([&] { return BenchMain(argc, argv); });
}
