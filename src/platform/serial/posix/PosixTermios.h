#pragma once

// Our line settings record and the terminal modes (termios) of the POSIX backend.
#include <cstdint>
#include <termios.h>

#include "platform/serial/Dcb.h"

namespace serial {

// The terminal modes for the line settings: raw, marked input, and the speed code when the rate
// has one. A rate without a code is returned in `customRate` (else 0), to be applied through
// termios2. False when the settings have no terminal form.
bool DcbToTermios(const Dcb& dcb, termios& tio, uint32_t& customRate);
// Whether the driver kept what was asked (a pty, for example, forces 8 data bits and no parity).
bool TermiosMatches(const termios& wanted, const termios& actual);

// Input modes every opening uses: breaks and bytes with parity or framing errors arrive marked
// ("\377\0" prefix) instead of as a plain 0x00, and nothing flushes or signals on a break.
void SetMarkedInput(termios& tio);
// The bit rate of a speed code; 0 for a code without one.
uint32_t SpeedRate(speed_t code);

} // namespace serial
