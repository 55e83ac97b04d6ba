#pragma once

#include "platform/ports/PortIdentity.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>

// One serial port as the port search sees it: the name of its registry value (the driver's device name
// on Windows, the device path elsewhere) and the value's text data, the port name "COM<n>".
struct PortValue {
    QString name;
    QString data;

    friend bool operator==(const PortValue&, const PortValue&) = default;
};

// The outcome of one search: the ports in order, or one of the two failures the search reports.
struct PortListing {
    enum Status { Ok, KeyNotOpened, NoValues };

    Status status = KeyNotOpened;
    QList<PortValue> values;
};

// A registry value whose data is not text. It carries what had been read when the read failed, so that
// the search can leave the entries it had already shown.
class RegistryError : public std::runtime_error {
public:
    RegistryError(const std::string& message, QStringList valueNames, QList<PortValue> valuesRead)
        : std::runtime_error(message), names(std::move(valueNames)), valuesBefore(std::move(valuesRead)) {}

    QStringList names;             // every value name of the key, in enumeration order
    QList<PortValue> valuesBefore; // the values read before the failing one
};

// Where the serial ports come from. A new listing is taken at every search.
class PortSource {
public:
    virtual ~PortSource() = default;

    // May throw RegistryError (only the registry source does).
    virtual PortListing List() = 0;

    // What the system knows of a port of the last listing, for showing beside it; empty where the
    // source knows nothing more than the value itself.
    virtual PortIdentity Identify(const PortValue& value) const {
        Q_UNUSED(value);
        return {};
    }
};
