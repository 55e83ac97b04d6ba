#pragma once

#include "cli/CliOptions.h"
#include "cli/ExitStatus.h"

// `tessaro-update station`: the station (station/Station.h) on the command line. It runs until a
// request to end: each device's line (or JSON object) as it finishes, the tally and the devices in
// progress in a live view on a terminal, the traffic as --record, --events and --verbose ask, as in
// `dir` and `update`; then every session is stopped and the unfinished devices are named. Ends with
// Ok, or Interrupted when devices were left unfinished, Failure when the station could not start,
// Usage when the port events named cannot be had here (udev without its daemon).
ExitStatus RunStationCommand(const CliOptions& options);
