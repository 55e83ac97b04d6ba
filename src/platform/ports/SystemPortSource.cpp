#include "platform/ports/SystemPortSource.h"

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
