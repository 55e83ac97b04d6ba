// tessaro-update with N simulated devices at once, against one device in the same run.
//
//   update_bench [--dir] [program] [N...]   (default: the built tessaro-update, N = 1 8 32 64)
//
// For each N it runs "tessaro-update update --latest --yes --json --simulate N" (with --dir:
// "tessaro-update dir --json --simulate N") as a child and prints: wall time and its ratio to the
// first N, the worst lateness of any command against the sequencer's nominal time (in ms, and in %
// of that nominal time since its run was armed), CPU time of the whole child (updater and simulated
// devices) per device, its peak memory, threads and open descriptors (sampled every 10 ms), and how
// many devices succeeded. The load average before each run is printed too: the machine is shared.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTemporaryFile>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Figures {
    int devices = 0;
    int succeeded = 0;
    int exitCode = -1;
    double wallMs = 0;
    double worstLateMs = 0;
    double worstLatePercent = 0;
    double cpuMsPerDevice = 0;
    long peakKb = 0;
    int peakThreads = 0;
    int peakDescriptors = 0;
    double loadBefore = 0;
};

// The child's threads and open descriptors now (0 when it is gone).
int ThreadsOf(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
    return 0;
}

int DescriptorsOf(pid_t pid) {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System).size());
}

double LoadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return f.readAll().split(' ').value(0).toDouble();
}

bool RunOnce(const std::string& program, bool dir, int n, Figures& fig) {
    QTemporaryFile out;
    if (!out.open()) return false;
    const std::string count = std::to_string(n);
    std::vector<std::string> args =
        dir ? std::vector<std::string>{program, "dir", "--json", "--simulate", count}
            : std::vector<std::string>{program, "update", "--latest", "--yes", "--json", "--simulate", count};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.handle(), STDOUT_FILENO);
    fig.loadBefore = LoadAverage();
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) return false;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t ended = ::wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid) break;
        if (ended < 0) return false;
        fig.peakThreads = std::max(fig.peakThreads, ThreadsOf(pid));
        fig.peakDescriptors = std::max(fig.peakDescriptors, DescriptorsOf(pid));
        ::usleep(10000);
    }
    fig.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    fig.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const double cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    fig.devices = n;
    fig.cpuMsPerDevice = cpuMs / n;
    fig.peakKb = usage.ru_maxrss;

    out.seek(0);
    for (const QByteArray& line : out.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        const QJsonObject d = QJsonDocument::fromJson(line).object();
        if (d[QStringLiteral("result")].toString() ==
            (dir ? QStringLiteral("listed") : QStringLiteral("accepted")))
            ++fig.succeeded;
        // Nominal times count from the session's start; a run's own schedule starts at its arming,
        // so the share is taken of the time since the first command of that run was due.
        const QJsonArray sent = d[QStringLiteral("sent")].toArray();
        double runStart = 0;
        for (qsizetype i = 0; i < sent.size(); ++i) {
            const QJsonObject s = sent[i].toObject();
            const double at = s[QStringLiteral("at_ms")].toDouble();
            const double nominal = s[QStringLiteral("nominal_ms")].toDouble();
            if (i == 0 || i == 4) runStart = nominal - 100; // the Get DIR and the update run
            const double late = at - nominal;
            fig.worstLateMs = std::max(fig.worstLateMs, late);
            if (nominal - runStart > 0)
                fig.worstLatePercent = std::max(fig.worstLatePercent, 100.0 * late / (nominal - runStart));
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string program = TESSARO_UPDATE_PROGRAM;
    std::vector<int> counts;
    bool dir = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0)
            dir = true;
        else if (std::isdigit(static_cast<unsigned char>(argv[i][0])))
            counts.push_back(std::atoi(argv[i]));
        else
            program = argv[i];
    }
    if (counts.empty()) counts = {1, 8, 32, 64};

    std::printf("| N | wall time | × first N | worst lateness | of nominal | CPU per device | peak memory | "
                "peak threads | peak descriptors | succeeded | load before "
                "|\n|---|---|---|---|---|---|---|---|---|---|---|\n");
    double single = 0;
    bool allOk = true;
    for (int n : counts) {
        Figures fig;
        if (!RunOnce(program, dir, n, fig)) {
            std::fprintf(stderr, "cannot run %s\n", program.c_str());
            return 1;
        }
        if (single == 0) single = fig.wallMs;
        allOk = allOk && fig.exitCode == 0 && fig.succeeded == n;
        std::printf("| %d | %.2f s | %.3f | %.1f ms | %.2f %% | %.1f ms | %.1f MB | %d | %d | %d/%d (exit "
                    "%d) | %.2f |\n",
                    n, fig.wallMs / 1e3, fig.wallMs / single, fig.worstLateMs, fig.worstLatePercent,
                    fig.cpuMsPerDevice, fig.peakKb / 1024.0, fig.peakThreads, fig.peakDescriptors,
                    fig.succeeded, n, fig.exitCode, fig.loadBefore);
        std::fflush(stdout);
    }
    return allOk ? 0 : 1;
}
