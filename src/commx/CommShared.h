#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "commx/CommTypes.h"
#include "commx/TransBlockPool.h"

namespace commx {

// At most this many blocks are handed to the transmit thread and not yet finished.
inline constexpr int kMaxBlocksInFlight = 32;
// A sender waiting for room is woken once only this many blocks are left: enough to keep the
// line busy while it wakes up, and few enough that it hands over most of the window each time
// (every wake-up of the sender costs a switch between threads, often between processors).
inline constexpr int kWakeSenderAt = 4;

// What the component shares with its transmit thread. The thread holds it by shared pointer,
// so it never outlives what it points to, however late it ends.
struct CommShared {
    std::mutex Critical1; // a purge of the output and the issue of a write exclude each other
    std::mutex Critical2; // guards TransBufLen and TransCnt
    int TransBufLen = 0;  // bytes posted and not yet finished
    int TransCnt = 0;     // blocks posted and not yet finished
    std::condition_variable blockFinished; // with Critical2: a sender waiting for room wakes early
    std::atomic<TCommFlowCtrls> FFlowCtrl{cfcRtsCts};
    TransBlockPool blockPool{kMaxBlocksInFlight}; // written blocks, for the sender to fill again
};

} // namespace commx
