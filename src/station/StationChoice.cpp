/*
 * Turns the operator's words into a station's setup. ReadStationOption takes one option at a time
 * into a StationChoice, StationChoiceFault looks for choices that do not go together, and
 * StationSetupOf builds the setup from the whole. Values are parsed once as they are read, so a
 * mistake is said at its option, and some again when the setup is built, since a choice can also
 * be filled in directly.
 */
#include "station/StationChoice.h"
#include "station/StationSetup.h"

#include <QRegularExpression>

#include "link/FileChoice.h"
#include "platform/text/EscapedText.h"

namespace {

QString UnitByFault(const QString& value) {
    return QStringLiteral("--unit-by needs serial, label or place, not \"%1\"").arg(EscapedText(value));
}

QString PortsFromFault(const QString& value) {
    return QStringLiteral("--ports-from needs auto, udev, dir or dir:PATH, not \"%1\"")
        .arg(EscapedText(value));
}

} // namespace

// Writes `error` only on the way to returning nothing. The station's name and its records are not
// part of a choice and stay at their defaults here.
std::optional<Station::Setup> StationSetupOf(const StationChoice& c, QString* error) {
    Station::Setup setup;
    setup.settings.matcher = PortMatcher::Parse(c.match, error);
    if (!setup.settings.matcher) return std::nullopt;
    if (!ParseDeviceEventChoice(c.portsFrom, &setup.portsFrom)) {
        *error = PortsFromFault(c.portsFrom);
        return std::nullopt;
    }
    // A dry run sends no update, so there is nothing to remember or to verify, even when the
    // choice asks for verification.
    const bool updating = !c.dryRun;
    setup.settings.remember = updating;
    setup.settings.forgetAfterMs = c.forgetAfterMs;
    setup.settings.verify = c.verify && updating;
    setup.settings.verifyTimeoutMs = c.verifyTimeoutMs;
    setup.settings.retries = c.retries;
    const std::optional<UnitRule> unitBy = UnitRuleNamed(c.unitBy);
    if (!unitBy) {
        *error = UnitByFault(c.unitBy);
        return std::nullopt;
    }
    setup.settings.unitBy = *unitBy;
    setup.request.kind = updating ? SessionRequest::Update : SessionRequest::Dir;
    setup.request.pickupAll = c.all;
    setup.request.latest = c.latest;
    setup.request.fileName = c.file;
    setup.existing = c.existing;
    return setup;
}

// True with a non-empty `error` means the option is known but its value was refused; the choice
// then keeps what it had.
bool ReadStationOption(const QString& name, const QString& value, StationChoice& c, QString* error) {
    error->clear();
    if (name == u"match") {
        // Rules add up over repeated options, while the other options replace their value. A rule
        // is first parsed in StationSetupOf, so a bad one passes here.
        c.match.append(value);
    } else if (name == u"file") {
        if (value.isEmpty())
            *error = QStringLiteral("--file needs a file name");
        else
            c.file = value;
    } else if (name == u"ports-from") {
        // Parsed only to test it: the choice keeps the text, which StationSetupOf parses again.
        DeviceEventChoice source;
        if (!ParseDeviceEventChoice(value, &source))
            *error = PortsFromFault(value);
        else
            c.portsFrom = value;
    } else if (name == u"unit-by") {
        if (UnitRuleNamed(value))
            c.unitBy = value;
        else
            *error = UnitByFault(value);
    } else if (name == u"retries") {
        if (const auto n = ParseRetries(value))
            c.retries = *n;
        else
            *error = QStringLiteral("--retries needs a number from 0 to %1, not \"%2\"")
                         .arg(kMostRetries)
                         .arg(EscapedText(value));
    } else if (name == u"verify-timeout" || name == u"forget-after") {
        const auto ms = ParseDuration(value);
        if (!ms)
            *error = QStringLiteral("--%1 needs a time such as 90s, 30m or 8h, not \"%2\"")
                         .arg(name, EscapedText(value));
        else if (name == u"forget-after")
            c.forgetAfterMs = *ms;
        else
            c.verifyTimeoutMs = *ms;
    } else {
        return false;
    }
    return true;
}

QString StationChoiceFault(const StationChoice& c) {
    if (c.dryRun && (c.latest || !c.file.isEmpty() || c.verify))
        return QStringLiteral(
            "a dry run only reads the directory: no update file and no verification go with it");
    // Equal means both or neither was chosen; exactly one of the two must be.
    if (!c.dryRun && c.latest == !c.file.isEmpty())
        return QStringLiteral("choose an update file or the latest listed file (or a dry run)");
    if (!c.file.isEmpty()) return UpdateFileNameFault(c.file, c.all);
    if (c.retries < 0 || c.retries > kMostRetries)
        return QStringLiteral("tries again: from 0 to %1, not %2").arg(kMostRetries).arg(c.retries);
    return {};
}

std::optional<int> ParseRetries(const QString& text) {
    // The form lets two digits through, so "10" is refused by the bound below, not here.
    static const QRegularExpression form(QStringLiteral("^[0-9]{1,2}$"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    const int n = text.toInt();
    if (n > kMostRetries) return std::nullopt;
    return n;
}

std::optional<double> ParseDuration(const QString& text) {
    // At most nine digits, which a double holds exactly even after the factors.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,9})([smhd]?)$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const double n = m.captured(1).toDouble();
    if (n <= 0) return std::nullopt;
    const QString unit = m.captured(2);
    // A bare number counts as seconds: "90" gives 90000 ms, "15m" gives 15 * 60 * 1000 = 900000
    // ms.
    const double factor = unit == u"m" ? 60 : unit == u"h" ? 3600 : unit == u"d" ? 86400 : 1;
    return n * factor * 1000;
}
