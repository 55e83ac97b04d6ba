#include "station/PoolRunner.h"

PoolRunner::PoolRunner(SessionPool& pool, SessionRequest request, Finished finished, Traffic traffic)
    : pool_(pool), request_(std::move(request)), finished_(std::move(finished)),
      traffic_(std::move(traffic)) {
    connect(&pool_, &SessionPool::Finished, this, &PoolRunner::SessionEnded);
}

void PoolRunner::Start(const StationJob& job) {
    // A directory run reads the version: VR, then SD DIR.
    SessionRequest request = job.kind == StationJob::Run ? request_ : SessionRequest{};
    // A port just plugged in: its node may not be open to us yet (the system still setting its group).
    if (job.kind != StationJob::ReadVersion) request.openWaitMs = kNewPortOpenWaitMs;
    if (job.kind == StationJob::Run && opening_) {
        request.beforeUpdate = [opening = opening_, job](const DeviceReport& soFar) {
            return opening(job, soFar);
        };
        request.updateNeedsRecord = true; // no record, no update
    }
    SessionPool::TrafficObserver observer = traffic_ ? traffic_(job) : SessionPool::TrafficObserver{};
    pool_.Start(KeyOf(job.id), job.Device(), request, std::move(observer));
}

void PoolRunner::Stop(int jobId) {
    pool_.Stop(KeyOf(jobId));
}

QString PoolRunner::Step(int jobId) const {
    const auto progress = pool_.ProgressOf(KeyOf(jobId));
    return progress ? progress->step : QString();
}

void PoolRunner::SessionEnded(SessionKey key, const DeviceReport& report) {
    if (key.caller != this) return; // a session of someone else's
    finished_(key.id, report);
}
