// Throughput of TCommX::TransBlock over a pseudo-terminal, against a plain write() loop on the
// same pty in the same run. A reader thread drains the master side as fast as it can.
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
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const size_t total = megabytes * 1024 * 1024;

    PtyPair pty;
    if (!pty.Ok()) {
        std::fprintf(stderr, "no pty\n");
        return 1;
    }
    serial::SetDeviceOpener(
        serial::NativeOpener([&](int) { return std::optional<std::string>(pty.SlavePath()); }));

    double bestRaw = 0, bestTrans = 0;
    for (int r = 0; r < rounds; ++r) {
        bestRaw = std::max(bestRaw, RawWriteMBps(pty, total));
        TCommX comm;
        comm.SetStopBit(csb2);
        comm.SetBitRate(115200);
        comm.PortOpen();
        bestTrans = std::max(bestTrans, TransBlockMBps(comm, pty, total));
        comm.PortClose();
    }
    std::printf("bytes per round        %zu (%d rounds, best of each)\n", total, rounds);
    std::printf("raw write() loop       %8.1f MB/s\n", bestRaw);
    std::printf("TransBlock (BufLen %d) %8.1f MB/s\n", 2048, bestTrans);
    std::printf("ratio TransBlock/raw   %8.2f\n", bestTrans / bestRaw);
    return 0;
}
