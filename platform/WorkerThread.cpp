#include "platform/WorkerThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

WorkerThread::WorkerThread(const QString &name, QObject *parent) : QObject(parent)
{
    setObjectName(name);
    timer.setInterval(250);
    connect(&timer, &QTimer::timeout, this, &WorkerThread::timerTick);
}

WorkerThread::~WorkerThread()
{
    if (worker) {
        // The owner goes away while work runs (program end): let the work finish, never kill it
        // in the middle of a database write.
        worker->wait();
        delete worker;
    }
}

bool WorkerThread::start()
{
    if (isRunning.exchange(true))
        return false;
    stopRequested = false;
    try {
        if (onStart)
            onStart();
    } catch (...) {
    }
    delete worker;
    worker = QThread::create([this] {
        try {
            if (onExecute)
                onExecute();
        } catch (...) {
        }
    });
    worker->setObjectName(objectName());
    connect(worker, &QThread::finished, this, &WorkerThread::finishRun, Qt::QueuedConnection);
    if (updates)
        timer.start();
    worker->start();
    return true;
}

void WorkerThread::finishRun()
{
    timer.stop();
    try {
        if (onTerminate)
            onTerminate();
    } catch (...) {
    }
    isRunning = false;
    emit runEnded();
}

void WorkerThread::setUpdateEnabled(bool enabled)
{
    updates = enabled;
    // The timer belongs to the user-interface thread; a worker asks it over the event queue.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (updates && isRunning)
                timer.start();
            else if (!updates)
                timer.stop();
        },
        QThread::currentThread() == worker ? Qt::QueuedConnection : Qt::DirectConnection);
}

void WorkerThread::setRefreshInterval(int ms)
{
    timer.setInterval(ms);
}

void WorkerThread::timerTick()
{
    if (!updates || !onUpdate)
        return;
    try {
        onUpdate();
    } catch (...) {
    }
}

void WorkerThread::synchronize(const std::function<void()> &fn)
{
    if (!fn)
        return;
    if (QThread::currentThread() == this->thread())
        fn();
    else
        QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

void WorkerThread::waitUntilDone()
{
    if (!isRunning)
        return;
    // The end event is delivered through this thread's queue, so nothing can end the run
    // between the test above and the loop below.
    QEventLoop loop;
    connect(this, &WorkerThread::runEnded, &loop, &QEventLoop::quit);
    loop.exec();
}
