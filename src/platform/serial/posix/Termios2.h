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

// A terminal's whole settings as the driver holds them, free bit rates included.
struct SavedSettings {
    alignas(8) unsigned char bytes[64] = {};
    bool valid = false;
};

// Reads the settings of `fd`; `saved.valid` tells whether it could.
void SaveSettings(int fd, SavedSettings& saved);
// Puts saved settings back at once; false with errno set when the driver refuses.
bool RestoreSettings(int fd, const SavedSettings& saved);

} // namespace serial
