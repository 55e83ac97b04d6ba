#pragma once

#include "cli/CliOptions.h"
#include "cli/ExitStatus.h"

// `tessaro-update history`: the records of earlier runs from the local store (or, with --results
// postgresql://..., the fleet's server), filtered, as a table, JSON lines or CSV.
ExitStatus RunHistoryCommand(const CliOptions& options);
