#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

#include "cli/DeviceSession.h"
#include "cli/StationCore.h"

class PortBinding;
class QThread;

// The station's jobs as device sessions, each on a thread of its own (the same session `dir` and
// `update` run): a Run job does what the command asks, a ReadVersion job a directory run, whose "VR"
// answer is the version. A port gets a COM number the first time it is seen and keeps it. Each
// session's end is handed to `finished` on the thread that owns this object, after its thread ended.
class StationSessions : public QObject, public SessionRunner {
    Q_OBJECT

public:
    using Finished = std::function<void(int id, const DeviceReport& report)>;

    StationSessions(PortBinding& ports, SessionRequest request, Finished finished);
    ~StationSessions() override;

    void Start(const StationJob& job) override;
    void Stop(int id) override;

    // The step the job's session is at ("waiting for SD DIR"), for the live view.
    QString Step(int id) const;
    int Count() const { return static_cast<int>(running_.size()); }

private:
    struct Running {
        std::unique_ptr<QThread> thread;
        std::unique_ptr<DeviceSession> session;
    };
    void End(int id);

    PortBinding& ports_;
    const SessionRequest request_;
    Finished finished_;
    std::map<int, Running> running_;
};
