#pragma once

#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/types.h>
#include <sys/uio.h>

namespace serial {

// A blocking write to a terminal that another thread, or a deadline, can still end.
//
// A write on a blocking descriptor waits for room inside the kernel: under a stream that is one
// call per piece, where a non-blocking descriptor costs a poll() and a write() at every wake-up
// of the driver. Nothing but a signal ends such a wait, so Interrupt() first makes the
// descriptor non-blocking (a write not yet begun returns at once) and then signals the writing
// thread (a write under way returns with what went out, or fails with EINTR); a deadline's
// timer signals the writer the same way. The writer puts the descriptor back to blocking after
// every write that did not take all it was given, and looks at what ended it before writing
// again.
//
// The signal is one of the real-time signals that nobody in the process handles; its handler
// only turns the writer's descriptor non-blocking. Without a free one, Available() is false.
class InterruptibleWriter {
public:
    // Whether blocking writes can be ended in this process (installs the handler once).
    static bool Available();

    // `fd`: a blocking descriptor of the device, only written through this object, kept open
    // by the owner until this is destroyed.
    explicit InterruptibleWriter(int fd);
    ~InterruptibleWriter();
    InterruptibleWriter(const InterruptibleWriter&) = delete;
    InterruptibleWriter& operator=(const InterruptibleWriter&) = delete;

    // The calling thread is the writer for the scope of a Turn: Interrupt() and the deadline
    // reach it only then.
    class Turn {
    public:
        explicit Turn(InterruptibleWriter& writer);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        // Before the caller decides whether to write (stop requests, the deadline): puts the
        // descriptor back to blocking if the last write was cut short, so that whatever ends
        // the next one happens after this and is seen by it.
        void Prepare();
        // One blocking writev; what ends it early: EINTR or a short count.
        ssize_t Write(const iovec* iov, int count);

    private:
        InterruptibleWriter& writer_;
    };

    // Writer thread: makes sure that the signal reaches it by `deadline`; false when no timer
    // can be had (the write cannot be ended by its deadline then). A timer already set for an
    // earlier time is kept: it interrupts early, and the writer, finding its deadline not yet
    // reached, asks again. So a stream of writes, each with a deadline a little later than the
    // one before, sets the timer once per time-out, not once per write; it may interrupt the
    // thread once more after the last write, which ends nothing.
    bool EnsureDeadline(std::chrono::steady_clock::time_point deadline);

    // Any thread, while the descriptor is open: the write under way ends, and the next one
    // does not wait, until the writer has prepared again.
    void Interrupt();

private:
    const int fd_;
    bool cutShort_ = false; // writer thread: the last write did not take all

    std::mutex threadLock_;
    std::optional<pthread_t> writer_; // under threadLock_: the thread inside a Turn

    // Writer thread: the deadline's timer, made for the thread that armed it.
    bool haveTimer_ = false;
    bool armed_ = false;
    std::chrono::steady_clock::time_point armedFor_;
    pid_t timerThread_ = 0;
    timer_t timer_{};
};

} // namespace serial
