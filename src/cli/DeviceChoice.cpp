#include "cli/DeviceChoice.h"

#include "cli/Console.h"
#include "platform/ports/DeviceKey.h"
#include "platform/ports/PortMatch.h"
#include "platform/ports/PortNumbers.h"
#include "platform/text/EscapedText.h"
#include "sessions/ReportForms.h"

namespace {

// The listed ports the --match rules take (the simulated devices are no ports of the list).
// None, with the failure said, when the rules are wrong or take no port and nothing else is given.
std::optional<QStringList> MatchedPorts(const CliOptions& options, const QStringList& portArguments,
                                        const KnownPorts& known, ExitStatus* status) {
    if (options.match.isEmpty()) return QStringList{};
    QString error;
    const std::optional<PortMatcher> matcher = PortMatcher::Parse(options.match, &error);
    if (!matcher) {
        console::Error(error);
        *status = ExitStatus::Usage;
        return std::nullopt;
    }
    QStringList matched;
    for (const PortValue& v : known.values)
        if (!known.simulatedPaths.contains(v.name) && matcher->Matches(ReadPortFacts(v.name)))
            matched.append(v.name);
    if (matched.isEmpty() && portArguments.isEmpty() && options.simulate == 0) {
        console::Error(QStringLiteral("no port matches %1").arg(EscapedText(matcher->Describe())));
        *status = ExitStatus::Failure;
        return std::nullopt;
    }
    return matched;
}

} // namespace

std::optional<QList<SessionDevice>> ChooseDevices(const CliOptions& options, const QStringList& portArguments,
                                                  KnownPorts& known, ExitStatus* status) {
    const std::optional<QStringList> matched = MatchedPorts(options, portArguments, known, status);
    if (!matched) return std::nullopt;
    PortBinding& table = known.table;
    QStringList given = portArguments;
    for (const QString& path : *matched)
        if (!given.contains(path) && !given.contains(PortName(table.NumberOf(path).value_or(0))))
            given.append(path);

    QList<SessionDevice> devices;
    QList<int> chosen;
    QStringList deviceKeys; // of each device, in order
    for (const QString& port : given) {
        int number = 0;
        if (const auto n = PortNumberFromName(port)) {
            number = *n; // a number the list does not have fails to open, as in the window
        } else if (const auto listed = table.NumberOf(port)) {
            number = *listed;
        } else if (port.startsWith(u'/')) {
            // Shown with a free number; past the last one it runs with none.
            if (const auto free = table.FreeNumber()) {
                number = *free;
                table.Add(number, port);
            }
        } else {
            console::Error(
                QStringLiteral("\"%1\" is neither COM<n> nor a device path").arg(EscapedText(port)));
            *status = ExitStatus::Usage;
            return std::nullopt;
        }
        if (number > 0 && chosen.contains(number)) {
            console::Error(QStringLiteral("%1 is given twice").arg(PortName(number)));
            *status = ExitStatus::Usage;
            return std::nullopt;
        }
        chosen.append(number);
        const QString path = number > 0 ? table.PathOf(number).value_or(QString()) : port;
        // Two names of one device (a link, two entries with one path) would run two sessions on it.
        const QString device = DeviceKey(path);
        if (const qsizetype twice = device.isEmpty() ? -1 : deviceKeys.indexOf(device); twice >= 0) {
            console::Error(QStringLiteral("%1 (%2) and %3 (%4) are one device, given twice")
                               .arg(ShownPort(devices[twice].portNo), EscapedText(devices[twice].path),
                                    ShownPort(number), EscapedText(path)));
            *status = ExitStatus::Usage;
            return std::nullopt;
        }
        deviceKeys.append(device);
        devices.append({number, path, known.IdentityOf(path)});
    }
    for (const QString& path : known.simulatedPaths) {
        const int number = table.NumberOf(path).value_or(0);
        if (number == 0 || !chosen.contains(number)) devices.append({number, path, {}});
    }
    return devices;
}
