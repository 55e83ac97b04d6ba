/*
 * Keeps the number-to-path table behind one mutex; lookups return copies, so no reference into the
 * map outlives the lock.
 */
#include "cli/PortBinding.h"

#include "platform/ports/PortNumbers.h"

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
    // Walks the map in ascending key order, so of two entries with the same path the lower number
    // is returned.
    for (auto it = paths_.cbegin(); it != paths_.cend(); ++it)
        if (it.value() == path) return it.key();
    return std::nullopt;
}

std::optional<int> PortBinding::FreeNumber() const {
    std::lock_guard lock(lock_);
    return LowestFreePortNumber(paths_.keys());
}
