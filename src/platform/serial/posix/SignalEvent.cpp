/*
 * Keeps the signal in an eventfd counter: Set() adds one and a successful read takes the whole
 * count, so several Set() calls before a read act as one signal. Both Wait() forms sleep in poll
 * but return true or end only through TryConsume(), so one signal releases one waiter.
 */
#include "platform/serial/SignalEvent.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace serial {

SignalEvent::SignalEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::runtime_error("eventfd failed");
}

SignalEvent::~SignalEvent() {
    ::close(fd_);
}

void SignalEvent::Set() {
    const uint64_t one = 1;
    // A full counter already means "signalled"; nothing more to do then.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void SignalEvent::Reset() {
    TryConsume();
}

bool SignalEvent::TryConsume() {
    uint64_t value = 0;
    ssize_t n;
    do {
        n = ::read(fd_, &value, sizeof value);
    } while (n < 0 && errno == EINTR);
    return n == sizeof value;
}

bool SignalEvent::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tried before the clock is looked at, so a zero timeout still takes a signal already set.
        if (TryConsume()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
}

void SignalEvent::Wait() {
    while (!TryConsume()) {
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, -1);
    }
}

} // namespace serial
