/*
 * Decides what becomes of each port, from its arrival to its result line. An arriving device is
 * matched, perhaps held for a label, then run, checked by its version or answered without a run;
 * the end of its session leads to another try, to a wait for it to answer again, or to its line.
 * The port's own identity finds a device that waits or returns, while the unit's identity, which
 * may be a label, finds what was updated before. It keeps no timer: its owner must call OnTime
 * when NextDeadline falls due. The runner may report an end from inside Start or Stop, so state is
 * stored before those calls and looked up again after them.
 */
#include "station/StationCore.h"

#include <algorithm>

#include "platform/ports/PortNumbers.h"
#include "platform/text/EscapedText.h"
#include "station/StationForms.h"

namespace {

QString DeviceKey(const StationJob& job) {
    return EscapedText(job.facts.path) + QStringLiteral(" (") + EscapedText(job.identity.key) + u')';
}

// One decimal: 1500 ms reads "1.5 s".
QString Seconds(double ms) {
    return QString::number(ms / 1000.0, 'f', 1) + QStringLiteral(" s");
}

// The identity the port's facts give, whatever the unit rule is. Waiting tries and verifications
// are kept under it, so a label never decides whether a plugged device is the one waited for.
QString PortKey(const PortFacts& facts) {
    return IdentityOf(facts).key;
}

} // namespace

QString UnitRuleName(UnitRule rule) {
    switch (rule) {
    case UnitRule::Serial:
        return QStringLiteral("serial");
    case UnitRule::Label:
        return QStringLiteral("label");
    case UnitRule::Place:
        return QStringLiteral("place");
    }
    return {};
}

// Compares with the names UnitRuleName gives, so both directions stay in step; a new rule must be
// added to this list as well as to the switch. The match is exact: "Serial" finds nothing.
std::optional<UnitRule> UnitRuleNamed(const QString& name) {
    for (UnitRule rule : {UnitRule::Serial, UnitRule::Label, UnitRule::Place})
        if (name == UnitRuleName(rule)) return rule;
    return std::nullopt;
}

// The identity under which a unit is remembered. By label, a scan of A17 gives the key
// "label:A17", with nothing of the port in it.
DeviceIdentity UnitIdentityOf(const PortFacts& facts, const QString& label, UnitRule rule) {
    switch (rule) {
    case UnitRule::Label:
        return {DeviceIdentity::Label, QStringLiteral("label:") + label};
    case UnitRule::Place: {
        // A copy without the serial number, so that IdentityOf cannot name the device by it.
        PortFacts place = facts;
        place.usb.serialNumber.clear();
        return IdentityOf(place);
    }
    case UnitRule::Serial:
        break;
    }
    return IdentityOf(facts);
}

// The matcher is made from settings_, not from the parameter, which has been moved from by then.
StationCore::StationCore(StationSettings settings, SessionRunner& runner, Clock clock, ResultSink results,
                         NoticeSink notices)
    : settings_(std::move(settings)),
      matcher_(settings_.matcher ? *settings_.matcher : *PortMatcher::Parse({}, nullptr)), runner_(runner),
      clock_(std::move(clock)), results_(std::move(results)), notices_(std::move(notices)) {}

// Looks in this run's memory first and in the records only when the memory has no entry. The two
// output strings are written only when the answer is true.
bool StationCore::KnownAsUpdated(const DeviceIdentity& identity, double now, QString* earlier,
                                 QString* versionAfter) {
    if (!identity.NamesUnit()) return false; // a place: whatever is plugged there is a new unit
    const auto found = updated_.find(identity.key);
    if (found != updated_.end()) {
        // The limit itself is already too old: with 1800000 ms, an update 1799999 ms ago still
        // counts and one 1800000 ms ago is forgotten.
        if (!settings_.forgetAfterMs || now - found->atMs < *settings_.forgetAfterMs) {
            *earlier = QStringLiteral("updated %1 ago (line %2)")
                           .arg(Seconds(now - found->atMs))
                           .arg(found->sequence);
            *versionAfter = found->versionAfter;
            return true;
        }
        updated_.erase(found);
        return false; // forgotten here, and so in the records, which are no newer
    }
    if (!settings_.remember || !settings_.recall) return false;
    const std::optional<StationRecall> recalled = settings_.recall(identity.key);
    if (!recalled || recalled->kind != StationRecall::Updated) return false;
    if (settings_.forgetAfterMs && recalled->ageMs >= *settings_.forgetAfterMs) return false;
    *earlier = QStringLiteral("updated %1 ago (at %2, record %3)")
                   .arg(Seconds(recalled->ageMs), recalled->when, recalled->record);
    *versionAfter = recalled->versionAfter;
    return true;
}

// Says in one notice all the ports PortAdded collected since the last call, so that many ports
// arriving together do not give a line each. The list is emptied even when nobody takes notices.
void StationCore::SayNotTaken() {
    if (notTaken_.isEmpty()) return;
    const QString rule = EscapedText(matcher_.Describe());
    if (notices_ && notTaken_.size() == 1) {
        notices_(
            QStringLiteral("%1: not taken (matches none of: %2)").arg(EscapedText(notTaken_.first()), rule));
    } else if (notices_) {
        // Seven ports give five names and "and 2 more".
        constexpr qsizetype kNamed = 5;
        QStringList named;
        for (qsizetype i = 0; i < std::min(kNamed, notTaken_.size()); ++i)
            named.append(EscapedText(notTaken_[i]));
        if (notTaken_.size() > kNamed)
            named.append(QStringLiteral("and %1 more").arg(notTaken_.size() - kNamed));
        notices_(QStringLiteral("%1 ports not taken (they match none of: %2): %3")
                     .arg(notTaken_.size())
                     .arg(rule, named.join(QStringLiteral(", "))));
    }
    notTaken_.clear();
}

// Old entries are dropped only when their unit is looked up again, so the count has to leave them
// out itself.
int StationCore::Remembered() const {
    const double now = clock_();
    return static_cast<int>(std::count_if(updated_.begin(), updated_.end(), [&](const Updated& u) {
        return !settings_.forgetAfterMs || now - u.atMs < *settings_.forgetAfterMs;
    }));
}

// The order of the questions matters: a device already waited for, running or due for another try
// must be recognised before it could be taken as new and sent the update a second time.
void StationCore::PortAdded(const PortFacts& facts) {
    if (shuttingDown_) return;
    const double now = clock_();
    const QString key = PortKey(facts);
    // Noted before any of the returns below, since BindLabel looks here for a device that stays
    // plugged in while its units are changed.
    if (matcher_.Matches(facts)) present_[facts.path] = facts;

    // A device waiting for its verification is back (on the same port or another).
    if (const auto p = pending_.find(key); p != pending_.end()) {
        // The path may be a new one, and the version must be read there.
        p->facts = facts;
        p->present = true;
        // Due at once, so OnTime below starts the read. With a read still in progress, its end
        // sets the next time instead.
        if (p->attemptJob == 0) p->nextAttemptMs = now;
        OnTime();
        return;
    }
    // Asked only after the verification above, so a station that takes nothing new still finishes
    // what it began.
    if (!settings_.takeNew) return;
    if (!matcher_.Matches(facts)) {
        notTaken_.append(facts.path);
        return;
    }
    for (const auto& [id, job] : jobs_)
        if (PortKey(job.job.facts) == key) {
            if (notices_)
                notices_(
                    QStringLiteral("%1: %2 is being run already (on %3)")
                        .arg(EscapedText(facts.path), EscapedText(key), EscapedText(job.job.facts.path)));
            return;
        }
    if (const auto r = retries_.find(key); r != retries_.end()) {
        if (notices_)
            notices_(QStringLiteral("%1: %2 is waiting to be tried again (on %3)")
                         .arg(EscapedText(facts.path), EscapedText(key), EscapedText(r->job.facts.path)));
        return;
    }
    // A device that accepted an update and was reported not back has returned: its version is read and
    // reported. It is never sent the update again by accident.
    if (const auto n = notBack_.find(key); n != notBack_.end()) {
        // A new wait with the full time limit, due at once. The number of the earlier line goes
        // along, so that the later one can refer to it.
        Pending p;
        p.update = n->update;
        p.facts = facts;
        p.deadlineMs = now + settings_.verifyTimeoutMs;
        p.nextAttemptMs = now;
        p.notBackLine = n->line;
        p.unit = n->unit;
        notBack_.erase(n);
        pending_[key] = p;
        OnTime();
        return;
    }
    for (const PortFacts& waiting : awaitingLabel_)
        if (waiting.path == facts.path) return; // still waiting for its scan
    // A new device: a label bound for the next one is its own now, whatever becomes of it.
    const QString label = TakeLabel(facts);
    // Without a label the unit has no name yet, so nothing can be decided; BindLabel takes the
    // device from this list and goes on with Decide.
    if (settings_.unitBy == UnitRule::Label && label.isEmpty()) {
        awaitingLabel_.append(facts);
        if (notices_)
            notices_(QStringLiteral("%1: scan its label; nothing is sent to it until then")
                         .arg(EscapedText(facts.path)));
        return;
    }
    Decide(facts, label);
}

// Chooses what a new device gets: a line only, a version read or a run. Earlier questions of
// matching and waiting are settled by then; BindLabel comes here directly once a scan names the
// unit.
void StationCore::Decide(const PortFacts& facts, const QString& label) {
    const DeviceIdentity unit = UnitIdentityOf(facts, label, settings_.unitBy);
    QString earlier;
    QString versionAfter;
    if (KnownAsUpdated(unit, clock_(), &earlier, &versionAfter)) {
        // No version was read after that update, so there is nothing to compare the device's
        // answer with.
        if (versionAfter.isEmpty()) {
            EmitWithoutRun(facts, unit, DeviceResult::AlreadyUpdated,
                           earlier + QStringLiteral("; nothing was sent"), label);
        } else {
            // Its identity may be an adapter's: the device's own word decides whether it is that unit.
            // Kept under the id its job gets before it starts: a runner may end the job at once.
            checks_[lastJobId_ + 1] = Check{earlier, versionAfter};
            StartJob(StationJob::CheckVersion, facts, unit, 1, label);
        }
        return;
    }
    // Its last attempt was cut off as the update command went out (a station killed, the power lost):
    // whether the device took it is not known, and the operator decides. For a device known only by its
    // place, the place is held: the half-updated unit may be the one plugged in there.
    if (settings_.remember && settings_.recall && !settings_.rerunCutOff && !updated_.contains(unit.key)) {
        if (const auto recalled = settings_.recall(unit.key);
            recalled && recalled->kind == StationRecall::CutOff) {
            QString message = HeldMessage(*recalled);
            if (!unit.NamesUnit())
                message =
                    QStringLiteral("held by its place (%1), which names no unit: ").arg(RuleName(unit.rule)) +
                    message;
            EmitWithoutRun(facts, unit, DeviceResult::Held, message, label);
            return;
        }
    }
    StartJob(StationJob::Run, facts, unit, 1, label);
}

// Ends a version read of a unit known as updated. A different version shows another unit behind
// the same identity, which then gets a run of its own with a note telling why.
void StationCore::CheckFinished(const StationJob& job, const Check& check, const DeviceReport& report,
                                bool removed) {
    // Only a listing that succeeded gives a version. A failed read leaves it empty, and that never
    // leads to a run: doubt is no reason to send an update again.
    const QString version = report.result == DeviceResult::Listed ? report.version : QString();
    if (!version.isEmpty() && version != check.versionAfter && !removed && !shuttingDown_) {
        StartJob(StationJob::Run, job.facts, job.identity, 1, job.label,
                 QStringLiteral("%1 was %2 and came back with version \"%3\"; this device answers \"%4\": "
                                "not that unit (or not as it left), so it is run")
                     .arg(EscapedText(job.identity.key), check.earlier, EscapedText(check.versionAfter),
                          EscapedText(version)));
        return;
    }
    StationResult line;
    line.identity = job.identity;
    line.facts = job.facts;
    line.report = report;
    line.report.result = DeviceResult::AlreadyUpdated;
    line.report.label = job.label;
    line.report.message =
        version.isEmpty()
            ? check.earlier +
                  QStringLiteral("; its version could not be read (%1: %2); nothing else was sent")
                      .arg(ResultName(report.result), EscapedText(report.message))
            : check.earlier + QStringLiteral("; it answers with the version it came back with (\"%1\"); "
                                             "nothing else was sent")
                                  .arg(EscapedText(version));
    Emit(line);
}

void StationCore::EmitWithoutRun(const PortFacts& facts, const DeviceIdentity& identity, DeviceResult result,
                                 const QString& message, const QString& label) {
    StationResult line;
    line.identity = identity;
    line.facts = facts;
    // The number is only looked up here: a port that has had no job yet carries 0.
    line.report = ReportOf({NumberOf(facts.path), facts.path, facts.usb, label});
    line.report.result = result;
    line.report.message = message;
    Emit(line);
}

// An empty `usbPort` stands for the next device anywhere, and an empty label takes back the
// binding kept for that port. Under the label rule a waiting device comes first, then an idle one
// on the named port; only when neither is there is the label kept for later.
void StationCore::BindLabel(const QString& label, const QString& usbPort) {
    if (label.isEmpty()) {
        labels_.remove(usbPort);
        return;
    }
    if (settings_.unitBy == UnitRule::Label && !shuttingDown_) {
        // A device waiting for its scan takes it.
        for (qsizetype i = 0; i < awaitingLabel_.size(); ++i)
            if (usbPort.isEmpty() || awaitingLabel_[i].usb.usbPort == usbPort) {
                // Taken off the list before Decide, so the device is not both waiting and started.
                const PortFacts facts = awaitingLabel_.takeAt(i);
                Decide(facts, label);
                return;
            }
        // Scan to start: the slot's port stays plugged in (the units are changed on its pins), and the
        // scan says a new unit is there.
        if (!usbPort.isEmpty())
            for (const PortFacts& facts : std::as_const(present_))
                if (facts.usb.usbPort == usbPort && PlaceIdle(facts.path)) {
                    // A copy, so that Decide holds no reference into present_, which arriving and
                    // leaving ports change.
                    const PortFacts plugged = facts;
                    Decide(plugged, label);
                    return;
                }
    }
    // A second scan for the same port replaces the first.
    labels_[usbPort] = label;
}

// Whether a scan may start a new unit on this port: no session, no try waiting and no verification
// of a device that is there. A verification whose device has left does not hold the port.
bool StationCore::PlaceIdle(const QString& path) const {
    for (const auto& [id, job] : jobs_)
        if (job.job.facts.path == path) return false;
    for (const Retry& r : retries_)
        if (r.job.facts.path == path) return false;
    for (const Pending& p : pending_)
        if (p.facts.path == path && p.present) return false;
    return true;
}

QList<PortFacts> StationCore::AwaitingLabel() const {
    return awaitingLabel_;
}

// A label bound to this very port goes before one for the next device anywhere. Either is removed
// as it is taken, so it names one device only; with none bound the result is empty.
QString StationCore::TakeLabel(const PortFacts& facts) {
    if (!facts.usb.usbPort.isEmpty())
        if (const auto found = labels_.find(facts.usb.usbPort); found != labels_.end()) {
            const QString label = *found;
            labels_.erase(found);
            return label;
        }
    return labels_.take(QString());
}

// The returned id may belong to a job that is over already, so a caller must look in jobs_ before
// treating it as running.
int StationCore::StartJob(StationJob::Kind kind, const PortFacts& facts, const DeviceIdentity& identity,
                          int attempt, const QString& label, const QString& note) {
    // The id is one more than the last, which Decide relies on when it stores a check before the
    // call.
    StationJob job{++lastJobId_, kind, facts, identity, attempt, label, NumberFor(facts.path), note};
    // Stored before the start: SessionFinished ignores an id it does not find, and an end reported
    // at once would be lost.
    jobs_[job.id] = Job{job, clock_(), false};
    runner_.Start(job);
    return job.id;
}

// Gives a path its number at its first job and the same one each time after. The third path
// without a number gets 3; this holds as long as entries are not removed from numbers_. Past
// kLastPortNumber a new path gets 0.
int StationCore::NumberFor(const QString& path) {
    int number = NumberOf(path);
    if (number == 0 && numbers_.size() < static_cast<size_t>(kLastPortNumber)) {
        number = static_cast<int>(numbers_.size()) + 1;
        numbers_[path] = number;
    }
    return number;
}

int StationCore::NumberOf(const QString& path) const {
    const auto found = numbers_.find(path);
    return found == numbers_.end() ? 0 : found->second;
}

// Stops what runs on the port and gives up the tries waiting for it, but keeps verifications
// going, since the device may come back under another path.
void StationCore::PortRemoved(const QString& path) {
    present_.remove(path);
    awaitingLabel_.removeIf([&](const PortFacts& f) { return f.path == path; });
    // Collected first, because an end reported from inside Stop removes the job from the map being
    // walked.
    std::vector<int> stopping;
    for (auto& [id, job] : jobs_)
        if (job.job.facts.path == path && !job.removed) {
            // Set before Stop, so that SessionFinished already sees it: a removed job is not tried
            // again, and its interruption is reported as a loss.
            job.removed = true;
            stopping.push_back(id);
        }
    for (int id : stopping)
        runner_.Stop(id); // a runner may report the end at once
    // Only marked absent: the time limit runs on, and PortAdded finds the device again by its key.
    for (Pending& p : pending_)
        if (p.facts.path == path) p.present = false;
    // GiveUpRetry erases from retries_, so the keys are gathered before the first call.
    QStringList gone;
    for (auto r = retries_.begin(); r != retries_.end(); ++r)
        if (r->job.facts.path == path) gone.append(r.key());
    for (const QString& key : gone)
        GiveUpRetry(key, QStringLiteral("the port went away before attempt %1"));
}

// True when the failed run will be tried again and so gets no line now. With two retries, attempts
// 1 and 2 may be followed by another and attempt 3 may not, which makes three in all.
bool StationCore::ScheduleRetry(const StationJob& job, const DeviceReport& report, double now) {
    if (job.kind != StationJob::Run || shuttingDown_ || job.attempt > settings_.retries || !MayRetry(report))
        return false;
    Retry retry;
    retry.job = job;
    // No session belongs to it while it waits; StartJob gives it a new id.
    retry.job.id = 0;
    retry.job.attempt = job.attempt + 1;
    retry.last = report;
    // The report keeps the number of the attempt that failed, while the job above already has the
    // next one.
    retry.last.attempt = job.attempt;
    retry.last.label = job.label;
    retry.dueMs = now + settings_.retryPauseMs;
    retries_[PortKey(job.facts)] = retry;
    // Handed on beside the lines: it takes no sequence number and is not counted in the tally,
    // which Emit does for the device's final line.
    if (settings_.retrying) {
        StationResult attempt;
        attempt.identity = job.identity;
        attempt.facts = job.facts;
        attempt.report = retry.last;
        attempt.triedAgain = true;
        settings_.retrying(attempt);
    }
    if (notices_)
        notices_(QStringLiteral("%1: attempt %2 of %3 failed (%4: %5); trying again")
                     .arg(DeviceKey(job))
                     .arg(job.attempt)
                     .arg(settings_.retries + 1)
                     .arg(ResultName(report.result), EscapedText(report.message)));
    return true;
}

// Ends the wait for another try with the last failure as the device's line. `why` must hold a %1
// for the attempt that will not be made: after a failed first one the message ends "the port went
// away before attempt 2".
void StationCore::GiveUpRetry(const QString& key, const QString& why) {
    const auto r = retries_.find(key);
    if (r == retries_.end()) return;
    StationResult result;
    result.identity = r->job.identity;
    result.facts = r->job.facts;
    result.report = r->last;
    const QString note = why.arg(r->job.attempt);
    result.report.message =
        result.report.message.isEmpty() ? note : result.report.message + QStringLiteral("; ") + note;
    // Erased before the line goes out, so whoever receives it no longer finds the device waiting.
    retries_.erase(r);
    Emit(result);
}

// Takes the end of any session and goes on by the kind of its job. An unknown id is ignored, so a
// second report of the same end does nothing.
void StationCore::SessionFinished(int id, const DeviceReport& report) {
    const auto found = jobs_.find(id);
    if (found == jobs_.end()) return;
    // Copied and erased before anything else: what follows may start a new job for the same device
    // or hand on its line, and the old one must not count as running then.
    const Job job = found->second;
    jobs_.erase(found);
    const double now = clock_();
    const QString key = PortKey(job.job.facts);

    if (job.job.kind == StationJob::CheckVersion) {
        const auto c = checks_.find(id);
        const Check check = c != checks_.end() ? c->second : Check{};
        if (c != checks_.end()) checks_.erase(c);
        CheckFinished(job.job, check, report, job.removed);
        return;
    }
    if (job.job.kind == StationJob::ReadVersion) {
        const auto p = pending_.find(key);
        if (p == pending_.end()) return;
        // Free for another read: OnTime and NextDeadline pass over a verification as long as this
        // names a job.
        p->attemptJob = 0;
        if (report.result == DeviceResult::Listed && !report.version.isEmpty()) {
            FinishVerification(key, StationResult::Back, report.version);
        } else if (shuttingDown_) {
            FinishVerification(key, StationResult::NotChecked, {});
        } else if (now >= p->deadlineMs) {
            FinishVerification(key, StationResult::NotBack, {});
        } else {
            // The device did not tell its version yet and time is left, so OnTime reads it again
            // after the pause, if it is plugged in then.
            p->nextAttemptMs = now + settings_.verifyRetryMs;
        }
        return;
    }

    // Comes before the line is made: a run that is tried again must not be reported, remembered or
    // verified.
    if (!job.removed && ScheduleRetry(job.job, report, now)) return;

    StationResult result;
    result.identity = job.job.identity;
    result.facts = job.job.facts;
    result.report = report;
    result.report.attempt = job.job.attempt;
    result.report.label = job.job.label;
    if (!job.job.note.isEmpty()) result.report.notes.prepend(job.job.note);
    // An interruption after Shutdown alone stays one; only a port that went away turns it into a
    // loss.
    if (job.removed && report.result == DeviceResult::Interrupted) {
        // Stopped because its port went away: the device was lost, not interrupted by the operator.
        result.report.result = DeviceResult::Lost;
        result.report.message = QStringLiteral("the port went away during the run (%1)").arg(report.message);
    }
    const bool accepted = result.report.result == DeviceResult::Accepted;
    // Remembered before the verification, not after it. A unit known only by its place is left
    // out, since the next device there may be another. FinishVerification adds the version later.
    if (settings_.remember && VerdictOf(result.report.result) == Verdict::Passed &&
        job.job.identity.NamesUnit())
        updated_[job.job.identity.key] = Updated{now, 0, {}}; // its line's number comes when it is given
    if (accepted && settings_.verify && !shuttingDown_) {
        // Handed on before the wait begins, marked as not checked, so the accepted update is known
        // even if no verification follows.
        if (settings_.verifying) {
            StationResult soFar = result;
            soFar.verify = StationResult::NotChecked;
            soFar.versionBefore = result.report.version;
            settings_.verifying(soFar);
        }
        Verify(job.job.facts, result.report, !job.removed, job.job.identity);
        return;
    }
    // Reached by an accepted update only while shutting down: its line says that nobody checked,
    // instead of looking as if no check was asked for.
    if (accepted && settings_.verify) result.verify = StationResult::NotChecked;
    if (accepted && settings_.verify) result.versionBefore = result.report.version;
    Emit(result);
}

// Begins the wait for an updated device to answer again; its line is held back until
// FinishVerification. Without a `unit` the identity is worked out from the facts and the report's
// label.
void StationCore::Verify(const PortFacts& facts, const DeviceReport& accepted, bool present,
                         std::optional<DeviceIdentity> unit) {
    const double now = clock_();
    const QString key = PortKey(facts);
    Pending p;
    p.update = accepted;
    p.facts = facts;
    p.present = present;
    p.deadlineMs = now + settings_.verifyTimeoutMs;
    // The first read waits this long, unless the device is plugged in again before: PortAdded then
    // makes it due at once.
    p.nextAttemptMs = now + settings_.verifyRetryMs;
    p.unit = unit ? *unit : UnitIdentityOf(facts, accepted.label, settings_.unitBy);
    pending_[key] = p;
    // No read would be started any more, so the line is given now.
    if (shuttingDown_) FinishVerification(key, StationResult::NotChecked, {});
}

// Gives the line held back since the update was accepted. It carries the update's own report,
// changed to a failure only when the device did not answer in time.
void StationCore::FinishVerification(const QString& key, StationResult::Verify verify, const QString& after) {
    const auto p = pending_.find(key);
    if (p == pending_.end()) return;
    StationResult result;
    result.identity = p->unit;
    result.facts = p->facts;
    result.report = p->update;
    result.verify = verify;
    result.versionBefore = p->update.version;
    result.versionAfter = after;
    if (verify == StationResult::Back) {
        // What Decide compares a device's answer with when this unit is plugged in again.
        if (const auto u = updated_.find(p->unit.key); u != updated_.end()) u->versionAfter = after;
        result.report.message = QStringLiteral("answered again with version \"%1\" (before: \"%2\")")
                                    .arg(EscapedText(after), EscapedText(result.versionBefore));
        if (p->notBackLine != 0)
            result.report.message +=
                QStringLiteral(", after it was reported not back (line %1)").arg(p->notBackLine);
    } else if (verify == StationResult::NotBack) {
        result.report.result = DeviceResult::NotBack;
        result.report.message = QStringLiteral("accepted the update, then did not answer again within %1")
                                    .arg(Seconds(settings_.verifyTimeoutMs));
    } else {
        result.report.message = QStringLiteral("accepted the update; stopped before it answered again");
    }
    // Copied because erasing ends the entry's life, and both are needed after it.
    const DeviceReport update = p->update;
    const DeviceIdentity unit = p->unit;
    pending_.erase(p);
    Emit(result);
    // Must follow Emit, which has just raised sequence_ to this line's number. The entry lets
    // PortAdded read the version of a device that returns late, instead of updating it again.
    if (verify == StationResult::NotBack) notBack_[key] = NotBack{update, sequence_, unit};
}

// A point on the same clock as clock_, not a delay; none when nothing waits. A verification due at
// 200000 whose plugged device is to be read at 85000 gives 85000, and with the device away 200000.
std::optional<double> StationCore::NextDeadline() const {
    std::optional<double> next;
    const auto earlier = [&](double t) { next = next ? std::min(*next, t) : t; };
    for (const Pending& p : pending_) {
        if (p.attemptJob != 0) continue; // its attempt's end decides
        earlier(p.deadlineMs);
        if (p.present) earlier(std::min(p.nextAttemptMs, p.deadlineMs));
    }
    for (const Retry& r : retries_)
        earlier(r.dueMs);
    return next;
}

// Starts the tries and reads that are due and ends verifications that ran out. Calling it early or
// twice does no harm, because each entry is compared with the clock.
void StationCore::OnTime() {
    const double now = clock_();
    // Walks a copy of the keys and finds each entry anew, since a job that ends at once may change
    // the map in between.
    const QStringList due = retries_.keys();
    for (const QString& key : due) {
        const auto r = retries_.find(key);
        if (r == retries_.end() || now < r->dueMs || shuttingDown_) continue;
        const StationJob next = r->job;
        // Erased before the start: a run that fails at once is put back under the same key, and
        // erasing later would drop that.
        retries_.erase(r);
        StartJob(StationJob::Run, next.facts, next.identity, next.attempt, next.label, next.note);
    }
    const QStringList keys = pending_.keys();
    for (const QString& key : keys) {
        const auto p = pending_.find(key);
        if (p == pending_.end() || p->attemptJob != 0) continue;
        // The limit goes before a due read: once it is reached, no further read is started. A read
        // in progress is left to end first.
        if (now >= p->deadlineMs) {
            FinishVerification(key, StationResult::NotBack, {});
        } else if (p->present && now >= p->nextAttemptMs && !shuttingDown_) {
            const int id = StartJob(StationJob::ReadVersion, p->facts, p->unit, 1, p->update.label);
            // The runner may have finished it already; only a job still listed is in progress.
            if (jobs_.count(id)) {
                if (const auto again = pending_.find(key); again != pending_.end()) again->attemptJob = id;
            }
        }
    }
}

// Returns without waiting for the sessions. Those that do not end at once report through
// SessionFinished later, and Idle tells when nothing is left.
void StationCore::Shutdown() {
    if (shuttingDown_) return;
    // Set before the stops, because SessionFinished may run inside them and must neither plan
    // another try nor begin a verification.
    shuttingDown_ = true;
    awaitingLabel_.clear(); // nothing was sent to them
    std::vector<int> ids;
    for (const auto& [id, job] : jobs_)
        ids.push_back(id);
    for (int id : ids)
        runner_.Stop(id);
    const QStringList waiting = retries_.keys();
    for (const QString& key : waiting)
        GiveUpRetry(key, QStringLiteral("stopped before attempt %1"));
    // Only verifications between two reads end here; one with a read in progress ends when its
    // session does.
    const QStringList keys = pending_.keys();
    for (const QString& key : keys)
        if (const auto p = pending_.find(key); p != pending_.end() && p->attemptJob == 0)
            FinishVerification(key, StationResult::NotChecked, {});
}

// Devices waiting for a label or reported not back do not count: nothing runs for them and no time
// limit is set.
bool StationCore::Idle() const {
    return jobs_.empty() && pending_.isEmpty() && retries_.isEmpty();
}

// Sessions in progress, then tries waiting, then verifications between two reads. The last two
// have no session and so the id 0; a verification being read is already listed as its job.
QList<StationCore::Active> StationCore::Running() const {
    QList<Active> list;
    for (const auto& [id, job] : jobs_)
        list.append({id, job.job.kind, job.job.facts, job.job.identity, job.startedMs, job.job.attempt, false,
                     job.job.label});
    // The start is worked back from the due time, which gives the moment the last attempt failed.
    for (const Retry& r : retries_)
        list.append({0, StationJob::Run, r.job.facts, r.job.identity, r.dueMs - settings_.retryPauseMs,
                     r.job.attempt, true, r.job.label});
    // Worked back in the same way: a limit at 200000 with 120000 allowed gives 80000, when the
    // wait began.
    for (const Pending& p : pending_)
        if (p.attemptJob == 0)
            list.append({0, StationJob::ReadVersion, p.facts, p.unit,
                         p.deadlineMs - settings_.verifyTimeoutMs, 1, false, p.update.label});
    return list;
}

// Each line passes here, so numbers follow the order in which lines are given, not the order in
// which devices were plugged in.
void StationCore::Emit(StationResult result) {
    result.sequence = ++sequence_;
    if (result.report.result != DeviceResult::AlreadyUpdated)
        if (const auto u = updated_.find(result.identity.key); u != updated_.end() && u->sequence == 0)
            u->sequence = result.sequence;
    tally_.Count(result.report.result);
    if (results_) results_(result);
}
