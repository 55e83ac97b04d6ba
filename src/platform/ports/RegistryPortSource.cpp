#include "platform/ports/RegistryPortSource.h"

#include "platform/ports/win32/SerialCommRegistry.h"

// The registry reader itself is Qt-free (it lives with the serial layer and is tested under
// wine); this turns its answer into the port search's terms.

namespace {

QString FromWide(const std::wstring& text) {
    return QString::fromStdWString(text);
}

QList<PortValue> ToPortValues(const std::vector<serial::RegistryTextValue>& values) {
    QList<PortValue> result;
    for (const auto& v : values)
        result.append({FromWide(v.name), FromWide(v.data)});
    return result;
}

} // namespace

PortListing RegistryPortSource::List() {
    try {
        const serial::RegistryListing read = serial::ReadSerialCommKey();
        switch (read.status) {
        case serial::RegistryListing::KeyNotOpened:
            return {PortListing::KeyNotOpened, {}};
        case serial::RegistryListing::NoValues:
            return {PortListing::NoValues, {}};
        case serial::RegistryListing::Ok:
            break;
        }
        return {PortListing::Ok, ToPortValues(read.values)};
    } catch (const serial::RegistryDataError& e) {
        QStringList names;
        for (const auto& n : e.names)
            names.append(FromWide(n));
        throw RegistryError(e.what(), names, ToPortValues(e.valuesBefore));
    }
}
