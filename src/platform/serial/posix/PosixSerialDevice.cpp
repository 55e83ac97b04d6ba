#include "platform/serial/posix/PosixSerialDevice.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "platform/component/Diagnostics.h"
#include "platform/serial/posix/PortHolders.h"
#include "platform/serial/posix/PosixTermios.h"
#include "platform/serial/posix/Termios2.h"

namespace serial {

namespace {

// A driver may round a free rate to what its clock divides to; within 3 % the line still works.
bool RateKept(int fd, uint32_t wanted) {
    uint32_t actual = 0;
    if (!ReadRate(fd, actual)) return false;
    const uint64_t diff = actual > wanted ? actual - wanted : wanted - actual;
    return diff * 100 <= uint64_t{wanted} * 3;
}

void SignalFd(int fd) {
    const uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void DrainFd(int fd) {
    uint64_t value;
    while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

// A second, blocking descriptor of the terminal at `path`, for writes that wait for room; -1
// where the opening asks for none, such a write could not be ended (no signal for it) or the
// terminal does not open again.
// Opened non-blocking, so that a port without carrier does not hold the open, then made
// blocking.
int OpenWriteDescriptor(const std::string& path, bool blockingWrites) {
    if (!blockingWrites || !InterruptibleWriter::Available()) return -1;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Unix 98 pseudo-terminal slaves (/dev/pts/N) have majors 136 to 143.
bool IsPseudoTerminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned int major = ::major(st.st_rdev);
    return major >= 136 && major <= 143;
}

int PollTimeout(bool hasDeadline, std::chrono::steady_clock::time_point deadline) {
    if (!hasDeadline) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Round up so a wait never ends before its deadline.
    return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

} // namespace

uint32_t CounterErrorBits(const LineCounters& before, const LineCounters& now) {
    // Breaks are counted from the marked input, where each one comes exactly once; a full
    // input buffer is not a line error and has no counter here at all.
    uint32_t bits = 0;
    if (now.overrun != before.overrun) bits |= CE_OVERRUN;
    if (now.parity != before.parity) bits |= CE_RXPARITY;
    if (now.frame != before.frame) bits |= CE_FRAME;
    return bits;
}

Opening PosixSerialDevice::Open(const std::string& path, const OpenOptions& options) {
    auto fail = [&path](int fd) -> Opening {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        const auto holders =
            (err == EBUSY || err == EWOULDBLOCK) ? OtherHolders(path) : std::vector<std::string>{};
        const bool mayPass = err == ENOENT || err == ENODEV || err == ENXIO || err == EACCES || err == EPERM;
        Opening failed = Opening::Failed(DescribeOpenFailure(path, err, holders), mayPass);
        errno = err;
        return failed;
    };
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(fd);
    termios tio{};
    // Exclusive: TIOCEXCL keeps other non-root openers out; the advisory lock also catches a
    // second opener running as root, which TIOCEXCL lets through.
    if (!isatty(fd)) {
        errno = ENOTTY;
        return fail(fd);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(fd);
    // Opened before the terminal is made exclusive, which keeps every later opener out.
    const int writeFd = OpenWriteDescriptor(path, options.blockingWrites);
    if (::ioctl(fd, TIOCEXCL) != 0 || ::tcgetattr(fd, &tio) != 0) {
        const int err = errno;
        if (writeFd >= 0) ::close(writeFd);
        errno = err;
        return fail(fd);
    }
    // The settings the port had (a terminal program, a setup script made them) are put back at
    // the close, as terminal programs do.
    SavedSettings found;
    SaveSettings(fd, found);
    cfmakeraw(&tio);
    const bool plain = IsPseudoTerminal(fd) && !options.markPseudoTerminalInput;
    SetInputModes(tio, !plain);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &tio);
    // A program that opened the port without a lock still reads from it and may take the
    // device's answers: say so, it cannot be kept out.
    const auto holders = OtherHolders(path);
    if (!holders.empty())
        diagnostics::Report(options.notes, {"warning: " + path + " is also open in " + JoinHolders(holders) +
                                            "; it may take the device's answers"});
    std::shared_ptr<PosixSerialDevice> device(
        new PosixSerialDevice(fd, writeFd, path, !plain, options.notes));
    device->found_ = found;
    return SerialDevicePtr(std::move(device));
}

PosixSerialDevice::PosixSerialDevice(int fd, int writeFd, std::string path, bool marked, NoteSinkPtr notes)
    : fd_(fd), writeFd_(writeFd),
      writer_(writeFd >= 0 ? std::make_unique<InterruptibleWriter>(writeFd) : nullptr), markedInput_(marked),
      closedEvent_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      txAbortEvent_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), path_(std::move(path)), notes_(std::move(notes)),
      rxWakeEvent_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    termios tio{};
    if (::tcgetattr(fd_, &tio) == 0) {
        dcb_.BaudRate = SpeedRate(cfgetospeed(&tio));
        switch (tio.c_cflag & CSIZE) {
        case CS5:
            dcb_.ByteSize = 5;
            break;
        case CS6:
            dcb_.ByteSize = 6;
            break;
        case CS7:
            dcb_.ByteSize = 7;
            break;
        default:
            dcb_.ByteSize = 8;
            break;
        }
        dcb_.Parity = (tio.c_cflag & PARENB) ? ((tio.c_cflag & PARODD) ? ODDPARITY : EVENPARITY) : NOPARITY;
        dcb_.StopBits = (tio.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
        dcb_.Flags =
            DCB_fBinary | (DTR_CONTROL_ENABLE << DCB_fDtrControlShift) |
            (((tio.c_cflag & CRTSCTS) ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE) << DCB_fRtsControlShift);
        dcb_.XonChar = static_cast<char>(tio.c_cc[VSTART]);
        dcb_.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
    }
    serial_icounter_struct counters{};
    if (::ioctl(fd_, TIOCGICOUNT, &counters) == 0)
        lastCounters_ = {counters.frame, counters.parity, counters.overrun, counters.brk};
    else
        countersSupported_ = false;
}

PosixSerialDevice::~PosixSerialDevice() {
    Close();
    writer_.reset();
    ::close(closedEvent_);
    ::close(txAbortEvent_);
    ::close(rxWakeEvent_);
}

void PosixSerialDevice::Close() {
    if (closed_.exchange(true)) return;
    SignalFd(closedEvent_);
    if (writer_) writer_->Interrupt(); // a write waiting for room ends
    std::unique_lock lock(fdLock_);    // waits until every woken call has left the descriptor
    ShutDownQuietly();
    ::close(fd_);
    fd_ = -1;
    if (writeFd_ >= 0) ::close(writeFd_);
    writeFd_ = -1;
}

void PosixSerialDevice::ShutDownQuietly() {
    // The next opener, also one without root, must find the port free.
    ::ioctl(fd_, TIOCNXCL);
    // The driver's close waits (up to its closing wait, 30 s by default) until the output has
    // gone out, which never happens while flow control holds it back (CTS off on a three-wire
    // cable, a device that is switched off). Drop the output, turn flow control off, and ask
    // for no closing wait where the driver lets us (real UARTs with privileges; not a pty).
    termios tio{};
    if (::tcgetattr(fd_, &tio) == 0) {
        tio.c_cflag &= ~CRTSCTS;
        tio.c_iflag &= ~(IXON | IXOFF);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ::tcflush(fd_, TCIOFLUSH);
    serial_struct info{};
    if (::ioctl(fd_, TIOCGSERIAL, &info) == 0 && info.closing_wait != ASYNC_CLOSING_WAIT_NONE) {
        info.closing_wait = ASYNC_CLOSING_WAIT_NONE;
        ::ioctl(fd_, TIOCSSERIAL, &info);
    }
    // With the output dropped, the settings found at the opening go back; the close has nothing
    // left to wait for, whatever flow control they name.
    RestoreSettings(fd_, found_);
}

bool PosixSerialDevice::SetupComm(uint32_t inQueue, uint32_t) {
    // The kernel sizes its own queues; ours holds at least what the caller asked for, so that
    // flow control starts in the kernel once the program stops reading.
    std::lock_guard input(inputLock_);
    inputCapacity_ = std::max<size_t>(inQueue, kMinInputQueue);
    return !closed_;
}

bool PosixSerialDevice::PurgeComm(uint32_t flags) {
    std::shared_lock lock(fdLock_);
    if (closed_) return false;
    bool ok = true;
    if (flags & PURGE_TXABORT) {
        txAbortGeneration_.fetch_add(1);
        SignalFd(txAbortEvent_);
        if (writer_) writer_->Interrupt();
    }
    if (flags & PURGE_RXABORT) rxAbortGeneration_.fetch_add(1);
    if (flags & PURGE_RXCLEAR) {
        std::lock_guard reading(driverLock_); // no read in flight lands after the clear
        std::lock_guard input(inputLock_);
        input_.clear();
        marked_.Reset();
        ok = ::tcflush(fd_, TCIFLUSH) == 0 && ok;
        SignalFd(rxWakeEvent_);
    }
    if (flags & PURGE_TXCLEAR) ok = ::tcflush(fd_, TCOFLUSH) == 0 && ok;
    return ok;
}

bool PosixSerialDevice::GetCommState(Dcb& dcb) {
    std::lock_guard settings(settingsLock_);
    dcb = dcb_;
    return !closed_;
}

bool PosixSerialDevice::SetCommState(const Dcb& dcb) {
    std::shared_lock lock(fdLock_);
    if (closed_) return false;
    termios wanted{};
    if (::tcgetattr(fd_, &wanted) != 0) return false;
    uint32_t customRate = 0;
    if (!DcbToTermios(dcb, wanted, customRate, markedInput_)) {
        errno = EINVAL;
        return false;
    }
    bool applied;
    if (customRate == 0) {
        applied = ::tcsetattr(fd_, TCSANOW, &wanted) == 0;
    } else {
        const RawModes modes{wanted.c_iflag, wanted.c_oflag, wanted.c_cflag,
                             wanted.c_lflag, wanted.c_cc,    NCCS};
        applied = ApplyWithRate(fd_, modes, customRate);
    }
    termios actual{};
    // The driver may accept the call and keep other values (a pty forces 8 data bits and no
    // parity): read back and compare, so a refusal is reported as one.
    errno = 0;
    bool kept = applied && ::tcgetattr(fd_, &actual) == 0;
    if (kept && customRate != 0) {
        // The speed code reads back as BOTHER; the rate itself is compared on its own.
        wanted.c_cflag = (wanted.c_cflag & ~CBAUD) | (actual.c_cflag & CBAUD);
        kept = RateKept(fd_, customRate);
    }
    if (!kept || !TermiosMatches(wanted, actual)) {
        if (errno == 0) errno = EINVAL;
        return false;
    }
    const uint32_t rts = RtsControl(dcb.Flags);
    if (rts == RTS_CONTROL_ENABLE || rts == RTS_CONTROL_HANDSHAKE) SetModemLine(TIOCM_RTS, true);
    if (rts == RTS_CONTROL_DISABLE) SetModemLine(TIOCM_RTS, false);
    SetModemLine(TIOCM_DTR, DtrControl(dcb.Flags) != DTR_CONTROL_DISABLE);
    std::lock_guard settings(settingsLock_);
    dcb_ = dcb;
    parityEnabled_ = dcb.Parity != NOPARITY;
    return true;
}

bool PosixSerialDevice::GetCommTimeouts(CommTimeouts& timeouts) {
    timeouts = TimeoutsNow();
    return !closed_;
}

CommTimeouts PosixSerialDevice::TimeoutsNow() {
    std::lock_guard settings(settingsLock_);
    return timeouts_;
}

bool PosixSerialDevice::SetCommTimeouts(const CommTimeouts& timeouts) {
    if (closed_) return false;
    std::lock_guard settings(settingsLock_);
    timeouts_ = timeouts;
    return true;
}

bool PosixSerialDevice::SetCommMask(uint32_t mask) {
    eventMask_ = mask;
    return !closed_;
}

void PosixSerialDevice::NoteHangUp() {
    // Said before the device counts as lost, so that whoever ends its run on Lost() finds the note
    // already where it went; a second thread meeting the hang-up meanwhile waits for it as well.
    std::call_once(hangUpNoted_, [this] {
        diagnostics::Report(notes_, {"serial port " + path_ + ": device disconnected"});
    });
    hungUp_ = true;
}

size_t PosixSerialDevice::Pump(bool tellWait) {
    // One reader at a time keeps the stream in order; the queue is locked only to add to it,
    // so a handler that takes data from the queue never waits for a read of the driver.
    std::lock_guard reading(driverLock_);
    uint8_t raw[kDriverRead];
    size_t lastRead = 0;
    bool moved = false;
    int breaks = 0, marked = 0;
    // What one read may take without overfilling the queue; with inputLock_ held.
    const auto roomNow = [&] {
        return input_.size() < inputCapacity_ ? std::min(sizeof raw, inputCapacity_ - input_.size()) : 0;
    };
    size_t room;
    {
        std::lock_guard input(inputLock_);
        room = roomNow();
    }
    while (!hungUp_ && room != 0) {
        const ssize_t n = ::read(fd_, raw, room);
        if (n > 0) {
            lastRead = static_cast<size_t>(n);
            moved = true;
            MarkedInput::Events events;
            const bool allTaken = static_cast<size_t>(n) < room;
            {
                std::lock_guard input(inputLock_);
                const size_t sizeBefore = input_.size();
                if (markedInput_)
                    events = marked_.Feed(raw, static_cast<size_t>(n), input_);
                else
                    input_.Append(raw, static_cast<size_t>(n));
                arrived_ += input_.size() - sizeBefore;
                room = roomNow();
            }
            breaks += events.breaks;
            marked += events.markedBytes;
            // A short read took all the driver had: asking again would only meet EAGAIN. A
            // stream fills the line discipline's buffer at each read, and the next one is
            // usually there by the time it is asked for, without a poll() in between.
            if (allTaken && static_cast<size_t>(n) < kBehindRead) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        // read() == 0 on a terminal in non-blocking raw mode means hang-up, as does EIO.
        NoteHangUp();
        break;
    }
    if (breaks != 0) pendingBreaks_.fetch_add(breaks);
    if (marked != 0) {
        // The driver's counters say which error it was; without them (no counters) the kind
        // follows from the settings.
        bool known;
        {
            std::lock_guard counters(countersLock_);
            known = countersSupported_;
        }
        if (!known) {
            bool parity;
            {
                std::lock_guard settings(settingsLock_);
                parity = parityEnabled_;
            }
            pendingErrors_.fetch_or(parity ? CE_RXPARITY : CE_FRAME);
        }
    }
    if (tellWait && (moved || breaks != 0 || marked != 0)) {
        std::lock_guard input(inputLock_);
        if (waitPolling_ || readingAhead_) SignalFd(rxWakeEvent_);
    }
    return lastRead;
}

void PosixSerialDevice::CollectLineEvents() {
    std::lock_guard counters(countersLock_);
    if (!countersSupported_) return;
    serial_icounter_struct now{};
    if (::ioctl(fd_, TIOCGICOUNT, &now) != 0) return;
    const LineCounters current{now.frame, now.parity, now.overrun, now.brk};
    const uint32_t bits = CounterErrorBits(lastCounters_, current);
    pendingErrors_.fetch_or(bits);
    lastCounters_ = current;
}

WaitStatus PosixSerialDevice::WaitCommEvent(uint32_t& mask, SignalEvent& stop) {
    mask = 0;
    // What is already known (data moved in by a read, a break, an error) is looked at first;
    // the driver is read only when poll says it has something, so an arrival costs one poll
    // and one read, and no call finds nothing.
    bool driverReadable = false;
    for (;;) {
        std::shared_lock lock(fdLock_);
        if (closed_) return WaitStatus::Failed;
        bool full;
        uint32_t events = 0;
        if (driverReadable) {
            Pump(false);
            CollectLineEvents();
        }
        {
            std::lock_guard input(inputLock_);
            full = input_.size() >= inputCapacity_;
            const uint32_t wanted = eventMask_;
            if ((wanted & EV_ERR) && pendingErrors_.load() != 0) events |= EV_ERR;
            if ((wanted & EV_BREAK) && pendingBreaks_.exchange(0) != 0) events |= EV_BREAK;
            if (arrived_ > announced_) {
                announced_ = arrived_;
                if (wanted & EV_RXCHAR) events |= EV_RXCHAR;
            }
            // With nothing to tell the poll below sleeps: input that another thread moves in
            // from now on must wake it. Otherwise nobody needs to be told.
            waitPolling_ = events == 0;
        }
        if (events != 0) {
            mask = events;
            return WaitStatus::Event;
        }
        if (hungUp_) return WaitStatus::Failed;

        // Every byte the driver had is in our queue now, so the descriptor turns readable only
        // for new data. With the queue full the driver keeps the rest (and its flow control
        // holds the sender) until a read makes room, which the wake-up event tells.
        pollfd fds[4] = {{fd_, static_cast<short>(full ? 0 : POLLIN), 0},
                         {stop.NativeHandle(), POLLIN, 0},
                         {closedEvent_, POLLIN, 0},
                         {rxWakeEvent_, POLLIN, 0}};
        const int r = ::poll(fds, 4, -1);
        if (r < 0 && errno != EINTR) return WaitStatus::Failed;
        if ((fds[1].revents & POLLIN) && stop.TryConsume()) return WaitStatus::Stopped;
        if (fds[3].revents & POLLIN) DrainFd(rxWakeEvent_); // what it tells is looked at above
        driverReadable = (fds[0].revents & POLLIN) != 0;
        // A vanished device keeps reporting hang-up: remember it so the next pass, after any
        // data still counted, ends the wait instead of spinning.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            Pump(false); // the data still there before the hang-up
            NoteHangUp();
        }
    }
}

bool PosixSerialDevice::ClearCommError(uint32_t& errors, ComStat& stat) {
    std::shared_lock lock(fdLock_);
    errors = 0;
    stat = {};
    if (closed_) return false;
    Pump();
    {
        std::lock_guard input(inputLock_);
        stat.cbInQue = static_cast<uint32_t>(input_.size());
    }
    CollectLineEvents();
    errors = pendingErrors_.exchange(0);
    int out = 0;
    if (::ioctl(fd_, TIOCOUTQ, &out) == 0 && out > 0) stat.cbOutQue = static_cast<uint32_t>(out);
    // The queue may be empty while the UART still shifts out its last character; where the
    // driver tells (TIOCSERGETLSR), that character still counts as waiting.
    unsigned int lsr = 0;
    if (stat.cbOutQue == 0 && ::ioctl(fd_, TIOCSERGETLSR, &lsr) == 0 && !(lsr & TIOCSER_TEMT))
        stat.cbOutQue = 1;
    return true;
}

bool PosixSerialDevice::ClearCommErrorInput(uint32_t& errors, uint32_t& inQueue) {
    std::shared_lock lock(fdLock_);
    errors = 0;
    inQueue = 0;
    if (closed_) return false;
    // What came while the arrival was handed over joins it: under a steady stream the driver's
    // line buffer has refilled by now, so each event carries more and fewer events are needed.
    // While the receive thread reads ahead it has taken that in already, and a read here would
    // only find the driver empty.
    if (!readingAhead_) Pump();
    {
        std::lock_guard input(inputLock_);
        inQueue = static_cast<uint32_t>(input_.size());
    }
    CollectLineEvents();
    errors = pendingErrors_.exchange(0);
    return true;
}

uint32_t PosixSerialDevice::TakeErrors() {
    std::shared_lock lock(fdLock_);
    if (closed_) return 0;
    CollectLineEvents();
    return pendingErrors_.exchange(0);
}

void PosixSerialDevice::ReadAheadUntil(HandlerDone& done, bool moreToSend) {
    // The driver is read only when poll says it has something, as in the event wait. What is
    // moved in here is announced by the next event; the line counters are read with it.
    bool driverReadable = false;
    bool behind = false; // the last read took a whole buffer: the sender is ahead of us
    bool taken = false;  // the end's signal, consumed here
    readingAhead_ = true;
    for (;;) {
        std::shared_lock lock(fdLock_);
        // A shut or vanished port has nothing more to give: the handler alone is waited for.
        if (closed_ || hungUp_) break;
        bool full, untold;
        size_t queued;
        if (driverReadable) behind = Pump(false) >= kBehindRead;
        {
            std::lock_guard input(inputLock_);
            queued = input_.size();
            full = queued >= inputCapacity_;
            untold = arrived_ > announced_ || pendingBreaks_.load() != 0;
        }
        // With nothing new to tell, the end of the handler need not wake this thread: it sleeps
        // until the line has something (read here, or by another thread, which then signals
        // rxWakeEvent_), and only then does the end matter.
        const bool handled = done.Check(untold || moreToSend);
        // A stream that outruns us is taken in a few buffers per event: the next buffer is
        // already on its way, so waiting for it delays nothing and saves a hand-over. A reply
        // never fills a buffer and is announced at once.
        const bool gather = handled && untold && behind && !full && queued < kGatherPerEvent;
        if (handled && !gather) break;
        // With the queue full the driver keeps the rest until a read makes room, which the
        // wake-up event tells.
        pollfd fds[4] = {{fd_, static_cast<short>(full ? 0 : POLLIN), 0},
                         {done.Event().NativeHandle(), POLLIN, 0},
                         {closedEvent_, POLLIN, 0},
                         {rxWakeEvent_, POLLIN, 0}};
        const int r = ::poll(fds, 4, gather ? kGatherWaitMs : -1);
        if (r == 0) break; // the stream paused: announce what came
        if (r < 0 && errno != EINTR) break;
        if ((fds[1].revents & POLLIN) && done.Event().TryConsume()) taken = true;
        if (fds[3].revents & POLLIN) DrainFd(rxWakeEvent_);
        driverReadable = (fds[0].revents & POLLIN) != 0;
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            Pump(false); // the data still there before the hang-up
            NoteHangUp();
        }
    }
    readingAhead_ = false;
    if (!done.Check(true)) {
        done.Wait(); // takes the signal of the end
        taken = true;
    }
    // A signal of the end not taken here would wake the next wait; one never sent needs no read.
    if (done.Signalled() && !taken) done.Event().TryConsume();
}

std::chrono::steady_clock::time_point PosixSerialDevice::Deadline(uint32_t constantMs, uint32_t multiplierMs,
                                                                  uint32_t size) const {
    return std::chrono::steady_clock::now() +
           std::chrono::milliseconds(static_cast<uint64_t>(constantMs) + uint64_t{multiplierMs} * size);
}

IoResult PosixSerialDevice::ReadStart(uint8_t* buf, uint32_t size) {
    read_ = {};
    std::shared_lock lock(fdLock_);
    if (closed_ || buf == nullptr) return {IoStatus::Failed, 0};
    const CommTimeouts t = TimeoutsNow();
    read_.active = true;
    read_.buf = buf;
    read_.size = size;
    read_.abortGeneration = rxAbortGeneration_.load();
    read_.hasDeadline = t.ReadTotalTimeoutConstant != 0 || t.ReadTotalTimeoutMultiplier != 0;
    read_.deadline = Deadline(t.ReadTotalTimeoutConstant, t.ReadTotalTimeoutMultiplier, size);
    lock.unlock();
    IoResult r = ReadPoll();
    // "Return at once with what is there" time-outs.
    if (r.status == IoStatus::Pending && t.ReadIntervalTimeout == 0xFFFFFFFFu && !read_.hasDeadline) {
        read_.active = false;
        return {IoStatus::Done, read_.done};
    }
    return r;
}

IoResult PosixSerialDevice::ReadPoll() {
    if (!read_.active) return {IoStatus::Failed, 0};
    auto finish = [this](IoStatus status) {
        read_.active = false;
        return IoResult{status, read_.done};
    };
    std::shared_lock lock(fdLock_);
    if (closed_ || rxAbortGeneration_.load() != read_.abortGeneration) return finish(IoStatus::Failed);
    for (;;) {
        bool shortOfData;
        {
            std::lock_guard input(inputLock_);
            shortOfData = input_.size() < read_.size - read_.done;
        }
        // A read of what was announced finds it all in the queue and asks the driver nothing.
        if (shortOfData) Pump();
        std::lock_guard input(inputLock_);
        const size_t n = std::min<size_t>(input_.size(), read_.size - read_.done);
        if (n == 0) {
            if (read_.done < read_.size && hungUp_) return finish(IoStatus::Failed);
            break;
        }
        const bool wasFull = input_.size() >= inputCapacity_;
        input_.TakeFront(read_.buf + read_.done, n);
        read_.done += static_cast<uint32_t>(n);
        // Room again for an event wait that left the driver alone while the queue was full.
        if (wasFull) SignalFd(rxWakeEvent_);
        if (read_.done == read_.size) break;
    }
    if (read_.done == read_.size) return finish(IoStatus::Done);
    if (read_.hasDeadline && std::chrono::steady_clock::now() >= read_.deadline)
        return finish(IoStatus::Done);
    return {IoStatus::Pending, read_.done};
}

IoResult PosixSerialDevice::WriteStart(const uint8_t* buf, uint32_t size) {
    write_ = {};
    std::shared_lock lock(fdLock_);
    if (closed_) return {IoStatus::Failed, 0};
    uint32_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, buf + done, size - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        return {IoStatus::Failed, done};
    }
    if (done == size) return {IoStatus::Done, done};
    const CommTimeouts t = TimeoutsNow();
    write_.active = true;
    write_.cbuf = buf;
    write_.size = size;
    write_.done = done;
    write_.abortGeneration = txAbortGeneration_.load();
    write_.hasDeadline = t.WriteTotalTimeoutConstant != 0 || t.WriteTotalTimeoutMultiplier != 0;
    write_.deadline = Deadline(t.WriteTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier, size);
    return {IoStatus::Pending, done};
}

IoResult PosixSerialDevice::WriteWait() {
    if (!write_.active) return {IoStatus::Failed, 0};
    auto finish = [this](IoStatus status) {
        write_.active = false;
        return IoResult{status, write_.done};
    };
    for (;;) {
        std::shared_lock lock(fdLock_);
        if (WriteAborted()) return finish(IoStatus::Failed);
        while (write_.done < write_.size) {
            const ssize_t n = ::write(fd_, write_.cbuf + write_.done, write_.size - write_.done);
            if (n > 0) {
                write_.done += static_cast<uint32_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            return finish(IoStatus::Failed);
        }
        if (write_.done == write_.size) return finish(IoStatus::Done);
        // A write that runs out of time completes with what went out.
        if (WriteOutOfTime()) return finish(IoStatus::Done);
        pollfd fds[3] = {{fd_, POLLOUT, 0}, {txAbortEvent_, POLLIN, 0}, {closedEvent_, POLLIN, 0}};
        const int r = ::poll(fds, 3, PollTimeout(write_.hasDeadline, write_.deadline));
        if (r < 0 && errno != EINTR) return finish(IoStatus::Failed);
        if (fds[1].revents & POLLIN) DrainFd(txAbortEvent_);
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLOUT))
            return finish(IoStatus::Failed);
    }
}

void PosixSerialDevice::GatherRest(size_t limit) {
    iov_.clear();
    uint64_t skip = write_.done;
    for (const WriteSpan& span : gather_) {
        if (skip >= span.size) {
            skip -= span.size;
            continue;
        }
        const size_t size = std::min<size_t>(span.size - skip, limit);
        iov_.push_back({const_cast<uint8_t*>(span.data + skip), size});
        skip = 0;
        limit -= size;
        if (limit == 0 || iov_.size() == IOV_MAX) break;
    }
}

ssize_t PosixSerialDevice::WriteGathered() {
    GatherRest(SIZE_MAX);
    ssize_t n;
    do {
        n = ::writev(fd_, iov_.data(), static_cast<int>(iov_.size()));
    } while (n < 0 && errno == EINTR);
    if (n > 0) write_.done += static_cast<uint32_t>(n);
    outputFull_ = n < 0 || write_.done < write_.size;
    return n;
}

IoResult PosixSerialDevice::WriteGatherStart(const WriteSpan* spans, size_t count) {
    write_ = {};
    gather_.assign(spans, spans + count);
    uint64_t total = 0;
    for (const WriteSpan& span : gather_)
        total += span.size;
    std::shared_lock lock(fdLock_);
    if (closed_) return {IoStatus::Failed, 0};
    const CommTimeouts t = TimeoutsNow();
    write_.active = true;
    write_.size = static_cast<uint32_t>(total);
    write_.abortGeneration = txAbortGeneration_.load();
    write_.hasDeadline = t.WriteTotalTimeoutConstant != 0 || t.WriteTotalTimeoutMultiplier != 0;
    write_.deadline = Deadline(t.WriteTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier, write_.size);
    // When the driver was full at the last write, WriteGatherMore waits for room first.
    if (!outputFull_ && write_.size != 0 && WriteGathered() < 0 && errno != EAGAIN) {
        write_.active = false;
        return {IoStatus::Failed, write_.done};
    }
    if (write_.done == write_.size) {
        write_.active = false;
        return {IoStatus::Done, write_.done};
    }
    return {IoStatus::Pending, write_.done};
}

IoResult PosixSerialDevice::WriteGatherMore() {
    if (!write_.active) return {IoStatus::Failed, 0};
    // Without a timer the deadline could not end a blocking write: this one polls.
    if (writer_ && (!write_.hasDeadline || writer_->EnsureDeadline(write_.deadline)))
        return WriteGatherBlocking();
    return WriteGatherPolled();
}

IoResult PosixSerialDevice::FinishGathered(IoStatus status) {
    write_.active = false;
    // After a failure the next write asks the driver at once, and meets its error if any.
    if (status == IoStatus::Failed) outputFull_ = false;
    return IoResult{status, write_.done};
}

IoResult PosixSerialDevice::WriteGatherPolled() {
    // One blocking wait for room, then one write of all that is left: the caller finishes the
    // blocks that went out and comes back for the rest.
    for (;;) {
        std::shared_lock lock(fdLock_);
        if (WriteAborted()) return FinishGathered(IoStatus::Failed);
        // A write that runs out of time completes with what went out.
        if (WriteOutOfTime()) return FinishGathered(IoStatus::Done);
        pollfd fds[3] = {{fd_, POLLOUT, 0}, {txAbortEvent_, POLLIN, 0}, {closedEvent_, POLLIN, 0}};
        const int r = ::poll(fds, 3, PollTimeout(write_.hasDeadline, write_.deadline));
        if (r < 0 && errno != EINTR) return FinishGathered(IoStatus::Failed);
        if (fds[1].revents & POLLIN) DrainFd(txAbortEvent_);
        if (WriteAborted()) return FinishGathered(IoStatus::Failed);
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLOUT))
            return FinishGathered(IoStatus::Failed);
        if (!(fds[0].revents & POLLOUT)) continue;
        const ssize_t n = WriteGathered();
        if (n < 0 && errno != EAGAIN) return FinishGathered(IoStatus::Failed);
        if (write_.done == write_.size) return FinishGathered(IoStatus::Done);
        if (n > 0) return {IoStatus::Pending, write_.done};
    }
}

IoResult PosixSerialDevice::WriteGatherBlocking() {
    // One piece per call, written by a write that waits for room in the kernel; the caller
    // finishes the blocks that went out and comes back for the rest. A purge, Close() or the
    // deadline's timer ends the wait (see InterruptibleWriter).
    std::shared_lock lock(fdLock_);
    InterruptibleWriter::Turn turn(*writer_);
    for (;;) {
        turn.Prepare();
        if (WriteAborted()) return FinishGathered(IoStatus::Failed);
        // A write that runs out of time completes with what went out.
        if (WriteOutOfTime()) return FinishGathered(IoStatus::Done);
        GatherRest(kBlockingPiece);
        const ssize_t n = turn.Write(iov_.data(), static_cast<int>(iov_.size()));
        if (n > 0) {
            write_.done += static_cast<uint32_t>(n);
            // The next write of a stream goes straight to waiting here.
            outputFull_ = true;
            if (write_.done == write_.size) return FinishGathered(IoStatus::Done);
            return {IoStatus::Pending, write_.done};
        }
        // Interrupted (EINTR), or made non-blocking by an interrupt (EAGAIN): see why above,
        // and set the timer again if it was set for an earlier write's deadline.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (write_.hasDeadline && !writer_->EnsureDeadline(write_.deadline))
                return {IoStatus::Pending, write_.done}; // the caller comes back and polls
            continue;
        }
        // A hang-up (EIO) or another failure of the driver.
        return FinishGathered(IoStatus::Failed);
    }
}

bool PosixSerialDevice::SetModemLine(int bit, bool on) {
    // Pseudo-terminals have no modem lines (ENOTTY); the caller ignores the result.
    return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

bool PosixSerialDevice::EscapeCommFunction(uint32_t function) {
    std::shared_lock lock(fdLock_);
    if (closed_) return false;
    switch (function) {
    case SETRTS:
        return SetModemLine(TIOCM_RTS, true);
    case CLRRTS:
        return SetModemLine(TIOCM_RTS, false);
    case SETDTR:
        return SetModemLine(TIOCM_DTR, true);
    case CLRDTR:
        return SetModemLine(TIOCM_DTR, false);
    default:
        return false;
    }
}

bool PosixSerialDevice::GetCommModemStatus(uint32_t& status) {
    std::shared_lock lock(fdLock_);
    if (closed_) return false;
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) != 0) return false;
    status = ((lines & TIOCM_CTS) ? MS_CTS_ON : 0) | ((lines & TIOCM_DSR) ? MS_DSR_ON : 0) |
             ((lines & TIOCM_RNG) ? MS_RING_ON : 0) | ((lines & TIOCM_CAR) ? MS_RLSD_ON : 0);
    return true;
}

bool PosixSerialDevice::SetCommBreak() {
    std::shared_lock lock(fdLock_);
    return !closed_ && ::ioctl(fd_, TIOCSBRK) == 0;
}

bool PosixSerialDevice::ClearCommBreak() {
    std::shared_lock lock(fdLock_);
    return !closed_ && ::ioctl(fd_, TIOCCBRK) == 0;
}

DeviceOpener NativeOpener(PortResolver resolver) {
    return [resolver = std::move(resolver)](int portNo, const OpenOptions& options) -> Opening {
        const auto path = resolver ? resolver(portNo) : std::nullopt;
        if (!path || path->empty())
            return Opening::Failed("COM" + std::to_string(portNo) + ": no such port in the port list");
        return OpenPath(*path, options);
    };
}

Opening OpenPath(const std::string& path, const OpenOptions& options) {
    return PosixSerialDevice::Open(path, options);
}

} // namespace serial
