#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>

#include "sessions/SessionPool.h"
#include "station/StationCore.h"

// The station's jobs as sessions of the pool: a Run job does what the command asks, a ReadVersion job
// a directory run, whose "VR" answer is the version. A port gets the number it is shown with (COM<n>)
// the first time it is seen and keeps it; past the last number a port has none, and runs all the same. Each
// job's end is handed to `finished` on the thread that owns this object, after its session's thread ended.
// A Run job's port was just plugged in: its first opening may wait this long for the system to set
// the node up (it appears before udev gives it its group).
inline constexpr int kNewPortOpenWaitMs = 3000;

class PoolRunner : public QObject, public SessionRunner {
    Q_OBJECT

public:
    using Finished = std::function<void(int jobId, const DeviceReport& report)>;
    // The observer of a job's traffic (none: not watched), asked for as its session starts.
    using Traffic = std::function<SessionPool::TrafficObserver(const StationJob& job, int portNo)>;

    PoolRunner(SessionPool& pool, SessionRequest request, Finished finished, Traffic traffic = {});
    // Called on a Run job's session thread just before its update command goes out (its record is
    // opened there); what it returns becomes a note of the device.
    using Opening = std::function<QString(const StationJob& job, const DeviceReport& soFar)>;
    void SetOpening(Opening opening) { opening_ = std::move(opening); }

    void Start(const StationJob& job) override;
    void Stop(int jobId) override;

    // The step the job's session is at ("waiting for SD DIR"), for a live view; empty when none.
    QString Step(int jobId) const;
    // The number the port at `path` is shown by; 0 when it has none yet.
    int NumberOf(const QString& path) const;

private:
    void SessionEnded(int sessionId, const DeviceReport& report);

    SessionPool& pool_;
    const SessionRequest request_;
    Finished finished_;
    Traffic traffic_;
    Opening opening_;
    std::map<QString, int> numbers_; // by path
    std::map<int, int> sessionOfJob_;
    std::map<int, int> jobOfSession_;
};
