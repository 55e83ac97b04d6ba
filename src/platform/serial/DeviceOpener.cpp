#include <mutex>

#include "serial/SerialDevice.h"

namespace serial {

namespace {
std::mutex openerMutex;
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
        std::lock_guard lock(openerMutex);
        opener = CurrentOpener();
    }
    return opener ? opener(portNo) : nullptr;
}

} // namespace serial
