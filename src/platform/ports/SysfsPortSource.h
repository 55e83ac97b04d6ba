#pragma once

#include "platform/ports/PortSource.h"

#include <QList>
#include <QString>

#include <utility>

// The serial ports of a Linux machine: every tty under the sysfs class folder with a device behind it,
// except legacy 8250 ports whose type reads as unknown (placeholders with no hardware). Ports are listed
// whether or not they can be opened.
//
// Each port is listed with its device path as value name and "COM<n>" as data. Entries given on the
// command line keep their numbers and come last; the scanned ports take the lowest free numbers from 1
// to 255 in the order ttyS, ttyUSB, ttyACM, then the other families alphabetically, each family in
// numeric order. A scanned port whose path a command-line entry already names is left to that entry;
// ports that find no free number are left out.
class SysfsPortSource : public PortSource {
public:
    using FixedEntry = std::pair<int, QString>; // COM number, device path

    explicit SysfsPortSource(QString sysfsRoot = QStringLiteral("/sys/class/tty"),
                             QString devRoot = QStringLiteral("/dev"),
                             QList<FixedEntry> commandLineEntries = {});

    PortListing List() override;
    // The USB strings and ids and the /dev/serial/by-id name of the port at the value's path.
    PortIdentity Identify(const PortValue& value) const override;

    // The tty names under the sysfs root that stand for real ports, in numbering order. Empty when the
    // root cannot be read.
    QStringList ScanPorts(bool* rootReadable = nullptr) const;

private:
    QList<FixedEntry> fixed_;
    QString sysfsRoot_;
    QString devRoot_;
};
