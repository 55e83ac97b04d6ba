/*
 * Holds the serial line settings and time-outs as plain records, with the codes that fill them.
 * Single-bit options in Flags are tested with masks, while the two-bit DTR and RTS modes are
 * stored by shift and read back through DtrControl and RtsControl. Default comparison lets callers
 * compare whole records.
 */
#pragma once

#include <cstdint>

namespace serial {

// The line settings record handed to the driver. The fields and bit layout follow the
// Windows DCB so that the Win32 backend passes it through unchanged.
struct Dcb {
    // Equals the size of the record: 12 bytes of 32-bit fields, 6 of 16-bit, 8 single bytes and
    // the final 2. Adding or reordering fields breaks this and the driver layout.
    uint32_t DCBlength = 28;
    uint32_t BaudRate = 0;
    uint32_t Flags = 0;
    uint16_t wReserved = 0;
    uint16_t XonLim = 0;
    uint16_t XoffLim = 0;
    uint8_t ByteSize = 8;
    uint8_t Parity = 0;
    uint8_t StopBits = 0;
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    uint16_t wReserved1 = 0;

    bool operator==(const Dcb&) const = default;
};

// Bits of Dcb::Flags.
inline constexpr uint32_t DCB_fBinary = 1u << 0;
inline constexpr uint32_t DCB_fParity = 1u << 1;
inline constexpr uint32_t DCB_fOutxCtsFlow = 1u << 2;
inline constexpr uint32_t DCB_fOutxDsrFlow = 1u << 3;
// A shift count, not a mask: handshake mode 2 is stored as 2 << 4 = 0x20.
inline constexpr uint32_t DCB_fDtrControlShift = 4; // 2 bits
inline constexpr uint32_t DCB_fDsrSensitivity = 1u << 6;
inline constexpr uint32_t DCB_fTXContinueOnXoff = 1u << 7;
inline constexpr uint32_t DCB_fOutX = 1u << 8;
inline constexpr uint32_t DCB_fInX = 1u << 9;
inline constexpr uint32_t DCB_fRtsControlShift = 12; // 2 bits

inline constexpr uint32_t DTR_CONTROL_DISABLE = 0;
inline constexpr uint32_t DTR_CONTROL_ENABLE = 1;
inline constexpr uint32_t DTR_CONTROL_HANDSHAKE = 2;
inline constexpr uint32_t RTS_CONTROL_DISABLE = 0;
inline constexpr uint32_t RTS_CONTROL_ENABLE = 1;
inline constexpr uint32_t RTS_CONTROL_HANDSHAKE = 2;
inline constexpr uint32_t RTS_CONTROL_TOGGLE = 3;

inline uint32_t DtrControl(uint32_t flags) {
    return (flags >> DCB_fDtrControlShift) & 3u;
}
inline uint32_t RtsControl(uint32_t flags) {
    return (flags >> DCB_fRtsControlShift) & 3u;
}

inline constexpr uint8_t NOPARITY = 0;
inline constexpr uint8_t ODDPARITY = 1;
inline constexpr uint8_t EVENPARITY = 2;
inline constexpr uint8_t MARKPARITY = 3;
inline constexpr uint8_t SPACEPARITY = 4;

// Codes, not counts: StopBits 0 means one stop bit.
inline constexpr uint8_t ONESTOPBIT = 0;
inline constexpr uint8_t ONE5STOPBITS = 1;
inline constexpr uint8_t TWOSTOPBITS = 2;

// Time-outs in milliseconds, as the driver takes them.
struct CommTimeouts {
    uint32_t ReadIntervalTimeout = 0;
    // The POSIX backend adds multiplier times size to the constant: 2 ms × 10 bytes + 50 ms gives
    // 70 ms. Both zero means no deadline.
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;

    bool operator==(const CommTimeouts&) const = default;
};

} // namespace serial
