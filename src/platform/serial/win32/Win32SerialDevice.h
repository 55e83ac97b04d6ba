#pragma once

// The Win32 backend of SerialDevice. This header does not include <windows.h>: the serial
// headers name constants (EV_RXCHAR, PURGE_TXABORT, NOPARITY, ...) that <windows.h> defines as
// macros, so a translation unit that needs both includes the serial headers first.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "platform/serial/SerialDevice.h"

namespace serial {

// "\\.\COM" followed by the port number in decimal, no leading zeros; empty for a number that
// cannot form such a path (negative, or more than 8 digits).
std::optional<std::wstring> Win32PortPath(int portNo);

// One COM port opened with CreateFileW for overlapped I/O, exclusively. Each operation makes the
// comm call of the same name on the handle.
//
// Overlapped records: the event wait uses a record on the waiting thread's stack whose event is
// the caller's stop event; the read and the write each have a record and a manual-reset event of
// their own. A pending operation is always collected (its completion seen) before its record or
// buffer can go away: by ReadPoll / WriteWait, by the event wait itself, or by Close().
//
// Ending a pending event wait takes SetCommMask(h, 0) (Windows also ends it on any mask change
// and on CancelIoEx; some drivers only on the mask change), then the mask is set again. A
// receive purge or a transmit purge also cancels the pending read or write, for drivers whose
// purge leaves it pending. Close() ends everything pending, waits until no call is inside the
// handle any longer, collects what is still pending and only then closes the handle.
class Win32SerialDevice final : public SerialDevice {
public:
    // Opens `path` ("\\.\COM<n>"); null when CreateFileW fails (GetLastError() tells why).
    static std::shared_ptr<Win32SerialDevice> Open(const std::wstring& path);
    ~Win32SerialDevice() override;

    bool SetupComm(uint32_t inQueue, uint32_t outQueue) override;
    bool PurgeComm(uint32_t flags) override;
    bool GetCommState(Dcb& dcb) override;
    bool SetCommState(const Dcb& dcb) override;
    bool GetCommTimeouts(CommTimeouts& timeouts) override;
    bool SetCommTimeouts(const CommTimeouts& timeouts) override;
    bool SetCommMask(uint32_t mask) override;
    // One waiting thread at a time. The stop event becomes the event of the overlapped wait.
    WaitStatus WaitCommEvent(uint32_t& mask, SignalEvent& stop) override;
    bool ClearCommError(uint32_t& errors, ComStat& stat) override;
    // One read at a time (owner thread), one write at a time (transmit thread).
    IoResult ReadStart(uint8_t* buf, uint32_t size) override;
    IoResult ReadPoll() override;
    IoResult WriteStart(const uint8_t* buf, uint32_t size) override;
    IoResult WriteWait() override;
    bool EscapeCommFunction(uint32_t function) override;
    bool GetCommModemStatus(uint32_t& status) override;
    bool SetCommBreak() override;
    bool ClearCommBreak() override;
    // A failed event wait on an opening nobody closed.
    bool Lost() const override { return lost_.load(); }
    void Close() override;

    struct Native; // the handle, the overlapped records and their events

private:
    explicit Win32SerialDevice(std::unique_ptr<Native> native);

    WaitStatus WaitForEvent(uint32_t& mask, SignalEvent& stop);
    enum class WaitEnd { Completed, Stopped, Closed };
    WaitEnd AwaitWait(void* overlapped, SignalEvent& stop);
    void EndPendingWait(void* overlapped, void* event);
    bool StaleArrival(uint32_t mask);

    std::unique_ptr<Native> n_;

    mutable std::shared_mutex handleLock_; // shared: a call uses the handle; exclusive: Close
    std::atomic<bool> closed_{false};
    std::atomic<bool> lost_{false};
    std::mutex issueLock_; // an operation is issued, or everything pending is ended by Close
    std::mutex maskLock_;  // the event mask and its temporary clearing by a stopped wait

    uint32_t eventMask_ = 0;                 // as last set; under maskLock_
    std::atomic<uint64_t> maskChanges_{0};   // SetCommMask calls
    std::atomic<uint32_t> stashedErrors_{0}; // error bits read by the event wait, not yet reported
    std::atomic<uint64_t> takenOut_{0};      // reads and receive purges that took bytes out
    // Arrival accounting, for drivers whose event wait reports unread data again and again.
    std::atomic<bool> arrivalAnnounced_{false}; // an EV_RXCHAR event not yet followed by ClearCommError
    std::mutex arrivalLock_;
    uint32_t lastArrivalLevel_ = 0;    // input level when data was last announced; arrivalLock_
    uint64_t lastArrivalTakenOut_ = 0; // takenOut_ then; arrivalLock_
    void* pendingWait_ = nullptr;      // the OVERLAPPED of a pending event wait; issueLock_

    std::atomic<bool> readPending_{false};
    std::atomic<bool> writePending_{false};
    std::atomic<uint64_t> rxAborts_{0}; // receive purges (PURGE_RXABORT)
    std::atomic<uint64_t> txAborts_{0}; // transmit purges (PURGE_TXABORT)
    uint64_t readAborts_ = 0;           // rxAborts_ when the read was issued; reading thread
    uint64_t writeAborts_ = 0;          // txAborts_ when the write was issued; writing thread
};

} // namespace serial
