#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "results/ResultStore.h"

// A program's results going into its store, or the reason they cannot: every write answers with a note
// for the device's line (empty when it was written), so that a result that is not in the store says so
// where it is shown. Calls may come from any thread.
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

    std::unique_ptr<ResultStore> store_;
    QString fault_;
    std::atomic<bool> failed_{false};
    mutable std::mutex faultLock_;
    QString lastFault_; // guarded by faultLock_
    std::function<void()> written_;
    std::function<void(const QString&)> firstFault_;
};
