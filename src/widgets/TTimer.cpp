/*
 * Real and forced ticks share one guarded path to OnTimer.
 */
#include "widgets/TTimer.h"

#include "widgets/Guard.h"

TTimer::TTimer(QObject* parent, TComponent* owner) : QObject(parent), TComponent(owner), FTimer(true) {
    FTimer.OnTick = [this] { Tick(); };
}

bool TTimer::FireForTest() {
    if (!Running()) return false;
    Tick();
    return true;
}

void TTimer::Tick() {
    // A copy, so a handler that reassigns OnTimer does not destroy itself mid-call.
    const std::function<void()> handler = OnTimer;
    if (handler) GuardedHandler(handler);
}
