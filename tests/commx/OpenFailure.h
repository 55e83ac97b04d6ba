#pragma once

#include <optional>

#include "commx/CommX.h"

// Opens the port and hands back what the opening raised; nothing when the port opened.
inline std::optional<ECommError> OpenFailure(TCommX& c) {
    try {
        c.PortOpen();
    } catch (const ECommError& e) {
        return e;
    }
    return std::nullopt;
}
