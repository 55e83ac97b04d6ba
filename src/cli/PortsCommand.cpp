/*
 * Lists the serial ports and prints one line or JSON object for each that the filter takes. The
 * ports and their identities come as two parallel lists paired by index, and each pair goes to one
 * of the two formatters. The listing comes first, so its failure is reported before a wrong match
 * rule, and a wrong rule before an empty list.
 */
#include "cli/PortsCommand.h"

#include "cli/Console.h"
#include "cli/KnownPorts.h"
#include "platform/ports/PortMatch.h"
#include "platform/text/EscapedText.h"
#include "sessions/ReportForms.h"

ExitStatus RunPortsCommand(const CliOptions& options) {
    ExitStatus failure = ExitStatus::Failure;
    const std::unique_ptr<KnownPorts> known = ListPorts(options, &failure);
    if (!known) return failure;
    // Stays empty without --match, and then every port is shown.
    std::optional<PortMatcher> matcher;
    if (!options.match.isEmpty()) {
        QString error;
        matcher = PortMatcher::Parse(options.match, &error);
        if (!matcher) {
            console::Error(error);
            return ExitStatus::Usage;
        }
    }
    if (known->values.isEmpty()) {
        console::Error(known->status == PortListing::KeyNotOpened
                           ? QStringLiteral("Failed in opening SERIALCOMM key!")
                           : QStringLiteral("Can not find COM port!"));
        return ExitStatus::Failure;
    }
    // The simulated paths are checked first, so ReadPortFacts is not called for them. When the
    // filter takes no port, nothing is printed and the status is still Ok.
    for (qsizetype i = 0; i < known->values.size(); ++i) {
        const PortValue& value = known->values[i];
        // --match takes from the system's list; a simulated device is no port of it.
        if (matcher &&
            (known->simulatedPaths.contains(value.name) || !matcher->Matches(ReadPortFacts(value.name))))
            continue;
        if (options.json)
            console::OutBytes(JsonLine(PortJson(value, known->identities[i])));
        else
            console::Out(PortLine(value, known->identities[i]) + u'\n');
    }
    return ExitStatus::Ok;
}

QString PortLine(const PortValue& value, const PortIdentity& identity) {
    QString line = EscapedText(value.data) + QStringLiteral("  ") + EscapedText(value.name);
    QStringList known;
    if (!identity.manufacturer.isEmpty()) known.append(EscapedText(identity.manufacturer));
    if (!identity.product.isEmpty()) known.append(EscapedText(identity.product));
    if (!identity.serialNumber.isEmpty())
        known.append(QStringLiteral("serial ") + EscapedText(identity.serialNumber));
    // One id is enough: vendor "0403" without a product gives "0403:", so the colon still tells
    // which half is known.
    if (!identity.vendorId.isEmpty() || !identity.productId.isEmpty())
        known.append(EscapedText(identity.vendorId + u':' + identity.productId));
    if (!identity.byIdPath.isEmpty()) known.append(EscapedText(identity.byIdPath));
    if (!identity.usbPort.isEmpty())
        known.append(QStringLiteral("USB port ") + EscapedText(identity.usbPort));
    // A port with no known identity ends at its path, without a trailing separator.
    if (!known.isEmpty()) line += QStringLiteral("  ") + known.join(QStringLiteral(", "));
    return line;
}

QJsonObject PortJson(const PortValue& value, const PortIdentity& identity) {
    QJsonObject o;
    // Unlike in PortLine, the values go in unescaped.
    o[QStringLiteral("port")] = value.data;
    o[QStringLiteral("path")] = value.name;
    o[QStringLiteral("usb")] = IdentityJson(identity);
    return o;
}
