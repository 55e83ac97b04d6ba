/*
 * Settles at compile time which port source the program gets, and hides the other platform
 * differences, command-line ports and opening paths, behind the same functions.
 */
#include "platform/ports/SystemPortSource.h"

#include "platform/ports/PortNumbers.h"

#ifdef _WIN32
#include "platform/ports/RegistryPortSource.h"
#else
#include "platform/ports/SysfsPortSource.h"
#endif

std::unique_ptr<PortSource> CreateSystemPortSource(QList<std::pair<int, QString>> commandLineEntries) {
#ifdef _WIN32
    Q_UNUSED(commandLineEntries);
    return std::make_unique<RegistryPortSource>();
#else
    return std::make_unique<SysfsPortSource>(QStringLiteral("/sys/class/tty"), QStringLiteral("/dev"),
                                             std::move(commandLineEntries));
#endif
}

QString CommandLinePortsFault(const QList<std::pair<int, QString>>& commandLineEntries) {
#ifdef _WIN32
    if (!commandLineEntries.isEmpty())
        return QStringLiteral("--port is not for Windows: its COM ports are those the system lists "
                              "(HARDWARE\\DEVICEMAP\\SERIALCOMM)");
#else
    Q_UNUSED(commandLineEntries);
#endif
    return {};
}

std::optional<int> FreeSystemPortNumber(const QList<std::pair<int, QString>>& commandLineEntries) {
    QList<int> used;
    for (const auto& entry : commandLineEntries)
        used.append(entry.first);
    // The entries go in so that the scan numbers around them: with COM1 given and one other port
    // scanned as COM2, the result is 3. A RegistryError passes through to the caller.
    const PortListing scanned = CreateSystemPortSource(commandLineEntries)->List();
    // The status is not looked at; a listing without values adds no numbers.
    for (const PortValue& value : scanned.values)
        if (const std::optional<int> number = PortNumberFromName(value.data)) used.append(*number);
    return LowestFreePortNumber(used);
}

QString PortOpenPath(const PortValue& value) {
#ifdef _WIN32
    // Without this prefix Windows does not open COM10 and above by name.
    return QStringLiteral("\\\\.\\") + value.data;
#else
    return value.name;
#endif
}
