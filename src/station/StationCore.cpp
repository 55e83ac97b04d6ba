#include "station/StationCore.h"

#include <algorithm>

#include "platform/text/EscapedText.h"

namespace {

QString Seconds(double ms) {
    return QString::number(ms / 1000.0, 'f', 1) + QStringLiteral(" s");
}

} // namespace

StationCore::StationCore(StationSettings settings, SessionRunner& runner, Clock clock, ResultSink results,
                         NoticeSink notices)
    : settings_(std::move(settings)),
      matcher_(settings_.matcher ? *settings_.matcher : *PortMatcher::Parse({}, nullptr)), runner_(runner),
      clock_(std::move(clock)), results_(std::move(results)), notices_(std::move(notices)) {}

bool StationCore::KnownAsUpdated(const DeviceIdentity& identity, double now, QString* earlier) {
    const auto found = updated_.find(identity.key);
    if (found != updated_.end()) {
        if (!settings_.forgetAfterMs || now - found->atMs < *settings_.forgetAfterMs) {
            *earlier = QStringLiteral("updated %1 ago (line %2)")
                           .arg(Seconds(now - found->atMs))
                           .arg(found->sequence);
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
    return true;
}

int StationCore::Remembered() const {
    const double now = clock_();
    return static_cast<int>(std::count_if(updated_.begin(), updated_.end(), [&](const Updated& u) {
        return !settings_.forgetAfterMs || now - u.atMs < *settings_.forgetAfterMs;
    }));
}

void StationCore::PortAdded(const PortFacts& facts) {
    if (shuttingDown_) return;
    const double now = clock_();
    const DeviceIdentity identity = IdentityOf(facts);

    // A device waiting for its verification is back (on the same port or another).
    if (const auto p = pending_.find(identity.key); p != pending_.end()) {
        p->facts = facts;
        p->present = true;
        if (p->attemptJob == 0) p->nextAttemptMs = now;
        OnTime();
        return;
    }
    if (!settings_.takeNew) return;
    if (!matcher_.Matches(facts)) {
        if (notices_)
            notices_(QStringLiteral("%1: not taken (matches none of: %2)")
                         .arg(EscapedText(facts.path), EscapedText(matcher_.Describe())));
        return;
    }
    for (const auto& [id, job] : jobs_)
        if (job.job.identity.key == identity.key) {
            if (notices_)
                notices_(QStringLiteral("%1: %2 is being run already (on %3)")
                             .arg(EscapedText(facts.path), EscapedText(identity.key),
                                  EscapedText(job.job.facts.path)));
            return;
        }
    // A device that accepted an update and was reported not back has returned: its version is read and
    // reported. It is never sent the update again by accident.
    if (const auto n = notBack_.find(identity.key); n != notBack_.end()) {
        Pending p;
        p.update = n->update;
        p.facts = facts;
        p.deadlineMs = now + settings_.verifyTimeoutMs;
        p.nextAttemptMs = now;
        p.notBackLine = n->line;
        notBack_.erase(n);
        pending_[identity.key] = p;
        OnTime();
        return;
    }
    QString earlier;
    if (KnownAsUpdated(identity, now, &earlier)) {
        StationResult result;
        result.identity = identity;
        result.facts = facts;
        result.report.path = facts.path;
        result.report.identity = facts.usb;
        result.report.result = DeviceResult::AlreadyUpdated;
        result.report.message = earlier + QStringLiteral("; nothing was sent");
        Emit(result);
        return;
    }
    // Its last attempt was cut off as the update command went out (a station killed, the power lost):
    // whether the device took it is not known, and the operator decides.
    if (settings_.remember && settings_.recall && !settings_.rerunCutOff &&
        !updated_.contains(identity.key)) {
        if (const auto recalled = settings_.recall(identity.key);
            recalled && recalled->kind == StationRecall::CutOff) {
            StationResult result;
            result.identity = identity;
            result.facts = facts;
            result.report.path = facts.path;
            result.report.identity = facts.usb;
            result.report.result = DeviceResult::Held;
            result.report.message =
                QStringLiteral(
                    "its last attempt (at %1, record %2) was cut off as the update command went out; "
                    "nothing was sent: check the device, then run it with --rerun-cut-off")
                    .arg(recalled->when, recalled->record);
            Emit(result);
            return;
        }
    }
    StartJob(StationJob::Run, facts, identity);
}

int StationCore::StartJob(StationJob::Kind kind, const PortFacts& facts, const DeviceIdentity& identity) {
    StationJob job{++lastJobId_, kind, facts, identity};
    jobs_[job.id] = Job{job, clock_(), false};
    runner_.Start(job);
    return job.id;
}

void StationCore::PortRemoved(const QString& path) {
    std::vector<int> stopping;
    for (auto& [id, job] : jobs_)
        if (job.job.facts.path == path && !job.removed) {
            job.removed = true;
            stopping.push_back(id);
        }
    for (int id : stopping)
        runner_.Stop(id); // a runner may report the end at once
    for (Pending& p : pending_)
        if (p.facts.path == path) p.present = false;
}

void StationCore::SessionFinished(int id, const DeviceReport& report) {
    const auto found = jobs_.find(id);
    if (found == jobs_.end()) return;
    const Job job = found->second;
    jobs_.erase(found);
    const double now = clock_();
    const QString key = job.job.identity.key;

    if (job.job.kind == StationJob::ReadVersion) {
        const auto p = pending_.find(key);
        if (p == pending_.end()) return;
        p->attemptJob = 0;
        if (report.result == DeviceResult::Listed && !report.version.isEmpty()) {
            FinishVerification(key, StationResult::Back, report.version);
        } else if (shuttingDown_) {
            FinishVerification(key, StationResult::NotChecked, {});
        } else if (now >= p->deadlineMs) {
            FinishVerification(key, StationResult::NotBack, {});
        } else {
            p->nextAttemptMs = now + settings_.verifyRetryMs;
        }
        return;
    }

    StationResult result;
    result.identity = job.job.identity;
    result.facts = job.job.facts;
    result.report = report;
    result.report.identity = job.job.facts.usb;
    if (job.removed && report.result == DeviceResult::Interrupted) {
        // Stopped because its port went away: the device was lost, not interrupted by the operator.
        result.report.result = DeviceResult::Lost;
        result.report.message = QStringLiteral("the port went away during the run (%1)").arg(report.message);
    }
    const bool accepted = result.report.result == DeviceResult::Accepted;
    if (settings_.remember && IsSuccess(result.report.result))
        updated_[key] = Updated{now, 0}; // the number of its line comes when the line is given
    if (accepted && settings_.verify && !shuttingDown_) {
        Verify(job.job.facts, result.report, !job.removed);
        return;
    }
    if (accepted && settings_.verify) result.verify = StationResult::NotChecked;
    if (accepted && settings_.verify) result.versionBefore = result.report.version;
    Emit(result);
}

void StationCore::Verify(const PortFacts& facts, const DeviceReport& accepted, bool present) {
    const double now = clock_();
    const DeviceIdentity identity = IdentityOf(facts);
    Pending p;
    p.update = accepted;
    p.facts = facts;
    p.present = present;
    p.deadlineMs = now + settings_.verifyTimeoutMs;
    p.nextAttemptMs = now + settings_.verifyRetryMs;
    pending_[identity.key] = p;
    if (shuttingDown_) FinishVerification(identity.key, StationResult::NotChecked, {});
}

void StationCore::FinishVerification(const QString& key, StationResult::Verify verify, const QString& after) {
    const auto p = pending_.find(key);
    if (p == pending_.end()) return;
    StationResult result;
    result.identity = IdentityOf(p->facts);
    result.facts = p->facts;
    result.report = p->update;
    result.verify = verify;
    result.versionBefore = p->update.version;
    result.versionAfter = after;
    if (verify == StationResult::Back) {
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
    const DeviceReport update = p->update;
    pending_.erase(p);
    Emit(result);
    if (verify == StationResult::NotBack) notBack_[key] = NotBack{update, sequence_};
}

std::optional<double> StationCore::NextDeadline() const {
    std::optional<double> next;
    const auto earlier = [&](double t) { next = next ? std::min(*next, t) : t; };
    for (const Pending& p : pending_) {
        if (p.attemptJob != 0) continue; // its attempt's end decides
        earlier(p.deadlineMs);
        if (p.present) earlier(std::min(p.nextAttemptMs, p.deadlineMs));
    }
    return next;
}

void StationCore::OnTime() {
    const double now = clock_();
    const QStringList keys = pending_.keys();
    for (const QString& key : keys) {
        const auto p = pending_.find(key);
        if (p == pending_.end() || p->attemptJob != 0) continue;
        if (now >= p->deadlineMs) {
            FinishVerification(key, StationResult::NotBack, {});
        } else if (p->present && now >= p->nextAttemptMs && !shuttingDown_) {
            const int id = StartJob(StationJob::ReadVersion, p->facts, IdentityOf(p->facts));
            // The runner may have finished it already; only a job still listed is in progress.
            if (jobs_.count(id)) {
                if (const auto again = pending_.find(key); again != pending_.end()) again->attemptJob = id;
            }
        }
    }
}

void StationCore::Shutdown() {
    if (shuttingDown_) return;
    shuttingDown_ = true;
    std::vector<int> ids;
    for (const auto& [id, job] : jobs_)
        ids.push_back(id);
    for (int id : ids)
        runner_.Stop(id);
    const QStringList keys = pending_.keys();
    for (const QString& key : keys)
        if (const auto p = pending_.find(key); p != pending_.end() && p->attemptJob == 0)
            FinishVerification(key, StationResult::NotChecked, {});
}

bool StationCore::Idle() const {
    return jobs_.empty() && pending_.isEmpty();
}

QList<StationCore::Active> StationCore::Running() const {
    QList<Active> list;
    for (const auto& [id, job] : jobs_)
        list.append({id, job.job.kind, job.job.facts, job.job.identity, job.startedMs});
    for (const Pending& p : pending_)
        if (p.attemptJob == 0)
            list.append({0, StationJob::ReadVersion, p.facts, IdentityOf(p.facts),
                         p.deadlineMs - settings_.verifyTimeoutMs});
    return list;
}

void StationCore::Emit(StationResult result) {
    result.sequence = ++sequence_;
    if (result.report.result != DeviceResult::AlreadyUpdated)
        if (const auto u = updated_.find(result.identity.key); u != updated_.end() && u->sequence == 0)
            u->sequence = result.sequence;
    switch (result.report.result) {
    case DeviceResult::AlreadyUpdated:
        ++tally_.alreadyUpdated;
        break;
    case DeviceResult::Interrupted:
        ++tally_.stopped;
        break;
    default:
        if (IsSuccess(result.report.result))
            ++tally_.passed;
        else
            ++tally_.failed;
    }
    if (results_) results_(result);
}
