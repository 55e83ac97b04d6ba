/*
 * Turns udev's tty devices into Added and Removed events by two paths: Start opens a netlink
 * monitor whose socket notifier calls ReadEvents, and Present walks the devices that exist now.
 * Both use the context made in the constructor, which may be null; Start then fails and Present
 * returns an empty list. Events reach the sink only while an event loop runs on the thread that
 * called Start.
 */
#include "platform/ports/linux/UdevDeviceEvents.h"

#include <QSocketNotifier>

#include <cstring>
#include <libudev.h>

namespace {

QString Text(const char* text) {
    return text ? QString::fromLocal8Bit(text) : QString();
}

// Virtual terminals, the console, ptmx and pseudo-terminals hang below /devices/virtual.
bool IsVirtual(udev_device* device) {
    const char* devpath = udev_device_get_devpath(device);
    // The 17 characters compared include the closing slash, so /devices/virtual/tty/tty1 matches;
    // a device without a path counts as not virtual.
    return devpath && std::strncmp(devpath, "/devices/virtual/", 17) == 0;
}

} // namespace

UdevDeviceEvents::UdevDeviceEvents() : udev_(udev_new()) {}

UdevDeviceEvents::~UdevDeviceEvents() {
    // The notifier goes first, since the monitor owns the descriptor it watches and closes it with
    // its last reference.
    notifier_.reset();
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
}

QString UdevDeviceEvents::Description() const {
    return QStringLiteral("udev");
}

bool UdevDeviceEvents::Start(Sink sink, QString* error) {
    sink_ = std::move(sink);
    const auto fail = [&](const char* what) {
        if (error) *error = QStringLiteral("cannot watch udev's device events: %1").arg(QLatin1String(what));
        return false;
    };
    if (!udev_) return fail("no udev context");
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_) return fail("no netlink monitor");
    // The filter has to be in place before receiving is enabled, or events of other subsystems
    // could be queued; a null devtype accepts every tty.
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0)
        return fail("the monitor does not receive");
    const int fd = udev_monitor_get_fd(monitor_);
    if (fd < 0) return fail("no monitor descriptor");
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { ReadEvents(); });
    return true;
}

void UdevDeviceEvents::ReadEvents() {
    // The monitor's socket does not block: take every queued device.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const QString action = Text(udev_device_get_action(device));
        const QString node = Text(udev_device_get_devnode(device));
        const QString name = Text(udev_device_get_sysname(device));
        if (!node.isEmpty() && sink_) {
            // Only additions are checked for being virtual, so a sink can be told of a removal
            // whose addition it never saw. Other actions, such as change, are dropped.
            if (action == u"add" && !IsVirtual(device))
                sink_({DeviceEvent::Added, node, name});
            else if (action == u"remove")
                sink_({DeviceEvent::Removed, node, name});
        }
        udev_device_unref(device);
    }
}

QList<DeviceEvent> UdevDeviceEvents::Present() const {
    QList<DeviceEvent> events;
    if (!udev_) return events;
    udev_enumerate* enumerate = udev_enumerate_new(udev_);
    if (!enumerate) return events;
    udev_enumerate_add_match_subsystem(enumerate, "tty");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        udev_device* device = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
        // A device unplugged since the scan can no longer be looked up and is left out.
        if (!device) continue;
        const QString node = Text(udev_device_get_devnode(device));
        if (!node.isEmpty() && !IsVirtual(device))
            events.append({DeviceEvent::Added, node, Text(udev_device_get_sysname(device))});
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
    return events;
}
