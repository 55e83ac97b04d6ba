/*
 * Reads a registry key's values as text in two passes: the names are collected first, then each
 * name's data is queried, so a RegistryDataError can carry all the names found along with the
 * values read so far. A key that does not open or yields no names is reported through the
 * listing's status, while data that is not text is thrown. Both passes enlarge their buffers when
 * the registry changes between asking for a size and reading.
 */
#include "platform/ports/win32/SerialCommRegistry.h"

#include <windows.h>

#include <memory>
#include <type_traits>

namespace serial {

namespace {

// Lets a unique_ptr own the key, so it is closed even when ReadText throws halfway through the
// values.
struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyHandle = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// For the exception's message, which is a std::string: null and non-ASCII characters become '?',
// so "Gerät1" reads "Ger?t1".
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text)
        out += (c > 0 && c < 0x80) ? static_cast<char>(c) : '?';
    return out;
}

std::vector<std::wstring> ReadValueNames(HKEY key) {
    DWORD longest = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return {};
    std::vector<std::wstring> names;
    // The length reported leaves out the terminator, which RegEnumValueW needs room for.
    std::vector<wchar_t> buffer(longest + 1);
    for (DWORD index = 0;;) {
        // The call overwrites this with the name's length, so it is set to the full room again
        // each time.
        DWORD length = static_cast<DWORD>(buffer.size());
        const LONG result =
            RegEnumValueW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_MORE_DATA) {
            // A value added since the size was asked: make room and ask for the same index again.
            buffer.resize(buffer.size() * 2 + 64);
            continue;
        }
        if (result != ERROR_SUCCESS) break;
        names.emplace_back(buffer.data(), length);
        ++index;
    }
    return names;
}

// The value's data as text, up to its first terminator; empty for a value without data.
std::wstring ReadText(HKEY key, const std::wstring& name, const std::vector<std::wstring>& names,
                      const std::vector<RegistryTextValue>& valuesRead) {
    auto fail = [&] {
        return RegistryDataError("Invalid data type for '" + Narrow(name) + "'", name, names, valuesRead);
    };
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG result = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    // Tested before the type, so a value without data is empty text whatever its type.
    if (result == ERROR_SUCCESS && size == 0) return {};
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) throw fail();
    for (;;) {
        // One spare character, so that data stored without its terminator still ends in one.
        std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, L'\0');
        // Offers all but the last character, which stays zero. For COM1 stored with its
        // terminator, size is 10 bytes, data gets 7 characters, and 6 of them, 12 bytes, are
        // offered.
        DWORD bytes = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
        result =
            RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes);
        if (result == ERROR_MORE_DATA) {
            size = bytes;
            continue;
        }
        // The type is checked again because the value may have been replaced between the two
        // calls.
        if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) throw fail();
        return std::wstring(data.data());
    }
}

} // namespace

RegistryListing ReadRegistryTextValues(RegistryRoot root, const std::wstring& path) {
    HKEY opened = nullptr;
    const HKEY rootKey = root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    if (RegOpenKeyExW(rootKey, path.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return {RegistryListing::KeyNotOpened, {}};
    const KeyHandle key(opened);

    const std::vector<std::wstring> names = ReadValueNames(key.get());
    if (names.empty()) return {RegistryListing::NoValues, {}};

    RegistryListing listing{RegistryListing::Ok, {}};
    for (const std::wstring& name : names) {
        std::wstring data = ReadText(key.get(), name, names, listing.values);
        listing.values.push_back({name, std::move(data)});
    }
    return listing;
}

RegistryListing ReadSerialCommKey() {
    return ReadRegistryTextValues(RegistryRoot::LocalMachine, L"HARDWARE\\DEVICEMAP\\SERIALCOMM");
}

} // namespace serial
