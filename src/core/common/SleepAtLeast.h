#pragma once
#include <QCoro/QCoroTask>
#include <chrono>

// Waits no less than `duration`. Qt's default (coarse) timers may fire up to 5% early, which
// is fine for a pause between retries but not where a peer counts the time between requests.
QCoro::Task<void> sleepAtLeast(std::chrono::milliseconds duration);
