#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <map>
#include <optional>

#include "platform/ports/PortMatch.h"
#include "results/ResultRecord.h"
#include "sessions/DeviceReport.h"

// One piece of work the station gives a session: the command's run on a newly plugged device (Get DIR,
// then the update unless only the directory is read), or reading the version of a device that accepted
// an update and came back (the verification).
// A unit remembered as updated that comes back is first asked its version (CheckVersion): only when it
// answers with the version it left with is it the same unit, as it left.
struct StationJob {
    enum Kind { Run, ReadVersion, CheckVersion };
    int id = 0;
    Kind kind = Run;
    PortFacts facts;
    DeviceIdentity identity; // the unit's (its label or serial number), else its place's (see UnitRule)
    int attempt = 1;         // a Run job tried again after a failure that allows it counts up
    QString label;           // what the operator bound to the unit, carried into its report
    int portNo = 0;          // the number its port is shown with (COM<n>); 0: none
    QString note;            // why a unit remembered as updated is run all the same, for its line

    // The device its session runs, whole.
    SessionDevice Device() const { return {portNo, facts.path, facts.usb, label}; }
};

// What names a unit, for "never twice by accident" (option --unit-by). A place (a USB port, a path)
// names a slot, never a unit: a device known only by its place is a new unit at every plug.
//   Serial  its USB serial number where it has one, else only its place (the default). The number may
//           be the adapter's rather than the unit's (a cable moved from unit to unit)
//   Label   the label scanned for it: a device waits for its scan and is sent nothing until then
//   Place   never remembered: every plug is a new unit
enum class UnitRule { Serial, Label, Place };

// "serial", "label", "place"; and back (none for another word).
QString UnitRuleName(UnitRule rule);
std::optional<UnitRule> UnitRuleNamed(const QString& name);

// The identity a device on `facts` is remembered by under `rule`, with `label` scanned for it (for
// Label: not empty).
DeviceIdentity UnitIdentityOf(const PortFacts& facts, const QString& label, UnitRule rule);

// Runs the station's jobs, each on its own: starting one never waits for another. Every job started
// ends with exactly one call of StationCore::SessionFinished(id, report), also a stopped one.
class SessionRunner {
public:
    virtual ~SessionRunner() = default;
    virtual void Start(const StationJob& job) = 0;
    // The job's session closes its port and reports itself (interrupted) soon after.
    virtual void Stop(int id) = 0;
};

// One device finished: the report as `update --json` gives it, with the station's own results
// (AlreadyUpdated, NotBack, Lost for a port that went away), the device's identity and its place in the
// station's sequence (1, 2, ... in the order the lines are given).
struct StationResult {
    enum Verify { NotAsked, Back, NotBack, NotChecked };
    qint64 sequence = 0;
    DeviceIdentity identity;
    PortFacts facts;
    DeviceReport report;
    Verify verify = NotAsked;
    QString versionBefore; // the versions the device gave before the update and after it came back
    QString versionAfter;
    // The attempt failed before its update command and the device is tried again: it is recorded as
    // a row of its own, and is no line (a later attempt's line gives the device's verdict).
    bool triedAgain = false;
    // The line as the station's records keep it, written before the line is given (with the note
    // of a fault, when it could not be written); empty where the station keeps no records.
    ResultRecord record;
};

// What the records say of a device from before: it was updated (and how long ago), or its last attempt
// was cut off as its update command went out (the device may or may not have taken it).
struct StationRecall {
    enum Kind { Updated, CutOff };
    Kind kind = Updated;
    double ageMs = 0;    // since that attempt ended (for a cut-off one: began)
    QString when;        // when it began, as the records give it
    QString record;      // the key of its record
    qint64 sequence = 0; // its line in the station that gave it (0: none)
    QString host;
    QString versionAfter; // the version the unit answered with after its update (verified); empty: none
};

struct StationSettings {
    // Devices the station takes; the default matcher when not set.
    std::optional<PortMatcher> matcher;
    // Whether a device that succeeded is remembered and not run again (an update station); a station
    // that only reads directories runs every device it sees.
    bool remember = true;
    std::optional<double> forgetAfterMs; // remembered for the station's life when none
    bool verify = false;
    // Whether a matching port that is plugged in is run; when not (`update --verify`, which runs its
    // own devices), a port event only tells that a device being verified is back.
    bool takeNew = true;
    double verifyTimeoutMs = 120000; // from the acceptance to the version read after the device came back
    double verifyRetryMs = 2000;     // between attempts to read the version
    // How often a run that failed before the update command was sent (MayRetry) is tried again by
    // itself, and the pause before each new try. Never after the update command went out.
    int retries = 0;
    double retryPauseMs = 1000;
    // The records of earlier runs (none: what this station did is all it knows). A device updated before
    // counts as updated (within forgetAfterMs); one whose last attempt was cut off is held, not run,
    // unless rerunCutOff.
    std::function<std::optional<StationRecall>(const QString& identityKey)> recall;
    // A device accepted its update and is to be verified: its result so far (accepted, not checked),
    // for the records, so that a station that ends before the verification does knows the device took
    // the update (rather than finding its attempt cut off). The verification's line replaces it.
    std::function<void(const StationResult&)> verifying;
    bool rerunCutOff = false;
    // A run failed and the device is to be tried again: that attempt (its own start, end and result,
    // marked tried again), for the records, so that every attempt is a row of its own. No line.
    std::function<void(const StationResult&)> retrying;
    UnitRule unitBy = UnitRule::Serial;
};

// The station's decisions, with no threads, timers or devices of its own: it is told of ports coming and
// going, of finished sessions and of the time, and it starts and stops jobs through the runner and
// gives each finished device to the result sink. Everything is called on one thread.
//
//   port added -> not matched: ignored (said in one notice with the others not taken at the same time,
//                 see SayNotTaken)
//              -> its identity is being run or verified: a second event for it, ignored (or, when it
//                 is being verified, the device is back: its version is read)
//              -> it takes the label bound for it (or for the next device), whatever follows
//              -> units named by labels, and none scanned for it: it waits for its scan, nothing is sent
//              -> its unit succeeded before and is not forgotten: "already-updated" (also when the
//                 records of earlier runs say so); where the version it came back with is known, it is
//                 asked its version first, and one that answers another is run, its line saying why
//              -> the records say its last attempt (of its unit, or at its place for a device known
//                 only by its place) was cut off as the update went out: "held", unless the operator
//                 asked to run such devices again
//              -> else a job starts at once, whatever else runs
//   port removed while its job runs -> the job is stopped and the device reported "lost"
//   accepted with verification -> the version is read again (on the same port, or on the port the same
//              identity comes back on) until it answers or the time limit passes ("not-back")
//   port added -> its identity was reported not back: it is verified again, never run
//   run failed before the update command (MayRetry), tries left -> the attempt goes to the records as
//              tried again, a notice, and after a pause the run starts again on the same port with
//              the attempt counted; the port pulled or a shutdown meanwhile -> the last failure is
//              reported (its record becomes the line)
//   a label bound -> the next device plugged in (or the next on the given USB port) carries it; with
//              units named by labels, a device waiting for its scan takes it, and a scan for a USB port
//              whose device is plugged in and idle starts a run there (the units changed on its pins)
//   shut down -> nothing new starts; running jobs are stopped and reported as they end
class StationCore {
public:
    using Clock = std::function<double()>; // milliseconds, steady
    using ResultSink = std::function<void(const StationResult&)>;
    using NoticeSink = std::function<void(const QString&)>;

    using Tally = VerdictTally;

    // What runs now, for the live view.
    struct Active {
        int id = 0;
        StationJob::Kind kind = StationJob::Run;
        PortFacts facts;
        DeviceIdentity identity;
        double sinceMs = 0;
        int attempt = 1;
        bool waitingToRetry = false; // between two attempts (id 0)
        QString label;
    };
    // The devices plugged in that wait for their label to be scanned (units named by labels).
    QList<PortFacts> AwaitingLabel() const;
    UnitRule UnitBy() const { return settings_.unitBy; }

    StationCore(StationSettings settings, SessionRunner& runner, Clock clock, ResultSink results,
                NoticeSink notices = {});

    void PortAdded(const PortFacts& facts);
    // Says the ports not taken since the last call: one port in a line of its own, several in one line
    // (a station taking the ports present at start on /dev would otherwise list every built-in one).
    void SayNotTaken();
    void PortRemoved(const QString& path);
    void SessionFinished(int id, const DeviceReport& report);
    // A device on `facts` accepted an update (`accepted`, its report): its version is read again once
    // it answers (on this port or where its identity comes back), as for a device this station ran.
    // `unit`: what it is remembered by when it came back (none: as the station's rule names it).
    void Verify(const PortFacts& facts, const DeviceReport& accepted, bool present = true,
                std::optional<DeviceIdentity> unit = std::nullopt);

    // Binds an operator's label (a scanned barcode) to the next device plugged in, or, with `usbPort`, to
    // the next one on that USB port. A new label for the same place replaces the old. With units named
    // by labels it goes to a device waiting for it first, and may start a run (see above).
    void BindLabel(const QString& label, const QString& usbPort = {});
    // The labels bound and not yet taken: the next device's ("" key) and each USB port's.
    QMap<QString, QString> BoundLabels() const { return labels_; }

    // When OnTime() must be called next (verification attempts and time limits); none when nothing
    // waits for the time.
    std::optional<double> NextDeadline() const;
    void OnTime();

    // Starts nothing new and stops every job; devices waiting for their verification are reported as
    // not checked. Idle() tells when the last job has ended.
    void Shutdown();
    bool ShuttingDown() const { return shuttingDown_; }
    bool Idle() const;

    Tally CurrentTally() const { return tally_; }
    QList<Active> Running() const;
    // Identities remembered as updated (and not yet forgotten at `nowMs`).
    int Remembered() const;

private:
    struct Job {
        StationJob job;
        double startedMs = 0;
        bool removed = false; // the port went away while it ran
    };
    // A device that accepted an update and whose version is to be read again.
    struct Pending {
        DeviceReport update; // the accepted update's report
        PortFacts facts;     // where it was seen last
        bool present = true; // its port is there now
        double deadlineMs = 0;
        double nextAttemptMs = 0;
        int attemptJob = 0;     // the job reading its version now, 0: none
        qint64 notBackLine = 0; // verified again after it was reported not back: that line
        DeviceIdentity unit;
    };
    // A device that accepted an update and was reported not back: when it returns, it is verified.
    struct NotBack {
        DeviceReport update;
        qint64 line = 0;
        DeviceIdentity unit;
    };
    // A unit remembered as updated, asked its version before anything else.
    struct Check {
        QString earlier;      // what the memory says of it
        QString versionAfter; // the version it left with
    };

    int StartJob(StationJob::Kind kind, const PortFacts& facts, const DeviceIdentity& identity,
                 int attempt = 1, const QString& label = {}, const QString& note = {});
    // A new device with its label (if any): already updated, held, asked its version, or run.
    void Decide(const PortFacts& facts, const QString& label);
    void CheckFinished(const StationJob& job, const Check& check, const DeviceReport& report, bool removed);
    // Nothing runs, waits or is verified on the port at `path`.
    bool PlaceIdle(const QString& path) const;
    // The number the port at `path` is shown with: given the first time a job runs on it and kept;
    // past the last number a port has none (0), and runs all the same.
    int NumberFor(const QString& path);
    int NumberOf(const QString& path) const;
    // A run that failed and may be tried again: true when a retry is scheduled.
    bool ScheduleRetry(const StationJob& job, const DeviceReport& report, double now);
    void GiveUpRetry(const QString& key, const QString& why);
    QString TakeLabel(const PortFacts& facts);
    void Emit(StationResult result);
    // A line for a device the station decided not to run (already updated, held): nothing was sent.
    void EmitWithoutRun(const PortFacts& facts, const DeviceIdentity& identity, DeviceResult result,
                        const QString& message, const QString& label);
    void FinishVerification(const QString& key, StationResult::Verify verify, const QString& after);
    // Whether the unit is remembered as updated (a place never is); `versionAfter`: the version it came
    // back with, where known.
    bool KnownAsUpdated(const DeviceIdentity& identity, double now, QString* earlier, QString* versionAfter);

    StationSettings settings_;
    PortMatcher matcher_;
    SessionRunner& runner_;
    Clock clock_;
    ResultSink results_;
    NoticeSink notices_;

    int lastJobId_ = 0;
    qint64 sequence_ = 0;
    bool shuttingDown_ = false;
    QStringList notTaken_; // paths not taken and not yet said
    std::map<int, Job> jobs_;
    // Devices are followed (being run, verified, coming back) by the identity of their port
    // (IdentityOf), and remembered by their unit's.
    QMap<QString, Pending> pending_;   // by port identity key
    QMap<QString, NotBack> notBack_;   // by port identity key
    std::map<int, Check> checks_;      // by job id
    QList<PortFacts> awaitingLabel_;   // in the order they were plugged in
    QMap<QString, PortFacts> present_; // matching ports plugged in now, by path
    // A run that failed before the update command, waiting to be tried again.
    struct Retry {
        StationJob job; // the next attempt
        DeviceReport last;
        double dueMs = 0;
    };
    QMap<QString, Retry> retries_;  // by port identity key
    QMap<QString, QString> labels_; // by USB port; "" for the next device
    struct Updated {
        double atMs = 0;
        qint64 sequence = 0;
        QString versionAfter;
    };
    QMap<QString, Updated> updated_; // by unit identity key
    std::map<QString, int> numbers_; // by path
    Tally tally_;
};
