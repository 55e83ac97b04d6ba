#pragma once

#include <chrono>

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

    // Pollable handle: an eventfd on Linux.
    int NativeHandle() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace serial
