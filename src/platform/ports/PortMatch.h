#pragma once

#include "platform/ports/PortIdentity.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What is known of one port for choosing it and telling it apart: its path as given, the kernel's tty
// name, the device the path ends at, the persistent names udev made for it (/dev/serial/by-id and
// by-path) and the USB identity.
struct PortFacts {
    QString path;
    QString sysName;       // "ttyUSB0"; may be empty
    QString canonicalPath; // the path with every link followed; empty when it does not exist
    QStringList links;     // the /dev/serial/by-id and /dev/serial/by-path names of the device
    PortIdentity usb;

    friend bool operator==(const PortFacts&, const PortFacts&) = default;
};

// Reads the facts of the port at `path` from sysfs (`sysfsTtyRoot`, the tty class folder) and the device
// folder `devRoot`. `sysName` is the kernel's name when the caller knows it; else it is taken from the
// device the path ends at.
PortFacts ReadPortFacts(const QString& path, const QString& sysName = {},
                        const QString& sysfsTtyRoot = QStringLiteral("/sys/class/tty"),
                        const QString& devRoot = QStringLiteral("/dev"));

// Which ports a command takes, as a line engineer names them (option --match, repeatable). A port is
// taken when any one rule holds; a rule is one or more terms joined by "," that must all hold:
//
//   0403:6001         USB vendor and product id (hex, any case); 0403:* any product of the vendor
//   serial=FT12*      the USB serial number (a glob)
//   usb-port=1-1.*    where the USB device is plugged in (bus-port.hub-port, as sysfs names it)
//   name=ttyUSB*      the kernel's name of the tty
//   /dev/serial/by-id/usb-FTDI*   a path glob: the port's path, the device it leads to or one of its
//                     by-id / by-path names
//
// Globs take *, ? and [...]; * does not cross a "/". With no rule the USB serial adapters are taken,
// name=ttyUSB* and name=ttyACM*, never a built-in ttyS port.
class PortMatcher {
public:
    // The rules, or none with a message naming the bad rule.
    static std::optional<PortMatcher> Parse(const QStringList& rules, QString* error);

    bool Matches(const PortFacts& facts) const;
    // The rules as given ("name=ttyUSB* or name=ttyACM*" for the default), for messages.
    QString Describe() const;

private:
    struct Term {
        enum Kind { UsbId, Serial, UsbPort, Name, Path };
        Kind kind = Path;
        QString first;  // the glob; the vendor id for UsbId
        QString second; // the product id for UsbId ("*": any)
    };
    using Rule = QList<Term>;

    static bool Holds(const Term& term, const PortFacts& facts);

    QList<Rule> rules_;
    QStringList texts_;
};

// Which device a port is, for "never twice by accident": the USB serial number (with the vendor and
// product id) when the adapter has one, else where it is plugged in (the USB port), else the path (a
// port that is no USB device, a pseudo-terminal). A serial number names a unit (or the adapter it is
// plugged through); a USB port or a path names only a place. A station may name its units by the
// label the operator scanned instead (Label).
struct DeviceIdentity {
    enum Rule { SerialNumber, UsbPort, Path, Label };
    Rule rule = Path;
    QString key; // "serial:0403:6001:A600XYZ", "usb-port:1-1.2", "path:/dev/ttyS0", "label:U-0042"

    // Whether it names a unit rather than a place.
    bool NamesUnit() const { return rule == SerialNumber || rule == Label; }

    friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

DeviceIdentity IdentityOf(const PortFacts& facts);
// "serial number", "USB port", "path", "label".
QString RuleName(DeviceIdentity::Rule rule);
