// Gathered writes of the POSIX backend over a real pseudo-terminal, in both ways it waits for
// room: inside a blocking write that a purge, Close() or the deadline ends, and with poll().

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ProcessStats.h"
#include "PtyPair.h"
#include "platform/serial/posix/PosixSerialDevice.h"

using namespace serial;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

struct WaitWay {
    const char* name;
    bool blocking;
};

// POSIX timers this process holds.
int Timers() {
    std::ifstream timers("/proc/self/timers");
    std::string line;
    int n = 0;
    while (std::getline(timers, line))
        if (line.rfind("ID:", 0) == 0) ++n;
    return n;
}

class GatheredWrite : public ::testing::TestWithParam<WaitWay> {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ok());
        OpenOptions options;
        options.blockingWrites = GetParam().blocking;
        device = OpenPath(pty.SlavePath(), options).device;
        ASSERT_TRUE(device);
    }
    void TearDown() override {
        if (device) device->Close();
    }
    void SetDeadline(uint32_t ms) {
        CommTimeouts t;
        t.WriteTotalTimeoutConstant = ms;
        ASSERT_TRUE(device->SetCommTimeouts(t));
    }
    // One gathered write to its end, as the transmit thread makes it.
    IoResult WriteAll(const std::vector<std::string>& pieces) {
        std::vector<WriteSpan> spans;
        for (const std::string& p : pieces)
            spans.push_back({reinterpret_cast<const uint8_t*>(p.data()), static_cast<uint32_t>(p.size())});
        IoResult r = device->WriteGatherStart(spans.data(), spans.size());
        started = true;
        while (r.status == IoStatus::Pending)
            r = device->WriteGatherMore();
        return r;
    }
    // The same on a thread of its own, for a write nobody reads and something else ends.
    std::future<IoResult> WriteAllAside(const std::vector<std::string>& pieces) {
        started = false;
        return std::async(std::launch::async, [this, &pieces] { return WriteAll(pieces); });
    }
    // Until the write made aside is under way: a purge before it began is not its concern.
    void WaitUntilStarted() {
        const auto until = Clock::now() + milliseconds(3000);
        while (!started && Clock::now() < until)
            std::this_thread::yield();
        ASSERT_TRUE(started) << "the write did not begin";
    }
    // Waits for a write made aside; a write that never ends is ended by closing the port, so
    // that the test fails instead of hanging.
    IoResult Outcome(std::future<IoResult>& write, milliseconds limit = milliseconds(3000)) {
        if (write.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "the write did not end";
            device->Close();
        }
        return write.get();
    }

    PtyPair pty;
    SerialDevicePtr device;
    std::atomic<bool> started{false};
};

// Pieces of different sizes, each byte telling its piece and place.
std::vector<std::string> Pieces(size_t count, size_t size) {
    std::vector<std::string> pieces;
    for (size_t i = 0; i < count; ++i) {
        std::string p(size + i * 37, '\0');
        for (size_t j = 0; j < p.size(); ++j)
            p[j] = static_cast<char>((i * 31 + j * 7) & 0xFF);
        pieces.push_back(std::move(p));
    }
    return pieces;
}

size_t Total(const std::vector<std::string>& pieces) {
    size_t n = 0;
    for (const std::string& p : pieces)
        n += p.size();
    return n;
}

TEST_P(GatheredWrite, AStreamArrivesWholeAndInOrder) {
    // The blocking way writes through a second descriptor of the same terminal.
    EXPECT_EQ(DescriptorsOn(pty.SlavePath()), GetParam().blocking ? 2 : 1);
    const auto pieces = Pieces(24, 40000);
    std::string expected;
    for (const std::string& p : pieces)
        expected += p;
    std::string got;
    std::thread reader([&] { got = pty.Read(expected.size(), 20000); });
    const IoResult r = WriteAll(pieces);
    reader.join();
    EXPECT_EQ(r.status, IoStatus::Done);
    EXPECT_EQ(r.count, expected.size());
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes, or out of order";
    device->Close();
    EXPECT_EQ(DescriptorsOn(pty.SlavePath()), 0);
}

TEST_P(GatheredWrite, AHeldWriteEndsAtItsDeadlineWithWhatWentOut) {
    SetDeadline(300);
    const auto pieces = Pieces(16, 65536); // far more than the terminal holds; nobody reads
    const auto start = Clock::now();
    auto write = WriteAllAside(pieces);
    const IoResult r = Outcome(write);
    const auto took = Clock::now() - start;
    EXPECT_EQ(r.status, IoStatus::Done);
    EXPECT_GT(r.count, 0u);
    EXPECT_LT(r.count, Total(pieces));
    EXPECT_GE(took, milliseconds(300));
    EXPECT_LT(took, milliseconds(2000));
}

TEST_P(GatheredWrite, AHeldWriteEndsOnATransmitPurge) {
    const auto pieces = Pieces(16, 65536);
    auto write = WriteAllAside(pieces);
    WaitUntilStarted();
    std::this_thread::sleep_for(milliseconds(100));
    ASSERT_EQ(write.wait_for(milliseconds(0)), std::future_status::timeout) << "the write was not held";
    EXPECT_TRUE(device->PurgeComm(PURGE_TXABORT | PURGE_TXCLEAR));
    const IoResult r = Outcome(write, milliseconds(1000));
    EXPECT_EQ(r.status, IoStatus::Failed);
    EXPECT_LT(r.count, Total(pieces));
}

TEST_P(GatheredWrite, AHeldWriteEndsWhenThePortCloses) {
    SetDeadline(300);
    const int timersBefore = Timers();
    const auto pieces = Pieces(16, 65536);
    auto write = WriteAllAside(pieces);
    std::this_thread::sleep_for(milliseconds(100));
    const auto start = Clock::now();
    device->Close();
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
    EXPECT_EQ(Outcome(write, milliseconds(1000)).status, IoStatus::Failed);
    // Nothing of the device is left once it is gone: no descriptor, no timer.
    device.reset();
    EXPECT_EQ(DescriptorsOn(pty.SlavePath()), 0);
    EXPECT_EQ(Timers(), timersBefore);
}

TEST_P(GatheredWrite, AfterAPurgeAHeldWriteWaitsWithoutSpinningAndThenGoesOut) {
    // A purge leaves the blocking descriptor non-blocking for a moment; the next write must
    // wait again, not turn into a loop of refused writes.
    const auto first = Pieces(16, 65536);
    auto held = WriteAllAside(first);
    WaitUntilStarted();
    std::this_thread::sleep_for(milliseconds(50));
    device->PurgeComm(PURGE_TXABORT | PURGE_TXCLEAR);
    ASSERT_EQ(Outcome(held, milliseconds(1000)).status, IoStatus::Failed);

    const auto second = Pieces(8, 65536);
    auto write = WriteAllAside(second);
    const auto cpuBefore = CpuTime();
    std::this_thread::sleep_for(milliseconds(400));
    const auto cpu = CpuTime() - cpuBefore;
    EXPECT_LT(cpu, milliseconds(100)) << "the held write kept the processor busy";
    // What the first write left in the terminal, then all of the second.
    std::string got;
    std::thread reader([&] {
        got = pty.Read(Total(second), 5000);
        got += pty.Read(65536, 100); // whatever followed behind bytes of the first
    });
    const IoResult r = Outcome(write, milliseconds(5000));
    reader.join();
    EXPECT_EQ(r.status, IoStatus::Done);
    EXPECT_EQ(r.count, Total(second));
    std::string tail;
    for (const std::string& p : second)
        tail += p;
    ASSERT_GE(got.size(), tail.size());
    EXPECT_TRUE(got.compare(got.size() - tail.size(), tail.size(), tail) == 0)
        << "the second write arrived broken";
}

TEST_P(GatheredWrite, PurgesAtAnyMomentNeverLeaveAWriteWaiting) {
    // Once the write is under way, a purge may come just before it begins to wait, while it
    // waits, or as it ends.
    std::mt19937 random(7);
    const auto pieces = Pieces(4, 65536);
    for (int i = 0; i < 150; ++i) {
        auto write = WriteAllAside(pieces);
        WaitUntilStarted();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        device->PurgeComm(PURGE_TXABORT | PURGE_TXCLEAR);
        if (write.wait_for(milliseconds(2000)) != std::future_status::ready) {
            ADD_FAILURE() << "write " << i << " did not end after the purge";
            device->Close();
            write.get();
            return;
        }
        write.get();
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, GatheredWrite,
                         ::testing::Values(WaitWay{"InsideABlockingWrite", true}, WaitWay{"WithPoll", false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

} // namespace
