// TCommX, QSerialPort and a plain descriptor loop over the same pseudo-terminal in one run,
// round by round, the order of the three rotated from round to round:
//   transmit  throughput and processor time per MB while a peer thread drains the master side
//   receive   the same for a flood that a peer thread writes into the master side
//   line      processor time per MB received from a peer that sends at the tool's line rate
//             (115200 bit/s, 8N2) in a UART FIFO's 16-byte pieces
//   latency   from the peer's write of a short reply line to the moment the receiving handler
//             has the whole line (median and 99th percentile of each round)
// Every figure is reported as median (min-max) over the rounds, every comparison as the median
// of the ratios taken within one round: the sides of one round share the machine's state, so
// their ratio stays steady when the machine's load drifts.
//
//   serial_side_by_side [--rounds N] [--tx-mib N] [--rx-mib N] [--samples N] [--line-ms N]
//                       [--budget S] [--only tcommx|qserialport|raw]
//                       [--measure transmit|receive|line|latency]
//
// --only and --measure narrow the run to one side or one measurement, e.g. to count a side's
// system calls with strace -c -f.
//
// The run stops starting rounds once --budget seconds have passed, and a watchdog ends the
// program should a side hang.

#include <QCoreApplication>
#include <QEventLoop>
#include <QSerialPort>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ProcessStats.h"
#include "PtyPair.h"
#include "RoundStats.h"
#include "commx/CommX.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr int kPortNo = 7;               // the number the device opener resolves to the pty
constexpr size_t kChunk = 64 * 1024;     // what a caller hands over per transmit call
constexpr size_t kRawBlock = 2048;       // the raw loop writes TCommX's default block size
constexpr size_t kQtQueued = 256 * 1024; // QSerialPort is topped up to this many queued bytes
constexpr auto kPingGap = std::chrono::microseconds(500);
const std::string kReplyLine = "VR 2.10\r";

// Processor time is measured in-process: the process's CPU clock over the measured interval,
// minus what the peer thread used meanwhile (read by that thread from its own CPU clock). What
// remains is the main thread and every thread the side under test runs (TCommX's transmit and
// receive threads) and nothing else: the other sides are closed, and the program starts no
// other threads. A child process per side would give the same figure but would have to carry
// the pty, the device opener and a Qt event loop across fork().

// Wakes the main thread's event loop from any thread once something is done. A notification
// that comes before the wait begins is kept.
class Waiter {
public:
    void Notify() {
        done_ = true;
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                if (loop_) loop_->quit();
            },
            Qt::QueuedConnection);
    }
    bool Done() const { return done_; }
    // Runs the event loop until notified or `timeoutMs` passed; returns whether notified.
    bool Wait(int timeoutMs) {
        if (done_) return true;
        QEventLoop loop;
        loop_ = &loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        loop_ = nullptr;
        return done_;
    }

private:
    QObject context_; // its destruction drops a notification still queued
    std::atomic<bool> done_{false};
    QEventLoop* loop_ = nullptr;
};

// A thread on the master side that starts when told and measures its own processor time.
class Peer {
public:
    explicit Peer(std::function<void(const std::atomic<bool>& stop)> work)
        : thread_([this, work = std::move(work)] {
              go_.wait(false);
              const nanoseconds start = ThreadCpuTime();
              work(stop_);
              cpu_ = ThreadCpuTime() - start;
              if (finished_) finished_();
          }) {}
    ~Peer() { Stop(); }
    void OnFinished(std::function<void()> f) { finished_ = std::move(f); }
    void Go() {
        go_ = true;
        go_.notify_one();
    }
    // Stops the work and joins the thread; after that Cpu() is final.
    void Stop() {
        stop_ = true;
        Go();
        if (thread_.joinable()) thread_.join();
    }
    nanoseconds Cpu() const { return cpu_; }

private:
    std::atomic<bool> go_{false}, stop_{false};
    std::function<void()> finished_;
    nanoseconds cpu_{0};
    std::thread thread_; // last: starts once the rest is set up
};

// Waits until the master side is readable or writable; false when the stop flag is raised.
bool WaitMaster(int master, short events, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd p{master, events, 0};
        if (::poll(&p, 1, 100) > 0) return true;
    }
    return false;
}

// One way of using the port. `sink` gets every received byte on the main thread.
class Side {
public:
    virtual ~Side() = default;
    virtual const char* Name() const = 0;
    virtual bool Open() = 0;
    virtual void Close() = 0;
    // Sends `total` bytes of `chunk` repeated, then waits until the peer has them all.
    virtual bool Transmit(const std::vector<char>& chunk, size_t total, Waiter& drained, int timeoutMs) = 0;
    // Delivers what arrives to `sink` until `done` is notified.
    virtual bool Receive(Waiter& done, int timeoutMs) = 0;

    std::function<void(const char* data, size_t size)> sink;
};

// TCommX as the program uses it: a port number resolved by the device opener, the line
// settings of the tool, blocks handed to TransBlock, and an OnReceive handler that reads what
// the event announces with ReceiveBlock.
class CommXSide final : public Side {
public:
    explicit CommXSide(serial::DeviceOpener opener) {
        comm_.SetDeviceOpener(std::move(opener));
        comm_.SetPortNo(kPortNo);
        comm_.SetBitRate(115200);
        comm_.SetStopBit(csb2);
        comm_.SetOnReceive([this](TComponent*, int size) { OnReceive(size); });
    }
    const char* Name() const override { return "TCommX"; }
    bool Open() override {
        try {
            comm_.PortOpen();
            return true;
        } catch (const ECommError& e) {
            std::fprintf(stderr, "TCommX: %s\n", e.what());
            return false;
        }
    }
    void Close() override { comm_.PortClose(); }
    bool Transmit(const std::vector<char>& chunk, size_t total, Waiter& drained, int timeoutMs) override {
        for (size_t sent = 0; sent < total;) {
            const int n = static_cast<int>(std::min(chunk.size(), total - sent));
            if (!comm_.TransBlock(chunk.data(), n)) return false;
            sent += static_cast<size_t>(n);
        }
        return drained.Wait(timeoutMs);
    }
    bool Receive(Waiter& done, int timeoutMs) override { return done.Wait(timeoutMs); }

private:
    void OnReceive(int size) {
        if (size <= 0) return;
        if (buffer_.size() < static_cast<size_t>(size)) buffer_.resize(static_cast<size_t>(size));
        const int n = comm_.ReceiveBlock(buffer_.data(), size);
        if (n > 0 && sink) sink(buffer_.data(), static_cast<size_t>(n));
    }
    TCommX comm_;
    std::vector<char> buffer_;
};

// QSerialPort as a Qt developer would stream with it: the same line settings, writes topped up
// from bytesWritten so that a bounded amount waits in its buffer, and a readyRead handler that
// reads what is available.
class QtSide final : public Side {
public:
    explicit QtSide(const std::string& path) {
        port_.setPortName(QString::fromStdString(path));
        QObject::connect(&port_, &QSerialPort::readyRead, [this] { OnReadyRead(); });
    }
    const char* Name() const override { return "QSerialPort"; }
    bool Open() override {
        if (!port_.open(QIODevice::ReadWrite)) {
            std::fprintf(stderr, "QSerialPort: %s\n", qPrintable(port_.errorString()));
            return false;
        }
        return port_.setBaudRate(115200) && port_.setDataBits(QSerialPort::Data8) &&
               port_.setParity(QSerialPort::NoParity) && port_.setStopBits(QSerialPort::TwoStop) &&
               port_.setFlowControl(QSerialPort::HardwareControl);
    }
    void Close() override { port_.close(); }
    bool Transmit(const std::vector<char>& chunk, size_t total, Waiter& drained, int timeoutMs) override {
        size_t handed = 0;
        bool failed = false;
        const auto feed = [&] {
            while (!failed && handed < total && static_cast<size_t>(port_.bytesToWrite()) < kQtQueued) {
                const qint64 n = static_cast<qint64>(std::min(chunk.size(), total - handed));
                failed = port_.write(chunk.data(), n) != n;
                handed += static_cast<size_t>(n);
            }
        };
        const QMetaObject::Connection topUp = QObject::connect(&port_, &QSerialPort::bytesWritten, feed);
        feed();
        const bool ok = drained.Wait(timeoutMs);
        QObject::disconnect(topUp);
        return ok && !failed;
    }
    bool Receive(Waiter& done, int timeoutMs) override { return done.Wait(timeoutMs); }

private:
    void OnReadyRead() {
        const qint64 available = port_.bytesAvailable();
        if (available <= 0) return;
        if (buffer_.size() < static_cast<size_t>(available)) buffer_.resize(static_cast<size_t>(available));
        const qint64 n = port_.read(buffer_.data(), available);
        if (n > 0 && sink) sink(buffer_.data(), static_cast<size_t>(n));
    }
    QSerialPort port_;
    std::vector<char> buffer_;
};

// The floor: the slave opened and set up by hand, blocking write() of TCommX's block size on
// transmit, poll() and one read() per wake-up on receive, no threads and no event loop.
class RawSide final : public Side {
public:
    explicit RawSide(std::string path) : path_(std::move(path)) {}
    ~RawSide() override { Close(); }
    const char* Name() const override { return "raw"; }
    bool Open() override {
        fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios tio{};
        if (fd_ < 0 || tcgetattr(fd_, &tio) != 0) {
            std::fprintf(stderr, "raw: cannot open %s: %s\n", path_.c_str(), std::strerror(errno));
            Close();
            return false;
        }
        cfmakeraw(&tio);
        cfsetspeed(&tio, B115200);
        tio.c_cflag |= CS8 | CSTOPB | CRTSCTS | CLOCAL | CREAD;
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        return tcsetattr(fd_, TCSANOW, &tio) == 0;
    }
    void Close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool Transmit(const std::vector<char>& chunk, size_t total, Waiter& drained, int timeoutMs) override {
        SetBlocking(true);
        bool ok = true;
        for (size_t sent = 0; ok && sent < total;) {
            const ssize_t n = ::write(fd_, chunk.data(), std::min(kRawBlock, total - sent));
            if (n > 0)
                sent += static_cast<size_t>(n);
            else
                ok = n < 0 && errno == EINTR;
        }
        SetBlocking(false);
        return ok && drained.Wait(timeoutMs);
    }
    bool Receive(Waiter& done, int timeoutMs) override {
        std::vector<char> buffer(kChunk);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done.Done() && Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            if (!(p.revents & POLLIN)) return false; // hang-up or error
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n > 0 && sink) sink(buffer.data(), static_cast<size_t>(n));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
        }
        return done.Done();
    }

private:
    void SetBlocking(bool blocking) {
        const int flags = fcntl(fd_, F_GETFL);
        fcntl(fd_, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
    }
    std::string path_;
    int fd_ = -1;
};

struct Throughput {
    double mbps = kNoFigure;
    double cpuMsPerMB = kNoFigure;
};

Throughput Figures(size_t bytes, Clock::duration elapsed, nanoseconds cpu) {
    const double mb = static_cast<double>(bytes) / 1e6;
    return {mb / std::chrono::duration<double>(elapsed).count(),
            std::chrono::duration<double, std::milli>(cpu).count() / mb};
}

Throughput MeasureTransmit(Side& side, PtyPair& pty, size_t total, int timeoutMs) {
    static const std::vector<char> chunk(kChunk, 't');
    tcflush(pty.Master(), TCIOFLUSH);
    Waiter drained;
    size_t got = 0;
    Clock::time_point end{};
    Peer drain([&](const std::atomic<bool>& stop) {
        std::vector<char> buffer(kChunk);
        while (got < total && WaitMaster(pty.Master(), POLLIN, stop)) {
            const ssize_t n = ::read(pty.Master(), buffer.data(), buffer.size());
            if (n > 0) got += static_cast<size_t>(n);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        }
        end = Clock::now();
    });
    drain.OnFinished([&] { drained.Notify(); });
    const nanoseconds cpu0 = ProcessCpuTime();
    const auto start = Clock::now();
    drain.Go();
    const bool ok = side.Transmit(chunk, total, drained, timeoutMs);
    const nanoseconds cpu1 = ProcessCpuTime();
    drain.Stop();
    if (!ok || got != total) {
        std::fprintf(stderr, "%s: transmit failed (%zu of %zu bytes arrived)\n", side.Name(), got, total);
        return {};
    }
    return Figures(total, end - start, cpu1 - cpu0 - drain.Cpu());
}

Throughput MeasureReceive(Side& side, PtyPair& pty, size_t total, int timeoutMs) {
    tcflush(pty.Master(), TCIOFLUSH);
    Waiter done;
    size_t got = 0;
    Clock::time_point end{};
    side.sink = [&](const char*, size_t n) {
        got += n;
        if (got >= total && !done.Done()) {
            end = Clock::now();
            done.Notify();
        }
    };
    Peer flood([&](const std::atomic<bool>& stop) {
        static const std::vector<char> chunk(kChunk, 'r');
        for (size_t sent = 0; sent < total && WaitMaster(pty.Master(), POLLOUT, stop);) {
            const ssize_t n = ::write(pty.Master(), chunk.data(), std::min(chunk.size(), total - sent));
            if (n > 0) sent += static_cast<size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        }
    });
    const nanoseconds cpu0 = ProcessCpuTime();
    const auto start = Clock::now();
    flood.Go();
    const bool ok = side.Receive(done, timeoutMs);
    const nanoseconds cpu1 = ProcessCpuTime();
    flood.Stop();
    side.sink = nullptr;
    if (!ok || got != total) {
        std::fprintf(stderr, "%s: receive failed (%zu of %zu bytes arrived)\n", side.Name(), got, total);
        return {};
    }
    return Figures(total, end - start, cpu1 - cpu0 - flood.Cpu());
}

// A device on a real line at the tool's 115200 bit/s, 8N2 (11 bits a character), delivers about
// 10.5 KB/s, a UART FIFO's 16 bytes at a time: every arrival is small and handled alone, so the
// processor time per MB is the cost of an arrival.
constexpr size_t kLineChunk = 16;
constexpr std::chrono::nanoseconds kLineChunkGap{kLineChunk * 11 * 1'000'000'000LL / 115200};

// Processor time per MB while the peer sends at line rate for `ms` milliseconds.
double MeasureLineRateReceive(Side& side, PtyPair& pty, int ms, int timeoutMs) {
    tcflush(pty.Master(), TCIOFLUSH);
    const size_t chunks = static_cast<size_t>(std::chrono::milliseconds(ms) / kLineChunkGap);
    const size_t total = chunks * kLineChunk;
    Waiter done;
    size_t got = 0;
    side.sink = [&](const char*, size_t n) {
        got += n;
        if (got >= total && !done.Done()) done.Notify();
    };
    Peer device([&](const std::atomic<bool>& stop) {
        static const std::string chunk(kLineChunk, 'l');
        auto next = Clock::now();
        for (size_t i = 0; i < chunks && !stop; ++i) {
            next += kLineChunkGap;
            std::this_thread::sleep_until(next);
            if (::write(pty.Master(), chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
                break;
        }
    });
    const nanoseconds cpu0 = ProcessCpuTime();
    device.Go();
    const bool ok = side.Receive(done, timeoutMs);
    const nanoseconds cpu1 = ProcessCpuTime();
    device.Stop();
    side.sink = nullptr;
    if (!ok || got != total) {
        std::fprintf(stderr, "%s: line-rate receive failed (%zu of %zu bytes arrived)\n", side.Name(), got,
                     total);
        return kNoFigure;
    }
    return std::chrono::duration<double, std::milli>(cpu1 - cpu0 - device.Cpu()).count() /
           (static_cast<double>(total) / 1e6);
}

struct Latency {
    double medianUs = kNoFigure;
    double p99Us = kNoFigure;
};

// The peer writes one reply line, waits until the handler has it, pauses, and writes the next:
// every line is an arrival of its own after an idle line, as a device's replies are.
Latency MeasureLatency(Side& side, PtyPair& pty, int samples, int timeoutMs) {
    tcflush(pty.Master(), TCIOFLUSH);
    Waiter done;
    std::mutex lock;
    std::condition_variable handled;
    int lines = 0;     // with lock
    bool quit = false; // with lock
    std::atomic<Clock::rep> sentAt{0};
    std::vector<double> micros;
    size_t got = 0;
    side.sink = [&](const char*, size_t n) {
        const auto now = Clock::now().time_since_epoch().count();
        got += n;
        while (micros.size() < static_cast<size_t>(samples) &&
               got >= (micros.size() + 1) * kReplyLine.size()) {
            micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::duration(now - sentAt)).count());
            {
                std::lock_guard hold(lock);
                lines = static_cast<int>(micros.size());
            }
            handled.notify_one();
        }
        if (micros.size() == static_cast<size_t>(samples)) done.Notify();
    };
    Peer pinger([&](const std::atomic<bool>& stop) {
        for (int i = 0; i < samples && !stop; ++i) {
            std::this_thread::sleep_for(kPingGap);
            sentAt = Clock::now().time_since_epoch().count();
            if (::write(pty.Master(), kReplyLine.data(), kReplyLine.size()) !=
                static_cast<ssize_t>(kReplyLine.size()))
                break;
            std::unique_lock hold(lock);
            if (!handled.wait_for(hold, std::chrono::seconds(2), [&] { return lines > i || quit; }) || quit)
                break;
        }
    });
    pinger.Go();
    const bool ok = side.Receive(done, timeoutMs);
    {
        std::lock_guard hold(lock);
        quit = true;
    }
    handled.notify_all();
    pinger.Stop();
    side.sink = nullptr;
    if (!ok) {
        std::fprintf(stderr, "%s: latency run failed (%zu of %d lines)\n", side.Name(), micros.size(),
                     samples);
        return {};
    }
    return {Median(micros), Percentile(micros, 99)};
}

struct Options {
    int rounds = 11;
    size_t txMiB = 32;
    size_t rxMiB = 16;
    int samples = 500;
    int lineMs = 1000;
    int budgetSeconds = 100;
    std::string only;
    std::string measure;
    bool Measures(const char* what) const { return measure.empty() || measure == what; }
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--rounds")
            o.rounds = std::max(1, std::atoi(value));
        else if (key == "--tx-mib")
            o.txMiB = std::max(1ul, std::strtoul(value, nullptr, 10));
        else if (key == "--rx-mib")
            o.rxMiB = std::max(1ul, std::strtoul(value, nullptr, 10));
        else if (key == "--samples")
            o.samples = std::max(10, std::atoi(value));
        else if (key == "--line-ms")
            o.lineMs = std::max(100, std::atoi(value));
        else if (key == "--budget")
            o.budgetSeconds = std::max(1, std::atoi(value));
        else if (key == "--only")
            o.only = value;
        else if (key == "--measure")
            o.measure = value;
        else {
            std::fprintf(stderr,
                         "usage: serial_side_by_side [--rounds N] [--tx-mib N] [--rx-mib N] [--samples N] "
                         "[--line-ms N] [--budget S] [--only tcommx|qserialport|raw] "
                         "[--measure transmit|receive|line|latency]\n");
            std::exit(2);
        }
    }
    return o;
}

// One series per figure and side, a value per round.
enum Figure { TxMBps, TxCpu, RxMBps, RxCpu, LineCpu, LatMedian, LatP99, FigureCount };
constexpr const char* kFigureNames[FigureCount] = {
    "transmit MB/s",       "transmit CPU ms/MB", "receive MB/s",  "receive CPU ms/MB",
    "115200 rx CPU ms/MB", "latency median us",  "latency p99 us"};
constexpr int kDecimals[FigureCount] = {1, 2, 1, 2, 0, 0, 0};

// One figure, or "-" when it was not measured.
std::string Shown(double value, int decimals) {
    if (std::isnan(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void PrintTable(const std::vector<std::unique_ptr<Side>>& sides,
                const std::vector<std::vector<std::vector<double>>>& series) {
    std::printf("\n%-20s", "figure");
    for (const auto& s : sides)
        std::printf(" %-24s", s->Name());
    for (size_t k = 1; k < sides.size(); ++k)
        std::printf(" %-20s", (std::string(sides[0]->Name()) + "/" + sides[k]->Name()).c_str());
    std::printf("\n");
    for (int f = 0; f < FigureCount; ++f) {
        std::printf("%-20s", kFigureNames[f]);
        for (size_t s = 0; s < sides.size(); ++s)
            std::printf(" %-24s", MedianMinMax(series[s][f], kDecimals[f]).c_str());
        for (size_t k = 1; k < sides.size(); ++k)
            std::printf(" %-20s", MedianMinMax(RoundRatios(series[0][f], series[k][f]), 2).c_str());
        std::printf("\n");
    }
    std::printf("figures: median (min-max) over the rounds; ratios: median (min-max) of the ratios within a "
                "round\n(throughput: higher is better; CPU per MB and latency: lower is better)\n");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = Parse(argc, argv);
    const auto started = Clock::now();
    const auto budget = std::chrono::seconds(options.budgetSeconds);
    // Should a side hang, the program still ends on its own.
    std::thread([limit = budget + std::chrono::seconds(30)] {
        std::this_thread::sleep_for(limit);
        std::fprintf(stderr, "serial_side_by_side: no end after %lld s, giving up\n",
                     static_cast<long long>(limit.count()));
        std::_Exit(3);
    }).detach();

    PtyPair pty;
    if (!pty.Ok()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    const serial::DeviceOpener opener = serial::NativeOpener([&](int n) -> std::optional<std::string> {
        if (n != kPortNo) return std::nullopt;
        return pty.SlavePath();
    });

    std::vector<std::unique_ptr<Side>> sides;
    if (options.only.empty() || options.only == "tcommx")
        sides.push_back(std::make_unique<CommXSide>(opener));
    if (options.only.empty() || options.only == "qserialport")
        sides.push_back(std::make_unique<QtSide>(pty.SlavePath()));
    if (options.only.empty() || options.only == "raw")
        sides.push_back(std::make_unique<RawSide>(pty.SlavePath()));
    if (sides.empty()) {
        std::fprintf(stderr, "--only takes tcommx, qserialport or raw\n");
        return 2;
    }

    const size_t txBytes = options.txMiB << 20, rxBytes = options.rxMiB << 20;
    const int timeoutMs = 30000;
    std::printf(
        "serial_side_by_side: %d rounds, order rotated; transmit %zu MiB, receive %zu MiB, %d latency "
        "lines a round\n",
        options.rounds, options.txMiB, options.rxMiB, options.samples);
    std::vector<std::vector<std::vector<double>>> series(
        sides.size(),
        std::vector<std::vector<double>>(FigureCount, std::vector<double>(options.rounds, kNoFigure)));
    int rounds = 0;
    for (int r = 0; r < options.rounds; ++r) {
        if (Clock::now() - started > budget) {
            std::printf("time budget of %d s spent: stopping after %d rounds\n", options.budgetSeconds,
                        rounds);
            break;
        }
        std::printf("round %d:", r + 1);
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t s = (static_cast<size_t>(r) + k) % sides.size();
            Side& side = *sides[s];
            if (!side.Open()) {
                // A pty slave keeps the exclusive mark (TIOCEXCL) of a side that closed without
                // clearing it as long as the master is open; only root may open it then.
                if (geteuid() != 0)
                    std::fprintf(stderr,
                                 "%s: could not open the pty; if a side before it left the pty marked "
                                 "exclusive, run the benchmark as root\n",
                                 side.Name());
                continue;
            }
            const Throughput tx =
                options.Measures("transmit") ? MeasureTransmit(side, pty, txBytes, timeoutMs) : Throughput{};
            const Throughput rx =
                options.Measures("receive") ? MeasureReceive(side, pty, rxBytes, timeoutMs) : Throughput{};
            const double line = options.Measures("line")
                                    ? MeasureLineRateReceive(side, pty, options.lineMs, timeoutMs)
                                    : kNoFigure;
            const Latency lat = options.Measures("latency")
                                    ? MeasureLatency(side, pty, options.samples, timeoutMs)
                                    : Latency{};
            side.Close();
            auto& f = series[s];
            f[TxMBps][r] = tx.mbps;
            f[TxCpu][r] = tx.cpuMsPerMB;
            f[RxMBps][r] = rx.mbps;
            f[RxCpu][r] = rx.cpuMsPerMB;
            f[LineCpu][r] = line;
            f[LatMedian][r] = lat.medianUs;
            f[LatP99][r] = lat.p99Us;
            std::printf(
                "  %s: tx %s MB/s %s ms/MB, rx %s MB/s %s ms/MB, 115200 rx %s ms/MB, latency %s/%s us;",
                side.Name(), Shown(tx.mbps, 1).c_str(), Shown(tx.cpuMsPerMB, 2).c_str(),
                Shown(rx.mbps, 1).c_str(), Shown(rx.cpuMsPerMB, 2).c_str(), Shown(line, 0).c_str(),
                Shown(lat.medianUs, 0).c_str(), Shown(lat.p99Us, 0).c_str());
        }
        std::printf("\n");
        std::fflush(stdout);
        ++rounds;
    }
    PrintTable(sides, series);
    std::printf("run took %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
    return 0;
}
