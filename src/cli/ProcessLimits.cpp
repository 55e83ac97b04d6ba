#include "cli/ProcessLimits.h"

#include <QFile>

#include <sys/resource.h>

namespace {

// Measured with simulated devices in the same process (dir and update): about 11 descriptors (the
// port's two, the wake-up events of the port and its threads, the pseudo-terminal's master, the
// session's event loop) and 4 threads a device, and what the program needs before the first
// device; the descriptors with a little room, as the peak is sampled.
constexpr long kDescriptorsPerDevice = 12;
constexpr long kThreadsPerDevice = 4;
constexpr long kDescriptorsBase = 64;
constexpr long kThreadsBase = 16;

long Limit(int resource) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    return static_cast<long>(limit.rlim_cur);
}

long ProcNumber(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    bool ok = false;
    const long value = f.readAll().trimmed().toLong(&ok);
    return ok ? value : -1;
}

} // namespace

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

ProcessRoom CurrentRoom() {
    ProcessRoom room;
    room.descriptors = Limit(RLIMIT_NOFILE);
    room.threads = Limit(RLIMIT_NPROC);
    const long max = ProcNumber(QStringLiteral("/proc/sys/kernel/pty/max"));
    const long used = ProcNumber(QStringLiteral("/proc/sys/kernel/pty/nr"));
    if (max >= 0 && used >= 0) room.pseudoTerminals = max - used;
    return room;
}

std::optional<QString> RoomShortfall(const ProcessRoom& room, int devices, int simulated) {
    const long descriptors = kDescriptorsBase + kDescriptorsPerDevice * devices;
    if (room.descriptors >= 0 && room.descriptors < descriptors)
        return QStringLiteral("%1 devices at once need about %2 open files, and this process may have %3 "
                              "(ulimit -n): run fewer at once, or raise the limit")
            .arg(devices)
            .arg(descriptors)
            .arg(room.descriptors);
    // The limit counts every process and thread of the user, so it is only a bound: what is short of it
    // is said when a thread cannot be made.
    const long threads = kThreadsBase + kThreadsPerDevice * devices;
    if (room.threads >= 0 && room.threads < threads)
        return QStringLiteral("%1 devices at once need about %2 threads, and this user may have %3 "
                              "(ulimit -u): run fewer at once, or raise the limit")
            .arg(devices)
            .arg(threads)
            .arg(room.threads);
    if (room.pseudoTerminals >= 0 && room.pseudoTerminals < simulated)
        return QStringLiteral("%1 simulated devices need as many pseudo-terminals, and the system can make "
                              "%2 more (/proc/sys/kernel/pty/max): simulate fewer")
            .arg(simulated)
            .arg(room.pseudoTerminals);
    return std::nullopt;
}
