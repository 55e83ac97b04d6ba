// The POSIX backend's options of one opening over real pseudo-terminals: a switch set for one
// opening shows on that opening and on no other, made before or after it, open at the same time.

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "ProcessStats.h"
#include "PtyPair.h"
#include "platform/serial/posix/InterruptibleWrite.h"
#include "platform/serial/posix/PosixSerialDevice.h"

using namespace serial;

namespace {

// A descriptor of the terminal opened before the backend makes it exclusive, to look at it.
class View {
public:
    explicit View(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~View() {
        if (fd_ >= 0) ::close(fd_);
    }
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

struct Switch {
    const char* name;
    std::function<void(OpenOptions&)> set;
    // Whether the opening of `path` shows the switch; `view` is a View of it.
    std::function<bool(const View& view, const std::string& path)> shown;
    bool available = true;
};

std::vector<Switch> Switches() {
    return {
        {"MarkedInput", [](OpenOptions& o) { o.markPseudoTerminalInput = true; },
         [](const View& view, const std::string&) {
             termios tio{};
             return tcgetattr(view.Fd(), &tio) == 0 && (tio.c_iflag & PARMRK) != 0;
         }},
        // A gathered write that waits with poll() needs no second, blocking descriptor: the view
        // and the opening's own are all there is.
        {"PolledWrites", [](OpenOptions& o) { o.blockingWrites = false; },
         [](const View&, const std::string& path) { return DescriptorsOn(path) == 2; },
         InterruptibleWriter::Available()},
    };
}

TEST(OpenOptions, ASwitchSetForOneOpeningLeavesEveryOtherAsItIs) {
    for (const Switch& sw : Switches()) {
        if (!sw.available) continue; // the default already looks like the switch here
        for (const bool switchedFirst : {true, false}) {
            SCOPED_TRACE(std::string(sw.name) + (switchedFirst ? ", opened first" : ", opened second"));
            PtyPair switchedPty, plainPty;
            ASSERT_TRUE(switchedPty.Ok() && plainPty.Ok());
            const View switchedView(switchedPty.SlavePath()), plainView(plainPty.SlavePath());
            ASSERT_GE(switchedView.Fd(), 0);
            ASSERT_GE(plainView.Fd(), 0);
            OpenOptions switched;
            sw.set(switched);
            Opening first, second;
            if (switchedFirst) {
                first = OpenPath(switchedPty.SlavePath(), switched);
                second = OpenPath(plainPty.SlavePath());
            } else {
                first = OpenPath(plainPty.SlavePath());
                second = OpenPath(switchedPty.SlavePath(), switched);
            }
            ASSERT_TRUE(first.device) << first.failure;
            ASSERT_TRUE(second.device) << second.failure;
            EXPECT_TRUE(sw.shown(switchedView, switchedPty.SlavePath())) << "the opening it was set for";
            EXPECT_FALSE(sw.shown(plainView, plainPty.SlavePath())) << "the opening beside it";
            first.device->Close();
            second.device->Close();
        }
    }
}

} // namespace
