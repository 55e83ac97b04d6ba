/*
 * Wraps a QTimer whose state is derived from two properties: each real change to either goes
 * through Restart, and each timeout goes through Tick to the handler.
 */
#include "platform/vcl/TTimer.h"

#include "platform/vcl/Guard.h"

TTimer::TTimer(QObject* parent, TComponent* owner) : QObject(parent), TComponent(owner) {
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TTimer::Tick);
    Restart();
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == FEnabled) return;
    FEnabled = enabled;
    Restart();
}

void TTimer::SetInterval(int milliseconds) {
    if (milliseconds == FInterval) return;
    FInterval = milliseconds;
    Restart();
}

bool TTimer::FireForTest() {
    if (!Running()) return false;
    Tick();
    return true;
}

void TTimer::Restart() {
    FTimer.stop();
    // QTimer would take an interval of 0 as firing on every pass of the event loop, so it stays
    // stopped.
    if (FEnabled && FInterval > 0) FTimer.start(FInterval);
}

void TTimer::Tick() {
    // The copy keeps the callable alive if the handler replaces OnTimer while it runs.
    const std::function<void()> handler = OnTimer;
    if (handler) GuardedHandler(handler);
}
