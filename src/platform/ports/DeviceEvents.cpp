#include "platform/ports/DeviceEvents.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

#ifdef UPDATESUPPORT_HAVE_UDEV
#include "platform/ports/linux/UdevDeviceEvents.h"
#endif
#ifdef Q_OS_LINUX
#include "platform/ports/linux/FolderDeviceEvents.h"
#endif

namespace {

// Notices kept while no sink is set: the latest ones, so that a source nobody listens to stays small.
constexpr qsizetype kPendingNotices = 16;

} // namespace

void DeviceEventSource::SetNoticeSink(NoticeSink sink) {
    notices_ = std::move(sink);
    if (!notices_) return;
    const QStringList pending = std::exchange(pending_, {});
    for (const QString& text : pending)
        notices_(text);
}

void DeviceEventSource::Notice(const QString& text) {
    if (notices_) {
        notices_(text);
        return;
    }
    pending_.append(text);
    if (pending_.size() > kPendingNotices) pending_.removeFirst();
}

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
        // Absolute, so that every path the station reports, and every identity made of one, names the
        // same device wherever it is read.
        result.folder = QDir::cleanPath(QDir::current().absoluteFilePath(text.mid(4)));
    } else {
        return false;
    }
    *choice = result;
    return true;
}

std::unique_ptr<DeviceEventSource> CreateDeviceEventSource(const DeviceEventChoice& choice, QString* error) {
    DeviceEventChoice::Kind kind = choice.kind;
    // The udev daemon makes its control socket when it starts; without it, udev's monitor would stay
    // silent for ever (the kernel's own events are not udev's, and nothing would announce a port).
#ifdef UPDATESUPPORT_HAVE_UDEV
    const bool udevRuns = QFileInfo::exists(choice.udevControl);
#endif
    QString fallback;
    if (kind == DeviceEventChoice::Automatic) {
#ifdef UPDATESUPPORT_HAVE_UDEV
        kind = udevRuns ? DeviceEventChoice::Udev : DeviceEventChoice::Folder;
        if (!udevRuns)
            fallback = QStringLiteral("no udev daemon runs here (%1 is missing): watching the folder %2 "
                                      "instead, where the kernel makes the device nodes itself")
                           .arg(choice.udevControl, choice.folder);
#else
        kind = DeviceEventChoice::Folder;
#endif
    }
    if (kind == DeviceEventChoice::Udev) {
#ifdef UPDATESUPPORT_HAVE_UDEV
        if (!udevRuns) {
            if (error)
                *error = QStringLiteral("no udev daemon runs here (%1 is missing), so udev would announce no "
                                        "port: watch the folder /dev instead (--ports-from dir) or start "
                                        "the udev daemon")
                             .arg(choice.udevControl);
            return nullptr;
        }
        return std::make_unique<UdevDeviceEvents>();
#else
        if (error)
            *error = QStringLiteral("this build has no udev support: watch a folder (--ports-from dir)");
        return nullptr;
#endif
    }
#ifdef Q_OS_LINUX
    auto source = std::make_unique<FolderDeviceEvents>(choice.folder);
    if (!fallback.isEmpty()) source->Notice(fallback);
    return source;
#else
    if (error) *error = DeviceArrivalsMissing();
    return nullptr;
#endif
}

QString DeviceArrivalsMissing() {
#ifdef Q_OS_LINUX
    return {};
#elif defined(_WIN32)
    return QStringLiteral("ports coming and going cannot be watched on Windows yet");
#else
    return QStringLiteral("ports coming and going cannot be watched on this system");
#endif
}
