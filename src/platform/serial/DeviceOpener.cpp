/*
 * Keeps one process-wide opener behind a mutex, and a failure text for each thread. Opening by
 * number copies the opener, then runs the copy.
 */
#include <mutex>

#include "platform/serial/SerialDevice.h"

namespace serial {

namespace {
std::mutex openerMutex;
thread_local std::string lastOpenFailure;
DeviceOpener& CurrentOpener() {
    static DeviceOpener opener;
    return opener;
}
} // namespace

void SetDeviceOpener(DeviceOpener opener) {
    std::lock_guard lock(openerMutex);
    CurrentOpener() = std::move(opener);
}

SerialDevicePtr OpenDevice(int portNo) {
    DeviceOpener opener;
    {
        // The lock covers only the copy, so a slow open does not block SetDeviceOpener.
        std::lock_guard lock(openerMutex);
        opener = CurrentOpener();
    }
    return OpenDevice(opener, portNo);
}

SerialDevicePtr OpenDevice(const DeviceOpener& opener, int portNo) {
    lastOpenFailure.clear();
    SerialDevicePtr device = opener ? opener(portNo) : nullptr;
    // Drops a reason recorded by an attempt that was followed by success.
    if (device) lastOpenFailure.clear();
    return device;
}

std::string LastOpenFailure() {
    return lastOpenFailure;
}

void SetOpenFailure(std::string reason) {
    lastOpenFailure = std::move(reason);
}

} // namespace serial
