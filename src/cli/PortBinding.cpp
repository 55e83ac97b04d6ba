#include "cli/PortBinding.h"

#include "cli/WatchedDevice.h"
#include "commx/CommX.h"
#include "platform/serial/SerialDevice.h"

namespace {

// The serial component still asks one process-wide opener for a port number; the updater owns the
// only table, so the opener resolves through whichever binding is installed.
std::mutex installedLock;
PortBinding* installed = nullptr;

} // namespace

PortBinding::PortBinding() {
    std::lock_guard lock(installedLock);
    installed = this;
    serial::SetDeviceOpener([](int portNo) -> serial::SerialDevicePtr {
        std::optional<QString> path;
        std::shared_ptr<std::atomic<bool>> lost;
        {
            std::lock_guard lock(installedLock);
            if (!installed) return nullptr;
            path = installed->PathOf(portNo);
            std::lock_guard tableLock(installed->lock_);
            lost = installed->lost_.value(portNo);
        }
        const serial::DeviceOpener native = serial::NativeOpener([&](int) -> std::optional<std::string> {
            return path ? std::optional(path->toStdString()) : std::nullopt;
        });
        serial::SerialDevicePtr device = native(portNo);
        if (!device) return nullptr;
        if (!lost) lost = std::make_shared<std::atomic<bool>>(false);
        lost->store(false);
        return std::make_shared<WatchedDevice>(std::move(device), std::move(lost));
    });
}

PortBinding::~PortBinding() {
    std::lock_guard lock(installedLock);
    if (installed == this) {
        installed = nullptr;
        serial::SetDeviceOpener({});
    }
}

void PortBinding::Add(int portNo, const QString& path) {
    std::lock_guard lock(lock_);
    paths_.insert(portNo, path);
}

std::optional<QString> PortBinding::PathOf(int portNo) const {
    std::lock_guard lock(lock_);
    const auto it = paths_.constFind(portNo);
    if (it == paths_.cend()) return std::nullopt;
    return *it;
}

std::optional<int> PortBinding::NumberOf(const QString& path) const {
    std::lock_guard lock(lock_);
    for (auto it = paths_.cbegin(); it != paths_.cend(); ++it)
        if (it.value() == path) return it.key();
    return std::nullopt;
}

QList<int> PortBinding::Numbers() const {
    std::lock_guard lock(lock_);
    return paths_.keys();
}

std::optional<int> PortBinding::FreeNumber() const {
    std::lock_guard lock(lock_);
    for (int n = 1; n <= 255; ++n)
        if (!paths_.contains(n)) return n;
    return std::nullopt;
}

void PortBinding::Attach(TCommX& comm, int portNo) {
    {
        std::lock_guard lock(lock_);
        if (!lost_.contains(portNo)) lost_.insert(portNo, std::make_shared<std::atomic<bool>>(false));
    }
    comm.SetPortNo(portNo);
}

bool PortBinding::Lost(int portNo) const {
    std::lock_guard lock(lock_);
    const auto flag = lost_.value(portNo);
    return flag && flag->load();
}
