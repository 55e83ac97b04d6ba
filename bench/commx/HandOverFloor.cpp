// What handing each arrival to another thread costs by itself, without Qt or the serial
// component: a peer sends 16-byte pieces at the tool's line rate (115200 bit/s, 8N2) into a
// pseudo-terminal, and the slave side is read in one of two shapes, round by round in turn:
//   direct     one thread sleeps in poll() on the terminal and reads each arrival (the shape of
//              QSerialPort and of a plain descriptor loop)
//   hand-over  a reader thread does the same and then wakes a second thread through an eventfd,
//              which sleeps in poll() on it as an event loop does (the least any hand-over of an
//              arrival to another thread costs, before any queue, lock or handler)
// Printed: the processor time per arrival of each shape (the process's, less the peer's) and
// their ratio within each round, median (min-max) over the rounds.
//
//   hand_over_floor [--rounds N] [--ms N] [--cpus N]
//
// --cpus N keeps the whole process on the first N processors it may use: with 1 the woken
// thread runs where the waker ran, so the difference to 2 is what waking another processor adds.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/eventfd.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ProcessStats.h"
#include "PtyPair.h"
#include "RoundStats.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPiece = 16;
constexpr auto kPieceGap = std::chrono::nanoseconds(kPiece * 11 * 1'000'000'000LL / 115200);

// Reads what has arrived on `fd` once poll() says there is something; false on a hang-up.
bool ReadArrival(int fd, std::vector<char>& buffer, size_t& got) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) return true;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) got += static_cast<size_t>(n);
    return n != 0;
}

// Processor microseconds per arrival of one shape, while the peer sends `pieces` pieces.
double Measure(bool handOver, size_t pieces) {
    PtyPair pty;
    const int slave = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (!pty.Ok() || slave < 0 || tcgetattr(slave, &tio) != 0) return kNoFigure;
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    const size_t total = pieces * kPiece;

    std::atomic<std::chrono::nanoseconds::rep> peerCpu{0};
    std::thread peer([&] {
        const auto start = ThreadCpuTime();
        const std::string piece(kPiece, 'l');
        auto next = Clock::now();
        for (size_t i = 0; i < pieces; ++i) {
            next += kPieceGap;
            std::this_thread::sleep_until(next);
            if (::write(pty.Master(), piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
                break;
        }
        peerCpu = (ThreadCpuTime() - start).count();
    });

    const auto cpu0 = ProcessCpuTime();
    std::vector<char> buffer(4096);
    size_t got = 0;
    if (!handOver) {
        while (got < total && ReadArrival(slave, buffer, got)) {
        }
    } else {
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::atomic<size_t> handed{0};
        std::thread reader([&] {
            size_t mine = 0;
            while (mine < total && ReadArrival(slave, buffer, mine)) {
                if (mine == handed) continue;
                handed = mine;
                const uint64_t one = 1;
                if (::write(wake, &one, sizeof one) < 0) break;
            }
        });
        while (handed < total) {
            pollfd p{wake, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            uint64_t count;
            if (::read(wake, &count, sizeof count) < 0) continue;
        }
        reader.join();
        ::close(wake);
        got = handed;
    }
    const auto cpu1 = ProcessCpuTime();
    peer.join();
    ::close(slave);
    if (got != total) return kNoFigure;
    const auto own = cpu1 - cpu0 - std::chrono::nanoseconds(peerCpu.load());
    return std::chrono::duration<double, std::micro>(own).count() / static_cast<double>(pieces);
}

// Keeps the process on the first `count` processors it may use.
bool KeepToProcessors(int count) {
    cpu_set_t allowed, kept;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    CPU_ZERO(&kept);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &kept);
            ++taken;
        }
    return sched_setaffinity(0, sizeof kept, &kept) == 0;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 9, ms = 1000, cpus = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (key == "--ms")
            ms = std::max(100, std::atoi(argv[i + 1]));
        else if (key == "--cpus")
            cpus = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: hand_over_floor [--rounds N] [--ms N] [--cpus N]\n");
            return 2;
        }
    }
    if (cpus > 0 && !KeepToProcessors(cpus)) {
        std::fprintf(stderr, "hand_over_floor: cannot keep to %d processors\n", cpus);
        return 1;
    }
    const auto pieces = static_cast<size_t>(std::chrono::milliseconds(ms) / kPieceGap);
    std::vector<double> direct(static_cast<size_t>(rounds)), handed(static_cast<size_t>(rounds));
    for (int r = 0; r < rounds; ++r) {
        // The order turns from round to round, so that neither shape always comes first.
        const bool handOverFirst = r % 2 == 1;
        double& first = handOverFirst ? handed[static_cast<size_t>(r)] : direct[static_cast<size_t>(r)];
        double& second = handOverFirst ? direct[static_cast<size_t>(r)] : handed[static_cast<size_t>(r)];
        first = Measure(handOverFirst, pieces);
        second = Measure(!handOverFirst, pieces);
        std::printf("round %d: direct %.1f us, hand-over %.1f us per arrival\n", r + 1,
                    direct[static_cast<size_t>(r)], handed[static_cast<size_t>(r)]);
    }
    std::printf("\n%zu arrivals of %zu bytes a round, %s\n", pieces, kPiece,
                cpus > 0 ? (std::to_string(cpus) + " processor(s)").c_str() : "every processor allowed");
    std::printf("direct     %s us per arrival\n", MedianMinMax(direct, 1).c_str());
    std::printf("hand-over  %s us per arrival\n", MedianMinMax(handed, 1).c_str());
    std::printf("ratio      %s (hand-over / direct, within each round)\n",
                MedianMinMax(RoundRatios(handed, direct), 2).c_str());
    return 0;
}
