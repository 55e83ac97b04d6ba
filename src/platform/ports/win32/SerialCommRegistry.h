#pragma once

// The serial ports Windows lists in its registry, without Qt: the values of
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, value name = the driver's device name
// (e.g. \Device\Serial0), data = the port name (e.g. COM1), in the order the registry enumerates
// them. The key is opened with KEY_READ only and never created. This header does not include
// <windows.h>.

#include <stdexcept>
#include <string>
#include <vector>

namespace serial {

struct RegistryTextValue {
    std::wstring name;
    std::wstring data;

    bool operator==(const RegistryTextValue&) const = default;
};

struct RegistryListing {
    enum Status { Ok, KeyNotOpened, NoValues };

    Status status = KeyNotOpened;
    std::vector<RegistryTextValue> values; // Ok: one per value, in enumeration order
};

// A value whose data is not text (a value without data reads as empty text). It carries every
// value name of the key and the values read before the failing one.
class RegistryDataError : public std::runtime_error {
public:
    RegistryDataError(const std::string& message, std::wstring valueName,
                      std::vector<std::wstring> valueNames, std::vector<RegistryTextValue> valuesRead)
        : std::runtime_error(message), name(std::move(valueName)), names(std::move(valueNames)),
          valuesBefore(std::move(valuesRead)) {}

    std::wstring name;                           // the value that is not text
    std::vector<std::wstring> names;             // every value name, in enumeration order
    std::vector<RegistryTextValue> valuesBefore; // the values read before it
};

enum class RegistryRoot { LocalMachine, CurrentUser };

// The values of `root`\`path` as text: first all value names, then each value's data. Throws
// RegistryDataError for data that is not text (REG_SZ or REG_EXPAND_SZ, taken as stored).
RegistryListing ReadRegistryTextValues(RegistryRoot root, const std::wstring& path);

// ReadRegistryTextValues(LocalMachine, L"HARDWARE\\DEVICEMAP\\SERIALCOMM").
RegistryListing ReadSerialCommKey();

} // namespace serial
