#pragma once

#include <QList>
#include <QString>

#include <map>
#include <memory>
#include <mutex>

#include "sessions/SessionPool.h"
#include "sessions/TrafficLine.h"

// The traffic of the station's jobs, kept for the window's details: each job's lines as its session
// sent and received them. Lines come on the sessions' threads; everything else runs on the window's
// thread. A job keeps at most kMostLines (the oldest go first); the window keeps the jobs of the
// devices its tiles show and lets go of the rest.
class JobTraffic {
public:
    static constexpr int kMostLines = 5000;

    // The observer a job's session hands its lines to.
    SessionPool::TrafficObserver ObserverFor(int jobId);
    // The lines of a job so far.
    QList<TrafficLine> LinesOf(int jobId) const;
    // Forgets every job not in `kept`.
    void KeepOnly(const QList<int>& kept);

private:
    struct Lines {
        mutable std::mutex lock;
        QList<TrafficLine> lines;
        int dropped = 0;
    };
    std::map<int, std::shared_ptr<Lines>> jobs_;
};
