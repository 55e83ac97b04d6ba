/*
 * Plays a serial port in memory: the test's side queues input, breaks, errors and a hang-up or
 * scripts failures, and the SerialDevice side answers from that state and logs the calls. Both
 * sides may run on different threads, so the shared state is guarded by lock_, apart from the
 * atomic modem status. A change that a sleeping call must notice is made under lock_ and followed
 * by Wake(). Reads are driven by polling, a held write sleeps in WriteWait(), and line events are
 * collected by WaitCommEvent().
 */
#include "RecordingSerialDevice.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

using namespace serial;

namespace {

#ifdef _WIN32
void* MakeWake() {
    return ::CreateEventW(nullptr, FALSE, FALSE, nullptr); // auto-reset: a wait consumes it
}
void CloseWake(void* wake) {
    ::CloseHandle(wake);
}
void SetWake(void* wake) {
    ::SetEvent(wake);
}
// Nothing to do here: the wait that the event ended has already reset it.
void DrainWake(void*) {}
// Waits for the wake-up or `other`; true when it was `other`.
bool WaitWakeOr(void* wake, const SignalEvent& other) {
    const HANDLE handles[2] = {wake, other.NativeHandle()};
    // When both are signalled, the lowest index is reported, so the wake-up wins and `other` stays
    // set for the next wait.
    return ::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
}
#else
int MakeWake() {
    // Non-blocking, because DrainWake() runs under lock_ and often finds nothing to read; a
    // blocking read would hang there with the lock held.
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}
void CloseWake(int wake) {
    ::close(wake);
}
void SetWake(int wake) {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
}
void DrainWake(int wake) {
    // One read resets the counter to 0, however many wake-ups were added to it.
    uint64_t drain;
    [[maybe_unused]] auto n = ::read(wake, &drain, sizeof drain);
}
bool WaitWakeOr(int wake, const SignalEvent& other) {
    // Only looks: the wake-up stays readable until DrainWake(). If a signal interrupts the poll,
    // revents stays 0 and the result is false, which is harmless to callers that loop and check
    // their state again.
    pollfd fds[2] = {{wake, POLLIN, 0}, {other.NativeHandle(), POLLIN, 0}};
    ::poll(fds, 2, -1);
    return (fds[1].revents & POLLIN) != 0;
}
#endif

} // namespace

RecordingSerialDevice::RecordingSerialDevice() : wake_(MakeWake()) {}

RecordingSerialDevice::~RecordingSerialDevice() {
    // Close() leaves wake_ open, since a waiting thread may still be polling it. By the time of
    // destruction no thread may be inside a call.
    CloseWake(wake_);
}

// The caller holds lock_, which is not recursive. Most calls are recorded before their checks, so
// the log also shows calls that failed or came after Close().
void RecordingSerialDevice::Record(std::string name, std::vector<long long> args) {
    calls_.push_back({std::move(name), std::move(args)});
}

bool RecordingSerialDevice::Fails(const std::string& name) const {
    const auto it = failing_.find(name);
    return it != failing_.end() && it->second;
}

// Serves two kinds of sleeper: wake_ ends the waits of WaitCommEvent() and ReadAheadUntil(),
// changed_ the one in WriteWait().
void RecordingSerialDevice::Wake() {
    SetWake(wake_);
    changed_.notify_all();
}

std::vector<RecordingSerialDevice::Call> RecordingSerialDevice::Calls() const {
    std::lock_guard l(lock_);
    return calls_;
}

std::vector<std::string> RecordingSerialDevice::CallNames() const {
    std::lock_guard l(lock_);
    std::vector<std::string> names;
    for (const auto& c : calls_)
        names.push_back(c.name);
    return names;
}

std::vector<Dcb> RecordingSerialDevice::CommStates() const {
    std::lock_guard l(lock_);
    return states_;
}

std::vector<std::string> RecordingSerialDevice::WrittenBlocks() const {
    std::lock_guard l(lock_);
    return written_;
}

std::string RecordingSerialDevice::WrittenBytes() const {
    std::lock_guard l(lock_);
    std::string all;
    for (const auto& b : written_)
        all += b;
    return all;
}

bool RecordingSerialDevice::IsClosed() const {
    std::lock_guard l(lock_);
    return closed_;
}

// Has an effect for SetupComm, SetCommState, SetCommTimeouts, ReadStart, ReadPoll and
// GetCommModemStatus, the calls that consult Fails(). Failing ReadPoll fails ReadStart too, which
// ends in it. Writes are failed through FailWritesAfter().
void RecordingSerialDevice::FailCall(const std::string& name, bool fail) {
    std::lock_guard l(lock_);
    failing_[name] = fail;
}

// Decides only how later writes start. HoldWrites(false) does not finish a write that is already
// pending; ReleaseWrites() does.
void RecordingSerialDevice::HoldWrites(bool hold) {
    std::lock_guard l(lock_);
    holdWrites_ = hold;
}

void RecordingSerialDevice::ReleaseWrites() {
    std::lock_guard l(lock_);
    holdWrites_ = false;
    // A counter rather than a flag, so a release that comes between WriteStart() and WriteWait()
    // is not missed: the write noted 0, the counter is now 1, and the wait returns at once.
    ++releaseGeneration_;
    Wake();
}

void RecordingSerialDevice::FailWritesAfter(int bytes) {
    std::lock_guard l(lock_);
    failWritesAfter_ = bytes;
}

void RecordingSerialDevice::InjectData(const std::string& bytes) {
    std::lock_guard l(lock_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    // Counts all bytes ever injected and never goes down, so reading or purging input_ does not
    // disturb the comparison with announced_.
    arrived_ += bytes.size();
    Wake();
}

void RecordingSerialDevice::InjectBreak() {
    std::lock_guard l(lock_);
    ++breaks_;
    Wake();
}

void RecordingSerialDevice::InjectLineErrors(uint32_t bits) {
    std::lock_guard l(lock_);
    errors_ |= bits;
    Wake();
}

void RecordingSerialDevice::SetStateValidator(std::function<bool(const Dcb&)> accept) {
    std::lock_guard l(lock_);
    acceptState_ = std::move(accept);
}

// One lock for both: with two separate calls, an event wait could wake in between and report the
// errors without the data.
void RecordingSerialDevice::InjectLineErrorsAndData(uint32_t bits, const std::string& bytes) {
    std::lock_guard l(lock_);
    errors_ |= bits;
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    arrived_ += bytes.size();
    Wake();
}

void RecordingSerialDevice::HangUp() {
    std::lock_guard l(lock_);
    hungUp_ = true;
    Wake();
}

size_t RecordingSerialDevice::InputLevel() const {
    std::lock_guard l(lock_);
    return input_.size();
}

bool RecordingSerialDevice::SetupComm(uint32_t in, uint32_t out) {
    std::lock_guard l(lock_);
    Record("SetupComm", {in, out});
    return !closed_ && !Fails("SetupComm");
}

bool RecordingSerialDevice::PurgeComm(uint32_t flags) {
    std::lock_guard l(lock_);
    Record("PurgeComm", {flags});
    if (closed_) return false;
    // arrived_ keeps its value, so bytes purged before they were announced still raise EV_RXCHAR,
    // and the handler then finds an empty queue.
    if (flags & PURGE_RXCLEAR) input_.clear();
    if (flags & PURGE_RXABORT) read_.active = false;
    if (flags & PURGE_TXABORT) {
        // Ends a held write with Failed, and none of its bytes are recorded as written.
        ++txAbortGeneration_;
        Wake();
    }
    return true;
}

bool RecordingSerialDevice::GetCommState(Dcb& dcb) {
    std::lock_guard l(lock_);
    Record("GetCommState");
    dcb = dcb_;
    return !closed_;
}

bool RecordingSerialDevice::SetCommState(const Dcb& dcb) {
    std::lock_guard l(lock_);
    Record("SetCommState", {dcb.BaudRate, dcb.ByteSize, dcb.Parity, dcb.StopBits, dcb.Flags, dcb.XonLim,
                            dcb.XoffLim, dcb.XonChar, dcb.XoffChar});
    states_.push_back(dcb);
    // A refused record stays in states_ but does not become the current dcb_. The validator runs
    // with lock_ held, so it must not call back into this device.
    if (closed_ || Fails("SetCommState") || (acceptState_ && !acceptState_(dcb))) return false;
    dcb_ = dcb;
    return true;
}

bool RecordingSerialDevice::GetCommTimeouts(CommTimeouts& t) {
    std::lock_guard l(lock_);
    Record("GetCommTimeouts");
    t = timeouts_;
    return !closed_;
}

bool RecordingSerialDevice::SetCommTimeouts(const CommTimeouts& t) {
    std::lock_guard l(lock_);
    Record("SetCommTimeouts",
           {t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
            t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant});
    if (closed_ || Fails("SetCommTimeouts")) return false;
    timeouts_ = t;
    return true;
}

bool RecordingSerialDevice::SetCommMask(uint32_t mask) {
    std::lock_guard l(lock_);
    Record("SetCommMask", {mask});
    mask_ = mask;
    return !closed_;
}

WaitStatus RecordingSerialDevice::WaitCommEvent(uint32_t& mask, SignalEvent& stop) {
    mask = 0;
    for (;;) {
        {
            std::lock_guard l(lock_);
            if (closed_) return WaitStatus::Failed;
            if (stop.TryConsume()) return WaitStatus::Stopped;
            uint32_t events = 0;
            // Errors are reported again on each wait until ClearCommError() fetches them, whereas
            // a break is used up by the event that reports it, and several breaks make one event.
            if ((mask_ & EV_ERR) && errors_ != 0) events |= EV_ERR;
            if ((mask_ & EV_BREAK) && breaks_ != 0) {
                events |= EV_BREAK;
                breaks_ = 0;
            }
            // Injecting 3 and then 2 bytes before a wait gives a single event, with announced_
            // going from 0 to 5. The bytes count as announced even when the mask leaves out
            // EV_RXCHAR, so setting the mask later does not bring that event back.
            if (arrived_ > announced_) {
                announced_ = arrived_;
                if (mask_ & EV_RXCHAR) events |= EV_RXCHAR;
            }
            if (events) {
                mask = events;
                return WaitStatus::Event;
            }
            // Comes after the events, so what arrived before the hang-up is still delivered. This
            // is the only place that sets lost_.
            if (hungUp_) {
                lost_ = true;
                return WaitStatus::Failed;
            }
            // Drained under the lock, after the state was examined. A later change must take the
            // lock first and sets wake_ again, so the wait below returns at once; draining after
            // unlocking could swallow that wake-up.
            DrainWake(wake_);
        }
        WaitWakeOr(wake_, stop);
    }
}

void RecordingSerialDevice::ReadAheadUntil(serial::HandlerDone& done, bool moreToSend) {
    for (;;) {
        bool untold;
        {
            std::lock_guard l(lock_);
            if (closed_ || hungUp_) break;
            // Only looks at what no event has reported yet, without regard to the mask, and
            // consumes nothing, so the next WaitCommEvent() still finds it.
            untold = arrived_ > announced_ || breaks_ != 0 || errors_ != 0;
            DrainWake(wake_);
        }
        if (done.Check(untold || moreToSend)) return;
        if (WaitWakeOr(wake_, done.Event())) done.Event().TryConsume();
    }
    done.Wait();
}

bool RecordingSerialDevice::ClearCommError(uint32_t& errors, ComStat& stat) {
    std::lock_guard l(lock_);
    Record("ClearCommError", {outQueue_});
    errors = errors_;
    errors_ = 0;
    stat = {};
    stat.cbInQue = static_cast<uint32_t>(input_.size());
    stat.cbOutQue = outQueue_;
    // The queue empties in one go. With 2 queries and a 10-byte write, two calls report 10 and the
    // third reports 0.
    if (outQueue_ != 0 && --outQueriesLeft_ <= 0) outQueue_ = 0;
    return !closed_;
}

void RecordingSerialDevice::DrainOutputAfterQueries(int queries) {
    std::lock_guard l(lock_);
    drainQueries_ = queries;
}

void RecordingSerialDevice::Written(const std::string& data) {
    written_.push_back(data);
    if (drainQueries_ > 0) {
        outQueue_ += static_cast<uint32_t>(data.size());
        // Each write restarts the countdown for everything still queued.
        outQueriesLeft_ = drainQueries_;
    }
}

IoResult RecordingSerialDevice::ReadStart(uint8_t* buf, uint32_t size) {
    std::unique_lock l(lock_);
    Record("ReadStart", {size});
    if (closed_ || Fails("ReadStart")) return {IoStatus::Failed, 0};
    // Keeps the caller's buffer, which must stay valid until the read ends. Of the timeouts only
    // the total constant counts; at 0 the deadline is now, and the first poll returns Done with
    // whatever was queued.
    read_ = {true, buf, size, 0,
             std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(timeouts_.ReadTotalTimeoutConstant)};
    // ReadPoll() takes the same lock, so holding it here would deadlock.
    l.unlock();
    return ReadPoll();
}

IoResult RecordingSerialDevice::ReadPoll() {
    std::lock_guard l(lock_);
    if (!read_.active || closed_ || Fails("ReadPoll")) {
        read_.active = false;
        return {IoStatus::Failed, read_.done};
    }
    // For a read of 8 with 5 bytes queued, the poll copies 5 and reports Pending with 5, then Done
    // with 5 once the deadline has passed. Bytes beyond the requested size stay queued for the
    // next read.
    while (read_.done < read_.size && !input_.empty()) {
        read_.buf[read_.done++] = input_.front();
        input_.pop_front();
    }
    if (read_.done == read_.size || std::chrono::steady_clock::now() >= read_.deadline) {
        read_.active = false;
        return {IoStatus::Done, read_.done};
    }
    if (hungUp_) {
        read_.active = false;
        return {IoStatus::Failed, read_.done};
    }
    return {IoStatus::Pending, read_.done};
}

IoResult RecordingSerialDevice::WriteStart(const uint8_t* buf, uint32_t size) {
    std::lock_guard l(lock_);
    Record("WriteStart", {size});
    if (closed_) return {IoStatus::Failed, 0};
    std::string data(reinterpret_cast<const char*>(buf), size);
    // The limit holds for each write, not for their sum: at 3, every 10-byte write records 3 bytes
    // and fails. It goes before holding, and a negative value turns it off.
    if (failWritesAfter_ >= 0) {
        const auto n = std::min<size_t>(size, static_cast<size_t>(failWritesAfter_));
        if (n > 0) written_.push_back(data.substr(0, n));
        return {IoStatus::Failed, static_cast<uint32_t>(n)};
    }
    if (!holdWrites_) {
        Written(data);
        return {IoStatus::Done, size};
    }
    // Copies the data and notes both counters, so WriteWait() can tell a release or abort that
    // came after this point from an earlier one.
    write_ = {true, std::move(data), releaseGeneration_, txAbortGeneration_};
    return {IoStatus::Pending, 0};
}

IoResult RecordingSerialDevice::WriteWait() {
    std::unique_lock l(lock_);
    // Only a write that WriteStart() left Pending can be waited for; after Done this returns
    // Failed.
    if (!write_.active) return {IoStatus::Failed, 0};
    // No timeout: a release, a transmit abort or Close() ends the wait, and a hang-up does not. If
    // a release and an abort have both happened, the abort counts.
    changed_.wait(l, [&] {
        return closed_ || releaseGeneration_ != write_.releaseGeneration ||
               txAbortGeneration_ != write_.abortGeneration;
    });
    write_.active = false;
    if (closed_ || txAbortGeneration_ != write_.abortGeneration) return {IoStatus::Failed, 0};
    Written(write_.data);
    return {IoStatus::Done, static_cast<uint32_t>(write_.data.size())};
}

bool RecordingSerialDevice::EscapeCommFunction(uint32_t function) {
    std::lock_guard l(lock_);
    Record("EscapeCommFunction", {function});
    return !closed_;
}

bool RecordingSerialDevice::GetCommModemStatus(uint32_t& status) {
    std::lock_guard l(lock_);
    Record("GetCommModemStatus");
    if (closed_ || Fails("GetCommModemStatus")) return false;
    status = modemStatus_;
    return true;
}

bool RecordingSerialDevice::SetCommBreak() {
    std::lock_guard l(lock_);
    Record("SetCommBreak");
    return !closed_;
}

bool RecordingSerialDevice::ClearCommBreak() {
    std::lock_guard l(lock_);
    Record("ClearCommBreak");
    return !closed_;
}

bool RecordingSerialDevice::Lost() const {
    std::lock_guard l(lock_);
    return lost_;
}

void RecordingSerialDevice::Close() {
    std::lock_guard l(lock_);
    // A repeated close leaves no second entry in the log.
    if (closed_) return;
    Record("Close");
    closed_ = true;
    Wake();
}
