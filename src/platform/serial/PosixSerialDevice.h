#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "serial/SerialDevice.h"

struct termios;

namespace serial {

// A serial port on a POSIX terminal device (termios). Opened exclusively (TIOCEXCL and an
// advisory flock, so a second opener fails also for root), in raw mode and non-blocking.
//
// Overlapped operations become short non-blocking attempts plus poll() on the descriptor and
// on wake-up events; Close() wakes every waiter and releases the descriptor only when no call
// is inside it any more, so a reused descriptor number is never touched.
class PosixSerialDevice final : public SerialDevice {
public:
    // Opens `path`; null with errno set when it cannot be opened exclusively as a terminal.
    static std::shared_ptr<PosixSerialDevice> Open(const std::string& path);
    ~PosixSerialDevice() override;

    bool SetupComm(uint32_t inQueue, uint32_t outQueue) override;
    bool PurgeComm(uint32_t flags) override;
    bool GetCommState(Dcb& dcb) override;
    bool SetCommState(const Dcb& dcb) override;
    bool GetCommTimeouts(CommTimeouts& timeouts) override;
    bool SetCommTimeouts(const CommTimeouts& timeouts) override;
    bool SetCommMask(uint32_t mask) override;
    WaitStatus WaitCommEvent(uint32_t& mask, SignalEvent& stop) override;
    bool ClearCommError(uint32_t& errors, ComStat& stat) override;
    IoResult ReadStart(uint8_t* buf, uint32_t size) override;
    IoResult ReadPoll() override;
    IoResult WriteStart(const uint8_t* buf, uint32_t size) override;
    IoResult WriteWait() override;
    bool EscapeCommFunction(uint32_t function) override;
    bool GetCommModemStatus(uint32_t& status) override;
    bool SetCommBreak() override;
    bool ClearCommBreak() override;
    void Close() override;

private:
    explicit PosixSerialDevice(int fd);

    struct LineCounters {
        int frame = 0, parity = 0, overrun = 0, brk = 0;
    };
    // Takes the line counters of the driver (where it has them) into the pending error bits
    // and break count. Caller holds the descriptor lock.
    void CollectLineEvents();
    uint32_t InputLevel() const; // bytes waiting; caller holds the descriptor lock
    std::chrono::steady_clock::time_point Deadline(uint32_t constantMs, uint32_t multiplierMs,
                                                   uint32_t size) const;
    bool SetModemLine(int bit, bool on);

    mutable std::shared_mutex fdLock_; // shared: a call uses fd_; exclusive: Close releases it
    int fd_;
    std::atomic<bool> closed_{false};
    int closedEvent_;  // eventfd, set once at Close and never consumed
    int txAbortEvent_; // eventfd, set by a transmit purge

    std::mutex settingsLock_;
    Dcb dcb_;
    CommTimeouts timeouts_;
    std::atomic<uint32_t> eventMask_{0};

    std::mutex countersLock_;
    bool countersSupported_ = true;
    LineCounters lastCounters_;
    std::atomic<uint32_t> pendingErrors_{0};
    std::atomic<int> pendingBreaks_{0};

    // Arrival accounting: bytes taken out of the input queue (read or purged), and the total
    // arrivals already announced by an event wait.
    std::atomic<uint64_t> consumed_{0};
    uint64_t announced_ = 0; // receive thread only
    bool hungUp_ = false;    // receive thread only

    std::atomic<uint64_t> rxAbortGeneration_{0};
    std::atomic<uint64_t> txAbortGeneration_{0};

    struct Pending {
        bool active = false;
        uint8_t* buf = nullptr;
        const uint8_t* cbuf = nullptr;
        uint32_t size = 0;
        uint32_t done = 0;
        bool hasDeadline = false;
        std::chrono::steady_clock::time_point deadline;
        uint64_t abortGeneration = 0;
    };
    Pending read_;  // owner thread
    Pending write_; // transmit thread
};

// termios <-> line settings, exposed for tests.
bool DcbToTermios(const Dcb& dcb, termios& tio);
bool TermiosMatches(const termios& wanted, const termios& actual);

} // namespace serial
