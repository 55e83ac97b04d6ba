#include "metrics/StationReadings.h"

StationMetrics::Readings RecordingReadings(RunRecording& recording, std::function<int()> devicesInProgress) {
    StationMetrics::Readings r;
    r.devicesInProgress = std::move(devicesInProgress);
    RunRecording* rec = &recording;
    // `--results none` records nothing on purpose: no store to speak of. Once one result could not be
    // written (or the store could not be had) the run's record is incomplete, and stays said so.
    r.storeCanRecord = [rec]() -> std::optional<bool> {
        if (!rec->Log().Recording()) return std::nullopt;
        return !rec->Log().Failed();
    };
    r.spoolWaiting = [rec]() -> std::optional<int> {
        const int waiting = rec->SpoolWaiting();
        return waiting < 0 ? std::nullopt : std::optional<int>(waiting);
    };
    return r;
}
