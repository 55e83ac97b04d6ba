/*
 * Writes a station's attempts to the result log through RecordOf, and reads a device's last
 * deciding row back as a recall. Opening goes before the update and Write after it; both return
 * the log's answer as text, while Recall asks the log's store directly.
 */
#include "results/StationStoreRecords.h"

#include <QDateTime>

StationStoreRecords::StationStoreRecords(ResultLog& log, QString command, QString host,
                                         QString programVersion)
    : log_(log), command_(std::move(command)), host_(std::move(host)), version_(std::move(programVersion)) {}

QString StationStoreRecords::Opening(const StationJob& job, const DeviceReport& soFar) {
    StationResult open;
    open.identity = job.identity;
    open.facts = job.facts;
    open.report = soFar;
    ResultRecord record = RecordOf(open, command_, host_, version_);
    // With its end and result cleared, the record stands for an attempt still under way.
    record.ended = QDateTime();
    record.result.clear();
    return log_.Begin(record);
}

QString StationStoreRecords::Write(const StationResult& result) {
    return log_.Write(RecordOf(result, command_, host_, version_));
}

std::optional<StationRecall> StationStoreRecords::Recall(const QString& identityKey) {
    ResultStore* store = log_.Store();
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
    // A row may have no valid end, as its start is then the only time known: begun 90 s ago, it
    // gives an ageMs of 90000.
    const QDateTime at = last->ended.isValid() ? last->ended : last->started;
    recall.ageMs = static_cast<double>(at.msecsTo(QDateTime::currentDateTime()));
    recall.when = IsoTime(last->started);
    recall.record = last->uid;
    recall.sequence = last->stationSeq;
    recall.host = last->host;
    return recall;
}
