// The window stopped by SIGTERM, SIGINT or SIGHUP ends as its close button ends it: the port it had
// open is closed with its exclusive mark cleared, so the next opening (as this user) gets in, and
// the traffic record is complete.

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "PtyPair.h"

namespace {

// Whether the terminal at `path` carries the exclusive mark. Without root the opening itself
// fails then; root gets in and asks the driver.
bool Exclusive(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY;
    int mark = 0;
    const bool set = ::ioctl(fd, TIOCGEXCL, &mark) == 0 && mark != 0;
    ::close(fd);
    return set;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(Program, StoppedBySignalClosesThePortAndKeepsTheRecordLikeTheCloseButton) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        PtyPair pty;
        ASSERT_TRUE(pty.Ok());
        QTemporaryDir dir;
        const QString record = dir.filePath("traffic.log");
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(UPDATESUPPORT_PROGRAM),
                      {"--port", QStringLiteral("COM200=%1").arg(QString::fromStdString(pty.SlavePath())),
                       "--terminal", "--record", record});
        ASSERT_TRUE(program.waitForStarted());

        // The device speaks until its line shows in the record: the terminal's port is open.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ReadAll(record).contains(" RX hello\n") && std::chrono::steady_clock::now() < until &&
               program.state() == QProcess::Running) {
            pty.Write("hello\r");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(ReadAll(record).contains(" RX hello\n")) << program.readAllStandardError().constData();
        EXPECT_TRUE(Exclusive(pty.SlavePath())); // the port is held as the window holds it

        ::kill(static_cast<pid_t>(program.processId()), signal);
        ASSERT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 128 + signal);
        EXPECT_TRUE(program.readAllStandardError().contains(QByteArray("SIG") + sigabbrev_np(signal) +
                                                            ": closing the port and ending"));

        EXPECT_FALSE(Exclusive(pty.SlavePath()));
        const QByteArray lines = ReadAll(record);
        EXPECT_TRUE(lines.endsWith('\n'));
        EXPECT_TRUE(lines.contains(" RX hello\n"));
    }
}

} // namespace
