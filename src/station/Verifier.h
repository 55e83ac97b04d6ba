#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

#include "platform/ports/DeviceEvents.h"
#include "station/PoolRunner.h"
#include "station/StationLoop.h"

// The verification of devices run elsewhere (`update --verify`), as the station verifies: each device
// that accepted an update has its version read again once it answers, on its port or where its
// identity comes back, and is "not-back" when it does not within the time limit; the other devices go
// on meanwhile. Its sessions run in the pool of the devices' own runs. Everything runs on the thread
// that owns it.
class Verifier : public QObject {
    Q_OBJECT

public:
    // `notice` hears what the operator should know (port events that cannot be watched).
    Verifier(SessionPool& pool, double timeoutMs, const std::function<void(const QString&)>& notice);
    ~Verifier() override;

    // A device that accepted an update: its version is read again.
    void Verify(const DeviceReport& accepted);
    // Whether the device that ran on `path` is being verified now.
    bool Awaits(const QString& path) const { return awaited_.contains(path); }
    // No verification is waiting or running.
    bool Idle() const { return loop_->Core().Idle(); }
    // Ends every verification: those still waiting are not-checked.
    void Shutdown() { loop_->Shutdown(); }

signals:
    // A device's verification ended, with its outcome (the report is the update's, its verify field
    // says what became of it).
    void Verified(const StationResult& result);
    void Changed();

private:
    void MakeLoop(std::unique_ptr<DeviceEventSource> events);

    std::unique_ptr<DeviceEventSource> events_;
    std::unique_ptr<PoolRunner> readers_;
    std::unique_ptr<StationLoop> loop_;
    StationSettings settings_;
    QSet<QString> awaited_; // the paths of the devices being verified now
};
