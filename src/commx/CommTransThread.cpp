#include "commx/CommTransThread.h"

#include <thread>

namespace commx {

using serial::IoStatus;

TCommTransThread::TCommTransThread(std::shared_ptr<CommShared> owner, serial::SerialDevicePtr device,
                                   std::shared_ptr<CommWindowLink> window)
    : FOwner(std::move(owner)), CommHandle(std::move(device)), CommWindow(std::move(window)) {}

void TCommTransThread::Start() {
    std::thread([self = shared_from_this()] { self->Execute(); }).detach();
}

bool TCommTransThread::PostThreadMessage(unsigned msg, std::unique_ptr<uint8_t[]> block, uint32_t size) {
    {
        std::lock_guard lock(queueLock_);
        queue_.push_back({msg, std::move(block), size});
    }
    queueReady_.notify_one();
    return true;
}

void TCommTransThread::WaitMessage() {
    std::unique_lock lock(queueLock_);
    queueReady_.wait(lock, [this] { return !queue_.empty(); });
}

bool TCommTransThread::PeekMessage(ThreadMessage& out) {
    std::lock_guard lock(queueLock_);
    if (queue_.empty()) return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

void TCommTransThread::Execute() {
    do {
        bool burst = false;
        WaitMessage();
        ThreadMessage m;
        // Blocks posted while this pass runs join it, so a burst lasts until the queue is empty.
        while (PeekMessage(m)) {
            if (m.msg != TM_TRANS_DATA) continue;
            if (!MsgClearFlg && !Terminated) {
                if (!burst) {
                    burst = true;
                    HalfDuplexBegin();
                }
                WriteBlock(m.block.get(), m.size);
            }
            FinishBlock(m);
        }
        if (burst) HalfDuplexEnd();
    } while (!Terminated);
    Pause(100);
    // Returning drops the last references: the device is released once nobody else holds it.
}

void TCommTransThread::WriteBlock(const uint8_t* p, uint32_t remaining) {
    while (!MsgClearFlg && !Terminated) {
        serial::IoResult r;
        {
            std::lock_guard lock(FOwner->Critical1);
            r = CommHandle->WriteStart(p, remaining);
        }
        if (r.status == IoStatus::Done) return;
        if (r.status == IoStatus::Failed) {
            ReportLineErrors();
            return;
        }
        r = CommHandle->WriteWait();
        // A completed write finishes the block even when it moved fewer bytes (time-out).
        if (r.status == IoStatus::Done) return;
        ReportLineErrors();
        if (r.count >= remaining) return;
        p += r.count;
        remaining -= r.count;
    }
}

void TCommTransThread::FinishBlock(ThreadMessage& m) {
    m.block.reset();
    bool halfDone;
    {
        std::lock_guard lock(FOwner->Critical2);
        const int left = FOwner->TransBufLen - static_cast<int>(m.size);
        FOwner->TransBufLen = left > 0 ? left : 0;
        if (FOwner->TransCnt != 0) --FOwner->TransCnt;
        halfDone = FOwner->TransCnt == kHalfOfBlocksInFlight;
    }
    if (halfDone) FOwner->BlockFinished.notify_all();
}

void TCommTransThread::ReportLineErrors() {
    uint32_t errors = 0;
    serial::ComStat stat;
    CommHandle->ClearCommError(errors, stat);
    ReportErrorBits(errors);
}

void TCommTransThread::ReportErrorBits(uint32_t errors) {
    const uint32_t bits = errors & (serial::CE_OVERRUN | serial::CE_RXPARITY | serial::CE_FRAME);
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
        ReportErrorBits(errors);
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
