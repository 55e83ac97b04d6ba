/*
 * Drives a StationCore from port events, session ends and a timer. Each event, session end,
 * verification request, shutdown or expired deadline goes to the core first and then through
 * AfterChange, which sets the timer for the core's next deadline and emits Changed. Stopped
 * follows once, when a shutdown was asked for and the core is idle.
 */
#include "station/StationLoop.h"

#include <cmath>

namespace {
// How long ports not taken are gathered before they are said: a hub's ports arrive as separate events
// over a moment.
constexpr int kNotTakenGatherMs = 200;
} // namespace

StationLoop::StationLoop(DeviceEventSource& source, StationSettings settings, SessionRunner& runner,
                         FactsReader facts, StationCore::ResultSink results, StationCore::NoticeSink notices)
    : source_(source), facts_(std::move(facts)),
      core_(
          std::move(settings), runner, [this] { return NowMs(); }, std::move(results), std::move(notices)) {
    clock_.start();
    notTakenSaid_.setSingleShot(true);
    connect(&notTakenSaid_, &QTimer::timeout, this, [this] { core_.SayNotTaken(); });
    deadline_.setSingleShot(true);
    // Qt's default coarse timer may be off by some 5 percent, which is much on a long time limit.
    deadline_.setTimerType(Qt::PreciseTimer);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        core_.OnTime();
        AfterChange();
    });
}

double StationLoop::NowMs() const {
    return static_cast<double>(clock_.nsecsElapsed()) / 1e6;
}

bool StationLoop::Start(bool existing, QString* error) {
    if (!source_.Start([this](const DeviceEvent& e) { OnEvent(e); }, error)) return false;
    // Watching has begun before the present ports are read, so there is no gap between the two
    // steps.
    if (existing)
        for (const DeviceEvent& e : source_.Present())
            OnEvent(e);
    // Ports not taken at the start are said now, without waiting for the gathering timer.
    core_.SayNotTaken();
    return true;
}

void StationLoop::OnEvent(const DeviceEvent& event) {
    if (event.kind == DeviceEvent::Added) {
        const PortFacts facts = facts_(event);
        emit PortAdded(facts);
        core_.PortAdded(facts);
        // Said once the events that came together are all handled.
        if (!notTakenSaid_.isActive()) notTakenSaid_.start(kNotTakenGatherMs);
    } else {
        emit PortRemoved(event.path);
        core_.PortRemoved(event.path);
    }
    AfterChange();
}

void StationLoop::SessionFinished(int id, const DeviceReport& report) {
    core_.SessionFinished(id, report);
    AfterChange();
}

void StationLoop::Verify(const PortFacts& facts, const DeviceReport& accepted) {
    core_.Verify(facts, accepted);
    AfterChange();
}

void StationLoop::BindLabel(const QString& label, const QString& usbPort) {
    core_.BindLabel(label, usbPort);
    emit Changed();
}

void StationLoop::Shutdown() {
    core_.Shutdown();
    AfterChange();
}

void StationLoop::AfterChange() {
    if (const auto next = core_.NextDeadline()) {
        // A deadline already past gives 0 and fires on the next turn of the event loop. Rounding
        // up, 12.3 to 13 ms, avoids waking before the deadline. The cap keeps the value within an
        // int; a wait cut short by it is simply set again here.
        const double wait = std::max(0.0, *next - NowMs());
        deadline_.start(static_cast<int>(std::min(std::ceil(wait), 2.0e9)));
    } else {
        deadline_.stop();
    }
    emit Changed();
    if (core_.ShuttingDown() && core_.Idle() && !stoppedSent_) {
        // Set before the signal, so a slot that leads back into this method cannot cause a second
        // Stopped.
        stoppedSent_ = true;
        emit Stopped();
    }
}
