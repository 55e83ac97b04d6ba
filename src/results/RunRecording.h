#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "results/FleetLink.h"
#include "results/ResultLog.h"

// Where one program run records its results, as --results chooses, for every front end: the store
// opened (or the reason it cannot be, which each result then carries as a note), what opening it found
// (a damaged file kept aside, attempts an earlier program left cut off), and the fleet's link. It prints
// nothing: what the operator should hear goes to `say`, always on the thread that opened it (which runs
// an event loop), in words fit for a terminal and a window alike.
class RunRecording {
public:
    using Say = std::function<void(const QString& message)>;

    // None, with the reason in `usageError`, for a wrong `--results` value (empty: the default store),
    // or a fleet's server that cannot be used as it is set (an unknown host, no such database or role,
    // a login refused, missing rights, a certificate that fails verification).
    // `station` names the station whose records these are (--station; empty: the host's name).
    static std::unique_ptr<RunRecording> Open(const QString& results, const QString& station,
                                              QString programVersion, Say say, QString* usageError);
    // As the host's station.
    static std::unique_ptr<RunRecording> Open(const QString& results, QString programVersion, Say say,
                                              QString* usageError) {
        return Open(results, {}, std::move(programVersion), std::move(say), usageError);
    }
    // A run whose results cannot be recorded at all, for `fault`: each write answers with it (never
    // as `--results none`, which records nothing on purpose).
    static std::unique_ptr<RunRecording> Unrecorded(const QString& fault, const QString& station,
                                                    QString programVersion);
    ~RunRecording();

    ResultLog& Log() { return *log_; }
    // Who writes this run's records: every row carries it.
    const RecordOrigin& Origin() const { return origin_; }
    const QString& Host() const { return origin_.host; }
    const QString& Station() const { return origin_.station; }
    const QString& ProgramVersion() const { return origin_.programVersion; }
    // The attempts this opening found cut off (each already said).
    const QList<ResultRecord>& CutOff() const { return cutOff_; }
    // The store could not be had, or a write failed: the reason as each line's note gives it.
    QString Fault() const { return log_->Failed() ? log_->LastFault() : QString(); }
    // The results in the spool that the fleet's server does not have yet, as last counted (-1: no
    // fleet's server, or not counted yet); never waits.
    int SpoolWaiting() const { return fleet_ ? fleet_->Waiting() : -1; }

    // Sends what is left to the fleet's server (up to `fleetWaitMs`), says what stays in the spool, and
    // tells whether every result was recorded.
    bool Finish(int fleetWaitMs = 10000);

private:
    RunRecording() = default;

    RecordOrigin origin_;
    Say say_;
    std::unique_ptr<QObject> anchor_; // on the opening thread: what other threads say arrives there
    QList<ResultRecord> cutOff_;
    std::unique_ptr<ResultLog> log_;
    std::unique_ptr<FleetLink> fleet_;
    QString fleetDescription_;
};
