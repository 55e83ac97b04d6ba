#pragma once

#include <functional>

#include "metrics/StationMetrics.h"
#include "results/RunRecording.h"

// The states every station front end serves: the devices in progress as it counts them, and the
// store and the spool of `recording` (which must outlive the readings).
StationMetrics::Readings RecordingReadings(RunRecording& recording, std::function<int()> devicesInProgress);
