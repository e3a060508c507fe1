#pragma once
// A worker thread with the events a window needs around it:
//   onStart     - user-interface thread, just before the work begins;
//   onExecute   - the worker thread: the work itself;
//   onUpdate    - user-interface thread, every refreshInterval ms while updates are enabled;
//   onTerminate - user-interface thread, once the work has ended.
// running() stays true until onTerminate has returned, so a caller waiting for the worker sees
// the end event's effects. synchronize() runs a function on the user-interface thread and
// blocks the worker until it has run.
//
// One run at a time: start() refuses (returns false) while a run is under way.
#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>

class QThread;

class WorkerThread : public QObject
{
    Q_OBJECT
public:
    explicit WorkerThread(const QString &name = QString(), QObject *parent = nullptr);
    ~WorkerThread() override;

    std::function<void()> onStart;
    std::function<void()> onExecute;
    std::function<void()> onUpdate;
    std::function<void()> onTerminate;

    // Must be called on the user-interface thread; false when a run is under way.
    bool start();
    bool running() const { return isRunning.load(); }

    // Periodic update events, and their interval in milliseconds.
    void setUpdateEnabled(bool enabled);
    bool updateEnabled() const { return updates.load(); }
    void setRefreshInterval(int ms);
    int refreshInterval() const { return timer.interval(); }

    // A stop request the work may poll; cleared by start().
    void requestStop() { stopRequested = true; }
    bool stopRequestedFlag() const { return stopRequested.load(); }

    // From the worker: runs fn on the user-interface thread and waits for it. From the
    // user-interface thread: runs fn at once.
    void synchronize(const std::function<void()> &fn);

    // Blocks until the run has ended and its end event ran, processing events meanwhile, so
    // that the window keeps painting. Returns at once when nothing runs.
    void waitUntilDone();

signals:
    // After onTerminate, on the user-interface thread.
    void runEnded();

private:
    void finishRun();
    void timerTick();

    QThread *worker = nullptr;
    QTimer timer;
    std::atomic<bool> isRunning{false};
    std::atomic<bool> updates{false};
    std::atomic<bool> stopRequested{false};
};
