#pragma once

#include <QEventLoop>
#include <QTimer>
#include <chrono>

// Runs the event loop until `done` holds or `timeoutMs` passed; returns whether it held. The
// loop sleeps between checks, so it does not load the processor itself.
template <class Pred> bool RunUntil(Pred done, int timeoutMs = 3000) {
    if (done()) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool held = false;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    check.setInterval(2);
    QObject::connect(&check, &QTimer::timeout, [&] {
        held = done();
        if (held || std::chrono::steady_clock::now() >= deadline) loop.quit();
    });
    check.start();
    loop.exec();
    return held;
}

// Lets the event loop run for a while.
inline void RunFor(int ms) {
    RunUntil([] { return false; }, ms);
}
