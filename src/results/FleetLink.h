#pragma once

#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "results/FleetFault.h"
#include "results/StoreLocation.h"

class ResultStore;

// The link to a fleet's PostgreSQL server: the local store is its spool, and every finished row in it
// that the server does not have yet is sent there in the order it was written, on a thread of its own,
// so that a station never waits for the server. Each row goes in under its uid (a row sent again
// replaces itself), and is marked in the spool only once the server committed it: a row reaches the
// server exactly once, whatever fails in between. When the server cannot be reached the link says so
// once, tries again every few seconds, and says when it is back. A fault that stays until someone
// mends it (a setting, a server that is not trusted) is said as what it is, and tried again only
// seldom.
class FleetLink {
public:
    using Notice = std::function<void(const QString& text)>; // called on the link's thread
    FleetLink(ResultStore& spool, FleetAddress address, QString description, Notice notice,
              std::chrono::milliseconds retry = std::chrono::seconds(5));
    ~FleetLink();
    FleetLink(const FleetLink&) = delete;
    FleetLink& operator=(const FleetLink&) = delete;

    // Sends what the spool holds, soon; never waits.
    void Kick();
    // Sends what the spool holds and waits for that round, up to `timeoutMs`: the rows left in the
    // spool, -1 when that cannot be told. `error` says why rows are left.
    int Drain(int timeoutMs, QString* error);
    // Makes the link's first try to connect now, and waits for it up to `timeoutMs`: the fault it met
    // (None: connected, or no answer yet).
    FleetFault FirstContact(int timeoutMs);
    // The rows the spool held for the server after the last round (-1 before the first); never waits.
    int Waiting() const { return waiting_.load(); }

    // Opens a connection to the server on the calling thread and brings its schema forward; `writing`
    // also checks that the role may insert and update rows. False with the fault.
    static bool Connect(QSqlDatabase& db, const FleetAddress& address, const QString& connection,
                        FleetFault* fault, bool writing = false);

private:
    void Loop();
    bool Forward(FleetFault* fault);
    void Down(const FleetFault& fault);

    ResultStore& spool_;
    const FleetAddress address_;
    const QString description_;
    const Notice notice_;
    const std::chrono::milliseconds retry_;
    const QString connection_;

    std::mutex lock_; // guards what follows
    std::condition_variable wake_;
    std::condition_variable roundDone_;
    bool kicked_ = false;
    bool ending_ = false;
    bool down_ = false;
    bool busy_ = false; // a round is under way
    long rounds_ = 0;
    bool contacted_ = false; // the first try to connect has ended
    FleetFault firstFault_;  // what it met
    FleetFault lastFault_;   // what the last round met, while down
    std::atomic<int> waiting_{-1};

    std::thread thread_;
};
