#pragma once

#include "platform/ports/DeviceEvents.h"

#include <memory>

class QSocketNotifier;
struct udev;
struct udev_monitor;

// Ports coming and going as the udev daemon announces them (subsystem tty), after its rules have run:
// the device node has its group and mode, and the /dev/serial links exist. Virtual terminals and
// pseudo-terminals (devices under /devices/virtual) are not reported as added.
class UdevDeviceEvents : public DeviceEventSource {
public:
    UdevDeviceEvents();
    ~UdevDeviceEvents() override;

    bool Start(Sink sink, QString* error) override;
    QList<DeviceEvent> Present() const override;
    QString Description() const override;

private:
    void ReadEvents();

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    Sink sink_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
