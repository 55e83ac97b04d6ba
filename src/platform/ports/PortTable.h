#pragma once

#include "platform/ports/PortNumbers.h"
#include "platform/ports/PortSource.h"
#include "platform/serial/SerialDevice.h"

#include <QMap>
#include <QString>

#include <mutex>
#include <optional>

// The COM numbers of the last port search and the device each one stands for. A serial component
// resolves its port number through the table it was given (Opener()); a number not in it is a port
// that does not exist. Each program owns its tables; the table must outlive the components that
// open through it. Safe to use from several threads.
class PortTable {
public:
    PortTable() = default;
    PortTable(const PortTable&) = delete;
    PortTable& operator=(const PortTable&) = delete;

    // Replaces the table with the ports of a listing (value data "COM<n>" -> value name). Values whose
    // data is not a port name are skipped; a number listed twice keeps its last path.
    void Record(const PortListing& listing);
    // Lists the ports of a source and records them. When the source throws, the table is left as it
    // was.
    PortListing ListAndRecord(PortSource& source);
    void Clear();

    std::optional<QString> PathOf(int portNo) const;
    int Count() const;

    // Opens a port number through this table, with the platform's own backend: the path the number
    // stands for at the time of opening.
    serial::DeviceOpener Opener() const;

private:
    mutable std::mutex mutex_;
    QMap<int, QString> paths_;
};
