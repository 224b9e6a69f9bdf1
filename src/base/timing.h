#pragma once

#include <QCoro/QCoroTask>

#include <chrono>

// Waits at least `delay`. Qt's default (coarse) timers may fire up to 5 % early; every time
// limit and retry delay of the program waits through this or a precise timer of its own.
QCoro::Task<void> sleepAtLeast(std::chrono::milliseconds delay);
