#pragma once

#include <QString>

#include <optional>

#include "station/StationCore.h"

// Where the station keeps its results, for every front end (the command line, a window): it writes each
// line before the line is given, opens an attempt's record before its update command goes out, and is
// the memory of what was updated before, also across restarts.
class StationRecords {
public:
    virtual ~StationRecords() = default;
    // A run's session is about to send the update command; called on that session's thread. A fault
    // comes back as a note for the device's line (empty: recorded).
    virtual QString Opening(const StationJob& job, const DeviceReport& soFar) = 0;
    // A line is about to be given: written first. Returns the record as written; a fault comes back
    // in `fault` as a note for the line (empty: recorded).
    virtual ResultRecord Write(const StationResult& result, QString* fault) = 0;
    // What the records say of an identity from before this station started (or from another program).
    virtual std::optional<StationRecall> Recall(const QString& identityKey) = 0;
};
