#include "commx/CommReceiveThread.h"

#include <thread>

#include "commx/Pauses.h"

namespace commx {

TCommReceiveThread::TCommReceiveThread(serial::SerialDevicePtr device, std::shared_ptr<CommWindowLink> window)
    : CommHandle(std::move(device)), CommWindow(std::move(window)) {}

void TCommReceiveThread::Start() {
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
        if (bits != 0) CommWindow->SendMessage(WM_COMM_ERROR, 0, static_cast<intptr_t>(bits));
        if (mask & serial::EV_BREAK) CommWindow->SendMessage(WM_COMM_BREAK, 0, static_cast<intptr_t>(mask));
        if (mask & serial::EV_RXCHAR) CommWindow->SendMessage(WM_COMM_RECEIVE, 0, 0);
    }
    CommHandle->SetCommMask(0);
    Pause(100);
}

} // namespace commx
