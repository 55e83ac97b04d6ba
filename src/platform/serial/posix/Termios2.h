#pragma once

#include <cstdint>

namespace serial {

// Linux's termios2 interface for bit rates outside the fixed speed codes (BOTHER). It lives in
// its own unit because the kernel's termios headers clash with the C library's.

// The terminal flags and control characters to apply together with `rate`.
struct RawModes {
    uint32_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
    const uint8_t* cc = nullptr;
    int ccCount = 0;
};

// Applies the modes with any bit rate in one call; false with errno set when the driver refuses.
bool ApplyWithRate(int fd, const RawModes& modes, uint32_t rate);

// The output bit rate the driver reports; false when it cannot be read.
bool ReadRate(int fd, uint32_t& rate);

} // namespace serial
