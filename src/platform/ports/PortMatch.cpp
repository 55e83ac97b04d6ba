#include "platform/ports/PortMatch.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The expression made from the glob is anchored, so the whole text must match: "ttyUSB" does not
// take "ttyUSB0". An unknown (empty) value matches nothing, so even "serial=*" demands that the
// port has a serial number.
bool GlobMatches(const QString& glob, const QString& text) {
    if (text.isEmpty()) return false;
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(glob));
    return re.match(text).hasMatch();
}

bool IsHex4(const QString& text) {
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{4}$"));
    return hex.match(text).hasMatch();
}

// Tries the same conversion GlobMatches uses, so a broken glob is refused while parsing and does
// not end up as a rule that quietly matches no port.
bool ValidGlob(const QString& glob) {
    return !glob.isEmpty() &&
           QRegularExpression(QRegularExpression::wildcardToRegularExpression(glob)).isValid();
}

} // namespace

PortFacts ReadPortFacts(const QString& path, const QString& sysName, const QString& sysfsTtyRoot,
                        const QString& devRoot) {
    PortFacts facts;
    facts.path = path;
    facts.canonicalPath = QFileInfo(path).canonicalFilePath();
    // A name given by the caller wins. Otherwise a by-id link that ends at /dev/ttyUSB0 yields
    // "ttyUSB0", and a path that does not exist leaves the name empty.
    facts.sysName = sysName.isEmpty() && !facts.canonicalPath.isEmpty()
                        ? QFileInfo(facts.canonicalPath).fileName()
                        : sysName;
    facts.usb = ReadSysfsPortIdentity(sysfsTtyRoot, devRoot, path);
    // A dangling link also resolves to an empty path, so without this return it would compare
    // equal below and be listed as a name of the absent port.
    if (facts.canonicalPath.isEmpty()) return facts;
    for (const char* folder : {"/serial/by-id", "/serial/by-path"}) {
        const QDir dir(devRoot + QLatin1String(folder));
        for (const QFileInfo& link :
             dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
            if (link.canonicalFilePath() == facts.canonicalPath) facts.links.append(link.absoluteFilePath());
    }
    return facts;
}

std::optional<PortMatcher> PortMatcher::Parse(const QStringList& rules, QString* error) {
    PortMatcher matcher;
    // The default stands in only for an empty list; a list holding an empty string is refused by
    // the parsing below.
    const QStringList given =
        rules.isEmpty() ? QStringList{QStringLiteral("name=ttyUSB*"), QStringLiteral("name=ttyACM*")} : rules;
    for (const QString& text : given) {
        Rule rule;
        // The split comes before anything else, so a glob cannot contain a comma. An empty text or
        // a trailing comma produces an empty term, which fits no form and fails the parse.
        const QStringList terms = text.split(u',');
        for (const QString& term : terms) {
            // Returning the result of this lambda ends the whole parse: one bad term discards the
            // rules already read, so a command never runs with half of its rules.
            const auto bad = [&](const QString& why) {
                if (error) *error = QStringLiteral("--match \"%1\": %2").arg(text, why);
                return std::nullopt;
            };
            Term t;
            const qsizetype eq = term.indexOf(u'=');
            // The slash is tested before "=", so a path glob may itself contain "=" and still be
            // read as a path.
            if (term.startsWith(u'/')) {
                t.kind = Term::Path;
                t.first = term;
            } else if (eq > 0) {
                const QString key = term.left(eq);
                t.first = term.mid(eq + 1);
                if (key == u"serial")
                    t.kind = Term::Serial;
                else if (key == u"usb-port")
                    t.kind = Term::UsbPort;
                else if (key == u"name")
                    t.kind = Term::Name;
                else
                    return bad(QStringLiteral("\"%1\" is not one of serial=, usb-port=, name=").arg(key));
            } else if (term.count(u':') == 1 && IsHex4(term.section(u':', 0, 0)) &&
                       (IsHex4(term.section(u':', 1)) || term.section(u':', 1) == u"*")) {
                t.kind = Term::UsbId;
                // Lower case here and in Holds makes the comparison ignore case. "0403:*" is
                // stored as "0403" and "*".
                t.first = term.section(u':', 0, 0).toLower();
                t.second = term.section(u':', 1).toLower();
            } else {
                return bad(
                    QStringLiteral("expected VID:PID (0403:6001), serial=GLOB, usb-port=GLOB, name=GLOB "
                                   "or a path glob (/dev/serial/by-id/usb-FTDI*)"));
            }
            // The USB ids have already been checked as hex digits or "*". For the other kinds this
            // also refuses an empty glob, such as "serial=".
            if (t.kind != Term::UsbId && !ValidGlob(t.first)) return bad(QStringLiteral("not a usable glob"));
            rule.append(t);
        }
        // A rule has at least one term here, because the split yields at least one piece. That
        // matters: Matches would find an empty rule true for every port.
        matcher.rules_.append(rule);
        matcher.texts_.append(text);
    }
    return matcher;
}

bool PortMatcher::Holds(const Term& term, const PortFacts& facts) {
    switch (term.kind) {
    case Term::UsbId:
        return !facts.usb.vendorId.isEmpty() && facts.usb.vendorId.toLower() == term.first &&
               (term.second == u"*" || facts.usb.productId.toLower() == term.second);
    case Term::Serial:
        return GlobMatches(term.first, facts.usb.serialNumber);
    case Term::UsbPort:
        return GlobMatches(term.first, facts.usb.usbPort);
    case Term::Name:
        // The last part of the path counts too, so a port reached through a link can be chosen by
        // the link's own name as well as by the kernel's.
        return GlobMatches(term.first, facts.sysName) ||
               GlobMatches(term.first, QFileInfo(facts.path).fileName());
    case Term::Path:
        if (GlobMatches(term.first, facts.path) || GlobMatches(term.first, facts.canonicalPath)) return true;
        for (const QString& link : facts.links)
            if (GlobMatches(term.first, link)) return true;
        return false;
    }
    return false;
}

// Terms are joined by "and", rules by "or". A matcher without rules takes no port; the default for
// an empty list is put in by Parse.
bool PortMatcher::Matches(const PortFacts& facts) const {
    for (const Rule& rule : rules_) {
        bool all = true;
        for (const Term& term : rule)
            all = all && Holds(term, facts);
        if (all) return true;
    }
    return false;
}

QString PortMatcher::Describe() const {
    return texts_.join(QStringLiteral(" or "));
}

// The prefix of each key keeps the three rules apart, so a USB port "1-1.2" cannot equal a path or
// serial number with the same text. The ids are put in lower case so that their spelling does not
// matter; the serial number is kept exactly.
DeviceIdentity IdentityOf(const PortFacts& facts) {
    if (!facts.usb.serialNumber.isEmpty())
        return {
            // All three values go into one arg() call, which replaces the markers in a single
            // pass; chained calls would expand a "%2" occurring inside a device's own strings.
            DeviceIdentity::SerialNumber,
            QStringLiteral("serial:%1:%2:%3")
                .arg(facts.usb.vendorId.toLower(), facts.usb.productId.toLower(), facts.usb.serialNumber)};
    if (!facts.usb.usbPort.isEmpty())
        return {DeviceIdentity::UsbPort, QStringLiteral("usb-port:") + facts.usb.usbPort};
    return {DeviceIdentity::Path, QStringLiteral("path:") + facts.path};
}

QString RuleName(DeviceIdentity::Rule rule) {
    switch (rule) {
    case DeviceIdentity::SerialNumber:
        return QStringLiteral("serial number");
    case DeviceIdentity::UsbPort:
        return QStringLiteral("USB port");
    case DeviceIdentity::Path:
        return QStringLiteral("path");
    case DeviceIdentity::Label:
        return QStringLiteral("label");
    }
    return {};
}
