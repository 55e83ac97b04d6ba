/*
 * Keeps the map from COM number to device path behind one mutex, which every access to the map
 * takes. A search replaces the whole map, and openers look their number up in it when they open.
 */
#include "platform/ports/PortTable.h"

void PortTable::Record(const PortListing& listing) {
    QMap<int, QString> paths;
    for (const PortValue& value : listing.values) {
        if (const std::optional<int> number = PortNumberFromName(value.data))
            paths.insert(*number, value.name);
    }
    // The new map is complete before the lock is taken, so readers see either the old table or the
    // new one and wait only for a move.
    std::lock_guard lock(mutex_);
    paths_ = std::move(paths);
}

PortListing PortTable::ListAndRecord(PortSource& source) {
    PortListing listing = source.List();
    Record(listing);
    return listing;
}

void PortTable::Clear() {
    std::lock_guard lock(mutex_);
    paths_.clear();
}

std::optional<QString> PortTable::PathOf(int portNo) const {
    std::lock_guard lock(mutex_);
    const auto found = paths_.constFind(portNo);
    if (found == paths_.constEnd()) return std::nullopt;
    return *found;
}

int PortTable::Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(paths_.size());
}

serial::DeviceOpener PortTable::Opener() const {
    // The lambda holds a plain pointer to this table. PathOf hands back a copy and releases the
    // mutex, so no lock is held while the device is opened.
    return serial::NativeOpener([this](int portNo) -> std::optional<std::string> {
        const std::optional<QString> path = PathOf(portNo);
        if (!path) return std::nullopt;
        return path->toStdString();
    });
}
