#pragma once

#include <atomic>
#include <memory>

#include "platform/serial/SerialDevice.h"

// A serial device that notices when it is lost: the wait for line events fails on an opening that
// nobody closed (the device was unplugged, the far end of a pseudo-terminal went away). Everything
// else is passed through unchanged.
class WatchedDevice final : public serial::SerialDevice {
public:
    WatchedDevice(serial::SerialDevicePtr inner, std::shared_ptr<std::atomic<bool>> lost);

    bool SetupComm(uint32_t inQueue, uint32_t outQueue) override;
    bool PurgeComm(uint32_t flags) override;
    bool GetCommState(serial::Dcb& dcb) override;
    bool SetCommState(const serial::Dcb& dcb) override;
    bool GetCommTimeouts(serial::CommTimeouts& timeouts) override;
    bool SetCommTimeouts(const serial::CommTimeouts& timeouts) override;
    bool SetCommMask(uint32_t mask) override;
    serial::WaitStatus WaitCommEvent(uint32_t& mask, serial::SignalEvent& stop) override;
    bool ClearCommError(uint32_t& errors, serial::ComStat& stat) override;
    serial::IoResult ReadStart(uint8_t* buf, uint32_t size) override;
    serial::IoResult ReadPoll() override;
    serial::IoResult WriteStart(const uint8_t* buf, uint32_t size) override;
    serial::IoResult WriteWait() override;
    bool EscapeCommFunction(uint32_t function) override;
    bool GetCommModemStatus(uint32_t& status) override;
    bool SetCommBreak() override;
    bool ClearCommBreak() override;
    void Close() override;

private:
    const serial::SerialDevicePtr inner_;
    const std::shared_ptr<std::atomic<bool>> lost_;
    std::atomic<bool> closed_{false};
};
