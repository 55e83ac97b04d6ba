#pragma once

#include <atomic>
#include <memory>

#include "commx/CommWindow.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/SignalEvent.h"

namespace commx {

// The receive thread: waits for line events and hands each one to the hidden window, waiting
// until its handler has returned. Meanwhile the device may take in what arrives, to be
// announced by the next event; the thread never reads data itself and never touches the
// component.
class TCommReceiveThread final : public std::enable_shared_from_this<TCommReceiveThread> {
public:
    TCommReceiveThread(serial::SerialDevicePtr device, std::shared_ptr<CommWindowLink> window);

    void Start();
    // Asks the thread to stop and wakes its event wait.
    void Terminate() {
        Terminated = true;
        ExitHandle.Set();
    }

    std::atomic<bool> Terminated{false};
    serial::SignalEvent ExitHandle; // the stop signal of the event wait
    serial::SignalEvent Handled;    // signalled when the window's handler has taken an event

private:
    void Execute();
    // Hands one message over and waits until its handler has returned; `moreToSend`: another
    // message of the same event follows.
    void Send(unsigned msg, intptr_t lParam, bool moreToSend);

    serial::SerialDevicePtr CommHandle;
    std::shared_ptr<CommWindowLink> CommWindow;
};

} // namespace commx
