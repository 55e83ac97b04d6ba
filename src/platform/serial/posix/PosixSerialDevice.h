#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <sys/uio.h>

#include "platform/serial/SerialDevice.h"
#include "platform/serial/posix/ByteQueue.h"
#include "platform/serial/posix/InterruptibleWrite.h"
#include "platform/serial/posix/MarkedInput.h"
#include "platform/serial/posix/PosixTermios.h"
#include "platform/serial/posix/Termios2.h"

namespace serial {

// The driver's line counters (TIOCGICOUNT) that matter here. `overrun` is the UART's own
// overrun; the tty layer's buffer overflow (buf_overrun) is left out on purpose.
struct LineCounters {
    int frame = 0, parity = 0, overrun = 0, brk = 0;
};

// The line error bits for what the counters say happened between two readings.
uint32_t CounterErrorBits(const LineCounters& before, const LineCounters& now);

// A serial port on a POSIX terminal device (termios). Opened exclusively (TIOCEXCL and an
// advisory flock, so a second opener fails also for root), in raw mode and non-blocking.
// Programs that take neither (a plain `cat` of the device) are not kept out by the driver: they
// are found through /proc and reported as a warning on standard error.
//
// Input runs with PARMRK: breaks and bytes with line errors come marked in the stream, so they
// are reported without a made-up 0x00 byte. The marked stream is read into a queue of our own,
// which is what the input level and reads see. A pseudo-terminal, which has no line, reads plain.
// The receive thread reads on while a handler runs (ReadAheadUntil), so a stream is handed over
// in a few large pieces.
//
// Overlapped operations become short non-blocking attempts plus poll() on the descriptor and
// on wake-up events; Close() wakes every waiter and releases the descriptor only when no call
// is inside it any more, so a reused descriptor number is never touched. A gathered write that
// has to wait for room waits inside a blocking write on a second descriptor of the same
// terminal, which a transmit purge, Close() or the write's deadline end (InterruptibleWriter):
// a stream then costs one call per piece instead of a poll() and a write() per wake-up.
class PosixSerialDevice final : public SerialDevice {
public:
    // Opens `path` as `options` say; no device, with errno set and the reason given, when it
    // cannot be opened exclusively as a terminal. The opening's notes go to options.notes.
    static Opening Open(const std::string& path, const OpenOptions& options = {});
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
    bool ClearCommErrorInput(uint32_t& errors, uint32_t& inQueue) override;
    uint32_t TakeErrors() override;
    void ReadAheadUntil(HandlerDone& done, bool moreToSend) override;
    IoResult ReadStart(uint8_t* buf, uint32_t size) override;
    IoResult ReadPoll() override;
    IoResult WriteStart(const uint8_t* buf, uint32_t size) override;
    IoResult WriteWait() override;
    IoResult WriteGatherStart(const WriteSpan* spans, size_t count) override;
    IoResult WriteGatherMore() override;
    bool EscapeCommFunction(uint32_t function) override;
    bool GetCommModemStatus(uint32_t& status) override;
    bool SetCommBreak() override;
    bool ClearCommBreak() override;
    bool Lost() const override { return hungUp_.load(); }
    void Close() override;

private:
    PosixSerialDevice(int fd, int writeFd, std::string path, bool marked, NoteSinkPtr notes);
    void ShutDownQuietly(); // caller holds the descriptor lock exclusively

    // Takes the line counters of the driver (where it has them) into the pending error bits
    // and break count. Caller holds the descriptor lock.
    void CollectLineEvents();
    // Moves what the driver has into the input queue, up to its capacity. Caller holds the
    // descriptor lock (shared), not inputLock_. A caller other than the event wait tells the
    // wait about what it moved (`tellWait`). Returns the size of the last read that had data.
    size_t Pump(bool tellWait = true);
    static constexpr size_t kDriverRead = 4096; // the line discipline's own buffer
    // A read of at least this much found the driver's buffer (nearly) full.
    static constexpr size_t kBehindRead = kDriverRead / 2;
    // While behind a stream, what one event gathers at most, and how long it waits for more.
    static constexpr size_t kGatherPerEvent = 98304;
    static constexpr int kGatherWaitMs = 1;
    // One writev of what is left of the gathered write; what the driver took is added to
    // write_.done. Caller holds the descriptor lock.
    ssize_t WriteGathered();
    // Whether the pending write was ended from outside (the port shut, the output purged), and
    // whether its deadline has passed (it then completes with what went out).
    bool WriteAborted() const { return closed_ || txAbortGeneration_.load() != write_.abortGeneration; }
    bool WriteOutOfTime() const {
        return write_.hasDeadline && std::chrono::steady_clock::now() >= write_.deadline;
    }
    // The spans of the gathered write from write_.done on, at most `limit` bytes, into iov_.
    void GatherRest(size_t limit);
    // The two ways of waiting for room, and the end of a gathered write.
    IoResult WriteGatherPolled();
    IoResult WriteGatherBlocking();
    IoResult FinishGathered(IoStatus status);
    // What one blocking write takes at most, the blocks it carries finished after it: a whole
    // batch of the transmit thread at the default block size (32 of 2 KiB). Smaller pieces
    // finish blocks sooner but cost more calls and, on a pseudo-terminal, throughput.
    static constexpr size_t kBlockingPiece = 65536;
    void NoteHangUp();
    // The time-outs as set now, copied under their lock (a transfer keeps its own copy).
    CommTimeouts TimeoutsNow();
    std::chrono::steady_clock::time_point Deadline(uint32_t constantMs, uint32_t multiplierMs,
                                                   uint32_t size) const;
    bool SetModemLine(int bit, bool on);

    mutable std::shared_mutex fdLock_; // shared: a call uses fd_; exclusive: Close releases it
    int fd_;
    int writeFd_; // blocking, for gathered writes that wait for room; -1: they poll
    std::unique_ptr<InterruptibleWriter> writer_; // on writeFd_
    // Input comes marked (PARMRK) where a line can carry breaks and errors; a pseudo-terminal's
    // comes plain.
    const bool markedInput_;
    std::atomic<bool> closed_{false};
    int closedEvent_;  // eventfd, set once at Close and never consumed
    int txAbortEvent_; // eventfd, set by a transmit purge

    std::mutex settingsLock_;
    Dcb dcb_;
    CommTimeouts timeouts_;
    std::atomic<uint32_t> eventMask_{0};

    const std::string path_;
    const NoteSinkPtr notes_; // this opening's; reported into from any thread
    SavedSettings found_;     // the line settings the port had when it was opened, put back at Close
    std::mutex countersLock_;
    bool countersSupported_ = true;
    LineCounters lastCounters_;
    std::atomic<uint32_t> pendingErrors_{0};
    std::atomic<int> pendingBreaks_{0};

    std::mutex driverLock_; // one reader of the driver at a time; taken before inputLock_
    std::mutex inputLock_;
    ByteQueue input_; // received data, markers taken out
    MarkedInput marked_;
    uint64_t arrived_ = 0; // bytes ever put into input_
    // Several of the driver's line buffers (4 KiB each), so that a stream is taken in large
    // pieces; flow control still starts in the driver once the program stops reading.
    static constexpr size_t kMinInputQueue = 131072;
    size_t inputCapacity_ = kMinInputQueue;
    int rxWakeEvent_;          // eventfd: input_ changed outside the receive thread
    bool waitPolling_ = false; // under inputLock_: the event wait sleeps until rxWakeEvent_ tells
    uint64_t announced_ = 0;   // receive thread only: arrivals already announced
    // The receive thread reads on while a handler runs: the input level need not ask the
    // driver, and what another thread reads meanwhile must wake it (rxWakeEvent_).
    std::atomic<bool> readingAhead_{false};
    std::atomic<bool> hungUp_{false}; // set once the hang-up's note has been handed on
    std::once_flag hangUpNoted_;
    bool parityEnabled_ = false; // under settingsLock_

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
    // Transmit thread: the spans of a gathered write, and whether the driver took less than
    // offered last time (then the next write waits for room first instead of meeting EAGAIN).
    std::vector<WriteSpan> gather_;
    std::vector<iovec> iov_;
    bool outputFull_ = false;
};

} // namespace serial
