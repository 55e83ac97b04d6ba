#pragma once

#include <QString>

#include <optional>

#include "station/Station.h"
#include "station/StationChoice.h"

// The station's setup for a front end's choice; none, with the reason, for a rule or a source it cannot
// read.
std::optional<Station::Setup> StationSetupOf(const StationChoice& choice, QString* error);
