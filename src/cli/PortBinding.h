#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <mutex>
#include <optional>

class TCommX;

// The updater's port table (COM number -> device path) and the one place where a session's serial
// component is bound to it. Everything about turning a number into a path and giving the component
// its way of opening lives here.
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
    QList<int> Numbers() const;
    // The lowest number from 1 to 255 the table does not use; none when all are taken.
    std::optional<int> FreeNumber() const;

    // Makes `comm` open the port `portNo` of this table.
    void Attach(TCommX& comm, int portNo);

private:
    mutable std::mutex lock_;
    QMap<int, QString> paths_;
};
