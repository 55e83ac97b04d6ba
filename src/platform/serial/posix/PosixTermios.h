#pragma once

// Our line settings record and the terminal modes (termios) of the POSIX backend.
#include <cstdint>
#include <termios.h>

#include "platform/serial/Dcb.h"

namespace serial {

// The terminal modes for the line settings: raw, marked input, and the speed code when the rate
// has one. A rate without a code is returned in `customRate` (else 0), to be applied through
// termios2. False when the settings have no terminal form.
// `marked`: input as SetInputModes gives it.
bool DcbToTermios(const Dcb& dcb, termios& tio, uint32_t& customRate, bool marked = true);
// Whether the driver kept what was asked (a pty, for example, forces 8 data bits and no parity).
bool TermiosMatches(const termios& wanted, const termios& actual);

// Input modes of an opening. Marked: breaks and bytes with parity or framing errors arrive
// marked ("\377\0" prefix) instead of as a plain 0x00, and nothing flushes or signals on a
// break. Plain, for a terminal without a line (a pseudo-terminal has no breaks and no line
// errors): the bytes as they are, which the kernel passes on in blocks instead of one by one.
void SetInputModes(termios& tio, bool marked);
// The bit rate of a speed code; 0 for a code without one.
uint32_t SpeedRate(speed_t code);

} // namespace serial
