// SignalEvent on Windows: an unnamed auto-reset event object plus a flag.
//
// The receive thread's stop event is also the event of its overlapped WaitCommEvent, so the
// serial driver signals the same object when a wait completes, and the I/O manager resets it
// when a wait is issued. The flag keeps Set() apart from those: it is raised before the object
// is signalled and is the only thing TryConsume() and Wait() accept, so a completion never reads
// as a stop request and a stop request whose wake-up was reset away is still seen.

#include "platform/serial/SignalEvent.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>

namespace serial {

SignalEvent::SignalEvent() : handle_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    if (handle_ == nullptr) throw std::runtime_error("CreateEvent failed");
}

SignalEvent::~SignalEvent() {
    CloseHandle(handle_);
}

void* SignalEvent::NativeHandle() const {
    return handle_;
}

bool SignalEvent::IsSet() const {
    return set_.load();
}

void SignalEvent::Set() {
    set_.store(true);
    SetEvent(handle_);
}

void SignalEvent::Reset() {
    set_.store(false);
    ResetEvent(handle_);
}

bool SignalEvent::TryConsume() {
    if (!set_.load()) return false;
    // Take the wake-up before the signal: a Set() racing with this leaves a spare wake-up behind,
    // never a signal without one.
    WaitForSingleObject(handle_, 0);
    return set_.exchange(false);
}

bool SignalEvent::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (TryConsume()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Round up so the wait never ends before its deadline; stay below INFINITE.
        const auto ms = std::min<long long>(left.count(), 0x7FFFFFFF) + 1;
        WaitForSingleObject(handle_, static_cast<DWORD>(ms));
    }
}

void SignalEvent::Wait() {
    while (!TryConsume())
        WaitForSingleObject(handle_, INFINITE);
}

} // namespace serial
