/*
 * Translates between the station's job ids and the pool's session ids. Start records each pair in
 * two maps, Stop and Step look the session up by job, and SessionEnded goes the other way and
 * drops the pair. The maps have no lock, so these calls must stay on one thread.
 */
#include "station/PoolRunner.h"

#include "platform/ports/PortNumbers.h"

PoolRunner::PoolRunner(SessionPool& pool, SessionRequest request, Finished finished, Traffic traffic)
    : pool_(pool), request_(std::move(request)), finished_(std::move(finished)),
      traffic_(std::move(traffic)) {
    connect(&pool_, &SessionPool::Finished, this, &PoolRunner::SessionEnded);
}

int PoolRunner::NumberOf(const QString& path) const {
    const auto found = numbers_.find(path);
    return found == numbers_.end() ? 0 : found->second;
}

void PoolRunner::Start(const StationJob& job) {
    int number = NumberOf(job.facts.path);
    // Entries are never removed from numbers_, so its size plus one is the next unused number: the
    // third new path gets 3.
    if (number == 0 && numbers_.size() < static_cast<size_t>(kLastPortNumber)) {
        number = static_cast<int>(numbers_.size()) + 1;
        numbers_[job.facts.path] = number;
    }
    // A directory run reads the version: VR, then SD DIR.
    SessionRequest request = job.kind == StationJob::ReadVersion ? SessionRequest{} : request_;
    // A port just plugged in: its node may not be open to us yet (the system still setting its group).
    if (job.kind == StationJob::Run) request.openWaitMs = kNewPortOpenWaitMs;
    if (job.kind == StationJob::Run && opening_)
        request.beforeUpdate = [opening = opening_, job](const DeviceReport& soFar) {
            return opening(job, soFar);
        };
    SessionPool::TrafficObserver observer = traffic_ ? traffic_(job, number) : SessionPool::TrafficObserver{};
    const int session = pool_.Start({number, job.facts.path, job.facts.usb}, request, std::move(observer));
    // Recording the pair after the start misses no end: the pool hears of it through a queued
    // connection, not from within this call.
    sessionOfJob_[job.id] = session;
    jobOfSession_[session] = job.id;
}

void PoolRunner::Stop(int jobId) {
    if (const auto found = sessionOfJob_.find(jobId); found != sessionOfJob_.end()) pool_.Stop(found->second);
}

QString PoolRunner::Step(int jobId) const {
    const auto found = sessionOfJob_.find(jobId);
    if (found == sessionOfJob_.end()) return {};
    const auto progress = pool_.ProgressOf(found->second);
    return progress ? progress->step : QString();
}

void PoolRunner::SessionEnded(int sessionId, const DeviceReport& report) {
    const auto found = jobOfSession_.find(sessionId);
    if (found == jobOfSession_.end()) return; // a session of someone else's
    const int jobId = found->second;
    // The pair goes before the callback runs, so Step already gives nothing for this job when
    // finished_ is called.
    jobOfSession_.erase(found);
    sessionOfJob_.erase(jobId);
    finished_(jobId, report);
}
