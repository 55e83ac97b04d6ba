// A terminal device the port opened gets back the line settings it had when the port closes; while
// open, the port keeps the settings it was asked for.

#include <gtest/gtest.h>
#include <termios.h>

#include "PtyPair.h"
#include "platform/serial/posix/PosixSerialDevice.h"
#include "platform/serial/posix/Termios2.h"

using namespace serial;

namespace {

// The settings a terminal program or a setup script may have left, far from the port's own.
struct Found {
    const char* what;
    speed_t speed; // B0: a free rate set through termios2
    uint32_t freeRate;
    tcflag_t cflag; // CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS
    tcflag_t iflag;
    tcflag_t lflag;
    cc_t vmin, vtime;
};

constexpr tcflag_t kCflagBits = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;

TEST(SettingsRestore, ThePortPutsBackTheSettingsItFound) {
    const Found cases[] = {
        {"a cooked terminal at 1200 7O2", B1200, 0, CS7 | PARENB | PARODD | CSTOPB, ICRNL | IXON,
         ICANON | ECHO | ISIG, 1, 0},
        {"raw at 9600 8E1 with RTS/CTS", B9600, 0, CS8 | PARENB | CRTSCTS, IGNBRK, 0, 5, 3},
        {"a free rate", B0, 250000, CS8, 0, 0, 1, 0},
    };
    for (const Found& c : cases) {
        PtyPair pty;
        ASSERT_TRUE(pty.Ok());
        termios tio{};
        ASSERT_EQ(::tcgetattr(pty.Master(), &tio), 0);
        tio.c_cflag = (tio.c_cflag & ~kCflagBits) | c.cflag | CREAD;
        tio.c_iflag = c.iflag;
        tio.c_lflag = c.lflag;
        tio.c_cc[VMIN] = c.vmin;
        tio.c_cc[VTIME] = c.vtime;
        if (c.speed != B0) {
            cfsetspeed(&tio, c.speed);
            ASSERT_EQ(::tcsetattr(pty.Master(), TCSANOW, &tio), 0);
        } else {
            ASSERT_TRUE(ApplyWithRate(pty.Master(),
                                      {tio.c_iflag, tio.c_oflag, tio.c_cflag, tio.c_lflag, tio.c_cc, NCCS},
                                      c.freeRate));
        }
        termios before{};
        ASSERT_EQ(::tcgetattr(pty.Master(), &before), 0);
        uint32_t rateBefore = 0;
        ASSERT_TRUE(ReadRate(pty.Master(), rateBefore));

        const auto opening = PosixSerialDevice::Open(pty.SlavePath());
        ASSERT_TRUE(opening.device) << c.what << ": " << opening.failure;
        const auto& device = opening.device;
        Dcb dcb;
        ASSERT_TRUE(device->GetCommState(dcb));
        dcb.BaudRate = 115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = TWOSTOPBITS;
        ASSERT_TRUE(device->SetCommState(dcb)) << c.what;
        // While open: the settings asked for.
        termios open{};
        ASSERT_EQ(::tcgetattr(pty.Master(), &open), 0);
        EXPECT_EQ(cfgetospeed(&open), B115200) << c.what;
        EXPECT_EQ(open.c_cflag & (CSIZE | PARENB | CSTOPB), CS8 | CSTOPB) << c.what;
        EXPECT_EQ(open.c_lflag & (ICANON | ECHO), 0u) << c.what;
        device->Close();

        // Closed: the settings found.
        termios after{};
        ASSERT_EQ(::tcgetattr(pty.Master(), &after), 0);
        uint32_t rateAfter = 0;
        ASSERT_TRUE(ReadRate(pty.Master(), rateAfter));
        EXPECT_EQ(rateAfter, rateBefore) << c.what;
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << c.what;
        EXPECT_EQ(after.c_cflag, before.c_cflag) << c.what;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << c.what;
        EXPECT_EQ(after.c_oflag, before.c_oflag) << c.what;
        EXPECT_EQ(after.c_lflag, before.c_lflag) << c.what;
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]) << c.what;
        EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]) << c.what;
    }
}

} // namespace
