#pragma once

#include <optional>

#include "cli/CliOptions.h"
#include "cli/ExitStatus.h"
#include "results/HistoryQuery.h"

// `tessaro-update history`: the records of earlier runs from the local store (or, with --results
// postgresql://..., the fleet's server), filtered, as a table, JSON lines or CSV.
ExitStatus RunHistoryCommand(const CliOptions& options);
// The filter the history options ask for (times, identity, serial, file, host, results, limit);
// none, with the reason said, for a time that cannot be read. `report` takes it too.
std::optional<HistoryFilter> HistoryFilterOf(const CliOptions& options);
