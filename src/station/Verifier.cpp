/*
 * Verifies devices updated by other runs, using a private StationLoop that is set to take no new
 * devices. Verify marks the path as awaited and passes the report on; the loop's result callback
 * clears the mark and emits Verified. If port events cannot be had, the loop runs on a source that
 * has none.
 */
#include "station/Verifier.h"

namespace {

// No port events: a device being verified is looked for on the port it was updated on only.
class NoDeviceEvents : public DeviceEventSource {
public:
    bool Start(Sink, QString*) override { return true; }
    QList<DeviceEvent> Present() const override { return {}; }
    QString Description() const override { return QStringLiteral("no port events"); }
};

} // namespace

Verifier::Verifier(SessionPool& pool, double timeoutMs, const std::function<void(const QString&)>& notice) {
    settings_.verify = true;
    settings_.takeNew = false;
    settings_.remember = false;
    settings_.verifyTimeoutMs = timeoutMs;
    // The callback looks up loop_ when it is called, so the runner can be made before the loop and
    // also serves a loop that replaces the first.
    readers_ = std::make_unique<PoolRunner>(
        pool, SessionRequest{}, [this](int id, const DeviceReport& r) { loop_->SessionFinished(id, r); });
    QString error;
    std::unique_ptr<DeviceEventSource> events = CreateDeviceEventSource(DeviceEventChoice{}, &error);
    if (!events) {
        notice(QStringLiteral("%1; --verify waits for each device on its own port only").arg(error));
        events = std::make_unique<NoDeviceEvents>();
    }
    MakeLoop(std::move(events));
    // A source can be created and still fail to start. The replacement's Start always succeeds, so
    // its result is not looked at.
    if (!loop_->Start(false, &error)) {
        notice(QStringLiteral("%1; --verify waits for each device on its own port only").arg(error));
        MakeLoop(std::make_unique<NoDeviceEvents>());
        loop_->Start(false, &error);
    }
}

Verifier::~Verifier() {
    loop_.reset(); // it reads the events
}

void Verifier::MakeLoop(std::unique_ptr<DeviceEventSource> events) {
    // The old loop holds a reference to its source, so it has to go before events_ is replaced.
    loop_.reset();
    events_ = std::move(events);
    loop_ = std::make_unique<StationLoop>(
        *events_, settings_, *readers_, [](const DeviceEvent& e) { return ReadPortFacts(e.path, e.sysName); },
        [this](const StationResult& r) {
            // Removed before the signal, so a slot that asks Awaits() already gets false for this
            // path.
            awaited_.remove(r.report.path);
            emit Verified(r);
        });
    connect(loop_.get(), &StationLoop::Changed, this, &Verifier::Changed, Qt::QueuedConnection);
}

void Verifier::Verify(const DeviceReport& accepted) {
    // Marked first, so that a result given during the call below finds the path to remove.
    awaited_.insert(accepted.path);
    loop_->Verify(ReadPortFacts(accepted.path), accepted);
}
