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

// The folder's entries coming and going, and the folder itself going (removed, moved away).
constexpr uint32_t kFolderMask =
    IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The folder above: while the folder is missing, anything made or moved in there may be (or lead to) it;
// while it is there, its removal shows there at once (its own IN_DELETE_SELF waits until nothing holds
// it, and a file still open in it does). The folder above may go too.
constexpr uint32_t kAboveMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kSelfGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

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

FolderDeviceEvents::FolderDeviceEvents(QString folder)
    : folder_(std::move(folder)), absoluteFolder_(QDir::cleanPath(QFileInfo(folder_).absoluteFilePath())),
      folderName_(QFileInfo(absoluteFolder_).fileName()) {
    retry_.setInterval(1000);
    QObject::connect(&retry_, &QTimer::timeout, &retry_, [this] { WaitForFolder(); });
}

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
    const auto fail = [&](const QString& why) {
        if (error) *error = QStringLiteral("cannot watch %1: %2").arg(folder_, why);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return false;
    };
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return fail(ErrnoText(errno));
    if (!WatchFolder()) {
        // Missing (or a folder above it is): waited for. Anything else is a mistake in the path.
        if (errno != ENOENT)
            return fail(errno == ENOTDIR ? QStringLiteral("not a folder") : ErrnoText(errno));
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { ReadEvents(); });
    if (folderWd_ >= 0) {
        // What is there now is known, so that its removal is reported.
        for (const DeviceEvent& event : Present())
            known_.insert(QFileInfo(event.path).fileName());
        return true;
    }
    Notice(QStringLiteral("folder %1 does not exist: waiting for it to be made").arg(folder_));
    WaitForFolder();
    return true;
}

bool FolderDeviceEvents::WatchFolder() {
    const int wd = ::inotify_add_watch(fd_, QFile::encodeName(folder_).constData(), kFolderMask);
    if (wd < 0) return false;
    folderWd_ = wd;
    retry_.stop();
    polling_ = false;
    WatchAbove(); // now its parent, where its removal shows
    return true;
}

int FolderDeviceEvents::WatchAbove() {
    // Up from the folder's parent to the first folder that is there; a folder that is there but cannot
    // be watched (no permission) ends the walk: the one above it would not show what happens inside.
    QString dir = absoluteFolder_;
    int wd = -1;
    int error = ENOENT;
    while (dir != u"/") {
        dir = QFileInfo(dir).path();
        wd = ::inotify_add_watch(fd_, QFile::encodeName(dir).constData(), kAboveMask);
        error = wd >= 0 ? 0 : errno;
        if (wd >= 0 || (error != ENOENT && error != ENOTDIR)) break;
    }
    if (aboveWd_ >= 0 && aboveWd_ != wd) ::inotify_rm_watch(fd_, aboveWd_);
    aboveWd_ = wd;
    return error;
}

void FolderDeviceEvents::WaitForFolder() {
    if (folderWd_ >= 0) return;
    const int aboveError = WatchAbove();
    // Made between the first look and the watch above: it is there now.
    if (WatchFolder()) {
        FolderBack();
        return;
    }
    if (aboveWd_ >= 0) {
        retry_.stop();
        polling_ = false;
        return;
    }
    if (!polling_) {
        polling_ = true;
        Notice(QStringLiteral("cannot watch any folder above %1 (%2): looking for it every second")
                   .arg(folder_, ErrnoText(aboveError)));
    }
    retry_.start();
}

void FolderDeviceEvents::FolderGone() {
    // A folder moved away keeps its watch: end it, so that what happens there is not reported.
    ::inotify_rm_watch(fd_, folderWd_);
    folderWd_ = -1;
    Notice(QStringLiteral("folder %1 is gone: its ports count as unplugged; waiting for it to be made again")
               .arg(folder_));
    QStringList names = known_.values();
    names.sort();
    known_.clear();
    for (const QString& name : names)
        Emit({DeviceEvent::Removed, QDir(folder_).filePath(name), {}});
    WaitForFolder();
}

void FolderDeviceEvents::FolderBack() {
    Notice(QStringLiteral("folder %1 is there: watching it").arg(folder_));
    if (const int added = Resync(); added > 0)
        Notice(QStringLiteral("folder %1: %2 port(s) in it taken as plugged in").arg(folder_).arg(added));
}

int FolderDeviceEvents::Resync() {
    const QList<DeviceEvent> present = Present();
    QSet<QString> names;
    for (const DeviceEvent& event : present)
        names.insert(QFileInfo(event.path).fileName());
    QStringList gone = (known_ - names).values();
    gone.sort();
    for (const QString& name : gone) {
        known_.remove(name);
        Emit({DeviceEvent::Removed, QDir(folder_).filePath(name), {}});
    }
    int added = 0;
    for (const DeviceEvent& event : present) {
        const QString name = QFileInfo(event.path).fileName();
        if (known_.contains(name)) continue;
        known_.insert(name);
        ++added;
        Emit(event);
    }
    return added;
}

void FolderDeviceEvents::Emit(const DeviceEvent& event) {
    if (sink_) sink_(event);
}

void FolderDeviceEvents::ReadEvents() {
    alignas(inotify_event) char buffer[16 * 1024];
    bool lookAgain = false;  // something changed above the missing folder
    bool parentGone = false; // the folder above the watched one went: did the folder go with it?
    bool overflow = false;   // the kernel dropped events: compare with what is there
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) break; // EAGAIN: all read
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            if (e->wd == aboveWd_ && aboveWd_ >= 0) {
                if (folderWd_ < 0) {
                    lookAgain = true;
                } else if (e->len > 0 && (e->mask & (IN_DELETE | IN_MOVED_FROM)) &&
                           QFile::decodeName(e->name) == folderName_) {
                    FolderGone();
                } else if (e->mask & kSelfGone) {
                    parentGone = true;
                }
                continue;
            }
            if (e->wd != folderWd_ || folderWd_ < 0) continue; // a watch already ended
            if (e->mask & kSelfGone) {
                FolderGone();
                continue;
            }
            if (e->len == 0) continue;
            const QString name = QFile::decodeName(e->name);
            if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
                const DeviceEvent event = AddedEvent(name);
                if (event.path.isEmpty()) continue;
                known_.insert(name);
                Emit(event);
            } else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
                if (!known_.remove(name)) continue;
                Emit({DeviceEvent::Removed, QDir(folder_).filePath(name), {}});
            }
        }
    }
    if (overflow && folderWd_ >= 0) {
        if (QFileInfo(folder_).isDir())
            Resync();
        else
            FolderGone();
    }
    if (parentGone && folderWd_ >= 0) {
        if (QFileInfo(folder_).isDir())
            WatchAbove();
        else
            FolderGone();
    }
    if (folderWd_ < 0 && (lookAgain || overflow)) WaitForFolder();
}
