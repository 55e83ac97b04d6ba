// Who else holds a terminal: the device side of a pseudo-terminal (a standalone simulated device
// keeps its slave open) is the far end, not another reader; every other holder is named.

#include <QProcess>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/posix/PortHolders.h"

namespace {

// A process started at once and ended with the test.
class Child {
public:
    Child(const QString& program, const QStringList& args) {
        process.start(program, args);
        EXPECT_TRUE(process.waitForStarted());
    }
    ~Child() {
        process.kill();
        process.waitForFinished();
    }
    std::string Pid() const { return std::to_string(process.processId()); }
    QProcess process;
};

// Waits until `path` has as many other holders as expected, all of them the program the shell
// runs, or a few seconds passed: the shell opens the terminal before it becomes that program,
// and until then the holder shows as "sh".
std::vector<std::string> HoldersOnceSettled(const std::string& path, size_t expected) {
    const auto settled = [expected](const std::vector<std::string>& holders) {
        if (holders.size() != expected) return false;
        for (const std::string& h : holders)
            if (h.rfind("sleep ", 0) != 0) return false;
        return true;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> holders = serial::OtherHolders(path);
    while (!settled(holders) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        holders = serial::OtherHolders(path);
    }
    return holders;
}

TEST(PortHolders, TheSimulatedDeviceIsTheFarEndAndAnyOtherHolderIsNamed) {
    Child device(QStringLiteral(TESSARO_SIM_EXE), {});
    ASSERT_TRUE(device.process.waitForReadyRead(10000));
    const std::string slave = device.process.readLine().trimmed().toStdString();
    ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;

    // The standalone device holds its master and a descriptor of the slave: not named.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(serial::OtherHolders(slave).empty()) << serial::JoinHolders(serial::OtherHolders(slave));

    // A program that simply opened the terminal is named.
    const QString sh = QStringLiteral("/bin/sh");
    Child reader(sh, {"-c", QStringLiteral("exec sleep 60 < %1").arg(QString::fromStdString(slave))});
    const auto one = HoldersOnceSettled(slave, 1);
    ASSERT_EQ(one.size(), 1u) << serial::JoinHolders(one);
    EXPECT_EQ(one[0], "sleep (pid " + reader.Pid() + ")");

    // So is one that holds the master of another pseudo-terminal besides this one's slave.
    Child other(
        sh,
        {"-c", QStringLiteral("exec 3<>/dev/ptmx; exec sleep 60 < %1").arg(QString::fromStdString(slave))});
    const auto two = HoldersOnceSettled(slave, 2);
    ASSERT_EQ(two.size(), 2u) << serial::JoinHolders(two);
    EXPECT_NE(serial::JoinHolders(two).find("pid " + other.Pid()), std::string::npos)
        << serial::JoinHolders(two);
}

} // namespace
