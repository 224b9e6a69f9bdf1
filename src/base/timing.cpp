/*
 * Coroutine wait that checks a steady clock and rearms its timer until the deadline has passed.
 */
#include "base/timing.h"

#include <QTimer>

#include <QCoro/QCoroTimer>

QCoro::Task<void> sleepAtLeast(std::chrono::milliseconds delay)
{
    const auto end = std::chrono::steady_clock::now() + delay;
    // Rounding up turns 0.4 ms left into 1 ms, not zero.
    for (auto left = delay; left.count() > 0;
         left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())) {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        timer.start(left);
        co_await timer;
    }
}
