#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "commx/CommShared.h"
#include "commx/CommWindow.h"
#include "platform/serial/SerialDevice.h"

namespace commx {

inline constexpr unsigned TM_TRANS_DATA = 0x0500;
inline constexpr unsigned TM_TRANS_WAKE = 0x0501;

// The transmit thread: writes the blocks posted to it, in order, and frees each of them,
// written or not. It sleeps on its queue while idle and never polls.
class TCommTransThread final : public std::enable_shared_from_this<TCommTransThread> {
public:
    TCommTransThread(std::shared_ptr<CommShared> owner, serial::SerialDevicePtr device,
                     std::shared_ptr<CommWindowLink> window);

    // Starts the thread. It runs detached and keeps itself alive until it ends.
    void Start();
    void Terminate() { Terminated = true; }

    // Posts a message to the thread's queue; TM_TRANS_DATA hands over `block`.
    bool PostThreadMessage(unsigned msg, TransBlock block = {});
    // Posts one TM_TRANS_DATA message for each of `blocks`, in order, with one wake-up.
    void PostBlocks(std::span<TransBlock> blocks);

    std::atomic<bool> MsgClearFlg{false};
    std::atomic<int> HalfWaitTim{0};
    std::atomic<bool> Terminated{false};

private:
    struct ThreadMessage {
        unsigned msg;
        TransBlock block;
    };

    // At most this many blocks go into one gathered write.
    static constexpr size_t kMaxBlocksPerWrite = 32;

    void Execute();
    void WaitMessage();
    // Moves the data blocks at the head of the queue into `batch`, dropping other messages;
    // false once the queue is empty.
    bool TakeMessages(std::vector<TransBlock>& batch);
    void WriteBatch(std::vector<TransBlock>& batch);
    // Finishes blocks that are out, or dropped: their buffers go back to the pool, and the
    // counters drop under one lock.
    void FinishBlocks(std::span<TransBlock> blocks);
    void ReportLineErrors();
    void ReportErrorBits(uint32_t bits);
    void WaitUntilSent();
    void HalfDuplexBegin();
    void HalfDuplexEnd();

    std::shared_ptr<CommShared> FOwner;
    serial::SerialDevicePtr CommHandle;
    std::shared_ptr<CommWindowLink> CommWindow;

    std::mutex queueLock_;
    std::condition_variable queueReady_;
    std::deque<ThreadMessage> queue_;
};

} // namespace commx
