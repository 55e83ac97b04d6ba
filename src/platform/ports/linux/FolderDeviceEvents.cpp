#include "platform/ports/linux/FolderDeviceEvents.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The kernel's name of a character device and whether it is a terminal, from sysfs: a device sysfs
// files under another subsystem (/dev/null, /dev/random, ...) is no port; one sysfs does not know
// (a pseudo-terminal) may be.
struct CharDevice {
    bool isPort = false;
    QString sysName;
};

CharDevice ClassifyCharDevice(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
    const QString node = QStringLiteral("/sys/dev/char/%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev));
    const QFileInfo subsystem(node + QStringLiteral("/subsystem"));
    if (!subsystem.exists()) return {true, QFileInfo(QFileInfo(path).canonicalFilePath()).fileName()};
    if (QFileInfo(subsystem.canonicalFilePath()).fileName() != u"tty") return {};
    return {true, QFileInfo(QFileInfo(node).canonicalFilePath()).fileName()};
}

} // namespace

FolderDeviceEvents::FolderDeviceEvents(QString folder) : folder_(std::move(folder)) {}

FolderDeviceEvents::~FolderDeviceEvents() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

QString FolderDeviceEvents::Description() const {
    return QStringLiteral("folder ") + folder_;
}

DeviceEvent FolderDeviceEvents::AddedEvent(const QString& name) const {
    if (name.startsWith(u'.')) return {}; // hidden: a link being made (made under a hidden name, renamed)
    const QString path = QDir(folder_).filePath(name);
    const CharDevice device = ClassifyCharDevice(path);
    if (!device.isPort) return {};
    return {DeviceEvent::Added, path, device.sysName};
}

QList<DeviceEvent> FolderDeviceEvents::Present() const {
    QList<DeviceEvent> events;
    const QStringList names =
        QDir(folder_).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const DeviceEvent event = AddedEvent(name);
        if (!event.path.isEmpty()) events.append(event);
    }
    return events;
}

bool FolderDeviceEvents::Start(Sink sink, QString* error) {
    sink_ = std::move(sink);
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        if (error)
            *error = QStringLiteral("cannot watch %1: %2")
                         .arg(folder_, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR;
    if (::inotify_add_watch(fd_, QFile::encodeName(folder_).constData(), mask) < 0) {
        if (error)
            *error = QStringLiteral("cannot watch %1: %2")
                         .arg(folder_, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    // What is there now is known, so that its removal is reported.
    for (const DeviceEvent& event : Present())
        known_.insert(QFileInfo(event.path).fileName());
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { ReadEvents(); });
    return true;
}

void FolderDeviceEvents::ReadEvents() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) return; // EAGAIN: all read
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->len == 0) continue;
            const QString name = QFile::decodeName(e->name);
            if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
                const DeviceEvent event = AddedEvent(name);
                if (event.path.isEmpty()) continue;
                known_.insert(name);
                if (sink_) sink_(event);
            } else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
                if (!known_.remove(name)) continue;
                if (sink_) sink_({DeviceEvent::Removed, QDir(folder_).filePath(name), {}});
            }
        }
    }
}
