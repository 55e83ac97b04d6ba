#pragma once

#include <atomic>
#include <memory>

#include "commx/CommWindow.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/SignalEvent.h"

namespace commx {

// The receive thread: waits for line events and hands each one to the hidden window, waiting
// until its handler has returned. It never reads data and never touches the component.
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

private:
    void Execute();

    serial::SerialDevicePtr CommHandle;
    std::shared_ptr<CommWindowLink> CommWindow;
};

} // namespace commx
