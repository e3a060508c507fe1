/*
 * Lets long loops keep the window responsive by processing pending events, gated by time, thread
 * and worker state.
 */
#include "app/EventPump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

std::atomic<int> WorkerRunning{0};

namespace {
bool OnUiThread()
{
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
}

void PumpEventsNow()
{
    if (WorkerRunning.load() != 0 || !OnUiThread())
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void PumpEvents()
{
    static QElapsedTimer clock;
    // The first call only starts the clock, so events are first processed 50 ms later at the
    // earliest.
    if (!clock.isValid()) {
        clock.start();
        return;
    }
    if (clock.elapsed() < 50)
        return;
    clock.restart();
    PumpEventsNow();
}
