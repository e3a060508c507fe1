// The worker thread: its events run on the right threads in the right order, the update timer
// fires while the work runs, and a second start is refused while one runs.
#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

#include "platform/WorkerThread.h"

// Each worker callback records the thread it ran on or the order it ran in, and the test judges
// those records once waitUntilDone() has returned. The second test sends a job that throws through
// the same start-and-wait cycle twice. The callbacks capture locals by reference, so a run has to
// end before its test returns.
TEST(WorkerThread, EventsRunOnTheirThreadsInOrder)
{
    WorkerThread worker(QStringLiteral("BMDThreadTest"));
    QThread *ui = QThread::currentThread();
    QStringList order;
    QThread *executeThread = nullptr;
    QThread *syncThread = nullptr;
    std::atomic<int> updates{0};
    worker.onStart = [&] {
        EXPECT_EQ(QThread::currentThread(), ui);
        order << QStringLiteral("start");
    };
    worker.onExecute = [&] {
        executeThread = QThread::currentThread();
        worker.synchronize([&] { syncThread = QThread::currentThread(); });
        // At a refresh interval of 20 ms this leaves room for about fifteen updates; the check
        // asks for just one, so a slow machine still passes.
        QThread::msleep(300);
    };
    worker.onUpdate = [&] {
        EXPECT_EQ(QThread::currentThread(), ui);
        ++updates;
    };
    worker.onTerminate = [&] {
        EXPECT_EQ(QThread::currentThread(), ui);
        order << QStringLiteral("terminate");
    };
    worker.setRefreshInterval(20);
    worker.setUpdateEnabled(true);
    ASSERT_TRUE(worker.start());
    EXPECT_TRUE(worker.running());
    EXPECT_FALSE(worker.start()) << "a run under way is never replaced";
    worker.waitUntilDone();
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(order, (QStringList{"start", "terminate"}));
    EXPECT_NE(executeThread, ui);
    EXPECT_EQ(syncThread, ui);
    EXPECT_GT(updates.load(), 0);
    // An update still queued when the run ended would be delivered by processEvents() and raise
    // the count.
    const int afterRun = updates.load();
    QCoreApplication::processEvents();
    EXPECT_EQ(updates.load(), afterRun) << "no update after the end";
}

TEST(WorkerThread, ExceptionsOfTheWorkAreContainedAndItCanRunAgain)
{
    WorkerThread worker;
    int ends = 0;
    worker.onExecute = [] { throw std::runtime_error("boom"); };
    worker.onTerminate = [&] { ++ends; };
    ASSERT_TRUE(worker.start());
    worker.waitUntilDone();
    // This start succeeds only if the exception left the worker idle again.
    ASSERT_TRUE(worker.start());
    worker.waitUntilDone();
    EXPECT_EQ(ends, 2);
    worker.waitUntilDone(); // nothing runs: returns at once
}
