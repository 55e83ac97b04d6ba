// The hand-over of line events to the owner thread: one at a time, each handler run to its end
// before the receive thread looks at the line again, also when a handler runs a nested event
// loop (a modal box, processEvents). What arrives meanwhile raises nothing inside the handler and
// is announced, all of it, by the next event after it.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EventLoop.h"
#include "PtyPair.h"
#include "RecordingSerialDevice.h"
#include "commx/CommX.h"
#include "commx/Pauses.h"

namespace {

// A modal box's loop: runs until its timer closes it.
void ModalLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A handler that keeps the window alive by hand.
void ProcessEventsFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct Event {
    std::string kind;
    int value = 0;
    int depth = 0; // how many handlers were running when it was raised
    bool operator==(const Event&) const = default;
};

void PrintTo(const Event& e, std::ostream* os) {
    *os << e.kind << ' ' << e.value << " (inside " << e.depth << " handlers)";
}

// Records every event of the component; the first arrival's handler reads what it was told of,
// then calls `duringFirst`, which makes more arrive and runs a nested loop.
class HandOver : public ::testing::Test {
protected:
    void SetUp() override { commx::SetPauseScalePercent(0); }
    void TearDown() override {
        comm.PortClose();
        commx::SetPauseScalePercent(100);
    }

    void Watch(std::function<void()> duringFirst) {
        comm.SetOnReceive([this, duringFirst](TComponent*, int size) {
            events.push_back({"receive", size, depth});
            std::string buf(static_cast<size_t>(size), '\0');
            const int n = comm.ReceiveBlock(buf.data(), size);
            received += buf.substr(0, static_cast<size_t>(std::max(n, 0)));
            if (++arrivals != 1) return;
            ++depth;
            duringFirst();
            --depth;
        });
        comm.SetOnBreak([this](TComponent*) { events.push_back({"break", 0, depth}); });
        comm.SetOnError([this](TComponent*, int state) { events.push_back({"error", state, depth}); });
    }

    TCommX comm;
    std::vector<Event> events;
    std::string received;
    int depth = 0;
    int arrivals = 0;
};

TEST_F(HandOver, NothingIsRaisedInsideAHandlerThatRunsAModalLoop) {
    auto device = std::make_shared<RecordingSerialDevice>();
    comm.SetDeviceOpener([device](int) -> serial::SerialDevicePtr { return device; });
    const std::string first = "OK UPDATE\r\n", meanwhile1 = "SD PST\r\n", meanwhile2 = "more\r\n";
    Watch([&] {
        // As a modal box opened by the handler: data, a break and a framing error come while it
        // is open.
        device->InjectData(meanwhile1);
        device->InjectBreak();
        device->InjectLineErrors(serial::CE_FRAME);
        device->InjectData(meanwhile2);
        ModalLoop(200);
    });
    comm.PortOpen();
    device->InjectData(first);
    RunUntil([&] { return events.size() >= 4; });
    RunFor(50); // nothing more follows
    const std::vector<Event> expected = {
        {"receive", static_cast<int>(first.size()), 0},
        {"error", static_cast<int>(serial::CE_FRAME), 0},
        {"break", 0, 0},
        {"receive", static_cast<int>(meanwhile1.size() + meanwhile2.size()), 0},
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(received, first + meanwhile1 + meanwhile2);
}

TEST_F(HandOver, NothingIsRaisedInsideAHandlerThatProcessesEventsOverAPty) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    comm.SetDeviceOpener(
        serial::NativeOpener([&](int) { return std::optional<std::string>(pty.SlavePath()); }));
    comm.SetBitRate(115200);
    const std::string first = "VR 2.10\r\n", meanwhile = "SD DIR ---\r\n";
    Watch([&] {
        ASSERT_TRUE(pty.Write(meanwhile));
        ProcessEventsFor(200);
    });
    comm.PortOpen();
    ASSERT_TRUE(pty.Write(first));
    ASSERT_TRUE(RunUntil([&] { return received.size() >= first.size() + meanwhile.size(); }));
    RunFor(50);
    // The first arrival may be told of part of its line only; whatever was not read when its
    // handler began is announced afterwards, in one event.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].depth, 0);
    const int all = static_cast<int>(first.size() + meanwhile.size());
    EXPECT_EQ(events[1], (Event{"receive", all - events[0].value, 0}));
    EXPECT_EQ(received, first + meanwhile);
    comm.PortClose(); // before the pty goes
}

} // namespace
