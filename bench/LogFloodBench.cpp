// A worker floods the shown log window with entries while a 10 ms timer on the user-interface
// thread records how late it fires: the longest gap is the longest time the window could not
// answer. Run it offscreen (QT_QPA_PLATFORM=offscreen) or under Xvfb.
//   log_flood [entries [Maxloglines]]     defaults: 100000 entries, 5000 lines
#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QLabel>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/LogEntries.h"
#include "app/LogModel.h"
#include "app/Settings.h"
#include "app/Ulog.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (QIcon::fromTheme(QStringLiteral("folder-open")).isNull())
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    const int entries = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    Maxloglines = argc > 2 ? atoi(argv[2]) : 5000;

    TFlog log;
    log.resize(900, 500);
    log.show();
    log.setWindowOpacity(1.0);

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
    const double maxStall = gaps.empty() ? 0 : (gaps.back() / 1e6 - kTickMs);
    const double p99 = gaps.empty() ? 0 : (gaps[size_t(gaps.size() * 0.99)] / 1e6 - kTickMs);
    std::printf("cores (nproc)         : %u\n", std::thread::hardware_concurrency());
    std::printf("entries               : %d (Maxloglines %d)\n", entries, Maxloglines);
    std::printf("worker time           : %.1f ms (%.2f us per entry)\n", workerNs / 1e6, workerNs / 1e3 / entries);
    std::printf("until all shown       : %.1f ms\n", (drainedAt - started) / 1e6 - 300);
    std::printf("10 ms ticks           : %zu\n", gaps.size() + 1);
    std::printf("longest UI stall      : %.1f ms (tick gap - 10 ms)\n", maxStall);
    std::printf("99th percentile stall : %.1f ms\n", p99);
    std::printf("rows held / counters  : %d / %s %s %s\n", log.Model->Count(), qPrintable(log.Panel18->text()),
                qPrintable(log.Panel5->text()), qPrintable(log.Panel6->text()));
    std::printf("goal (<= 50 ms)       : %s\n", maxStall <= 50.0 ? "met" : "NOT met");
    return 0;
}
