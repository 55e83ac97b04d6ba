// The serial device against a real pair of serial ports joined by a null-modem link (two UARTs,
// two USB adapters, or the emulated 16550s of tests/vm). The ports come from the environment:
//
//   SERIAL_PAIR_A=/dev/ttyS2 SERIAL_PAIR_B=/dev/ttyS3 serial_pair_tests
//
// Without them every test is skipped. What a pseudo-terminal cannot show is the point here: the
// driver's own line settings (parity, stop bits, free rates), its modem lines, its exclusive
// mode and its close. The checks that look at the driver through a second descriptor need root
// (the port under test is open exclusively); as an ordinary user they are skipped.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "PortPairDriverView.h"
#include "platform/serial/SerialDevice.h"

namespace {

using namespace std::chrono_literals;
namespace sd = serial;

constexpr int kPortA = 1;
constexpr int kPortB = 2;

struct LineMode {
    const char* name;
    uint8_t byteSize;
    uint8_t parity;
    uint8_t stopBits;
};

void PrintTo(const LineMode& mode, std::ostream* os) {
    *os << mode.name;
}

std::string AllByteValues(uint8_t byteSize) {
    std::string all;
    const int count = 1 << byteSize;
    for (int i = 0; i < count; ++i)
        all.push_back(static_cast<char>(i));
    return all;
}

class PortPair : public ::testing::Test {
protected:
    void SetUp() override {
        const char* a = std::getenv("SERIAL_PAIR_A");
        const char* b = std::getenv("SERIAL_PAIR_B");
        if (!a || !b || !*a || !*b)
            GTEST_SKIP() << "set SERIAL_PAIR_A and SERIAL_PAIR_B to two ports joined by a null-modem link";
        pathA_ = a;
        pathB_ = b;
        opener_ = sd::NativeOpener([this](int n) -> std::optional<std::string> {
            if (n == kPortA) return pathA_;
            if (n == kPortB) return pathB_;
            return std::nullopt;
        });
    }

    // Opens through the native opener and keeps why it failed, for the assertion messages.
    sd::SerialDevicePtr Open(int portNo) {
        sd::Opening opening = opener_(portNo, {});
        lastFailure_ = opening.failure;
        return std::move(opening.device);
    }
    const std::string& Path(int portNo) const { return portNo == kPortA ? pathA_ : pathB_; }

    // The settings tessaro-update uses, with the given rate and frame.
    static bool Configure(sd::SerialDevice& device, uint32_t rate, const LineMode& mode, bool rtsCts = true) {
        sd::Dcb dcb;
        dcb.BaudRate = rate;
        dcb.ByteSize = mode.byteSize;
        dcb.Parity = mode.parity;
        dcb.StopBits = mode.stopBits;
        dcb.Flags =
            sd::DCB_fBinary | (mode.parity != sd::NOPARITY ? sd::DCB_fParity : 0u) |
            (sd::DTR_CONTROL_ENABLE << sd::DCB_fDtrControlShift) |
            ((rtsCts ? sd::RTS_CONTROL_HANDSHAKE : sd::RTS_CONTROL_ENABLE) << sd::DCB_fRtsControlShift) |
            (rtsCts ? sd::DCB_fOutxCtsFlow : 0u);
        sd::CommTimeouts timeouts;
        timeouts.ReadTotalTimeoutConstant = 5000;
        timeouts.WriteTotalTimeoutConstant = 5000;
        return device.SetCommState(dcb) && device.SetCommTimeouts(timeouts) &&
               device.PurgeComm(sd::PURGE_RXCLEAR | sd::PURGE_TXCLEAR);
    }

    static bool WriteAll(sd::SerialDevice& device, const std::string& bytes) {
        auto r = device.WriteStart(reinterpret_cast<const uint8_t*>(bytes.data()),
                                   static_cast<uint32_t>(bytes.size()));
        if (r.status == sd::IoStatus::Pending) r = device.WriteWait();
        return r.status == sd::IoStatus::Done && r.count == bytes.size();
    }

    // Reads until `count` bytes came or the read time-out (5 s) passed.
    static std::string Read(sd::SerialDevice& device, size_t count) {
        std::string buf(count, '\0');
        auto r = device.ReadStart(reinterpret_cast<uint8_t*>(buf.data()), static_cast<uint32_t>(count));
        while (r.status == sd::IoStatus::Pending) {
            std::this_thread::sleep_for(2ms);
            r = device.ReadPoll();
        }
        buf.resize(r.count);
        return buf;
    }

    // The driver's view of a port. Not to be had as an ordinary user: then the test ends with
    // what it checked before, saying so.
    bool View(int portNo, DriverView& view) {
        if (::geteuid() != 0) {
            std::printf("(not read back: the driver's settings beside the open port need root)\n");
            return false;
        }
        std::string why;
        if (!ReadDriverView(Path(portNo), view, why)) {
            ADD_FAILURE() << why;
            return false;
        }
        return true;
    }

    std::string pathA_, pathB_;
    sd::DeviceOpener opener_;
    std::string lastFailure_;
};

// ---- bytes ----

class PortPairRates : public PortPair, public ::testing::WithParamInterface<uint32_t> {};

// Every byte value both ways, at a rate from the speed table and at one outside it (set through
// termios2), in the tool's own frame: 8 data bits, no parity, 2 stop bits, RTS/CTS.
TEST_P(PortPairRates, AllByteValuesGoBothWays) {
    const uint32_t rate = GetParam();
    auto a = Open(kPortA);
    auto b = Open(kPortB);
    ASSERT_TRUE(a && b) << lastFailure_;
    const LineMode frame{"8N2", 8, sd::NOPARITY, sd::TWOSTOPBITS};
    ASSERT_TRUE(Configure(*a, rate, frame));
    ASSERT_TRUE(Configure(*b, rate, frame));
    const std::string all = AllByteValues(8);
    ASSERT_TRUE(WriteAll(*a, all));
    EXPECT_EQ(Read(*b, all.size()), all) << "A to B at " << rate;
    const std::string reversed(all.rbegin(), all.rend());
    ASSERT_TRUE(WriteAll(*b, reversed));
    EXPECT_EQ(Read(*a, reversed.size()), reversed) << "B to A at " << rate;
    uint32_t errors = 0;
    sd::ComStat stat;
    ASSERT_TRUE(a->ClearCommError(errors, stat));
    EXPECT_EQ(errors & sd::kLineErrorBits, 0u);
    EXPECT_EQ(stat.cbInQue, 0u);

    DriverView view;
    if (!View(kPortA, view)) return;
    EXPECT_EQ(view.outputRate, rate);
    EXPECT_EQ(view.inputRate, rate);
}

INSTANTIATE_TEST_SUITE_P(Rates, PortPairRates, ::testing::Values(115200u, 31250u),
                         [](const auto& p) { return std::to_string(p.param); });

// A rate the UART's clock cannot make is refused, not silently replaced, and the port keeps
// working at the rate it had.
TEST_F(PortPair, RateBeyondTheUartClockIsRefused) {
    auto a = Open(kPortA);
    auto b = Open(kPortB);
    ASSERT_TRUE(a && b) << lastFailure_;
    const LineMode frame{"8N2", 8, sd::NOPARITY, sd::TWOSTOPBITS};
    ASSERT_TRUE(Configure(*a, 115200, frame));
    ASSERT_TRUE(Configure(*b, 115200, frame));
    if (::geteuid() != 0) GTEST_SKIP() << "reading the driver's settings beside the open port needs root";
    DriverView view;
    ASSERT_TRUE(View(kPortA, view));
    if (view.baudBase == 0 || view.baudBase >= 250000) GTEST_SKIP() << "this UART's clock makes 250000 bit/s";
    sd::Dcb dcb;
    ASSERT_TRUE(a->GetCommState(dcb));
    dcb.BaudRate = 250000;
    EXPECT_FALSE(a->SetCommState(dcb));
    ASSERT_TRUE(View(kPortA, view));
    EXPECT_EQ(view.outputRate, 115200u);
    ASSERT_TRUE(WriteAll(*a, "still there\r\n"));
    EXPECT_EQ(Read(*b, 13), "still there\r\n");
}

// ---- line settings, read back from the driver while the ports are open ----

class PortPairModes : public PortPair, public ::testing::WithParamInterface<LineMode> {};

TEST_P(PortPairModes, DriverHoldsTheFrameAndBytesPass) {
    const LineMode mode = GetParam();
    auto a = Open(kPortA);
    auto b = Open(kPortB);
    ASSERT_TRUE(a && b) << lastFailure_;
    ASSERT_TRUE(Configure(*a, 115200, mode));
    ASSERT_TRUE(Configure(*b, 115200, mode));
    const std::string all = AllByteValues(mode.byteSize);
    ASSERT_TRUE(WriteAll(*a, all));
    EXPECT_EQ(Read(*b, all.size()), all);

    DriverView view;
    if (!View(kPortA, view)) return;
    EXPECT_EQ(view.cflag & CSIZE, mode.byteSize == 7 ? tcflag_t{CS7} : tcflag_t{CS8});
    EXPECT_EQ((view.cflag & CSTOPB) != 0, mode.stopBits == sd::TWOSTOPBITS);
    EXPECT_EQ((view.cflag & PARENB) != 0, mode.parity != sd::NOPARITY);
    EXPECT_EQ((view.cflag & PARODD) != 0, mode.parity == sd::ODDPARITY || mode.parity == sd::MARKPARITY);
    EXPECT_EQ((view.cflag & CMSPAR) != 0, mode.parity == sd::MARKPARITY || mode.parity == sd::SPACEPARITY);
    EXPECT_EQ((view.iflag & INPCK) != 0, true);
    EXPECT_NE(view.cflag & CRTSCTS, 0u);
    EXPECT_EQ(view.outputRate, 115200u);
}

INSTANTIATE_TEST_SUITE_P(Frames, PortPairModes,
                         ::testing::Values(LineMode{"8N2", 8, sd::NOPARITY, sd::TWOSTOPBITS},
                                           LineMode{"8E1", 8, sd::EVENPARITY, sd::ONESTOPBIT},
                                           LineMode{"8O2", 8, sd::ODDPARITY, sd::TWOSTOPBITS},
                                           LineMode{"7E1", 7, sd::EVENPARITY, sd::ONESTOPBIT},
                                           LineMode{"8S1", 8, sd::SPACEPARITY, sd::ONESTOPBIT}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- modem lines ----

// The status the device reports is the driver's, and the output lines it sets reach the driver.
// The lines are read from the driver's table, not through a second opening, which would raise
// RTS and DTR itself.
TEST_F(PortPair, ModemLinesAreTheDriversOwn) {
    auto a = Open(kPortA);
    ASSERT_TRUE(a) << lastFailure_;
    const LineMode frame{"8N2", 8, sd::NOPARITY, sd::TWOSTOPBITS};
    ASSERT_TRUE(Configure(*a, 115200, frame, false));
    if (::geteuid() != 0) GTEST_SKIP() << "the driver's table of modem lines is for root";
    int lines = 0;
    std::string why;
    if (!ReadUartModemLines(pathA_, lines, why)) GTEST_SKIP() << why;
    uint32_t status = 0;
    ASSERT_TRUE(a->GetCommModemStatus(status));
    EXPECT_EQ((status & sd::MS_CTS_ON) != 0, (lines & TIOCM_CTS) != 0);
    EXPECT_EQ((status & sd::MS_DSR_ON) != 0, (lines & TIOCM_DSR) != 0);
    EXPECT_EQ((status & sd::MS_RLSD_ON) != 0, (lines & TIOCM_CD) != 0);
    EXPECT_EQ((status & sd::MS_RING_ON) != 0, (lines & TIOCM_RI) != 0);
    for (const bool on : {false, true, false}) {
        ASSERT_TRUE(a->EscapeCommFunction(on ? sd::SETRTS : sd::CLRRTS));
        ASSERT_TRUE(a->EscapeCommFunction(on ? sd::SETDTR : sd::CLRDTR));
        ASSERT_TRUE(ReadUartModemLines(pathA_, lines, why)) << why;
        EXPECT_EQ((lines & TIOCM_RTS) != 0, on);
        EXPECT_EQ((lines & TIOCM_DTR) != 0, on);
    }
}

// ---- who holds the port ----

TEST_F(PortPair, SecondOpenerIsRefusedWhileTheFirstHoldsThePort) {
    auto a = Open(kPortA);
    ASSERT_TRUE(a) << lastFailure_;
    EXPECT_EQ(Open(kPortA), nullptr);
    EXPECT_NE(lastFailure_.find(pathA_), std::string::npos) << lastFailure_;
    auto b = Open(kPortB);
    EXPECT_NE(b, nullptr) << "the other port is not held: " << lastFailure_;
    a->Close();
    auto again = Open(kPortA);
    EXPECT_NE(again, nullptr) << lastFailure_;
}

// Open, talk, close, many times: every opening gets in and the line works each time (run by
// tests/vm as an ordinary user in dialout, where the exclusive mode must be cleared at close).
TEST_F(PortPair, CloseAndReopenCycle) {
    const LineMode frame{"8N2", 8, sd::NOPARITY, sd::TWOSTOPBITS};
    for (int round = 0; round < 8; ++round) {
        auto a = Open(kPortA);
        auto b = Open(kPortB);
        ASSERT_TRUE(a && b) << "round " << round << ": " << lastFailure_;
        ASSERT_TRUE(Configure(*a, 115200, frame));
        ASSERT_TRUE(Configure(*b, 115200, frame));
        const std::string ping = "VR " + std::to_string(round) + "\r\n";
        ASSERT_TRUE(WriteAll(round % 2 ? *b : *a, ping));
        EXPECT_EQ(Read(round % 2 ? *a : *b, ping.size()), ping) << "round " << round;
        a->Close();
        b->Close();
    }
}

} // namespace
