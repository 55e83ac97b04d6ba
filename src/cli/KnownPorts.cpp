/*
 * Builds the port list in one pass: the system's ports are identified and numbered first, then the
 * simulated devices take numbers still free. `values` and `identities` are appended to together,
 * so an index means the same port in both.
 */
#include "cli/KnownPorts.h"

#include <algorithm>

#include "cli/Console.h"
#include "cli/ProcessLimits.h"
#include "platform/ports/PortNumbers.h"
#include "platform/ports/SystemPortSource.h"
#ifdef TESSARO_UPDATE_WITH_SIMULATOR
#include "sim/TessaroSim.h"
#endif

// In a PortValue `name` is the path and `data` the COM name. An unknown path gives a default
// identity.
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
        // A port whose name yields no number stays in the list but gets no table entry.
        if (const auto n = PortNumberFromName(v.data)) known->table.Add(*n, PortOpenPath(v));
    }
#ifdef TESSARO_UPDATE_WITH_SIMULATOR
    // Asked before the loop, so a shortfall is reported with no device started.
    if (const std::optional<QString> shortfall =
            RoomShortfall(CurrentRoom(), options.simulate, options.simulate)) {
        console::Error(*shortfall);
        *status = ExitStatus::Failure;
        return nullptr;
    }
    for (int i = 0; i < options.simulate; ++i) {
        // Shown with a free number; past the last one a simulated device runs with none.
        const std::optional<int> number = known->table.FreeNumber();
        auto device = std::make_shared<sim::TessaroSim>();
        std::string error;
        if (!device->Start(&error)) {
            console::Error(
                QStringLiteral("cannot start a simulated device: %1").arg(QString::fromStdString(error)));
            *status = ExitStatus::Failure;
            return nullptr;
        }
        const QString path = QString::fromStdString(device->SlavePath());
        // Entered before the next round asks for a free number: with 1 and 3 taken, two devices
        // get 2 and 4.
        if (number) known->table.Add(*number, path);
        known->values.append({path, number ? PortName(*number) : QString()});
        known->identities.append(PortIdentity{});
        known->simulatedPaths.append(path);
        // The shared_ptr<void> keeps the deleter for TessaroSim, so an early return in a later
        // round also destroys the devices started so far.
        known->simulated.push_back(std::move(device));
    }
#else
    if (options.simulate > 0) {
        console::Error(QStringLiteral("this build has no simulated device (it needs pseudo-terminals, which "
                                      "Windows does not have)"));
        *status = ExitStatus::Usage;
        return nullptr;
    }
#endif
    return known;
}
