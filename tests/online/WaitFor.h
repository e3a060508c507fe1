#pragma once
// Pumps events until the condition holds or the time is up; true when it held.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <functional>

inline bool WaitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}
