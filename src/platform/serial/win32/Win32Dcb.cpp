/*
 * Converts line settings between the program's Dcb and the Windows DCB by copying field after
 * field. The layouts agree, but the flags are one 32-bit word on one side and bit fields on the
 * other, so Bits() cuts each piece out and Flag() puts it back. A shift must be the same in both
 * directions.
 */
#include "platform/serial/win32/Win32Dcb.h"

#include <cstddef>

namespace serial {

// Dcb mirrors the Windows record; keep the two in step.
static_assert(sizeof(DCB) == 28 && sizeof(Dcb) == 28);
static_assert(offsetof(DCB, BaudRate) == offsetof(Dcb, BaudRate));
// Bit fields have no offsetof. BaudRate at 4 and wReserved at 12 leave just the four bytes at 8
// for them.
static_assert(offsetof(DCB, wReserved) == offsetof(Dcb, wReserved));
static_assert(offsetof(DCB, XonLim) == offsetof(Dcb, XonLim));
static_assert(offsetof(DCB, XoffLim) == offsetof(Dcb, XoffLim));
static_assert(offsetof(DCB, ByteSize) == offsetof(Dcb, ByteSize));
static_assert(offsetof(DCB, Parity) == offsetof(Dcb, Parity));
static_assert(offsetof(DCB, StopBits) == offsetof(Dcb, StopBits));
static_assert(offsetof(DCB, XonChar) == offsetof(Dcb, XonChar));
static_assert(offsetof(DCB, XoffChar) == offsetof(Dcb, XoffChar));
static_assert(offsetof(DCB, ErrorChar) == offsetof(Dcb, ErrorChar));
static_assert(offsetof(DCB, EofChar) == offsetof(Dcb, EofChar));
static_assert(offsetof(DCB, EvtChar) == offsetof(Dcb, EvtChar));
static_assert(offsetof(DCB, wReserved1) == offsetof(Dcb, wReserved1));

namespace {

constexpr DWORD Bits(uint32_t flags, unsigned shift, uint32_t mask) {
    return (flags >> shift) & mask;
}

// Needs no mask: a two-bit field such as fDtrControl holds at most 3, which shifted by 4 ends at
// bit 5.
constexpr uint32_t Flag(DWORD field, unsigned shift) {
    return static_cast<uint32_t>(field) << shift;
}

} // namespace

DCB ToNativeDcb(const Dcb& dcb) {
    DCB d{};
    // Taken over as given: GetCommState() replaces it with sizeof(DCB), while SetCommState()
    // passes on the caller's value.
    d.DCBlength = dcb.DCBlength;
    d.BaudRate = dcb.BaudRate;
    // For example, 0x1011 gives fBinary, fDtrControl and fRtsControl 1 each, and 0 in the other
    // bit fields.
    const uint32_t f = dcb.Flags;
    d.fBinary = Bits(f, 0, 1);
    d.fParity = Bits(f, 1, 1);
    d.fOutxCtsFlow = Bits(f, 2, 1);
    d.fOutxDsrFlow = Bits(f, 3, 1);
    d.fDtrControl = Bits(f, 4, 3);
    d.fDsrSensitivity = Bits(f, 6, 1);
    d.fTXContinueOnXoff = Bits(f, 7, 1);
    d.fOutX = Bits(f, 8, 1);
    d.fInX = Bits(f, 9, 1);
    d.fErrorChar = Bits(f, 10, 1);
    d.fNull = Bits(f, 11, 1);
    d.fRtsControl = Bits(f, 12, 3);
    d.fAbortOnError = Bits(f, 14, 1);
    // 17 bits, 15 to 31, so the fields use up the whole word and a round trip loses no flag.
    d.fDummy2 = Bits(f, 15, 0x1FFFF);
    d.wReserved = dcb.wReserved;
    d.XonLim = dcb.XonLim;
    d.XoffLim = dcb.XoffLim;
    d.ByteSize = dcb.ByteSize;
    d.Parity = dcb.Parity;
    d.StopBits = dcb.StopBits;
    d.XonChar = dcb.XonChar;
    d.XoffChar = dcb.XoffChar;
    d.ErrorChar = dcb.ErrorChar;
    d.EofChar = dcb.EofChar;
    d.EvtChar = dcb.EvtChar;
    d.wReserved1 = dcb.wReserved1;
    return d;
}

Dcb FromNativeDcb(const DCB& d) {
    Dcb dcb;
    dcb.DCBlength = d.DCBlength;
    dcb.BaudRate = d.BaudRate;
    dcb.Flags = Flag(d.fBinary, 0) | Flag(d.fParity, 1) | Flag(d.fOutxCtsFlow, 2) | Flag(d.fOutxDsrFlow, 3) |
                Flag(d.fDtrControl, 4) | Flag(d.fDsrSensitivity, 6) | Flag(d.fTXContinueOnXoff, 7) |
                Flag(d.fOutX, 8) | Flag(d.fInX, 9) | Flag(d.fErrorChar, 10) | Flag(d.fNull, 11) |
                Flag(d.fRtsControl, 12) | Flag(d.fAbortOnError, 14) | Flag(d.fDummy2, 15);
    dcb.wReserved = d.wReserved;
    dcb.XonLim = d.XonLim;
    dcb.XoffLim = d.XoffLim;
    dcb.ByteSize = d.ByteSize;
    dcb.Parity = d.Parity;
    dcb.StopBits = d.StopBits;
    dcb.XonChar = d.XonChar;
    dcb.XoffChar = d.XoffChar;
    dcb.ErrorChar = d.ErrorChar;
    dcb.EofChar = d.EofChar;
    dcb.EvtChar = d.EvtChar;
    dcb.wReserved1 = d.wReserved1;
    return dcb;
}

} // namespace serial
