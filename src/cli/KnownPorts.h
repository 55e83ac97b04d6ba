#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/ExitStatus.h"
#include "cli/PortBinding.h"
#include "platform/ports/PortIdentity.h"
#include "platform/ports/PortSource.h"

// The ports tessaro-update knows of: the system's list as the window's search builds it (with the
// --port entries), then the simulated devices of --simulate, each with what the system knows of it.
struct KnownPorts {
    PortListing::Status status = PortListing::Ok;
    QList<PortValue> values; // "COM<n>" and path, in the list's order
    QList<PortIdentity> identities;
    PortBinding table;          // COM number -> path, as the operator names the ports
    QStringList simulatedPaths; // the simulated devices' terminals, in the order they started
    std::vector<std::shared_ptr<void>> simulated; // the simulated devices, running while this lives

    PortIdentity IdentityOf(const QString& path) const;
};

// Lists the ports and starts the simulated devices. None, with the failure said, when a simulated
// device cannot start (or this build has none); `status` tells which.
std::unique_ptr<KnownPorts> ListPorts(const CliOptions& options, ExitStatus* status);
