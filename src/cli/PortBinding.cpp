#include "cli/PortBinding.h"

#include "cli/WatchedDevice.h"
#include "commx/CommX.h"
#include "platform/ports/PortNumbers.h"
#include "platform/serial/SerialDevice.h"

PortBinding::PortBinding() = default;
PortBinding::~PortBinding() = default;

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
    return LowestFreePortNumber(paths_.keys());
}

void PortBinding::Attach(TCommX& comm, int portNo) {
    std::shared_ptr<std::atomic<bool>> lost;
    {
        std::lock_guard lock(lock_);
        lost = lost_.value(portNo);
        if (!lost) {
            lost = std::make_shared<std::atomic<bool>>(false);
            lost_.insert(portNo, lost);
        }
    }
    // The component opens through this table alone; each opening resolves the number afresh and
    // wraps the device so that a loss while open is noticed.
    comm.SetDeviceOpener([this, lost](int number) -> serial::SerialDevicePtr {
        const std::optional<QString> path = PathOf(number);
        const serial::DeviceOpener native = serial::NativeOpener([&](int) -> std::optional<std::string> {
            return path ? std::optional(path->toStdString()) : std::nullopt;
        });
        serial::SerialDevicePtr device = native(number);
        if (!device) return nullptr;
        lost->store(false);
        return std::make_shared<WatchedDevice>(std::move(device), lost);
    });
    comm.SetPortNo(portNo);
}

bool PortBinding::Lost(int portNo) const {
    std::lock_guard lock(lock_);
    const auto flag = lost_.value(portNo);
    return flag && flag->load();
}
