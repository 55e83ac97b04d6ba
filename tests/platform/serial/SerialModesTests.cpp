// The terminal side of the POSIX backend as pure functions: line settings to termios modes,
// the marked input stream, and the driver's line counters.

#include <gtest/gtest.h>
#include <termios.h>

#include "platform/serial/posix/MarkedInput.h"
#include "platform/serial/posix/PosixSerialDevice.h"

using namespace serial;

namespace {

// One row of the table: the settings given and the termios result expected. A row with `ok` false
// leaves out the rest, because the test stops once the refusal is confirmed.
struct ModeCase {
    const char* name;
    uint32_t rate;
    uint8_t size, parity, stopBits;
    uint32_t flags;
    bool ok;
    tcflag_t cflag = 0;  // expected CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS
    tcflag_t iflag = 0;  // expected IXON | IXOFF
    speed_t speed = B0;  // expected speed code (B38400 stands in for a free rate)
    uint32_t custom = 0; // expected free rate
};

// Limits the comparison to the bits a row spells out. The other control bits, such as CLOCAL and
// CREAD, are set as well and would make a plain comparison fail.
constexpr tcflag_t kCflagBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;

// `flags` follows the Win32 DCB bit layout: 0x2017 is RTS handshake (0x2000), DTR enabled (0x10),
// CTS output flow (0x4), parity checking (0x2) and binary (0x1). In 0x1313, 0x300 asks for
// XON/XOFF both ways. Termios has a single stop-bit flag, so CSTOPB stands for one and a half stop
// bits with five data bits and for two with eight; hence one and a half is refused at eight.
const ModeCase kModes[] = {
    {"RtsCtsFlow", 115200, 8, NOPARITY, ONESTOPBIT, 0x2017, true, CS8 | CRTSCTS, 0, B115200},
    {"XonXoffFlow", 115200, 8, NOPARITY, ONESTOPBIT, 0x1313, true, CS8, IXON | IXOFF, B115200},
    {"HalfDuplexNoFlow", 115200, 8, NOPARITY, ONESTOPBIT, 0x0013, true, CS8, 0, B115200},
    {"NoFlow", 9600, 8, NOPARITY, ONESTOPBIT, 0x1013, true, CS8, 0, B9600},
    {"DtrDsrFlowHasNoTerminalForm", 9600, 8, NOPARITY, ONESTOPBIT, 0x102B, false},
    {"FiveBitsOneAndAHalfStop", 9600, 5, NOPARITY, ONE5STOPBITS, 0x1013, true, CS5 | CSTOPB, 0, B9600},
    {"SixBits", 9600, 6, NOPARITY, ONESTOPBIT, 0x1013, true, CS6, 0, B9600},
    {"SevenBits", 9600, 7, NOPARITY, ONESTOPBIT, 0x1013, true, CS7, 0, B9600},
    {"NineBits", 9600, 9, NOPARITY, ONESTOPBIT, 0x1013, false},
    {"OddParity", 9600, 8, ODDPARITY, ONESTOPBIT, 0x1013, true, CS8 | PARENB | PARODD, 0, B9600},
    {"EvenParity", 9600, 8, EVENPARITY, ONESTOPBIT, 0x1013, true, CS8 | PARENB, 0, B9600},
    {"MarkParity", 9600, 8, MARKPARITY, ONESTOPBIT, 0x1013, true, CS8 | PARENB | PARODD | CMSPAR, 0, B9600},
    {"SpaceParity", 9600, 8, SPACEPARITY, ONESTOPBIT, 0x1013, true, CS8 | PARENB | CMSPAR, 0, B9600},
    {"TwoStopBits", 115200, 8, NOPARITY, TWOSTOPBITS, 0x2017, true, CS8 | CSTOPB | CRTSCTS, 0, B115200},
    {"OneAndAHalfStopNeedsFiveBits", 9600, 8, NOPARITY, ONE5STOPBITS, 0x1013, false},
    {"Rate14400", 14400, 8, NOPARITY, ONESTOPBIT, 0x1013, true, CS8, 0, B38400, 14400},
    {"Rate31250", 31250, 8, NOPARITY, ONESTOPBIT, 0x1013, true, CS8, 0, B38400, 31250},
    {"Rate250000", 250000, 8, NOPARITY, ONESTOPBIT, 0x2017, true, CS8 | CRTSCTS, 0, B38400, 250000},
    {"Rate921600", 921600, 8, NOPARITY, ONESTOPBIT, 0x1013, true, CS8, 0, B921600},
    {"RateZero", 0, 8, NOPARITY, ONESTOPBIT, 0x1013, false},
};

class LineModes : public ::testing::TestWithParam<ModeCase> {};

// The termios starts with unwanted input and local flags already set, so the checks below prove
// that the conversion clears them and doesn't merely leave them unset.
TEST_P(LineModes, SettingsBecomeTheseTermiosFlags) {
    const ModeCase& c = GetParam();
    Dcb dcb;
    dcb.BaudRate = c.rate;
    dcb.ByteSize = c.size;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stopBits;
    dcb.Flags = c.flags;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    termios tio{};
    tio.c_iflag = IGNBRK | BRKINT | IGNPAR | ISTRIP | ICRNL; // what a fresh terminal may carry
    tio.c_lflag = ICANON | ECHO;
    // Starts at a value no row expects, so a standard rate passes only if the conversion writes 0
    // here.
    uint32_t custom = 1;
    ASSERT_EQ(DcbToTermios(dcb, tio, custom), c.ok);
    if (!c.ok) return;
    EXPECT_EQ(tio.c_cflag & kCflagBits, c.cflag);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), c.iflag);
    // For a free rate such as 14400 both directions carry the B38400 code, and the real number is
    // found only in `custom`.
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    EXPECT_EQ(cfgetispeed(&tio), c.speed);
    EXPECT_EQ(custom, c.custom);
    // Raw, receiver on, modem lines ignored for opening.
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    // Breaks and bad bytes arrive marked, never as a plain 0x00 and never dropped or stripped.
    EXPECT_EQ(tio.c_iflag & (PARMRK | INPCK), tcflag_t{PARMRK | INPCK});
    EXPECT_EQ(tio.c_iflag & (IGNBRK | BRKINT | IGNPAR | ISTRIP | ICRNL), 0u);
    EXPECT_EQ(tio.c_cc[VSTART], 0x11);
    EXPECT_EQ(tio.c_cc[VSTOP], 0x13);
    // One byte is enough to complete a read, and no timer runs.
    EXPECT_EQ(tio.c_cc[VMIN], 1);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
}

TEST(LineModesPlain, ATerminalWithoutALineReadsThePlainBytes) {
    Dcb dcb;
    dcb.BaudRate = 115200;
    termios tio{};
    // PARMRK and INPCK are set beforehand too, so the plain form has to remove them, where the
    // default form above must set them.
    tio.c_iflag = IGNBRK | BRKINT | IGNPAR | ISTRIP | ICRNL | PARMRK | INPCK;
    uint32_t custom = 1;
    ASSERT_TRUE(DcbToTermios(dcb, tio, custom, false));
    // Nothing marked, checked, dropped, stripped or translated: the kernel passes blocks on.
    EXPECT_EQ(tio.c_iflag & (PARMRK | INPCK | IGNBRK | BRKINT | IGNPAR | ISTRIP | ICRNL), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, LineModes, ::testing::ValuesIn(kModes),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Feeds one chunk and returns the bytes it yields. The queue is new for each call, while `in`
// keeps a sequence left unfinished by the previous chunk, and `total` sums the events over several
// calls.
std::string Feed(MarkedInput& in, const std::string& raw, MarkedInput::Events& total) {
    ByteQueue out;
    const auto e = in.Feed(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), out);
    total.breaks += e.breaks;
    total.markedBytes += e.markedBytes;
    std::string taken(out.size(), '\0');
    out.TakeFront(reinterpret_cast<uint8_t*>(taken.data()), taken.size());
    return taken;
}

TEST(MarkedInput, BreakGivesNoDataByteAndBadBytesStayAsReceived) {
    MarkedInput in;
    MarkedInput::Events e;
    using namespace std::string_literals;
    // FF 00 00 is a break and leaves nothing between "a" and "b". The literal is split because "b"
    // is a hex digit and would join the escape before it; the s suffix keeps the embedded NULs.
    EXPECT_EQ(Feed(in,
                   "a\xFF\x00\x00"s
                   "b",
                   e),
              "ab");
    EXPECT_EQ(e.breaks, 1);
    EXPECT_EQ(e.markedBytes, 0);
    // FF 00 followed by a nonzero byte marks that byte as bad: 41 and E5 come through, and each
    // counts once.
    EXPECT_EQ(Feed(in, "\xFF\x00\x41\xFF\x00\xE5"s, e), "\x41\xE5");
    EXPECT_EQ(e.markedBytes, 2);
    // A real 0xFF comes doubled; a real NUL comes plain.
    EXPECT_EQ(Feed(in, "\xFF\xFF\x00\xFF\xFF"s, e), "\xFF\x00\xFF"s);
    EXPECT_EQ(e.breaks, 1);
}

TEST(MarkedInput, SequencesSplitBetweenReadsAreJoined) {
    using namespace std::string_literals;
    const std::string raw = "x\xFF\xFFy\xFF\x00\x00z\xFF\x00q\xFF\xFF"s;
    // Both ends are included, so an empty first or second chunk is tried as well. Cut at 6, for
    // example, the first chunk ends in FF 00 and gives only x, FF, y; the 00 opening the second
    // chunk then completes the break.
    for (size_t cut = 0; cut <= raw.size(); ++cut) {
        // A new parser for each cut, so no half-read sequence or count carries over.
        MarkedInput in;
        MarkedInput::Events e;
        std::string out = Feed(in, raw.substr(0, cut), e);
        out += Feed(in, raw.substr(cut), e);
        EXPECT_EQ(out, "x\xFFyzq\xFF") << "cut at " << cut;
        EXPECT_EQ(e.breaks, 1) << "cut at " << cut;
        EXPECT_EQ(e.markedBytes, 1) << "cut at " << cut;
    }
}

TEST(LineCountersTest, OnlyLineErrorsBecomeErrorBits) {
    // The starting counts are nonzero and all different, so a bit can only come from the growth of
    // its own counter, not from its absolute value.
    const LineCounters base{1, 2, 3, 4};
    EXPECT_EQ(CounterErrorBits(base, base), 0u);
    EXPECT_EQ(CounterErrorBits(base, {2, 2, 3, 4}), CE_FRAME);
    EXPECT_EQ(CounterErrorBits(base, {1, 3, 3, 4}), CE_RXPARITY);
    EXPECT_EQ(CounterErrorBits(base, {1, 2, 4, 4}), CE_OVERRUN);
    // Breaks come from the marked input; counting them here too would report each twice.
    EXPECT_EQ(CounterErrorBits(base, {1, 2, 3, 5}), 0u);
}

} // namespace
