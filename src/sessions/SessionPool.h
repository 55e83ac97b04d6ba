#pragma once

#include <QObject>
#include <QString>

#include <compare>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/component/Diagnostics.h"
#include "sessions/DeviceSession.h"

class QThread;

// A session's name in the pool: the id its caller gave it, with the caller, so that callers sharing
// one pool (update --verify's readers beside the update's own sessions) may use the same ids.
struct SessionKey {
    const void* caller = nullptr;
    int id = 0;
    friend auto operator<=>(const SessionKey&, const SessionKey&) = default;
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

    // Starts a session on `device`, on a thread of its own, under the caller's `key`; false when a
    // session of that key still runs. Its end comes as Finished.
    bool Start(SessionKey key, const SessionDevice& device, const SessionRequest& request,
               TrafficObserver observer = {});
    // Stops a session still running: it closes its port and reports itself interrupted.
    void Stop(SessionKey key);
    void StopAll();

    // The step a running session is at ("waiting for SD DIR") and its time; none for an ended one.
    std::optional<DeviceSession::Progress> ProgressOf(SessionKey key) const;
    int Running() const;

signals:
    // A session ended: its thread has ended too, and every traffic line it had was handed on before.
    // The report carries the device as it was given.
    void Finished(SessionKey key, const DeviceReport& report);

private:
    struct Session {
        std::unique_ptr<QThread> thread;
        std::unique_ptr<DeviceSession> session;
        NoteSinkPtr notes; // into the session's report while it runs
    };
    void End(SessionKey key);

    UnclaimedNote unclaimed_;
    NoteSinkPtr unclaimedNotes_; // to unclaimed_ while the pool lives
    std::map<SessionKey, Session> sessions_;
};
