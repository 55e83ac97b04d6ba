#include "cli/KnownPorts.h"

#include <algorithm>

#include "cli/Console.h"
#include "platform/ports/PortNumbers.h"
#include "platform/ports/SystemPortSource.h"
#ifdef TESSARO_UPDATE_WITH_SIMULATOR
#include "sim/TessaroSim.h"
#endif

PortIdentity KnownPorts::IdentityOf(const QString& path) const {
    for (qsizetype i = 0; i < values.size(); ++i)
        if (values[i].name == path) return identities[i];
    return {};
}

std::unique_ptr<KnownPorts> ListPorts(const CliOptions& options, ExitStatus* status) {
    auto known = std::make_unique<KnownPorts>();
    const std::unique_ptr<PortSource> source = CreateSystemPortSource(options.portEntries);
    const PortListing listing = source->List();
    known->status = listing.status;
    known->values = listing.values;
    for (const PortValue& v : known->values) {
        known->identities.append(source->Identify(v));
        if (const auto n = PortNumberFromName(v.data)) known->table.Add(*n, v.name);
    }
#ifdef TESSARO_UPDATE_WITH_SIMULATOR
    if (const int free = kLastPortNumber - static_cast<int>(known->table.Numbers().size());
        options.simulate > free) {
        console::Error(
            QStringLiteral("--simulate %1: only %2 of the port numbers COM1 to COM%3 are free, the "
                           "ports found or given take the rest")
                .arg(options.simulate)
                .arg(std::max(free, 0))
                .arg(kLastPortNumber));
        *status = ExitStatus::Usage;
        return nullptr;
    }
    for (int i = 0; i < options.simulate; ++i) {
        const auto number = known->table.FreeNumber();
        if (!number) {
            console::Error(
                QStringLiteral("no free port number (COM1 to COM255) is left for a simulated device"));
            *status = ExitStatus::Failure;
            return nullptr;
        }
        auto device = std::make_shared<sim::TessaroSim>();
        std::string error;
        if (!device->Start(&error)) {
            console::Error(
                QStringLiteral("cannot start a simulated device: %1").arg(QString::fromStdString(error)));
            *status = ExitStatus::Failure;
            return nullptr;
        }
        const QString path = QString::fromStdString(device->SlavePath());
        known->table.Add(*number, path);
        known->values.append({path, PortName(*number)});
        known->identities.append(PortIdentity{});
        known->simulatedPaths.append(path);
        known->simulated.push_back(std::move(device));
    }
#else
    if (options.simulate > 0) {
        console::Error(QStringLiteral("this build has no simulated device"));
        *status = ExitStatus::Usage;
        return nullptr;
    }
#endif
    return known;
}
