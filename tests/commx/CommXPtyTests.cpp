// The serial component over real pseudo-terminals: the bytes on the line, reads, time-outs,
// many open/close cycles, and a peer that vanishes.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

#include "EventLoop.h"
#include "ProcessStats.h"
#include "PtyPair.h"
#include "commx/CommX.h"
#include "serial/PosixSerialDevice.h"

namespace {

class CommXPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ok());
        commx::SetPauseScalePercent(0);
        serial::SetDeviceOpener(serial::NativeOpener([this](int n) -> std::optional<std::string> {
            if (n == 7) return pty.SlavePath();
            return std::nullopt;
        }));
        comm.SetPortNo(7);
        comm.SetStopBit(csb2);
        comm.SetBitRate(115200);
    }
    void TearDown() override {
        comm.PortClose();
        serial::SetDeviceOpener({});
        commx::SetPauseScalePercent(100);
    }
    void CollectArrivals() {
        comm.SetOnReceive([this](TComponent*, int size) {
            sizes.push_back(size);
            std::string buf(static_cast<size_t>(size), '\0');
            const int n = comm.ReceiveBlock(buf.data(), size);
            ASSERT_EQ(n, size); // what was announced is there at once
            received += buf;
        });
    }

    PtyPair pty;
    TCommX comm;
    std::vector<int> sizes;
    std::string received;
};

TEST_F(CommXPty, LineSettingsReachTheTerminal) {
    comm.PortOpen();
    serial::Dcb dcb = comm.DCB();
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_EQ(dcb.StopBits, serial::TWOSTOPBITS);
    EXPECT_EQ(dcb.Flags, 0x2017u);
    // A pty keeps 8 data bits only: asking for 7 is refused and reported.
    EXPECT_THROW(comm.SetCharSize(7), ECommError);
    EXPECT_TRUE(comm.IsOpen());
}

TEST_F(CommXPty, BytesGoBothWaysUnchanged) {
    CollectArrivals();
    comm.PortOpen();
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    ASSERT_TRUE(comm.TransString(all));
    ASSERT_TRUE(comm.TransBlock("\r\n", 2));
    EXPECT_EQ(pty.Read(258, 3000), all + "\r\n");

    std::string incoming;
    for (int round = 0; round < 20; ++round)
        incoming += all;
    ASSERT_TRUE(pty.Write(incoming));
    ASSERT_TRUE(RunUntil([&] { return received.size() >= incoming.size(); }, 5000));
    EXPECT_EQ(received, incoming);
    for (int s : sizes)
        EXPECT_GE(s, 1);
}

TEST_F(CommXPty, ReadWaitsForTheTimeOutAndReturnsWhatCame) {
    comm.SetTimeOutReceive(200);
    comm.PortOpen();
    ASSERT_TRUE(pty.Write("abc"));
    RunUntil([&] { return comm.GetReceiveLength() == 3; });
    char buf[10];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(comm.ReceiveBlock(buf, 10), 3);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(comm.ReceiveChar(), -1);
    EXPECT_EQ(comm.ReceiveBlock(nullptr, 1), -1);
}

TEST_F(CommXPty, OpeningEmptiesWhatArrivedBefore) {
    comm.PortOpen();
    ASSERT_TRUE(pty.Write("stale"));
    RunUntil([&] { return comm.GetReceiveLength() == 5; });
    comm.PortClose();
    CollectArrivals();
    comm.PortOpen();
    EXPECT_EQ(comm.GetReceiveLength(), 0);
    ASSERT_TRUE(pty.Write("fresh"));
    ASSERT_TRUE(RunUntil([&] { return received.size() >= 5; }));
    EXPECT_EQ(received, "fresh");
}

TEST_F(CommXPty, SecondOpenerOfTheSamePortIsRefused) {
    comm.PortOpen();
    EXPECT_EQ(serial::PosixSerialDevice::Open(pty.SlavePath()), nullptr);
    TCommX other;
    other.SetPortNo(7);
    EXPECT_THROW(other.PortOpen(), ECommError);
    comm.PortClose();
    other.PortOpen(); // free again once the first let go
    EXPECT_TRUE(other.IsOpen());
    other.PortClose();
}

TEST_F(CommXPty, ManyOpenCloseCyclesLeaveNoDescriptorOrThreadBehind) {
    // Warm up once so lazily created objects (event dispatcher, allocator pools) exist.
    comm.PortOpen();
    comm.PortClose();
    RunFor(300); // threads of earlier openings end by themselves

    const int fdsBefore = CountEntries("/proc/self/fd");
    const int threadsBefore = CountEntries("/proc/self/task");
    CollectArrivals();
    for (int i = 0; i < 1000; ++i) {
        comm.PortOpen();
        if (i % 100 == 0) {
            ASSERT_TRUE(comm.TransString("ping"));
            ASSERT_EQ(pty.Read(4, 2000), "ping");
        }
        comm.PortClose();
    }
    // The threads end by themselves shortly after each close.
    EXPECT_TRUE(RunUntil([&] { return CountEntries("/proc/self/task") <= threadsBefore; }, 5000));
    EXPECT_TRUE(RunUntil([&] { return CountEntries("/proc/self/fd") == fdsBefore; }, 2000))
        << CountEntries("/proc/self/fd") << " descriptors, " << fdsBefore << " before";
}

TEST_F(CommXPty, PeerVanishingMidStreamLeavesTheComponentResponsiveWithoutSpinning) {
    CollectArrivals();
    comm.PortOpen();
    ASSERT_TRUE(pty.Write(std::string(1000, 'z')));
    ASSERT_TRUE(comm.TransString(std::string(5000, 'q')));
    RunUntil([&] { return received.size() >= 1000; });
    pty.CloseMaster();
    RunFor(100);

    const auto cpuBefore = CpuTime();
    const auto wallBefore = std::chrono::steady_clock::now();
    RunFor(500);
    const auto cpu = CpuTime() - cpuBefore;
    const auto wall = std::chrono::steady_clock::now() - wallBefore;
    EXPECT_LT(cpu * 4, wall) << "threads busy after the hang-up";

    EXPECT_TRUE(comm.TransString("after")); // accepted and dropped, never blocks for long
    EXPECT_TRUE(RunUntil([&] { return comm.GetTransLength() == 0; }));
    comm.PortClose();
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(received, std::string(1000, 'z'));
}

} // namespace

namespace {

TEST_F(CommXPty, UnpluggedWhileTheTransmitThreadIsBlockedWritingFinishesEveryBlock) {
    comm.PortOpen();
    // Nobody reads the device side: the pty's buffer fills and the thread waits to write.
    ASSERT_TRUE(comm.TransString(std::string(60000, 'w')));
    RunFor(100);
    EXPECT_GT(comm.GetTransLength(), 0);
    pty.CloseMaster();
    EXPECT_TRUE(RunUntil([&] { return comm.GetTransLength() == 0; }, 3000));
    const auto start = std::chrono::steady_clock::now();
    comm.PortClose();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

} // namespace
