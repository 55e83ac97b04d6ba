#pragma once

// A simulated device on a pseudo-terminal of its own, for the program to talk to.

#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "sim/TessaroSim.h"

inline std::unique_ptr<sim::TessaroSim> StartDevice(sim::SimOptions options = {}) {
    auto device = std::make_unique<sim::TessaroSim>(std::move(options));
    std::string error;
    EXPECT_TRUE(device->Start(&error)) << error;
    return device;
}
