#pragma once

#include "cli/CliOptions.h"
#include "cli/ExitStatus.h"

// `tessaro-update dir` and `update`: one session per device, all at once, each device's line as soon
// as it is finished (with --verify once it was verified), a live view on a terminal, the table or the
// results at the end. Runs on the application's event loop.
ExitStatus RunDeviceCommand(const CliOptions& options);
