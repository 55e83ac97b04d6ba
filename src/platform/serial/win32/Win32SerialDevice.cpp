#include "platform/serial/win32/Win32SerialDevice.h"

namespace serial {
namespace {

// The interface's values, taken before <windows.h> turns their names into macros; they are the
// Windows values, so flags, masks and functions pass through unchanged.
constexpr uint32_t kPurgeTxAbort = PURGE_TXABORT;
constexpr uint32_t kPurgeRxAbort = PURGE_RXABORT;
constexpr uint32_t kPurgeTxClear = PURGE_TXCLEAR;
constexpr uint32_t kPurgeRxClear = PURGE_RXCLEAR;
constexpr uint32_t kEvRxChar = EV_RXCHAR;
constexpr uint32_t kEvBreak = EV_BREAK;
constexpr uint32_t kEvErr = EV_ERR;
constexpr uint32_t kCeRxOver = CE_RXOVER;
constexpr uint32_t kCeOverrun = CE_OVERRUN;
constexpr uint32_t kCeRxParity = CE_RXPARITY;
constexpr uint32_t kCeFrame = CE_FRAME;
constexpr uint32_t kCeBreak = CE_BREAK;
constexpr uint32_t kSetRts = SETRTS;
constexpr uint32_t kClrRts = CLRRTS;
constexpr uint32_t kSetDtr = SETDTR;
constexpr uint32_t kClrDtr = CLRDTR;
constexpr uint32_t kMsCtsOn = MS_CTS_ON;
constexpr uint32_t kMsDsrOn = MS_DSR_ON;
constexpr uint32_t kMsRingOn = MS_RING_ON;
constexpr uint32_t kMsRlsdOn = MS_RLSD_ON;

} // namespace
} // namespace serial

#include "platform/serial/win32/Win32Dcb.h"

#include <windows.h>

namespace serial {

static_assert(kPurgeTxAbort == PURGE_TXABORT && kPurgeRxAbort == PURGE_RXABORT &&
              kPurgeTxClear == PURGE_TXCLEAR && kPurgeRxClear == PURGE_RXCLEAR);
static_assert(kEvRxChar == EV_RXCHAR && kEvBreak == EV_BREAK && kEvErr == EV_ERR);
static_assert(kCeRxOver == CE_RXOVER && kCeOverrun == CE_OVERRUN && kCeRxParity == CE_RXPARITY &&
              kCeFrame == CE_FRAME && kCeBreak == CE_BREAK);
static_assert(kSetRts == SETRTS && kClrRts == CLRRTS && kSetDtr == SETDTR && kClrDtr == CLRDTR);
static_assert(kMsCtsOn == MS_CTS_ON && kMsDsrOn == MS_DSR_ON && kMsRingOn == MS_RING_ON &&
              kMsRlsdOn == MS_RLSD_ON);

namespace {

// While unread data keeps an event wait completing at once (some drivers report EV_RXCHAR for
// every byte in the queue, not only for new ones), the input level is sampled this often.
constexpr DWORD kStaleDataSampleMs = 20;

// How long a cancelled event wait may take to end before the mask is cleared to end it.
constexpr DWORD kCancelGraceMs = 20;

// A cancellation can be lost when it meets the driver in the middle of moving data (wine); an
// operation that should have ended is cancelled again this often.
constexpr DWORD kRecancelMs = 50;

// A read or write that ends on its total time-out completes with the bytes moved. Drivers that
// fail it with ERROR_TIMEOUT instead still report the count; take it as the completion it is.
IoResult Finished(BOOL ok, DWORD error, DWORD count) {
    if (ok || error == ERROR_TIMEOUT) return {IoStatus::Done, count};
    return {IoStatus::Failed, count};
}

} // namespace

struct Win32SerialDevice::Native {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE readEvent = nullptr;  // manual reset, of readOv
    HANDLE writeEvent = nullptr; // manual reset, of writeOv
    OVERLAPPED readOv{};
    OVERLAPPED writeOv{};

    ~Native() {
        if (readEvent) CloseHandle(readEvent);
        if (writeEvent) CloseHandle(writeEvent);
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }

    // Cancels a pending operation and waits until it has ended; the bytes it moved.
    DWORD Collect(OVERLAPPED& ov) {
        DWORD count = 0;
        while (!GetOverlappedResult(handle, &ov, &count, FALSE) && GetLastError() == ERROR_IO_INCOMPLETE) {
            CancelIoEx(handle, &ov);
            WaitForSingleObject(ov.hEvent, kRecancelMs);
        }
        return count;
    }
};

std::optional<std::wstring> Win32PortPath(int portNo) {
    // The path is built in a 16-character buffer with its terminator: at most 8 digits.
    if (portNo < 0 || portNo > 99999999) return std::nullopt;
    return L"\\\\.\\COM" + std::to_wstring(portNo);
}

std::shared_ptr<Win32SerialDevice> Win32SerialDevice::Open(const std::wstring& path) {
    auto native = std::make_unique<Native>();
    native->handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
    if (native->handle == INVALID_HANDLE_VALUE) return nullptr;
    native->readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    native->writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!native->readEvent || !native->writeEvent) {
        const DWORD error = GetLastError();
        native.reset();
        SetLastError(error);
        return nullptr;
    }
    native->readOv.hEvent = native->readEvent;
    native->writeOv.hEvent = native->writeEvent;
    return std::shared_ptr<Win32SerialDevice>(new Win32SerialDevice(std::move(native)));
}

Win32SerialDevice::Win32SerialDevice(std::unique_ptr<Native> native) : n_(std::move(native)) {}

Win32SerialDevice::~Win32SerialDevice() {
    Close();
}

void Win32SerialDevice::Close() {
    {
        std::lock_guard issue(issueLock_);
        if (closed_.exchange(true)) return;
        // Operations issued from now on see closed_ and are not issued; end those under way.
        if (pendingWait_) {
            ::SetCommMask(n_->handle, 0);
            CancelIoEx(n_->handle, static_cast<OVERLAPPED*>(pendingWait_));
        }
        CancelIoEx(n_->handle, nullptr);
    }
    // Woken calls collect their own operations and leave; wait for the last of them.
    std::unique_lock lock(handleLock_);
    // A read or write that nobody is collecting (started, not yet polled) ends here, so its
    // record and its buffer are never written after Close() has returned.
    if (readPending_.exchange(false)) n_->Collect(n_->readOv);
    if (writePending_.exchange(false)) n_->Collect(n_->writeOv);
    CloseHandle(n_->handle);
    n_->handle = INVALID_HANDLE_VALUE;
}

bool Win32SerialDevice::SetupComm(uint32_t inQueue, uint32_t outQueue) {
    std::shared_lock lock(handleLock_);
    return !closed_ && ::SetupComm(n_->handle, inQueue, outQueue);
}

bool Win32SerialDevice::PurgeComm(uint32_t flags) {
    std::shared_lock lock(handleLock_);
    if (closed_) return false;
    // Bytes thrown away count as taken out of the queue, like bytes read.
    if (flags & PURGE_RXCLEAR) takenOut_.fetch_add(1);
    const bool ok = ::PurgeComm(n_->handle, flags);
    // A purge ends the pending read or write; where the driver leaves it pending, cancel it
    // (ReadPoll and WriteWait repeat that until it has ended).
    std::lock_guard issue(issueLock_);
    if (flags & PURGE_RXABORT) rxAborts_.fetch_add(1);
    if (flags & PURGE_TXABORT) txAborts_.fetch_add(1);
    if ((flags & PURGE_RXABORT) && readPending_ && !HasOverlappedIoCompleted(&n_->readOv))
        CancelIoEx(n_->handle, &n_->readOv);
    if ((flags & PURGE_TXABORT) && writePending_ && !HasOverlappedIoCompleted(&n_->writeOv))
        CancelIoEx(n_->handle, &n_->writeOv);
    return ok;
}

bool Win32SerialDevice::GetCommState(Dcb& dcb) {
    std::shared_lock lock(handleLock_);
    if (closed_) return false;
    DCB native = ToNativeDcb(dcb);
    native.DCBlength = sizeof(DCB);
    if (!::GetCommState(n_->handle, &native)) return false;
    dcb = FromNativeDcb(native);
    return true;
}

bool Win32SerialDevice::SetCommState(const Dcb& dcb) {
    std::shared_lock lock(handleLock_);
    if (closed_) return false;
    DCB native = ToNativeDcb(dcb);
    return ::SetCommState(n_->handle, &native);
}

bool Win32SerialDevice::GetCommTimeouts(CommTimeouts& timeouts) {
    std::shared_lock lock(handleLock_);
    if (closed_) return false;
    COMMTIMEOUTS t{};
    if (!::GetCommTimeouts(n_->handle, &t)) return false;
    timeouts.ReadIntervalTimeout = t.ReadIntervalTimeout;
    timeouts.ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutMultiplier;
    timeouts.ReadTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
    timeouts.WriteTotalTimeoutMultiplier = t.WriteTotalTimeoutMultiplier;
    timeouts.WriteTotalTimeoutConstant = t.WriteTotalTimeoutConstant;
    return true;
}

bool Win32SerialDevice::SetCommTimeouts(const CommTimeouts& timeouts) {
    std::shared_lock lock(handleLock_);
    if (closed_) return false;
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
    t.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
    t.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
    t.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
    t.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
    return ::SetCommTimeouts(n_->handle, &t);
}

bool Win32SerialDevice::SetCommMask(uint32_t mask) {
    std::shared_lock lock(handleLock_);
    if (closed_) return false;
    std::lock_guard maskGuard(maskLock_);
    eventMask_ = mask;
    maskChanges_.fetch_add(1);
    return ::SetCommMask(n_->handle, mask);
}

bool Win32SerialDevice::StaleArrival(uint32_t events) {
    if (!(events & EV_RXCHAR)) return false;
    DWORD errors = 0;
    COMSTAT stat{};
    // Counted before the look: a read that starts meanwhile makes the next comparison fail safe.
    const uint64_t takenOut = takenOut_.load();
    if (!::ClearCommError(n_->handle, &errors, &stat)) return false;
    // The caller's next ClearCommError reports these bits.
    stashedErrors_.fetch_or(errors);
    std::lock_guard arrival(arrivalLock_);
    // Nothing taken out and the level not grown since the arrival was last announced: no byte
    // is new.
    const bool stale =
        stat.cbInQue != 0 && stat.cbInQue <= lastArrivalLevel_ && takenOut == lastArrivalTakenOut_;
    lastArrivalLevel_ = stat.cbInQue;
    lastArrivalTakenOut_ = takenOut;
    return stale;
}

Win32SerialDevice::WaitEnd Win32SerialDevice::AwaitWait(void* overlapped, SignalEvent& stop) {
    auto* ov = static_cast<OVERLAPPED*>(overlapped);
    for (;;) {
        if (HasOverlappedIoCompleted(ov)) return WaitEnd::Completed;
        if (closed_) return WaitEnd::Closed;
        if (stop.IsSet()) return WaitEnd::Stopped;
        // The driver signals the event when the wait completes, Set() when the caller stops it.
        WaitForSingleObject(ov->hEvent, INFINITE);
    }
}

void Win32SerialDevice::EndPendingWait(void* overlapped, void* event) {
    auto* ov = static_cast<OVERLAPPED*>(overlapped);
    CancelIoEx(n_->handle, ov);
    if (!HasOverlappedIoCompleted(ov)) WaitForSingleObject(static_cast<HANDLE>(event), kCancelGraceMs);
    if (!HasOverlappedIoCompleted(ov)) {
        // The driver ignores the cancellation: clearing the mask ends the wait. Then the mask is
        // set again, unless the port is closing.
        std::lock_guard maskGuard(maskLock_);
        for (int attempt = 0; !HasOverlappedIoCompleted(ov); ++attempt) {
            if (attempt % 50 == 0) {
                ::SetCommMask(n_->handle, 0);
                CancelIoEx(n_->handle, ov);
            }
            WaitForSingleObject(static_cast<HANDLE>(event), kCancelGraceMs);
        }
        if (!closed_) ::SetCommMask(n_->handle, eventMask_);
    }
    std::lock_guard issue(issueLock_);
    pendingWait_ = nullptr;
}

WaitStatus Win32SerialDevice::WaitCommEvent(uint32_t& mask, SignalEvent& stop) {
    const WaitStatus status = WaitForEvent(mask, stop);
    // A wait that fails on an opening nobody closed: the device is gone.
    if (status == WaitStatus::Failed && !closed_.load()) lost_.store(true);
    return status;
}

WaitStatus Win32SerialDevice::WaitForEvent(uint32_t& mask, SignalEvent& stop) {
    mask = 0;
    std::shared_lock lock(handleLock_);
    auto* stopEvent = static_cast<HANDLE>(stop.NativeHandle());
    int stalePasses = 0;
    for (;;) {
        if (closed_) return WaitStatus::Failed;
        if (stop.TryConsume()) return WaitStatus::Stopped;
        if (stalePasses > 1) {
            // The completion also signalled the event: drop that wake-up, then pause, still
            // waking at once for Set().
            WaitForSingleObject(stopEvent, 0);
            if (stop.TryConsume()) return WaitStatus::Stopped;
            WaitForSingleObject(stopEvent, kStaleDataSampleMs);
            if (closed_) return WaitStatus::Failed;
            if (stop.TryConsume()) return WaitStatus::Stopped;
        }

        // The record lives until the wait has been collected: every path below collects it.
        OVERLAPPED ov{};
        ov.hEvent = stopEvent;
        DWORD events = 0;
        BOOL done;
        DWORD error = 0;
        uint64_t maskChangesBefore;
        {
            std::lock_guard issue(issueLock_);
            if (closed_) return WaitStatus::Failed;
            maskChangesBefore = maskChanges_.load();
            done = ::WaitCommEvent(n_->handle, &events, &ov);
            if (!done) error = GetLastError();
            if (!done && error == ERROR_IO_PENDING) pendingWait_ = &ov;
        }

        if (done) {
            // Completed at once: from events recorded since the last wait, or, with some drivers,
            // from unread data alone, which was announced already.
            if (StaleArrival(events)) {
                events &= ~DWORD{EV_RXCHAR};
                if (events == 0) {
                    ++stalePasses;
                    continue;
                }
            }
            if (events & EV_RXCHAR) arrivalAnnounced_ = true;
            mask = events;
            return WaitStatus::Event;
        }
        if (error != ERROR_IO_PENDING) return WaitStatus::Failed;

        const WaitEnd end = AwaitWait(&ov, stop);
        if (end != WaitEnd::Completed) EndPendingWait(&ov, stopEvent);
        DWORD count = 0;
        const BOOL ok = GetOverlappedResult(n_->handle, &ov, &count, FALSE);
        error = ok ? 0 : GetLastError();
        {
            std::lock_guard issue(issueLock_);
            pendingWait_ = nullptr;
        }
        if (closed_) return WaitStatus::Failed;
        // Events that made it before the stop are still reported; the stop signal stays set
        // and ends the next wait.
        if (ok && events != 0) {
            if (events & EV_RXCHAR) arrivalAnnounced_ = true;
            mask = events;
            return WaitStatus::Event;
        }
        if (stop.TryConsume()) return WaitStatus::Stopped;
        // A mask change ends a pending wait: with mask 0, or as aborted by some drivers.
        if (ok || (error == ERROR_OPERATION_ABORTED && maskChanges_.load() != maskChangesBefore)) {
            mask = 0;
            return WaitStatus::Event;
        }
        return WaitStatus::Failed;
    }
}

bool Win32SerialDevice::ClearCommError(uint32_t& errors, ComStat& stat) {
    std::shared_lock lock(handleLock_);
    errors = 0;
    stat = {};
    if (closed_) return false;
    DWORD bits = 0;
    COMSTAT native{};
    const uint64_t takenOut = takenOut_.load();
    const bool ok = ::ClearCommError(n_->handle, &bits, &native);
    // The first look at the queue after an arrival event: what it counts is what that event
    // announced.
    if (ok && arrivalAnnounced_.exchange(false)) {
        std::lock_guard arrival(arrivalLock_);
        lastArrivalLevel_ = native.cbInQue;
        lastArrivalTakenOut_ = takenOut;
    }
    errors = bits | stashedErrors_.exchange(0);
    stat.cbInQue = native.cbInQue;
    stat.cbOutQue = native.cbOutQue;
    return ok;
}

IoResult Win32SerialDevice::ReadStart(uint8_t* buf, uint32_t size) {
    std::shared_lock lock(handleLock_);
    if (closed_ || buf == nullptr || readPending_) return {IoStatus::Failed, 0};
    takenOut_.fetch_add(1);
    OVERLAPPED& ov = n_->readOv;
    BOOL ok;
    DWORD error = 0;
    {
        // A purge looks at the record under the same lock.
        std::lock_guard issue(issueLock_);
        if (closed_) return {IoStatus::Failed, 0};
        ov = OVERLAPPED{};
        ov.hEvent = n_->readEvent;
        readAborts_ = rxAborts_.load();
        ok = ReadFile(n_->handle, buf, size, nullptr, &ov);
        if (!ok) error = GetLastError();
        if (!ok && error == ERROR_IO_PENDING) readPending_ = true;
    }
    if (!ok && error == ERROR_IO_PENDING) return {IoStatus::Pending, 0};
    DWORD count = 0;
    if (ok) GetOverlappedResult(n_->handle, &ov, &count, FALSE);
    return Finished(ok, error, count);
}

IoResult Win32SerialDevice::ReadPoll() {
    std::shared_lock lock(handleLock_);
    if (!readPending_) return {IoStatus::Failed, 0};
    OVERLAPPED& ov = n_->readOv;
    if (closed_) {
        // Close() has cancelled it; collect it so that the caller may drop its buffer.
        const DWORD count = n_->Collect(ov);
        readPending_ = false;
        return {IoStatus::Failed, count};
    }
    DWORD count = 0;
    const BOOL ok = GetOverlappedResult(n_->handle, &ov, &count, FALSE);
    const DWORD error = ok ? 0 : GetLastError();
    if (!ok && error == ERROR_IO_INCOMPLETE) {
        if (rxAborts_.load() != readAborts_) CancelIoEx(n_->handle, &ov); // purged, not yet ended
        return {IoStatus::Pending, 0};
    }
    readPending_ = false;
    return Finished(ok, error, count);
}

IoResult Win32SerialDevice::WriteStart(const uint8_t* buf, uint32_t size) {
    std::shared_lock lock(handleLock_);
    if (closed_ || writePending_) return {IoStatus::Failed, 0};
    OVERLAPPED& ov = n_->writeOv;
    BOOL ok;
    DWORD error = 0;
    {
        // A purge looks at the record under the same lock.
        std::lock_guard issue(issueLock_);
        if (closed_) return {IoStatus::Failed, 0};
        ov = OVERLAPPED{};
        ov.hEvent = n_->writeEvent;
        writeAborts_ = txAborts_.load();
        ok = WriteFile(n_->handle, buf, size, nullptr, &ov);
        if (!ok) error = GetLastError();
        if (!ok && error == ERROR_IO_PENDING) writePending_ = true;
    }
    if (!ok && error == ERROR_IO_PENDING) return {IoStatus::Pending, 0};
    DWORD count = 0;
    if (ok) GetOverlappedResult(n_->handle, &ov, &count, FALSE);
    return Finished(ok, error, count);
}

IoResult Win32SerialDevice::WriteWait() {
    std::shared_lock lock(handleLock_);
    if (!writePending_) return {IoStatus::Failed, 0};
    OVERLAPPED& ov = n_->writeOv;
    for (;;) {
        if (closed_) {
            const DWORD count = n_->Collect(ov);
            writePending_ = false;
            return {IoStatus::Failed, count};
        }
        DWORD count = 0;
        const BOOL ok = GetOverlappedResult(n_->handle, &ov, &count, FALSE);
        const DWORD error = ok ? 0 : GetLastError();
        if (ok || error != ERROR_IO_INCOMPLETE) {
            writePending_ = false;
            return Finished(ok, error, count);
        }
        if (txAborts_.load() != writeAborts_) CancelIoEx(n_->handle, &ov); // purged, not yet ended
        // Manual reset: the completion (or a cancellation) leaves it signalled.
        WaitForSingleObject(n_->writeEvent, kRecancelMs);
    }
}

bool Win32SerialDevice::EscapeCommFunction(uint32_t function) {
    std::shared_lock lock(handleLock_);
    return !closed_ && ::EscapeCommFunction(n_->handle, function);
}

bool Win32SerialDevice::GetCommModemStatus(uint32_t& status) {
    std::shared_lock lock(handleLock_);
    if (closed_) return false;
    DWORD bits = 0;
    if (!::GetCommModemStatus(n_->handle, &bits)) return false;
    status = bits;
    return true;
}

bool Win32SerialDevice::SetCommBreak() {
    std::shared_lock lock(handleLock_);
    return !closed_ && ::SetCommBreak(n_->handle);
}

bool Win32SerialDevice::ClearCommBreak() {
    std::shared_lock lock(handleLock_);
    return !closed_ && ::ClearCommBreak(n_->handle);
}

// On Windows the port number names the device itself ("\\.\COM<n>"), as the port was always
// opened; the port table of the last search is not consulted. This backend has no notes of its
// own and none of the POSIX backend's switches: the options are not needed here.
DeviceOpener NativeOpener(PortResolver) {
    return [](int portNo, const OpenOptions&) -> Opening {
        const std::optional<std::wstring> path = Win32PortPath(portNo);
        if (!path) return nullptr;
        return SerialDevicePtr(Win32SerialDevice::Open(*path));
    };
}

Opening OpenPath(const std::string& path, const OpenOptions&) {
    // Device names are ASCII ("\\.\COM3", "COM3"): widened byte by byte.
    const std::wstring wide(path.begin(), path.end());
    return SerialDevicePtr(Win32SerialDevice::Open(wide));
}

} // namespace serial
