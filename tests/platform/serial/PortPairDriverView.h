#pragma once

#include <cstdint>
#include <string>

// What the driver itself holds for a serial port, read through a second descriptor of its own
// (the kernel's termios2, the modem lines and the UART's clock). Root only: the port under test
// is open in exclusive mode, which lets nobody else in.
struct DriverView {
    uint32_t cflag = 0, iflag = 0;
    uint32_t outputRate = 0, inputRate = 0;
    int modemLines = 0; // TIOCM_* bits
    int baudBase = 0;   // the highest rate the UART's clock gives; 0 when the driver has none
};

// False with `why` set when the port cannot be looked at.
bool ReadDriverView(const std::string& path, DriverView& view, std::string& why);

// The modem lines of an 8250 port (/dev/ttyS<n>) as the driver's table in /proc lists them
// (TIOCM_* bits), read without opening the port: every opening raises RTS and DTR. Root only;
// false with `why` set for other ports or when the table cannot be read.
bool ReadUartModemLines(const std::string& path, int& lines, std::string& why);
