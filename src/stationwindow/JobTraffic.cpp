/*
 * Gathers each job's lines in a shared buffer with its own lock, filled by the session's observer
 * and copied out for the window. The map of jobs has no lock, so session threads may touch only
 * the buffers.
 */
#include "stationwindow/JobTraffic.h"

SessionPool::TrafficObserver JobTraffic::ObserverFor(int jobId) {
    auto lines = std::make_shared<Lines>();
    jobs_[jobId] = lines;
    // The session holds its own share: it may outlive the window's interest in the job.
    return [lines](const TrafficLine& line) {
        std::lock_guard lock(lines->lock);
        // Makes room before appending, so the list never exceeds kMostLines.
        if (lines->lines.size() >= kMostLines) {
            lines->lines.removeFirst();
            ++lines->dropped;
        }
        lines->lines.append(line);
    };
}

QList<TrafficLine> JobTraffic::LinesOf(int jobId) const {
    const auto found = jobs_.find(jobId);
    if (found == jobs_.end()) return {};
    std::lock_guard lock(found->second->lock);
    return found->second->lines;
}

void JobTraffic::KeepOnly(const QList<int>& kept) {
    for (auto it = jobs_.begin(); it != jobs_.end();)
        it = kept.contains(it->first) ? std::next(it) : jobs_.erase(it);
}
