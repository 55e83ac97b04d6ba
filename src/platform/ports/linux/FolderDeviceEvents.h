#pragma once

#include "platform/ports/DeviceEvents.h"

#include <QSet>
#include <QString>

#include <memory>

class QSocketNotifier;

// Ports coming and going as entries of one folder, through inotify: for /dev, where the kernel's
// devtmpfs makes and removes the device nodes itself (no udev daemon needed), or a folder of links to
// pseudo-terminals (how the station is tried and tested without hardware). An entry that is, or links
// to, a character device is a port, unless its name is hidden (starts with "."; a link is often made under
// a hidden name and renamed into place); its removal is reported only for entries reported before.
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

    QString folder_;
    Sink sink_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QSet<QString> known_; // the entries reported as ports and not yet as removed
};
