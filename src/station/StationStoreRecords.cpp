/*
 * Turns the station's results into records for the results log, and reads them back as the memory
 * of earlier updates. Opening begins an attempt's record and Write stores a finished line; both
 * build it with RecordOf, so the two carry the same fields. Recall takes the last decisive record
 * of an identity and reduces it to updated, cut off, or nothing to remember.
 */
#include "station/StationStoreRecords.h"

#include <QDateTime>

#include "platform/ports/PortMatch.h"
#include "station/StationForms.h"

ResultRecord RecordOf(const StationResult& result, const QString& command, const RecordOrigin& origin) {
    ResultRecord r;
    FillFromReport(r, result.report);
    r.command = command;
    FillFromOrigin(r, origin);
    r.stationSeq = result.sequence;
    r.identity = result.identity.key;
    r.identityRule = RuleName(result.identity.rule);
    // A port named by the report or origin is kept; the station's own facts only fill a gap.
    if (r.usbPort.isEmpty()) r.usbPort = result.facts.usb.usbPort;
    // A line the station gives without a run of its own (already updated, held) ends as it is given.
    if (!r.ended.isValid()) r.ended = QDateTime::currentDateTime();
    // Has to come after `ended` is settled: a line without a start takes the end as its start, so
    // it lasts no time and Recall still finds a start to show.
    if (!result.report.startedAt.isValid()) r.started = r.ended;
    r.result = ResultName(result.report.result);
    r.triedAgain = result.triedAgain;
    r.verify = VerifyName(result.verify);
    if (result.verify != StationResult::NotAsked) {
        r.versionBefore = result.versionBefore;
        r.versionAfter = result.versionAfter;
    }
    return r;
}

StationStoreRecords::StationStoreRecords(ResultLog& log, QString command, RecordOrigin origin)
    : log_(log), command_(std::move(command)), origin_(std::move(origin)) {
    // A station started numbers its lines from 1 again: its lines are a run of their own, also where
    // one program starts the station twice (the window, after Unlock).
    origin_.runId = NewRunId();
}

QString StationStoreRecords::Opening(const StationJob& job, const DeviceReport& soFar) {
    StationResult open;
    open.identity = job.identity;
    open.facts = job.facts;
    open.report = soFar;
    ResultRecord record = RecordOf(open, command_, origin_);
    // RecordOf has just filled in the present time and a result name. Both are taken out again, so
    // that the opened record does not read as a finished one.
    record.ended = QDateTime();
    record.result.clear();
    return log_.Begin(record);
}

ResultRecord StationStoreRecords::Write(const StationResult& result, QString* fault) {
    ResultRecord record = RecordOf(result, command_, origin_);
    *fault = log_.Write(record);
    return record;
}

std::optional<StationRecall> StationStoreRecords::Recall(const QString& identityKey) {
    ResultStore* store = log_.Store();
    // Without a store nothing is remembered, and the answer is the same as for an identity never
    // seen.
    if (!store) return std::nullopt;
    QString error;
    const std::optional<ResultRecord> last = store->LastDecisive(identityKey, &error);
    if (!last) return std::nullopt;
    StationRecall recall;
    if (TookUpdate(last->result))
        recall.kind = StationRecall::Updated;
    else if (last->result == QStringView(kCutOffResult))
        recall.kind = StationRecall::CutOff;
    else
        return std::nullopt; // it failed last time: run again
    // The age counts from the end of the attempt, or from its start where no end was recorded, as
    // in a record that Opening began. An end five minutes ago gives 300000 ms.
    const QDateTime at = last->ended.isValid() ? last->ended : last->started;
    recall.ageMs = static_cast<double>(at.msecsTo(QDateTime::currentDateTime()));
    recall.when = IsoTime(last->started);
    recall.record = last->uid;
    recall.sequence = last->stationSeq;
    recall.host = last->host;
    // Only a device that came back had its version read after the update; for the other outcomes
    // recall.versionAfter stays unset.
    if (last->verify == VerifyName(StationResult::Back)) recall.versionAfter = last->versionAfter;
    return recall;
}
