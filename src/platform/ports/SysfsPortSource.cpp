/*
 * Finds the serial ports in the sysfs tty folder and deals COM numbers to them. ScanPorts keeps
 * the names that have a device behind them and sorts them; List then gives each the lowest number
 * not reserved by a fixed entry and appends the fixed entries. Numbers are dealt afresh at every
 * call, so a port that comes or goes can shift the numbers of those sorted after it.
 */
#include "platform/ports/SysfsPortSource.h"

#include "platform/ports/PortNumbers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

namespace {

// "ttyUSB10" -> family "ttyUSB", number 10; a name without trailing digits has number -1.
struct TtyName {
    QString name;
    QString family;
    long long number = -1;

    // Families outside the three named ones share the last rank and are ordered among themselves
    // by family name.
    int FamilyRank() const {
        if (family == u"ttyS") return 0;
        if (family == u"ttyUSB") return 1;
        if (family == u"ttyACM") return 2;
        return 3;
    }

    // Comparing the number as a number puts ttyUSB2 before ttyUSB10. The full name comes last to
    // separate names such as "ttyS1" and "ttyS01", which agree in everything else.
    friend bool operator<(const TtyName& a, const TtyName& b) {
        return std::make_tuple(a.FamilyRank(), a.family, a.number, a.name) <
               std::make_tuple(b.FamilyRank(), b.family, b.number, b.name);
    }
};

TtyName SplitTtyName(const QString& name) {
    qsizetype digitsFrom = name.size();
    while (digitsFrom > 0 && name[digitsFrom - 1].isDigit())
        --digitsFrom;
    TtyName result{name, name.left(digitsFrom), -1};
    if (digitsFrom < name.size()) {
        bool ok = false;
        const long long number = QStringView(name).mid(digitsFrom).toLongLong(&ok);
        // Digits too many for a long long leave the number at -1, so such a name sorts ahead of
        // the numbered ones in its family.
        if (ok) result.number = number;
    }
    return result;
}

bool HasDevice(const QString& ttyFolder) {
    const QFileInfo device(ttyFolder + QStringLiteral("/device"));
    // exists() follows the link and is false when its target is missing; the second test counts
    // such a port as having a device all the same.
    return device.exists() || device.isSymLink();
}

// A legacy 8250 port that the driver registered without hardware reports type 0 (PORT_UNKNOWN).
bool IsPhantomPort(const TtyName& tty, const QString& ttyFolder) {
    if (tty.family != u"ttyS") return false;
    QFile type(ttyFolder + QStringLiteral("/type"));
    // When the type cannot be read the port stays listed: only a clear "0" hides it.
    if (!type.open(QIODevice::ReadOnly)) return false;
    return type.readAll().trimmed() == "0";
}

} // namespace

SysfsPortSource::SysfsPortSource(QString sysfsRoot, QString devRoot, QList<FixedEntry> commandLineEntries)
    : fixed_(std::move(commandLineEntries)), sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot)) {}

QStringList SysfsPortSource::ScanPorts(bool* rootReadable) const {
    const QDir root(sysfsRoot_);
    const bool readable = root.exists() && root.isReadable();
    // An empty result alone could mean an unreadable folder or one without ports; this flag lets
    // List tell them apart.
    if (rootReadable) *rootReadable = readable;
    if (!readable) return {};

    std::vector<TtyName> ports;
    const QStringList names = root.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString folder = root.filePath(name);
        const TtyName tty = SplitTtyName(name);
        if (HasDevice(folder) && !IsPhantomPort(tty, folder)) ports.push_back(tty);
    }
    std::sort(ports.begin(), ports.end());

    QStringList result;
    result.reserve(static_cast<qsizetype>(ports.size()));
    for (const TtyName& tty : ports)
        result.append(tty.name);
    return result;
}

PortListing SysfsPortSource::List() {
    bool rootReadable = false;
    const QStringList scanned = ScanPorts(&rootReadable);
    // With fixed entries an unreadable folder is no failure: the listing then holds just those
    // entries.
    if (!rootReadable && fixed_.isEmpty()) return {PortListing::KeyNotOpened, {}};

    std::set<int> taken;
    QStringList fixedPaths;
    // The fixed numbers are reserved before any is dealt, so a scanned port cannot take one of
    // them.
    for (const FixedEntry& entry : fixed_) {
        taken.insert(entry.first);
        fixedPaths.append(entry.second);
    }

    PortListing listing{PortListing::Ok, {}};
    int candidate = kFirstPortNumber;
    for (const QString& name : scanned) {
        const QString path = QDir(devRoot_).filePath(name);
        // A port that a fixed entry already names by this path keeps its fixed number and is not
        // listed a second time.
        if (fixedPaths.contains(path)) continue;
        // The candidate only moves up. With COM2 fixed, three scanned ports get COM1, COM3 and
        // COM4.
        while (candidate <= kLastPortNumber && taken.count(candidate) != 0)
            ++candidate;
        // Once the numbers run out the remaining scanned ports are left out; the fixed entries are
        // still added below.
        if (candidate > kLastPortNumber) break;
        taken.insert(candidate);
        listing.values.append({path, PortName(candidate)});
    }
    for (const FixedEntry& entry : fixed_) {
        listing.values.append({entry.second, PortName(entry.first)});
    }

    if (listing.values.isEmpty()) listing.status = PortListing::NoValues;
    return listing;
}

PortIdentity SysfsPortSource::Identify(const PortValue& value) const {
    // The value's name is the device path List put there, for scanned and fixed entries alike.
    return ReadSysfsPortIdentity(sysfsRoot_, devRoot_, value.name);
}
