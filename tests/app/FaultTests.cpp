// Faults a bench or a production line meets: a port held by another program, a device path
// that is not there, a device unplugged while reading, floods of garbage during a run, the
// port changed or reopened while data flows.

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AppFixture.h"
#include "sim/TessaroSim.h"

extern char** environ;

namespace {

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        link = dir.filePath("port");
        sim::SimOptions options;
        options.linkPath = link.toStdString();
        device = std::make_unique<sim::TessaroSim>(options);
        ASSERT_TRUE(device->Start());
        app.ports.listing = {PortListing::Ok, {{link, QStringLiteral("COM6")}}};
        app.Create();
    }
    TFormMain& MainForm() { return *app.main; }
    TFormTerminal& TerminalForm() { return *app.terminal; }
    bool RunEnds(int timeoutMs = 9000) {
        return RunUntil([&] { return MainForm().CommandList->isEmpty() && !MainForm().CommX1->IsOpen(); },
                        timeoutMs);
    }

    QTemporaryDir dir;
    QString link;
    std::unique_ptr<sim::TessaroSim> device;
    AppWindows app;
};

TEST_F(Faults, PortHeldByAnotherProgramIsRefusedUntilItLetsGo) {
    // Another process holds the port the way serial programs do: an exclusive lock on it.
    pid_t holder = 0;
    const std::string path = device->SlavePath();
    const char* argv[] = {"flock", "--exclusive", path.c_str(), "sleep", "30", nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP); // its own group: stop it whole
    posix_spawnattr_setpgroup(&attributes, 0);
    ASSERT_EQ(posix_spawnp(&holder, "flock", nullptr, &attributes, const_cast<char**>(argv), environ), 0);
    posix_spawnattr_destroy(&attributes);
    RunFor(300);
    // Pressed from code, the open's exception reaches the caller directly.
    EXPECT_THROW(TerminalForm().OpenButton->Click(), ECommError);
    EXPECT_FALSE(MainForm().CommX1->IsOpen());
    EXPECT_EQ(MainForm().CommX1->Tag, 0);
    kill(-holder, SIGTERM);
    waitpid(holder, nullptr, 0);
    RunFor(100);
    EXPECT_NO_THROW(TerminalForm().OpenButton->Click());
    EXPECT_TRUE(MainForm().CommX1->IsOpen());
}

TEST_F(Faults, MissingDevicePathFailsWithTheOpenMessageAndWorksOnceItIsThere) {
    device->Stop(); // the link goes away with the device
    try {
        TerminalForm().OpenButton->Click();
        FAIL() << "opened a missing device";
    } catch (const ECommError& e) {
        EXPECT_STREQ(e.what(), "Can not open the COM port");
    }
    EXPECT_FALSE(MainForm().CommX1->IsOpen());
    EXPECT_EQ(MainForm().CommX1->Tag, 0);
    ASSERT_TRUE(device->Start());
    TerminalForm().CloseButton->Click();
    TerminalForm().OpenButton->Click();
    EXPECT_TRUE(MainForm().CommX1->IsOpen());
}

TEST_F(Faults, UnpluggedWhileAReadWaitsEndsTheReadAtOnce) {
    TerminalForm().OpenButton->Click();
    ASSERT_TRUE(MainForm().CommX1->IsOpen());
    MainForm().CommX1->SetOnReceive(nullptr); // this test reads by itself
    QTimer::singleShot(100, [&] { device->HangUp(); });
    char buf[64];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MainForm().CommX1->ReceiveBlock(buf, sizeof buf), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)); // not the 6 s time-out
    TerminalForm().CloseButton->Click();
    EXPECT_FALSE(MainForm().CommX1->IsOpen());
}

TEST_F(Faults, GarbageAndOverLongLinesDuringRunsDoNotStopThem) {
    // Garbage with CRs, NULs, high bytes, and lines far over 256 bytes, every 20 ms.
    std::string garbage = "\x00\xff\x1b[2J\r\x7f";
    // Appended piece by piece: GCC 12 takes std::string's operator+ on a temporary here for an
    // out-of-bounds copy (a false -Warray-bounds) once the headers come precompiled.
    garbage.append(700, 'G').append("\r").append(300, '\n');
    device->SetGarbageEvery(std::chrono::milliseconds(20), garbage);
    const int seconds = qEnvironmentVariableIntValue("UPDATESUPPORT_FLOOD_SECONDS");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 10);
    int runs = 0;
    do {
        const auto start = std::chrono::steady_clock::now();
        MainForm().DirButton->Click();
        ASSERT_TRUE(RunEnds());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6500))
            << "run " << runs;
        EXPECT_EQ(MainForm().Step2Label->FontColor(), clGreen) << "run " << runs;
        EXPECT_EQ(MainForm().UpdateFileComboBox->Items.Count(), 7) << "run " << runs;
        ++runs;
    } while (std::chrono::steady_clock::now() < until);
    EXPECT_GE(runs, 2);
}

TEST_F(Faults, PortChangedOrReopenedWhileDataFlows) {
    device->SetGarbageEvery(std::chrono::milliseconds(5), std::string(200, 'x').append("\r"));
    TerminalForm().OpenButton->Click();
    for (int i = 0; i < 5; ++i) {
        MainForm().ComPortComboBox->SetText(QStringLiteral("COM6"));
        MainForm().ComPortComboBoxChange(); // the same number still reopens
        RunFor(30);
        ASSERT_TRUE(MainForm().CommX1->IsOpen());
    }
    device->SetGarbageEvery(std::chrono::milliseconds(0));

    // "COM Open" pressed again and again while a run is queued: the run still ends.
    MainForm().DirButton->Click();
    for (int i = 0; i < 3; ++i) {
        RunFor(400);
        TerminalForm().OpenButton->Click();
    }
    ASSERT_TRUE(RunEnds(12000));
    EXPECT_EQ(MainForm().DirButton->Tag, 0);
    EXPECT_FALSE(TerminalForm().CloseButton->Enabled());
    MainForm().DirButton->Click(); // and the next one works
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(MainForm().Step2Label->FontColor(), clGreen);
}

} // namespace
