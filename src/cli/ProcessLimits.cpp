#include "cli/ProcessLimits.h"

#include "platform/process/ResourceLimits.h"

namespace {

// Measured with simulated devices in the same process (dir and update): about 11 descriptors (the
// port's two, the wake-up events of the port and its threads, the pseudo-terminal's master, the
// session's event loop) and 4 threads a device, and what the program needs before the first
// device; the descriptors with a little room, as the peak is sampled.
constexpr long kDescriptorsPerDevice = 12;
constexpr long kThreadsPerDevice = 4;
constexpr long kDescriptorsBase = 64;
constexpr long kThreadsBase = 16;

} // namespace

void RaiseDescriptorLimit() {
    RaiseOpenFileLimit();
}

ProcessRoom CurrentRoom() {
    ProcessRoom room;
    room.descriptors = OpenFileLimit();
    room.threads = ThreadLimit();
    room.pseudoTerminals = FreePseudoTerminals();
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
