#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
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

    // Posts a message to the thread's queue; TM_TRANS_DATA hands over `block` of `size` bytes.
    bool PostThreadMessage(unsigned msg, std::unique_ptr<uint8_t[]> block = nullptr, uint32_t size = 0);

    std::atomic<bool> MsgClearFlg{false};
    std::atomic<int> HalfWaitTim{0};
    std::atomic<bool> Terminated{false};

private:
    struct ThreadMessage {
        unsigned msg;
        std::unique_ptr<uint8_t[]> block;
        uint32_t size;
    };

    // At most this many blocks go into one gathered write.
    static constexpr size_t kMaxBlocksPerWrite = 32;

    void Execute();
    void WaitMessage();
    // Moves the data blocks at the head of the queue into `batch`, dropping other messages;
    // false once the queue is empty.
    bool TakeMessages(std::vector<ThreadMessage>& batch);
    void WriteBatch(std::vector<ThreadMessage>& batch);
    void FinishBlock(ThreadMessage& m);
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
