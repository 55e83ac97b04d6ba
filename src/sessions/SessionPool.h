#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/component/Diagnostics.h"
#include "sessions/DeviceSession.h"

class QThread;

// One device a session runs on: the number it is shown with (COM<n>; 0: none), the path its session
// opens and what the system knows of it.
struct SessionDevice {
    int portNo = 0;
    QString path;
    PortIdentity identity;
};

// Every program's device sessions, each on a thread of its own: `dir` and `update` start one per
// device, the station one per job. A session is handed to its thread one way (started by the thread as
// it begins) and stopped one way (queued to its thread, where it closes its port). Each session's
// openings have a sink of their own, which puts the serial layer's notes into that session's report,
// so every program's results carry them; a note that comes after its session has ended goes to
// `unclaimed`, until the pool is destroyed.
//
// Everything but the notes runs on the thread that owns the pool. Pools are independent of each
// other: several may live at a time.
class SessionPool : public QObject {
    Q_OBJECT

public:
    using UnclaimedNote = std::function<void(const QString& text)>;
    explicit SessionPool(UnclaimedNote unclaimed);
    ~SessionPool() override;

    // Called on the session's thread for every line sent and received, as it happens.
    using TrafficObserver = std::function<void(const TrafficLine& line)>;

    // Starts a session on a thread of its own; returns its id (1, 2, ...). Its end comes as Finished.
    int Start(const SessionDevice& device, const SessionRequest& request, TrafficObserver observer = {});
    // Stops a session still running: it closes its port and reports itself interrupted.
    void Stop(int id);
    void StopAll();

    // The step a running session is at ("waiting for SD DIR") and its time; none for an ended one.
    std::optional<DeviceSession::Progress> ProgressOf(int id) const;
    int Running() const;

signals:
    // A session ended: its thread has ended too, and every traffic line it had was handed on before.
    // The report carries the device's identity as it was given.
    void Finished(int id, const DeviceReport& report);

private:
    struct Session {
        std::unique_ptr<QThread> thread;
        std::unique_ptr<DeviceSession> session;
        PortIdentity identity;
        NoteSinkPtr notes; // into the session's report while it runs
    };
    void End(int id);

    UnclaimedNote unclaimed_;
    NoteSinkPtr unclaimedNotes_; // to unclaimed_ while the pool lives
    int lastId_ = 0;
    std::map<int, Session> sessions_;
};
