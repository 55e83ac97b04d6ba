#pragma once

#include <QMap>
#include <QString>

#include <mutex>
#include <optional>

// The updater's port table (COM number -> device path): the numbers the ports are shown with and
// that COM<n> arguments name. Sessions open their device by its path, not through this table.
//
// The table is filled before any session starts and is read-only while they run.
class PortBinding {
public:
    PortBinding();
    ~PortBinding();
    PortBinding(const PortBinding&) = delete;
    PortBinding& operator=(const PortBinding&) = delete;

    // Adds or replaces an entry.
    void Add(int portNo, const QString& path);
    std::optional<QString> PathOf(int portNo) const;
    // The number of the entry with this path; none when no entry has it.
    std::optional<int> NumberOf(const QString& path) const;
    // The lowest number from 1 to 255 the table does not use; none when all are taken.
    std::optional<int> FreeNumber() const;

private:
    mutable std::mutex lock_;
    QMap<int, QString> paths_;
};
