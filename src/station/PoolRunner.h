#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "sessions/SessionPool.h"
#include "station/StationCore.h"

// The station's jobs as sessions of the pool, each under its job's id: a Run job does what the command
// asks, a ReadVersion job a directory run, whose "VR" answer is the version. Each session is given the
// job's device whole (its number, path and identity). Each job's end is handed to `finished` on the
// thread that owns this object, after its session's thread ended.
// A Run job's port was just plugged in: its first opening may wait this long for the system to set
// the node up (it appears before udev gives it its group).
inline constexpr int kNewPortOpenWaitMs = 3000;

class PoolRunner : public QObject, public SessionRunner {
    Q_OBJECT

public:
    using Finished = std::function<void(int jobId, const DeviceReport& report)>;
    // The observer of a job's traffic (none: not watched), asked for as its session starts.
    using Traffic = std::function<SessionPool::TrafficObserver(const StationJob& job)>;

    PoolRunner(SessionPool& pool, SessionRequest request, Finished finished, Traffic traffic = {});
    // Called on a Run job's session thread just before its update command goes out (its record is
    // opened there); what it returns becomes a note of the device, and a fault keeps the update
    // command from going out (the device ends not-recorded).
    using Opening = std::function<QString(const StationJob& job, const DeviceReport& soFar)>;
    void SetOpening(Opening opening) { opening_ = std::move(opening); }

    void Start(const StationJob& job) override;
    void Stop(int jobId) override;

    // The step the job's session is at ("waiting for SD DIR"), for a live view; empty when none.
    QString Step(int jobId) const;

private:
    void SessionEnded(SessionKey key, const DeviceReport& report);
    SessionKey KeyOf(int jobId) const { return {this, jobId}; }

    SessionPool& pool_;
    const SessionRequest request_;
    Finished finished_;
    Traffic traffic_;
    Opening opening_;
};
