/*
 * Wraps a repeating QTimer so that each real change of state or interval passes through Restart.
 */
#include "link/RestartingTimer.h"

RestartingTimer::RestartingTimer(bool enabled, int interval, QObject* parent)
    : QObject(parent), enabled_(enabled), interval_(interval) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The copy keeps the running function alive if it assigns OnTick.
        const std::function<void()> handler = OnTick; // the tick may set another
        if (handler) handler();
    });
    Restart();
}

void RestartingTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Restart();
}

void RestartingTimer::SetInterval(int milliseconds) {
    if (milliseconds == interval_) return;
    interval_ = milliseconds;
    Restart();
}

void RestartingTimer::Restart() {
    timer_.stop();
    // A QTimer with interval 0 would fire on every pass of the event loop.
    if (enabled_ && interval_ > 0) timer_.start(interval_);
}
