#include "ports/RegistryPortSource.h"

#include <windows.h>

#include <memory>
#include <type_traits>
#include <vector>

namespace {

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyHandle = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

QString FromWide(const wchar_t* text, DWORD length) {
    return QString::fromWCharArray(text, static_cast<qsizetype>(length));
}

QStringList ReadValueNames(HKEY key) {
    DWORD maxNameLength = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxNameLength,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return {};
    }
    QStringList names;
    std::vector<wchar_t> buffer(maxNameLength + 1);
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(buffer.size());
        if (RegEnumValueW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        names.append(FromWide(buffer.data(), length));
    }
    return names;
}

// The value's data as text; empty for a value without data. Anything but a string throws.
QString ReadString(HKEY key, const QString& name, const QStringList& names,
                   const QList<PortValue>& valuesRead) {
    const auto* wideName = reinterpret_cast<const wchar_t*>(name.utf16());
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG result = RegQueryValueExW(key, wideName, nullptr, &type, nullptr, &size);
    if (result == ERROR_SUCCESS && size == 0) return {};
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        throw RegistryError(QStringLiteral("Invalid data type for '%1'").arg(name).toStdString(), names,
                            valuesRead);
    }
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    DWORD bufferSize = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    result =
        RegQueryValueExW(key, wideName, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bufferSize);
    if (result != ERROR_SUCCESS) {
        throw RegistryError(QStringLiteral("Invalid data type for '%1'").arg(name).toStdString(), names,
                            valuesRead);
    }
    // Registry strings need not end in a terminator; the buffer has one spare character that does.
    return QString::fromWCharArray(data.data());
}

} // namespace

PortListing RegistryPortSource::list() {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &opened) !=
        ERROR_SUCCESS) {
        return {PortListing::KeyNotOpened, {}};
    }
    const KeyHandle key(opened);

    const QStringList names = ReadValueNames(key.get());
    if (names.isEmpty()) return {PortListing::NoValues, {}};

    PortListing listing{PortListing::Ok, {}};
    for (const QString& name : names) {
        listing.values.append({name, ReadString(key.get(), name, names, listing.values)});
    }
    return listing;
}
