// tessaro-update station: what it costs while idle, how fast it reacts to a plug, and whether many
// devices plugged at once take longer than one.
//
//   station_bench [--idle SECONDS] [--devices N] [--program PATH]
//                 (defaults: 60 s idle, N = 32, the built tessaro-update)
//
// 1. Idle: two stations with no device (ports from udev, ports from the folder /dev) run for the
//    period; printed: processor time each used (from /proc/<pid>/stat) and its context switches
//    (every thread's, from /proc/<pid>/task/*/status): a station that polls would show both growing.
// 2. Plug to first byte: a pseudo-terminal is "plugged" into a watched folder (its link appears); the
//    time until the first byte arrives on its master, 10 times. It includes the sequencer's arm
//    interval (100 ms before the first command, as in the window).
// 3. One device, then N at once, plugged into the watched folder of an updating station: the time
//    from the plug to the last device's JSON line, and the ratio of the two.
// The load average is printed before each part: the machine may be shared.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/TessaroSim.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double LoadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return f.readAll().split(' ').value(0).toDouble();
}

// utime + stime of a process in seconds.
double CpuSeconds(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // Fields after the name start at field 3 (state); utime is field 14, stime 15.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Voluntary and involuntary context switches of every thread of a process.
long ContextSwitches(qint64 pid) {
    long total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task) + QStringLiteral("/status"));
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.contains("ctxt_switches:")) total += line.split(':').value(1).trimmed().toLong();
    }
    return total;
}

class Station {
public:
    Station(const QString& program, const QStringList& arguments) {
        process_.setProgram(program);
        process_.setArguments(QStringList{QStringLiteral("station")} + arguments);
        process_.start();
        process_.waitForStarted();
        WaitFor([&] { return err_.contains("watching"); }, 10000);
    }
    ~Station() {
        process_.terminate();
        if (!process_.waitForFinished(20000)) process_.kill();
    }
    qint64 Pid() const { return process_.processId(); }
    // Waits for `count` JSON lines in all; the time the last one came.
    bool WaitLines(int count, int timeoutMs) {
        return WaitFor([&] { return static_cast<int>(lines_.size()) >= count; }, timeoutMs);
    }
    const std::vector<std::pair<Clock::time_point, QJsonObject>>& Lines() const { return lines_; }
    const QByteArray& Err() const { return err_; }

private:
    template <class Pred> bool WaitFor(Pred done, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (Clock::now() >= deadline || process_.state() == QProcess::NotRunning) return false;
            process_.waitForReadyRead(20);
            err_ += process_.readAllStandardError();
            out_ += process_.readAllStandardOutput();
            qsizetype end;
            while ((end = out_.indexOf('\n')) >= 0) {
                lines_.emplace_back(Clock::now(), QJsonDocument::fromJson(out_.left(end)).object());
                out_.remove(0, end + 1);
            }
        }
        return true;
    }
    QProcess process_;
    QByteArray out_, err_;
    std::vector<std::pair<Clock::time_point, QJsonObject>> lines_;
};

void Idle(const QString& program, int seconds) {
    std::printf("idle, %d s (load average before: %.2f)\n", seconds, LoadAverage());
    Station udev(program, {"--dry-run", "--json", "--ports-from", "udev"});
    Station dev(program, {"--dry-run", "--json", "--ports-from", "dir"});
    std::this_thread::sleep_for(std::chrono::seconds(1)); // past the start-up
    const double cpu0[] = {CpuSeconds(udev.Pid()), CpuSeconds(dev.Pid())};
    const long switches0[] = {ContextSwitches(udev.Pid()), ContextSwitches(dev.Pid())};
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu1[] = {CpuSeconds(udev.Pid()), CpuSeconds(dev.Pid())};
    const long switches1[] = {ContextSwitches(udev.Pid()), ContextSwitches(dev.Pid())};
    const char* names[] = {"udev", "folder /dev"};
    for (int i = 0; i < 2; ++i)
        std::printf("  %-12s cpu %.3f s (%.4f %%), context switches %ld\n", names[i], cpu1[i] - cpu0[i],
                    100.0 * (cpu1[i] - cpu0[i]) / seconds, switches1[i] - switches0[i]);
}

// A pseudo-terminal whose master the bench holds.
struct Pty {
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) slave = ::ptsname(master);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
    }
    int master = -1;
    std::string slave;
};

void PlugToFirstByte(const QString& program) {
    std::printf("plug to first byte (load average before: %.2f)\n", LoadAverage());
    QTemporaryDir folder;
    Station station(program, {"--dry-run", "--json", "--ports-from", "dir:" + folder.path()});
    std::vector<double> times;
    for (int i = 0; i < 10; ++i) {
        Pty pty;
        const QString link = folder.filePath(QStringLiteral("ttyUSB-p%1").arg(i));
        const auto plugged = Clock::now();
        if (::symlink(pty.slave.c_str(), QFile::encodeName(link).constData()) != 0) return;
        pollfd p{pty.master, POLLIN, 0};
        if (::poll(&p, 1, 5000) == 1) times.push_back(Ms(Clock::now() - plugged));
        ::unlink(QFile::encodeName(link).constData()); // pulled: its session ends
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::sort(times.begin(), times.end());
    if (times.empty()) {
        std::printf("  no byte came\n");
        return;
    }
    std::printf("  %zu plugs: min %.1f ms, median %.1f ms, max %.1f ms\n", times.size(), times.front(),
                times[times.size() / 2], times.back());
}

// Plugs `n` simulated devices into the folder at once; the time from the first plug to the last line.
double PlugMany(Station& station, const QString& folder, int n, int already,
                std::vector<std::unique_ptr<sim::TessaroSim>>& devices, int* accepted) {
    // The devices run first; plugging them is making their links, all within a millisecond.
    std::vector<std::unique_ptr<sim::TessaroSim>> batch;
    for (int i = 0; i < n; ++i) {
        batch.push_back(std::make_unique<sim::TessaroSim>());
        batch.back()->Start();
    }
    const auto plugged = Clock::now();
    for (int i = 0; i < n; ++i) {
        const QString link = QDir(folder).filePath(QStringLiteral("ttyUSB-m%1").arg(already + i));
        if (::symlink(batch[static_cast<size_t>(i)]->SlavePath().c_str(),
                      QFile::encodeName(link).constData()) != 0)
            return -1;
    }
    if (!station.WaitLines(already + n, 120000)) return -1;
    const double ms = Ms(station.Lines().back().first - plugged);
    *accepted = 0;
    double longestSession = 0, longestWait = 0;
    for (size_t i = static_cast<size_t>(already); i < station.Lines().size(); ++i) {
        const auto& [at, line] = station.Lines()[i];
        if (line[QStringLiteral("result")].toString() == u"accepted") ++*accepted;
        const double session = line[QStringLiteral("elapsed_ms")].toDouble();
        longestSession = std::max(longestSession, session);
        longestWait = std::max(longestWait, Ms(at - plugged) - session);
    }
    std::printf(
        "  (%d: longest session %.0f ms; longest time outside its session, from the plug to its start and "
        "from its end to its line: %.0f ms)\n",
        n, longestSession, longestWait);
    for (auto& device : batch)
        devices.push_back(std::move(device));
    return ms;
}

void ManyAtOnce(const QString& program, int n) {
    std::printf("1 device, then %d at once (load average before: %.2f)\n", n, LoadAverage());
    QTemporaryDir folder;
    Station station(program, {"--latest", "--yes", "--json", "--ports-from", "dir:" + folder.path()});
    std::vector<std::unique_ptr<sim::TessaroSim>> devices;
    int accepted = 0;
    const double one = PlugMany(station, folder.path(), 1, 0, devices, &accepted);
    std::printf("  1 device:  %.0f ms from plug to its line (%d accepted)\n", one, accepted);
    if (one < 0) {
        std::printf("  the station gave no line: %s\n", station.Err().constData());
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double many = PlugMany(station, folder.path(), n, 1, devices, &accepted);
    std::printf("  %d devices: %.0f ms from plug to the last line (%d accepted)\n", n, many, accepted);
    if (one > 0 && many > 0) std::printf("  ratio %.3f\n", many / one);
}

} // namespace

int main(int argc, char** argv) {
    int idleSeconds = 60;
    int devices = 32;
    QString program = QStringLiteral(TESSARO_UPDATE_PROGRAM);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--idle")
            idleSeconds = std::atoi(argv[i + 1]);
        else if (option == "--devices")
            devices = std::atoi(argv[i + 1]);
        else if (option == "--program")
            program = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (idleSeconds > 0) Idle(program, idleSeconds);
    PlugToFirstByte(program);
    if (devices > 0) ManyAtOnce(program, devices);
    return 0;
}
