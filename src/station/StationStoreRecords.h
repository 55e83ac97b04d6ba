#pragma once

#include "results/ResultLog.h"
#include "station/StationRecords.h"

// The record of one of the station's lines.
ResultRecord RecordOf(const StationResult& result, const QString& command, const RecordOrigin& origin);

// The station's records in the results store: each line written before it is given, an attempt's row
// opened before its update command goes out, and the memory of updated devices read back from it.
class StationStoreRecords : public StationRecords {
public:
    // `command` names the program's part in the records ("station"); `log` outlives this. The lines
    // are a run of their own (`origin`'s run id is replaced).
    StationStoreRecords(ResultLog& log, QString command, RecordOrigin origin);

    QString Opening(const StationJob& job, const DeviceReport& soFar) override;
    ResultRecord Write(const StationResult& result, QString* fault) override;
    std::optional<StationRecall> Recall(const QString& identityKey) override;

private:
    ResultLog& log_;
    const QString command_;
    RecordOrigin origin_;
};
