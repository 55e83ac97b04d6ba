#pragma once

#include "cli/CliOptions.h"
#include "cli/ExitStatus.h"

// `tessaro-update report yield|failures|units`: what the records say of units, read from the store's
// views (the local store, or the fleet's server) with the history's filters, as a table, JSON lines
// or CSV.
ExitStatus RunReportCommand(const CliOptions& options);
