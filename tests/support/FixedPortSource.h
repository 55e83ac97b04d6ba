#pragma once

#include "platform/ports/PortSource.h"

// A port source that always lists the same ports; the search turns them into the port table.
class FixedPortSource : public PortSource {
public:
    FixedPortSource() = default;
    // One port, COM1, at `path`.
    explicit FixedPortSource(const QString& path)
        : listing{PortListing::Ok, {{path, QStringLiteral("COM1")}}} {}
    PortListing List() override { return listing; }

    PortListing listing{PortListing::Ok, {{QStringLiteral("/dev/ttyS0"), QStringLiteral("COM1")}}};
};
