#pragma once

#include <QList>
#include <QStringList>

#include <optional>

#include "cli/CliOptions.h"
#include "cli/ExitStatus.h"
#include "cli/KnownPorts.h"
#include "sessions/SessionPool.h"

// The devices of a `dir` or `update` run: the PORT arguments in their order (COM<n> of the list, a
// listed path, or any device path, which gets a free number), then the ports --match takes, then the
// simulated devices. A device given twice, by any of its names, is a usage error. None, with the
// failure said and its status in `status`, when the choice is wrong.
std::optional<QList<SessionDevice>> ChooseDevices(const CliOptions& options, const QStringList& portArguments,
                                                  KnownPorts& known, ExitStatus* status);
