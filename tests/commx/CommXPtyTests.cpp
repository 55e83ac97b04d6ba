// The serial component over real pseudo-terminals: the bytes on the line, reads, time-outs,
// many open/close cycles, and a peer that vanishes.

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "EventLoop.h"
#include "NoteRecorder.h"
#include "OpenFailure.h"
#include "ProcessStats.h"
#include "PtyPair.h"
#include "commx/CommX.h"
#include "commx/Pauses.h"
#include "platform/serial/posix/PosixSerialDevice.h"
#include "platform/serial/posix/Termios2.h"

namespace {

class CommXPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ok());
        commx::SetPauseScalePercent(0);
        comm.SetDeviceOpener(opener);
        comm.SetOpenOptions({notes.Sink()});
        comm.SetPortNo(7);
        comm.SetStopBit(csb2);
        comm.SetBitRate(115200);
    }
    void TearDown() override {
        comm.PortClose();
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
    // The port table of these tests: COM7 is the pseudo-terminal.
    const serial::DeviceOpener opener = serial::NativeOpener([this](int n) -> std::optional<std::string> {
        if (n == 7) return pty.SlavePath();
        return std::nullopt;
    });
    TCommX comm;
    NoteRecorder notes;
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

// Every byte value both ways, the line-error marker's bytes (0xFF, 0x00) among them.
void ExpectEveryByteBothWays(TCommX& comm, PtyPair& pty, const std::string& received,
                             const std::vector<int>& sizes) {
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

TEST_F(CommXPty, BytesGoBothWaysUnchanged) {
    CollectArrivals();
    comm.PortOpen();
    ExpectEveryByteBothWays(comm, pty, received, sizes);
}

// A real line reads marked input (breaks and bad bytes marked by the kernel, a data 0xFF
// doubled); the pty is made to read it the same way, so the marked path runs on a real kernel.
TEST_F(CommXPty, MarkedInputLeavesEveryByteUnchanged) {
    // A view of the terminal opened before the component marks it exclusive.
    const int view = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(view, 0);
    CollectArrivals();
    serial::OpenOptions marked{notes.Sink()};
    marked.markPseudoTerminalInput = true;
    comm.SetOpenOptions(marked);
    comm.PortOpen();
    termios tio{};
    EXPECT_EQ(tcgetattr(view, &tio), 0);
    ::close(view);
    EXPECT_TRUE(tio.c_iflag & PARMRK);
    ExpectEveryByteBothWays(comm, pty, received, sizes);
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
    EXPECT_EQ(serial::PosixSerialDevice::Open(pty.SlavePath()).device, nullptr);
    TCommX other(opener);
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

namespace {

// Opens the pty's slave the plain way, before the component does: a second view of the same
// terminal that sees its modes and its exclusive flag.
int OpenSlaveView(const PtyPair& pty) {
    return ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

TEST_F(CommXPty, TheTerminalCarriesTheModesAfterOpening) {
    const int view = OpenSlaveView(pty);
    ASSERT_GE(view, 0);
    comm.PortOpen();
    termios tio{};
    ASSERT_EQ(tcgetattr(view, &tio), 0);
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    EXPECT_TRUE(tio.c_cflag & CRTSCTS);
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(cfgetospeed(&tio), speed_t{B115200});
    // A pseudo-terminal has no line to carry breaks or errors: its input is not marked.
    EXPECT_FALSE(tio.c_iflag & (PARMRK | INPCK));
    EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF | IGNBRK | BRKINT | ISTRIP));
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));

    // A rate outside the speed codes reaches the terminal as it is.
    comm.SetBitRate(250000);
    uint32_t rate = 0;
    ASSERT_TRUE(serial::ReadRate(view, rate));
    EXPECT_EQ(rate, 250000u);
    comm.SetBitRate(31250);
    ASSERT_TRUE(serial::ReadRate(view, rate));
    EXPECT_EQ(rate, 31250u);
    comm.SetBitRate(9600);
    ASSERT_EQ(tcgetattr(view, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), speed_t{B9600});
    comm.PortClose();
    ::close(view);
}

TEST_F(CommXPty, ClosingClearsTheExclusiveFlagSoTheNextOpenerGetsIn) {
    const int view = OpenSlaveView(pty);
    ASSERT_GE(view, 0);
    for (int round = 0; round < 2; ++round) {
        comm.PortOpen();
        int exclusive = 0;
        ASSERT_EQ(ioctl(view, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 1);
        comm.PortClose();
        ASSERT_EQ(ioctl(view, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0) << "round " << round;
    }
    ::close(view);
}

TEST_F(CommXPty, OpenCloseOpenCloseWorksForAnOrdinaryUser) {
    // Root passes TIOCEXCL anyway; this is the check that counts in the unprivileged run.
    CollectArrivals();
    for (int round = 0; round < 3; ++round) {
        ASSERT_NO_THROW(comm.PortOpen()) << "round " << round << " as uid " << getuid();
        ASSERT_TRUE(comm.TransString("ping"));
        EXPECT_EQ(pty.Read(4, 2000), "ping");
        comm.PortClose();
    }
}

TEST_F(CommXPty, UnreadDataDoesNotWakeTheReceiveThreadAgain) {
    comm.PortOpen(); // no receive handler: the data stays unread
    ASSERT_TRUE(pty.Write("unread"));
    ASSERT_TRUE(RunUntil([&] { return comm.GetReceiveLength() == 6; }));
    RunFor(100); // the arrival is announced and handled
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    getrusage(RUSAGE_SELF, &after);
    // A thread that samples 50 times a second would switch at least 25 times here.
    EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 10);
    ASSERT_TRUE(pty.Write("more"));
    EXPECT_TRUE(RunUntil([&] { return comm.GetReceiveLength() == 10; }));
}

// A child process that holds the slave open until killed, with or without a lock.
class Holder {
public:
    Holder(const std::string& path, bool lock) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Another program: it has none of this process's descriptors (the pseudo-terminal's
            // master among them, which would make it the device's side of the terminal).
            if (ready[1] > 3) ::close_range(3, static_cast<unsigned>(ready[1]) - 1, 0);
            ::close_range(static_cast<unsigned>(ready[1]) + 1, ~0u, 0);
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
            if (fd >= 0 && lock) ::flock(fd, LOCK_EX);
            [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
            for (;;)
                ::pause();
        }
        char c;
        [[maybe_unused]] auto n = ::read(ready[0], &c, 1);
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~Holder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

TEST_F(CommXPty, AnotherProgramHoldingThePortIsNamed) {
    {
        Holder reader(pty.SlavePath(), false);
        ASSERT_GT(reader.Pid(), 0);
        comm.PortOpen(); // a plain reader cannot be kept out, but it is reported
        const std::string err = notes.Text();
        EXPECT_NE(err.find("warning: " + pty.SlavePath() + " is also open in"), std::string::npos) << err;
        EXPECT_NE(err.find("(pid " + std::to_string(reader.Pid()) + ")"), std::string::npos) << err;
        comm.PortClose();
    }
    Holder locker(pty.SlavePath(), true);
    notes.Clear();
    if (const auto failure = OpenFailure(comm)) {
        EXPECT_STREQ(failure->what(), "Can not open the COM port");
        EXPECT_NE(failure->Detail().find(pty.SlavePath() + ": in use by another program"), std::string::npos)
            << failure->Detail();
        EXPECT_NE(failure->Detail().find("(pid " + std::to_string(locker.Pid()) + ")"), std::string::npos)
            << failure->Detail();
    } else {
        ADD_FAILURE() << "opened a port another program holds";
    }
    const std::string err = notes.Text();
    EXPECT_NE(err.find("Can not open the COM port: " + pty.SlavePath() + ": in use"), std::string::npos)
        << err;
}

TEST_F(CommXPty, FailedOpenSaysWhy) {
    struct Case {
        std::string path, reason;
    };
    std::vector<Case> cases{{"/dev/no-such-serial-port", "/dev/no-such-serial-port: no such device"},
                            {"/dev/null", "/dev/null: not a serial port"}};
    if (geteuid() != 0) {
        // Only an ordinary user meets a refused permission.
        ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0), 0);
        cases.push_back(
            {pty.SlavePath(),
             pty.SlavePath() + ": Permission denied: add your user to the dialout group and log in again"});
    }
    for (const auto& c : cases) {
        comm.SetDeviceOpener(serial::NativeOpener([&](int) { return std::optional<std::string>(c.path); }));
        notes.Clear();
        if (const auto failure = OpenFailure(comm))
            EXPECT_EQ(failure->Detail(), c.reason);
        else
            ADD_FAILURE() << c.path << " opened";
        EXPECT_EQ(notes.Text(), "Can not open the COM port: " + c.reason + "\n");
    }
}

TEST_F(CommXPty, AVanishedDeviceIsNamedInANoteAndLost) {
    comm.PortOpen();
    EXPECT_FALSE(comm.DeviceLost());
    notes.Clear();
    pty.CloseMaster();
    RunFor(200);
    EXPECT_EQ(notes.Text(), "serial port " + pty.SlavePath() + ": device disconnected\n");
    EXPECT_TRUE(comm.DeviceLost());
    comm.PortClose();
    EXPECT_TRUE(comm.DeviceLost());
}

// Two components open at once, each with a sink of its own: a note goes to the sink of the opening it
// concerns and to no other, also once the other's sink is gone.
TEST_F(CommXPty, EachOpeningsNotesGoToItsOwnSink) {
    PtyPair otherPty;
    ASSERT_TRUE(otherPty.Ok());
    TCommX other(serial::NativeOpener([&](int) { return std::optional<std::string>(otherPty.SlavePath()); }));
    auto otherNotes = std::make_unique<NoteRecorder>();
    other.SetOpenOptions({otherNotes->Sink()});
    comm.PortOpen();
    other.PortOpen();

    otherPty.CloseMaster();
    ASSERT_TRUE(RunUntil([&] { return other.DeviceLost(); }, 3000));
    RunFor(100);
    EXPECT_EQ(otherNotes->Text(), "serial port " + otherPty.SlavePath() + ": device disconnected\n");
    EXPECT_EQ(notes.Text(), "") << "the other opening's note";

    otherNotes.reset(); // its device still lives, with a sink that is shut
    pty.CloseMaster();
    ASSERT_TRUE(RunUntil([&] { return comm.DeviceLost(); }, 3000));
    RunFor(100);
    EXPECT_EQ(notes.Text(), "serial port " + pty.SlavePath() + ": device disconnected\n");
    other.PortClose();
}

} // namespace
