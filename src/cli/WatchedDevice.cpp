/*
 * Wraps a serial device and forwards each call defined here to it, adding one judgement: a failed
 * event wait means a lost device unless Close was called first. closed_ carries that fact to the
 * waiting thread, and lost_ carries the verdict to whoever shares the flag. Neither is reset here,
 * so a wrapper serves one opening.
 */
#include "cli/WatchedDevice.h"

namespace sd = serial;

WatchedDevice::WatchedDevice(sd::SerialDevicePtr inner, std::shared_ptr<std::atomic<bool>> lost)
    : inner_(std::move(inner)), lost_(std::move(lost)) {}

// A false result from this or another forwarded call goes back to the caller but does not mark the
// device lost.
bool WatchedDevice::SetupComm(uint32_t inQueue, uint32_t outQueue) {
    return inner_->SetupComm(inQueue, outQueue);
}
bool WatchedDevice::PurgeComm(uint32_t flags) {
    return inner_->PurgeComm(flags);
}
bool WatchedDevice::GetCommState(sd::Dcb& dcb) {
    return inner_->GetCommState(dcb);
}
bool WatchedDevice::SetCommState(const sd::Dcb& dcb) {
    return inner_->SetCommState(dcb);
}
bool WatchedDevice::GetCommTimeouts(sd::CommTimeouts& timeouts) {
    return inner_->GetCommTimeouts(timeouts);
}
bool WatchedDevice::SetCommTimeouts(const sd::CommTimeouts& timeouts) {
    return inner_->SetCommTimeouts(timeouts);
}
bool WatchedDevice::SetCommMask(uint32_t mask) {
    return inner_->SetCommMask(mask);
}

sd::WaitStatus WatchedDevice::WaitCommEvent(uint32_t& mask, sd::SignalEvent& stop) {
    // closed_ is read after the wait returns, so a Close made while it was blocked still counts.
    const sd::WaitStatus status = inner_->WaitCommEvent(mask, stop);
    // A failed wait on an opening we did not close: the device is gone.
    if (status == sd::WaitStatus::Failed && !closed_.load()) lost_->store(true);
    return status;
}

bool WatchedDevice::ClearCommError(uint32_t& errors, sd::ComStat& stat) {
    return inner_->ClearCommError(errors, stat);
}
sd::IoResult WatchedDevice::ReadStart(uint8_t* buf, uint32_t size) {
    return inner_->ReadStart(buf, size);
}
sd::IoResult WatchedDevice::ReadPoll() {
    return inner_->ReadPoll();
}
sd::IoResult WatchedDevice::WriteStart(const uint8_t* buf, uint32_t size) {
    return inner_->WriteStart(buf, size);
}
sd::IoResult WatchedDevice::WriteWait() {
    return inner_->WriteWait();
}
bool WatchedDevice::EscapeCommFunction(uint32_t function) {
    return inner_->EscapeCommFunction(function);
}
bool WatchedDevice::GetCommModemStatus(uint32_t& status) {
    return inner_->GetCommModemStatus(status);
}
bool WatchedDevice::SetCommBreak() {
    return inner_->SetCommBreak();
}
bool WatchedDevice::ClearCommBreak() {
    return inner_->ClearCommBreak();
}

void WatchedDevice::Close() {
    // Set before the inner close, which may make a pending wait fail: the other way round, that
    // wait could still read false and report a device lost that was closed on purpose.
    closed_.store(true);
    inner_->Close();
}
