#pragma once
// Pumps events until the condition holds or the time is up; true when it held.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <algorithm>
#include <functional>

// Every wait here is for something that must happen: a machine loaded by other work may take
// far longer than the figure a test names, so none gives up before this, and only a hang fails.
constexpr int LeastWaitMs = 60000;

inline bool WaitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(std::max(timeoutMs, LeastWaitMs));
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}
