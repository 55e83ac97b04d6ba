/*
 * Runs a detached loop that waits for line events and turns each into up to three window messages,
 * sent one at a time. Terminate ends the loop by setting the flag and signalling ExitHandle, which
 * also releases a thread parked after a failed wait.
 */
#include "commx/CommReceiveThread.h"

#include <thread>

#include "commx/Pauses.h"

namespace commx {

TCommReceiveThread::TCommReceiveThread(serial::SerialDevicePtr device, std::shared_ptr<CommWindowLink> window)
    : CommHandle(std::move(device)), CommWindow(std::move(window)) {}

void TCommReceiveThread::Start() {
    // self keeps the object alive until Execute returns, so a shared_ptr must already own it when
    // Start is called.
    std::thread([self = shared_from_this()] { self->Execute(); }).detach();
}

void TCommReceiveThread::Execute() {
    while (!Terminated) {
        uint32_t mask = 0;
        const serial::WaitStatus status = CommHandle->WaitCommEvent(mask, ExitHandle);
        // A wait that cannot work (device gone, port closed) waits for the stop signal: no
        // further events for this opening, and no busy loop.
        if (status == serial::WaitStatus::Failed) ExitHandle.Wait();
        if (Terminated) break;
        if (status != serial::WaitStatus::Event) continue;

        const uint32_t bits = serial::TakeLineErrors(*CommHandle);
        // An event with line errors, a break and data goes out as error, break, receive, with
        // moreToSend true, true, false; data alone is one message with false.
        const bool breakDue = (mask & serial::EV_BREAK) != 0;
        const bool receiveDue = (mask & serial::EV_RXCHAR) != 0;
        if (bits != 0) Send(WM_COMM_ERROR, static_cast<intptr_t>(bits), breakDue || receiveDue);
        if (breakDue) Send(WM_COMM_BREAK, static_cast<intptr_t>(mask), receiveDue);
        if (receiveDue) Send(WM_COMM_RECEIVE, 0, false);
    }
    CommHandle->SetCommMask(0);
    Pause(100);
}

void TCommReceiveThread::Send(unsigned msg, intptr_t lParam, bool moreToSend) {
    // If the window is gone, SendMessage returns at once and the read-ahead does not run.
    CommWindow->SendMessage(msg, 0, lParam, Handled, [this, moreToSend](serial::HandlerDone& done) {
        CommHandle->ReadAheadUntil(done, moreToSend);
    });
}

} // namespace commx
