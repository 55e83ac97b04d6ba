/*
 * Sleeps scaled by one process-wide percentage, plus a nested Qt event pump for waiting callers.
 */
#include "commx/Pauses.h"

#include <atomic>

#include <chrono>
#include <thread>

#include <QCoreApplication>

namespace commx {

namespace {
std::atomic<int> pauseScalePercent{100};
}

void SetPauseScalePercent(int percent) {
    pauseScalePercent = percent < 0 ? 0 : percent;
}

void Pause(int milliseconds) {
    // 200 ms at 10 percent gives 20; 5 ms gives 0, no sleep.
    const int scaled = milliseconds * pauseScalePercent.load() / 100;
    if (scaled > 0) std::this_thread::sleep_for(std::chrono::milliseconds(scaled));
}

void ProcessMessages() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

} // namespace commx
