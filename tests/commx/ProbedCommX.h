#pragma once

// The component with read-only views of what its threads share, for tests that check the in-flight
// count and the transmit thread's half-wait.

#include <mutex>

#include "commx/CommTransThread.h"
#include "commx/CommX.h"

class ProbedCommX : public TCommX {
public:
    using TCommX::TCommX;

    // Bytes handed to the transmit thread and not yet written.
    int TransCnt() const {
        std::lock_guard lock(shared_->Critical2);
        return shared_->TransCnt;
    }
    // The transmit thread's half-wait in milliseconds; 0 while the port is closed.
    int HalfWaitTim() const { return TransThread ? TransThread->HalfWaitTim.load() : 0; }
};
