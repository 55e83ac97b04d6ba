/*
 * Builds terminal modes from line settings and checks modes read back against the wanted ones.
 * DcbToTermios looks the rate up in the speed table, resets the modes to raw, then adds data bits,
 * parity, stop bits and flow control. It works on records in memory and makes no device call.
 * Settings can be refused halfway, so the termios is usable only after a true result.
 */
#include "platform/serial/posix/PosixTermios.h"

#include <array>

namespace serial {

namespace {

struct SpeedEntry {
    uint32_t rate;
    speed_t code;
};

constexpr std::array<SpeedEntry, 31> kSpeeds{{
    {50, B50},
    {75, B75},
    {110, B110},
    {134, B134},
    {150, B150},
    {200, B200},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    {500000, B500000},
    {576000, B576000},
    {921600, B921600},
    {1000000, B1000000},
    {1152000, B1152000},
    {1500000, B1500000},
    {2000000, B2000000},
    {2500000, B2500000},
    {3000000, B3000000},
    {3500000, B3500000},
    {4000000, B4000000},
    {0, B0},
}};

bool SpeedCode(uint32_t rate, speed_t& code) {
    // Rate 0 never matches although the table lists it: B0 tells a terminal to hang up and is no
    // speed.
    for (const auto& e : kSpeeds)
        if (e.rate == rate && rate != 0) {
            code = e.code;
            return true;
        }
    return false;
}

} // namespace

uint32_t SpeedRate(speed_t code) {
    for (const auto& e : kSpeeds)
        if (e.code == code) return e.rate;
    return 0;
}

void SetInputModes(termios& tio, bool marked) {
    // IGNBRK and IGNPAR take precedence over PARMRK; left on, they would drop breaks and bad bytes
    // instead of marking them.
    tio.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | PARMRK | INPCK);
    // With PARMRK on and ISTRIP off, a real 0xFF arrives doubled, so the reader must undo that
    // too.
    if (marked) tio.c_iflag |= PARMRK | INPCK;
}

bool DcbToTermios(const Dcb& dcb, termios& tio, uint32_t& customRate, bool marked) {
    // Stays in place when the rate has no code: 250000 gives B38400 with customRate 250000, 115200
    // gives B115200 with customRate 0.
    speed_t speed = B38400;
    customRate = 0;
    if (dcb.BaudRate == 0) return false;
    if (!SpeedCode(dcb.BaudRate, speed)) customRate = dcb.BaudRate;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // cfmakeraw has just set CS8, and CS7 added to CS8 would still be CS8, so the size bits are
    // emptied first.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (dcb.ByteSize) {
    case 5:
        tio.c_cflag |= CS5;
        break;
    case 6:
        tio.c_cflag |= CS6;
        break;
    case 7:
        tio.c_cflag |= CS7;
        break;
    case 8:
        tio.c_cflag |= CS8;
        break;
    default:
        return false;
    }
    switch (dcb.Parity) {
    case NOPARITY:
        break;
    case ODDPARITY:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case EVENPARITY:
        tio.c_cflag |= PARENB;
        break;
    case MARKPARITY:
        // CMSPAR makes the parity bit constant: 1 with PARODD, 0 without.
        tio.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case SPACEPARITY:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        return false;
    }
    // cfmakeraw clears IXON but not IXOFF or IXANY, which could remain from the earlier modes.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // Framing errors are marked only with INPCK, so it stays on also without parity.
    SetInputModes(tio, marked);
    switch (dcb.StopBits) {
    case ONESTOPBIT:
        break;
    case ONE5STOPBITS:
        // 1.5 stop bits exist only with 5 data bits, where the second stop bit is a half one.
        if (dcb.ByteSize != 5) return false;
        tio.c_cflag |= CSTOPB;
        break;
    case TWOSTOPBITS:
        tio.c_cflag |= CSTOPB;
        break;
    default:
        return false;
    }
    // Terminals have no DSR/DTR handshake; refusing is better than silently sending unguarded.
    if ((dcb.Flags & DCB_fOutxDsrFlow) || DtrControl(dcb.Flags) == DTR_CONTROL_HANDSHAKE) return false;
    // CRTSCTS covers both directions, so asking for either turns on both.
    if ((dcb.Flags & DCB_fOutxCtsFlow) || RtsControl(dcb.Flags) == RTS_CONTROL_HANDSHAKE)
        tio.c_cflag |= CRTSCTS;
    if (dcb.Flags & DCB_fOutX) tio.c_iflag |= IXON;
    if (dcb.Flags & DCB_fInX) tio.c_iflag |= IXOFF;
    tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    // VMIN 1 with O_NONBLOCK: an empty queue reads as EAGAIN, and a read of 0 means hang-up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    return true;
}

bool TermiosMatches(const termios& wanted, const termios& actual) {
    // CLOCAL and CREAD are left out, so a difference there is no mismatch.
    constexpr tcflag_t cflagBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    constexpr tcflag_t iflagBits = INPCK | PARMRK | IGNBRK | BRKINT | IGNPAR | ISTRIP | IXON | IXOFF;
    return (wanted.c_cflag & cflagBits) == (actual.c_cflag & cflagBits) &&
           (wanted.c_iflag & iflagBits) == (actual.c_iflag & iflagBits) &&
           cfgetospeed(&wanted) == cfgetospeed(&actual) && cfgetispeed(&wanted) == cfgetispeed(&actual) &&
           wanted.c_cc[VSTART] == actual.c_cc[VSTART] && wanted.c_cc[VSTOP] == actual.c_cc[VSTOP];
}

} // namespace serial
