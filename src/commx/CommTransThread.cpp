#include "commx/CommTransThread.h"

#include <algorithm>
#include <thread>

#include "commx/Pauses.h"

namespace commx {

using serial::IoStatus;

TCommTransThread::TCommTransThread(std::shared_ptr<CommShared> owner, serial::SerialDevicePtr device,
                                   std::shared_ptr<CommWindowLink> window)
    : FOwner(std::move(owner)), CommHandle(std::move(device)), CommWindow(std::move(window)) {}

void TCommTransThread::Start() {
    std::thread([self = shared_from_this()] { self->Execute(); }).detach();
}

bool TCommTransThread::PostThreadMessage(unsigned msg, TransBlock block) {
    {
        std::lock_guard lock(queueLock_);
        queue_.push_back({msg, std::move(block)});
    }
    queueReady_.notify_one();
    return true;
}

void TCommTransThread::PostBlocks(std::span<TransBlock> blocks) {
    if (blocks.empty()) return;
    {
        std::lock_guard lock(queueLock_);
        for (TransBlock& block : blocks)
            queue_.push_back({TM_TRANS_DATA, std::move(block)});
    }
    queueReady_.notify_one();
}

void TCommTransThread::WaitMessage() {
    std::unique_lock lock(queueLock_);
    queueReady_.wait(lock, [this] { return !queue_.empty(); });
}

void TCommTransThread::Execute() {
    std::vector<TransBlock> batch;
    do {
        bool burst = false;
        WaitMessage();
        // Blocks posted while this pass runs join it, so a burst lasts until the queue is empty.
        while (TakeMessages(batch)) {
            if (!burst && !MsgClearFlg && !Terminated) {
                burst = true;
                HalfDuplexBegin();
            }
            WriteBatch(batch);
        }
        if (burst) HalfDuplexEnd();
    } while (!Terminated);
    Pause(100);
    // Returning drops the last references: the device is released once nobody else holds it.
}

bool TCommTransThread::TakeMessages(std::vector<TransBlock>& batch) {
    batch.clear();
    std::lock_guard lock(queueLock_);
    while (!queue_.empty() && batch.size() < kMaxBlocksPerWrite) {
        // Messages other than data (the wake-up) end here; nothing is freed or counted.
        if (queue_.front().msg == TM_TRANS_DATA) batch.push_back(std::move(queue_.front().block));
        queue_.pop_front();
    }
    return !batch.empty();
}

void TCommTransThread::WriteBatch(std::vector<TransBlock>& batch) {
    // The blocks go out with one gathered write per wait for room; the blocks whose last byte
    // is out are finished after each write, and a clear or stop request is seen between
    // blocks and before every write.
    const std::span<TransBlock> blocks(batch);
    std::vector<serial::WriteSpan> spans;
    size_t first = 0;    // the first block not yet finished
    uint32_t offset = 0; // bytes of it already written
    while (first < blocks.size()) {
        if (MsgClearFlg || Terminated) break;
        spans.clear();
        for (size_t i = first; i < blocks.size(); ++i) {
            const uint32_t skip = i == first ? offset : 0;
            spans.push_back({blocks[i].data.get() + skip, blocks[i].size - skip});
        }
        serial::IoResult r;
        {
            std::lock_guard lock(FOwner->Critical1);
            r = CommHandle->WriteGatherStart(spans.data(), spans.size());
        }
        bool failedAtStart = r.status == IoStatus::Failed;
        uint32_t consumed = 0; // of r.count, already taken into account
        for (;;) {
            // Finish the blocks whose last byte is out.
            uint32_t moved = r.count - consumed;
            consumed = r.count;
            const size_t out = first;
            while (moved > 0 && first < blocks.size()) {
                const uint32_t left = blocks[first].size - offset;
                if (moved < left) {
                    offset += moved;
                    break;
                }
                moved -= left;
                ++first;
                offset = 0;
            }
            FinishBlocks(blocks.subspan(out, first - out));
            if (r.status != IoStatus::Pending) break;
            if (MsgClearFlg || Terminated) break;
            r = CommHandle->WriteGatherMore();
        }
        if (r.status == IoStatus::Failed) ReportLineErrors();
        // A write that could not be issued drops its block; one that ran out of time finishes
        // the block it ended in, short. One that failed while waiting goes on with the rest.
        const bool dropFirst = failedAtStart || (r.status == IoStatus::Done && offset != 0);
        if (dropFirst && first < blocks.size()) {
            FinishBlocks(blocks.subspan(first++, 1));
            offset = 0;
        }
    }
    // Whatever is left was cleared or stopped: finished without being written.
    FinishBlocks(blocks.subspan(first));
}

void TCommTransThread::FinishBlocks(std::span<TransBlock> blocks) {
    if (blocks.empty()) return;
    int bytes = 0;
    for (const TransBlock& block : blocks)
        bytes += static_cast<int>(block.size);
    const int count = static_cast<int>(blocks.size());
    // Back to the pool before the counters drop, so that a sender let in by them finds them.
    FOwner->blockPool.Give(blocks);
    bool wakeSender;
    {
        std::lock_guard lock(FOwner->Critical2);
        const int left = FOwner->TransBufLen - bytes;
        FOwner->TransBufLen = left > 0 ? left : 0;
        const int before = FOwner->TransCnt;
        FOwner->TransCnt = std::max(before - count, 0);
        wakeSender = before > kWakeSenderAt && FOwner->TransCnt <= kWakeSenderAt;
    }
    if (wakeSender) FOwner->blockFinished.notify_all();
}

void TCommTransThread::ReportLineErrors() {
    ReportErrorBits(serial::TakeLineErrors(*CommHandle));
}

void TCommTransThread::ReportErrorBits(uint32_t bits) {
    // Posted, not sent: the owner thread may be waiting in ClearTransBuf for this very thread,
    // and a report that waited for it would stall the clear.
    if (bits != 0) CommWindow->PostMessage(WM_COMM_ERROR, 0, static_cast<intptr_t>(bits));
}

void TCommTransThread::HalfDuplexBegin() {
    const TCommFlowCtrls mode = FOwner->FFlowCtrl;
    if (mode != cfcHalfHigh && mode != cfcHalfLow) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CommHandle->EscapeCommFunction(mode == cfcHalfHigh ? serial::SETRTS : serial::CLRRTS);
    std::this_thread::sleep_for(std::chrono::milliseconds(HalfWaitTim.load()));
}

void TCommTransThread::WaitUntilSent() {
    // A finished write only means the driver has the bytes. Switching the direction back now
    // would cut the end of the burst off on the wire, so wait for the output queue to run
    // empty; a clear or stop request ends the wait, and a queue that stops moving (the line
    // held) gives up after a second.
    uint32_t last = 0;
    auto lastMove = std::chrono::steady_clock::now();
    while (!MsgClearFlg && !Terminated) {
        uint32_t errors = 0;
        serial::ComStat stat;
        if (!CommHandle->ClearCommError(errors, stat)) return;
        ReportErrorBits(errors & serial::kLineErrorBits);
        if (stat.cbOutQue == 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (stat.cbOutQue != last) {
            last = stat.cbOutQue;
            lastMove = now;
        } else if (now - lastMove > std::chrono::seconds(1)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TCommTransThread::HalfDuplexEnd() {
    const TCommFlowCtrls mode = FOwner->FFlowCtrl;
    if (mode != cfcHalfHigh && mode != cfcHalfLow) return;
    WaitUntilSent();
    std::this_thread::sleep_for(std::chrono::milliseconds(HalfWaitTim.load()));
    CommHandle->EscapeCommFunction(mode == cfcHalfHigh ? serial::CLRRTS : serial::SETRTS);
}

} // namespace commx
