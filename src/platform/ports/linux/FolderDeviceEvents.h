#pragma once

#include "platform/ports/DeviceEvents.h"

#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>

class QSocketNotifier;

// Ports coming and going as entries of one folder, through inotify: for /dev, where the kernel's
// devtmpfs makes and removes the device nodes itself (no udev daemon needed), for /dev/serial/by-id,
// or a folder of links to pseudo-terminals (how the station is tried and tested without hardware). An
// entry that is, or links to, a character device is a port, unless its name is hidden (starts with
// "."; a link is often made under a hidden name and renamed into place); its removal is reported only
// for entries reported before.
//
// The folder may come and go (udev removes /dev/serial/by-id with the last adapter and makes it again
// with the next): its parent is watched too, to see it go; while it is missing, the nearest folder
// above it that exists is watched, and once it is there again the ports in it are reported as added.
// Each change is said in a notice.
class FolderDeviceEvents : public DeviceEventSource {
public:
    explicit FolderDeviceEvents(QString folder);
    ~FolderDeviceEvents() override;

    bool Start(Sink sink, QString* error) override;
    QList<DeviceEvent> Present() const override;
    QString Description() const override;

private:
    void ReadEvents();
    // The event for an entry that is a port now; none (empty path) when it is not.
    DeviceEvent AddedEvent(const QString& name) const;
    // Watches the folder itself; false (errno set) when it cannot be watched now.
    bool WatchFolder();
    // Watches the nearest folder above it that exists (its parent while it is there); returns 0, or why
    // no folder above it can be watched (errno).
    int WatchAbove();
    void WaitForFolder();
    void FolderGone();
    void FolderBack();
    // Reports what changed between the ports known and those present now; returns how many were added.
    int Resync();
    void Emit(const DeviceEvent& event);

    QString folder_;
    QString absoluteFolder_; // for walking up to the folders above it
    QString folderName_;     // its name in its parent
    Sink sink_;
    int fd_ = -1;
    int folderWd_ = -1; // the watch on the folder; -1 while it is missing
    int aboveWd_ = -1; // the watch on its parent, or while it is missing the nearest folder above that exists
    bool polling_ = false;
    QTimer retry_; // only where no folder above it can be watched: a look every second
    std::unique_ptr<QSocketNotifier> notifier_;
    QSet<QString> known_; // the entries reported as ports and not yet as removed
};
