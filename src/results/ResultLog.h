#pragma once

#include <QString>

#include <QList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "results/ResultStore.h"

// A program's results going into its store, or the reason they cannot: every write answers with a note
// for the device's line (empty when it was written), so that a result that is not in the store says so
// where it is shown. A result the store could not take (its disk full for a while) is kept and written
// again, in order and before anything newer, at each later write and when the log ends: a store that
// recovers ends up with every result. Calls may come from any thread.
class ResultLog {
public:
    // Records nothing and says nothing (`--results none`).
    ResultLog() = default;
    // Writes into `store`.
    explicit ResultLog(std::unique_ptr<ResultStore> store);
    // The store could not be had: every write answers with `fault`.
    explicit ResultLog(QString fault);

    // Opens the attempt's record before its update command goes out.
    QString Begin(const ResultRecord& record);
    // Writes the attempt's outcome.
    QString Write(const ResultRecord& record);
    // Writes again what could not be written before; true when nothing is left waiting.
    bool WriteKept();
    // The results waiting to be written again.
    int Kept() const;

    ~ResultLog();

    ResultStore* Store() const { return store_.get(); }
    bool Recording() const { return store_ || !fault_.isEmpty(); }
    // Whether a result could not be written (also: the store could not be had).
    bool Failed() const { return failed_.load(); }
    // What the last fault said ("not recorded: ..."); empty when none.
    QString LastFault() const;
    // Called after each record written (on the writer's thread): the fleet's link forwards it. Set
    // before the first write.
    void SetWritten(std::function<void()> written) { written_ = std::move(written); }
    // Called once, at the first result that cannot be written (on the writer's thread). Set before the
    // first write.
    void SetFirstFault(std::function<void(const QString& note)> firstFault) {
        firstFault_ = std::move(firstFault);
    }

private:
    QString Fault(const QString& error);
    bool WriteKeptLocked(bool tellWritten); // with writeLock_ held

    // At most this many results wait for the store; past it the oldest are given up (and said).
    static constexpr size_t kMostKept = 100000;

    std::unique_ptr<ResultStore> store_;
    QString fault_;
    std::atomic<bool> failed_{false};
    mutable std::mutex faultLock_;
    QString lastFault_;             // guarded by faultLock_
    mutable std::mutex writeLock_;  // one write at a time, the kept ones first: the store sees them in order
    std::deque<ResultRecord> kept_; // guarded by writeLock_
    std::function<void()> written_;
    std::function<void(const QString&)> firstFault_;
};
