#include "platform/serial/posix/InterruptibleWrite.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace serial {

namespace {

int interruptSignal = 0; // set once by Available()

// The descriptor of the write the thread is inside a Turn of; -1 elsewhere. Read by the signal
// handler, so it must be plain thread-local storage that needs no allocation.
__attribute__((tls_model("initial-exec"))) thread_local int turnDescriptor = -1;
thread_local bool signalUnblocked = false;

pid_t CurrentThreadId() {
    static thread_local const pid_t id = ::gettid();
    return id;
}

// Makes the interrupted thread's next write return at once: a signal that lands just before
// the write begins (the write itself would then wait) is not lost.
void OnInterrupt(int) {
    const int fd = turnDescriptor;
    if (fd < 0) return;
    const int saved = errno;
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    errno = saved;
}

// The highest real-time signal that has no handler yet; 0 when all are taken.
int ClaimSignal() {
    for (int s = SIGRTMAX; s >= SIGRTMIN; --s) {
        struct sigaction current {};
        if (::sigaction(s, nullptr, &current) != 0) continue;
        const bool free = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
        if (!free) continue;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: the interrupted write returns
        if (::sigaction(s, &action, nullptr) == 0) return s;
    }
    return 0;
}

} // namespace

bool InterruptibleWriter::Available() {
    static std::once_flag once;
    std::call_once(once, [] { interruptSignal = ClaimSignal(); });
    return interruptSignal != 0;
}

InterruptibleWriter::InterruptibleWriter(int fd) : fd_(fd) {}

InterruptibleWriter::~InterruptibleWriter() {
    if (haveTimer_) ::timer_delete(timer_);
}

InterruptibleWriter::Turn::Turn(InterruptibleWriter& writer) : writer_(writer) {
    if (!signalUnblocked) {
        // A thread made by one that blocks signals inherits the mask; this one must get it.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, interruptSignal);
        signalUnblocked = ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr) == 0;
    }
    turnDescriptor = writer_.fd_;
    std::lock_guard lock(writer_.threadLock_);
    writer_.writer_ = ::pthread_self();
}

InterruptibleWriter::Turn::~Turn() {
    {
        std::lock_guard lock(writer_.threadLock_);
        writer_.writer_.reset();
    }
    turnDescriptor = -1;
}

void InterruptibleWriter::Turn::Prepare() {
    if (!writer_.cutShort_) return;
    writer_.cutShort_ = false;
    // Blocking again; an Interrupt() from now on is seen by the caller's checks or ends the
    // next write.
    ::fcntl(writer_.fd_, F_SETFL, 0);
}

ssize_t InterruptibleWriter::Turn::Write(const iovec* iov, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += iov[i].iov_len;
    const ssize_t n = ::writev(writer_.fd_, iov, count);
    // A write cut short may have been ended by an interrupt, which left the descriptor
    // non-blocking.
    writer_.cutShort_ = n < 0 || static_cast<size_t>(n) < total;
    return n;
}

bool InterruptibleWriter::EnsureDeadline(std::chrono::steady_clock::time_point deadline) {
    if (armed_ && armedFor_ <= deadline && std::chrono::steady_clock::now() < armedFor_) return true;
    const pid_t thread = CurrentThreadId();
    if (!haveTimer_ || timerThread_ != thread) {
        if (haveTimer_) ::timer_delete(timer_);
        armed_ = false;
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = interruptSignal;
        event._sigev_un._tid = thread; // sigev_notify_thread_id, which this C library does not name
        haveTimer_ = ::timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
        timerThread_ = thread;
        if (!haveTimer_) return false;
    }
    // The steady clock counts from the same origin as CLOCK_MONOTONIC. A deadline already
    // past fires at once (a zero time would disarm instead).
    const auto sinceOrigin =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(sinceOrigin.count() / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(sinceOrigin.count() % 1'000'000'000);
    if (when.it_value.tv_sec <= 0 && when.it_value.tv_nsec <= 0) when.it_value.tv_nsec = 1;
    armed_ = ::timer_settime(timer_, TIMER_ABSTIME, &when, nullptr) == 0;
    armedFor_ = deadline;
    return armed_;
}

void InterruptibleWriter::Interrupt() {
    // Non-blocking first: a write the signal comes too early for does not wait either.
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    std::lock_guard lock(threadLock_);
    if (writer_) ::pthread_kill(*writer_, interruptSignal);
}

} // namespace serial
