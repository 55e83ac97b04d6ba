// The hand-over of line events to the owner thread: one at a time, each handler run to its end
// before the receive thread looks at the line again, also when a handler runs a nested event
// loop (a modal box, processEvents). What arrives meanwhile raises nothing inside the handler and
// is announced, all of it, by the next event after it.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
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
    comm.SetDeviceOpener(
        [device](int, const serial::OpenOptions&) -> serial::SerialDevicePtr { return device; });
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

// How much a pseudo-terminal holds on its own: what a writer gets into it, non-blocking, while
// its raw slave is open and nobody reads.
size_t PtyCapacity() {
    PtyPair pty;
    const int slave = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (!pty.Ok() || slave < 0 || tcgetattr(slave, &tio) != 0) return 0;
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    const std::string chunk(4096, 'c');
    size_t held = 0;
    for (int idle = 0; idle < 20;) {
        const ssize_t n = ::write(pty.Master(), chunk.data(), chunk.size());
        if (n > 0) {
            held += static_cast<size_t>(n);
            idle = 0;
        } else {
            ++idle; // the kernel may still be moving data between its buffers
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ::close(slave);
    return held;
}

// The byte at position `i` of the test stream: positions are told apart over 251 bytes.
char StreamByte(size_t i) {
    return static_cast<char>(i % 251);
}

TEST_F(HandOver, TheLineIsReadOnWhileAHandlerRuns) {
    const size_t capacity = PtyCapacity();
    ASSERT_GT(capacity, 0u);
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    comm.SetDeviceOpener(
        serial::NativeOpener([&](int) { return std::optional<std::string>(pty.SlavePath()); }));
    comm.SetBitRate(115200);
    // The writer pushes as much as the line takes until the first handler is done.
    std::atomic<bool> handlerDone{false};
    std::atomic<size_t> written{0};
    std::thread writer;
    Watch([&] {
        writer = std::thread([&] {
            std::string block(4096, '\0');
            size_t at = written;
            while (!handlerDone) {
                for (size_t i = 0; i < block.size(); ++i)
                    block[i] = StreamByte(at + i);
                const ssize_t n = ::write(pty.Master(), block.data(), block.size());
                if (n > 0) {
                    at += static_cast<size_t>(n);
                    written = at;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
        // A handler busy for a while, without letting any event through.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        handlerDone = true;
        writer.join();
    });
    comm.PortOpen();
    ASSERT_TRUE(pty.Write(std::string(1, StreamByte(0))));
    written = 1;
    ASSERT_TRUE(RunUntil([&] { return handlerDone && received.size() >= written; }, 10000));
    RunFor(50);
    // The receive thread took in what came while the handler ran, beyond what the terminal
    // holds by itself; all of it arrived, in order, and nothing was raised inside the handler.
    EXPECT_GE(written.load(), capacity + 32 * 1024) << "the terminal holds " << capacity;
    ASSERT_EQ(received.size(), written.load());
    for (size_t i = 0; i < received.size(); ++i)
        ASSERT_EQ(received[i], StreamByte(i)) << "at byte " << i;
    for (const Event& e : events)
        EXPECT_EQ(e.depth, 0);
    comm.PortClose(); // before the pty goes
}

} // namespace
