#pragma once

#include <chrono>

#ifdef _WIN32
#include <atomic>
#endif

namespace serial {

// An event that one thread signals and another waits for; it can also be waited for together
// with a device (its native handle is pollable). Auto-reset: a successful wait consumes it.
class SignalEvent {
public:
    SignalEvent();
    ~SignalEvent();
    SignalEvent(const SignalEvent&) = delete;
    SignalEvent& operator=(const SignalEvent&) = delete;

    void Set();
    void Reset();
    // Consumes the signal if it is set; returns whether it was.
    bool TryConsume();
    // Waits until signalled (and consumes the signal) or the time-out passes.
    bool Wait(std::chrono::milliseconds timeout);
    void Wait();

#ifndef _WIN32
    // Pollable handle: an eventfd on Linux.
    int NativeHandle() const {
        return fd_;
    }
#else
    // The auto-reset event object (a HANDLE). The Win32 backend makes it the event of its
    // overlapped event wait, so the driver signals it too: a wake-up on the handle is only a
    // hint, and Set() alone counts as the signal (see win32/SignalEvent_win32.cpp).
    void* NativeHandle() const;
    // Whether Set() was called since the signal was last consumed or reset; consumes nothing.
    bool IsSet() const;
#endif

private:
#ifndef _WIN32
    int fd_ = -1;
#else
    void* handle_ = nullptr;
    std::atomic<bool> set_{false};
#endif
};

} // namespace serial
