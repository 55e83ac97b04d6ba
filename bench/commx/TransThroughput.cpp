// Throughput of TCommX::TransBlock over a pseudo-terminal, against a plain write() loop on the
// same pty in the same run. A reader thread drains the master side as fast as it can.
//
// Each round runs both back to back, the order alternating; the figures are median (min-max)
// over the rounds and the ratio is the median of the ratios within a round.
//
//   trans_throughput [megabytes] [rounds]

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "PtyPair.h"
#include "RoundStats.h"
#include "commx/CommX.h"

namespace {

using Clock = std::chrono::steady_clock;

// Drains the master until `expected` bytes came; returns when they did.
class Drain {
public:
    Drain(int master, size_t expected) : master_(master), expected_(expected), thread_([this] { Run(); }) {}
    ~Drain() { thread_.join(); }
    size_t Received() const { return received_; }

private:
    void Run() {
        std::vector<char> buf(1 << 16);
        while (received_ < expected_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t n = ::read(master_, buf.data(), buf.size());
            if (n > 0)
                received_ += static_cast<size_t>(n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                break;
        }
    }
    int master_;
    size_t expected_;
    std::atomic<size_t> received_{0};
    std::thread thread_;
};

double RawWriteMBps(PtyPair& pty, size_t total) {
    const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    std::vector<char> chunk(2048, 'r');
    const auto start = Clock::now();
    {
        Drain drain(pty.Master(), total);
        for (size_t sent = 0; sent < total;) {
            const ssize_t n = ::write(fd, chunk.data(), std::min(chunk.size(), total - sent));
            if (n > 0) sent += static_cast<size_t>(n);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return static_cast<double>(total) / seconds / 1e6;
}

double TransBlockMBps(TCommX& comm, PtyPair& pty, size_t total) {
    std::vector<char> chunk(64 * 1024, 't');
    const auto start = Clock::now();
    {
        Drain drain(pty.Master(), total);
        for (size_t sent = 0; sent < total;) {
            const int n = static_cast<int>(std::min(chunk.size(), total - sent));
            if (!comm.TransBlock(chunk.data(), n)) {
                std::fprintf(stderr, "TransBlock failed\n");
                std::exit(1);
            }
            sent += static_cast<size_t>(n);
        }
    }
    return static_cast<double>(total) / std::chrono::duration<double>(Clock::now() - start).count() / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 7);
    const size_t total = megabytes * 1024 * 1024;

    PtyPair pty;
    if (!pty.Ok()) {
        std::fprintf(stderr, "no pty\n");
        return 1;
    }
    const serial::DeviceOpener opener =
        serial::NativeOpener([&](int) { return std::optional<std::string>(pty.SlavePath()); });

    // Paired rounds: each round measures both, in alternating order, so that a ratio is taken
    // between two runs that met the same load on the machine.
    std::vector<double> raw(rounds), trans(rounds);
    for (int r = 0; r < rounds; ++r) {
        const auto measureTrans = [&] {
            TCommX comm(opener);
            comm.SetStopBit(csb2);
            comm.SetBitRate(115200);
            comm.PortOpen();
            trans[r] = TransBlockMBps(comm, pty, total);
            comm.PortClose();
        };
        if (r % 2) measureTrans();
        raw[r] = RawWriteMBps(pty, total);
        if (r % 2 == 0) measureTrans();
        std::printf("round %d: raw %.1f MB/s, TransBlock %.1f MB/s, ratio %.2f\n", r + 1, raw[r], trans[r],
                    trans[r] / raw[r]);
    }
    std::printf("bytes per round        %zu (%d paired rounds; median (min-max))\n", total, rounds);
    std::printf("raw write() loop       %s MB/s\n", MedianMinMax(raw, 1).c_str());
    std::printf("TransBlock (BufLen %d) %s MB/s\n", 2048, MedianMinMax(trans, 1).c_str());
    std::printf("ratio TransBlock/raw   %s (median of the ratios within a round)\n",
                MedianMinMax(RoundRatios(trans, raw), 2).c_str());
    return 0;
}
