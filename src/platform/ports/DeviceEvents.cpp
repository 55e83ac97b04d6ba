#include "platform/ports/DeviceEvents.h"

#include <QFileInfo>

#ifdef UPDATESUPPORT_HAVE_UDEV
#include "platform/ports/linux/UdevDeviceEvents.h"
#endif
#ifdef Q_OS_LINUX
#include "platform/ports/linux/FolderDeviceEvents.h"
#endif

bool ParseDeviceEventChoice(const QString& text, DeviceEventChoice* choice) {
    DeviceEventChoice result;
    if (text == u"auto") {
        result.kind = DeviceEventChoice::Automatic;
    } else if (text == u"udev") {
        result.kind = DeviceEventChoice::Udev;
    } else if (text == u"dir") {
        result.kind = DeviceEventChoice::Folder;
    } else if (text.startsWith(QStringLiteral("dir:")) && text.size() > 4) {
        result.kind = DeviceEventChoice::Folder;
        result.folder = text.mid(4);
    } else {
        return false;
    }
    *choice = result;
    return true;
}

std::unique_ptr<DeviceEventSource> CreateDeviceEventSource(const DeviceEventChoice& choice, QString* error) {
    Q_UNUSED(error); // every source can be made on Linux
    DeviceEventChoice::Kind kind = choice.kind;
    if (kind == DeviceEventChoice::Automatic) {
#ifdef UPDATESUPPORT_HAVE_UDEV
        const QFileInfo control(choice.udevControl);
        kind = control.exists() ? DeviceEventChoice::Udev : DeviceEventChoice::Folder;
#else
        kind = DeviceEventChoice::Folder;
#endif
    }
    if (kind == DeviceEventChoice::Udev) {
#ifdef UPDATESUPPORT_HAVE_UDEV
        return std::make_unique<UdevDeviceEvents>();
#else
        if (error) *error = QStringLiteral("this build has no udev support");
        return nullptr;
#endif
    }
#ifdef Q_OS_LINUX
    return std::make_unique<FolderDeviceEvents>(choice.folder);
#else
    if (error) *error = QStringLiteral("watching for ports is not supported on this system");
    return nullptr;
#endif
}
