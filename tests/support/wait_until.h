// Runs the event loop until a condition holds, for tests of work that finishes on a timer or
// another thread. The deadline only stops a hung test; it is not what the test checks.
#pragma once

#include <QDeadlineTimer>
#include <QTest>

constexpr int DEFAULT_WAIT_LIMIT_MS = 10000;

template <typename Condition>
bool wait_until(Condition condition, int limit_ms = DEFAULT_WAIT_LIMIT_MS)
{
    constexpr int POLL_MS = 5;
    QDeadlineTimer deadline(limit_ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(POLL_MS);
    }
    return true;
}
