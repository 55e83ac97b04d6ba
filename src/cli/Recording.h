#pragma once

#include <memory>

#include "cli/CliOptions.h"
#include "cli/ExitStatus.h"
#include "results/RunRecording.h"

// The results of a command, recorded as --results chooses and said on standard error: a store that
// cannot be had is said at the start (each line then carries a note), attempts an earlier run left cut
// off are named, the fleet's server coming and going is said, and at the end what could not be
// recorded decides the exit status.

// None, with the status set, for a wrong --results (a usage error).
std::unique_ptr<RunRecording> OpenRecording(const CliOptions& options, ExitStatus* status);
// The status the run ends with: NotRecorded when a result could not be written.
ExitStatus FinishRecording(RunRecording& recording, ExitStatus status);
