#include "cli/PortBinding.h"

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
    // The component opens through this table alone; each opening resolves the number afresh.
    comm.SetDeviceOpener(serial::NativeOpener([this](int number) -> std::optional<std::string> {
        const std::optional<QString> path = PathOf(number);
        return path ? std::optional(path->toStdString()) : std::nullopt;
    }));
    comm.SetPortNo(portNo);
}
