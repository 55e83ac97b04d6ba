/*
 * Supplies fallbacks that route the narrower error queries and gathered writes to the operations a
 * backend must implement.
 */
#include "platform/serial/SerialDevice.h"

namespace serial {

bool SerialDevice::ClearCommErrorInput(uint32_t& errors, uint32_t& inQueue) {
    ComStat stat;
    const bool ok = ClearCommError(errors, stat);
    inQueue = stat.cbInQue;
    return ok;
}

uint32_t SerialDevice::TakeErrors() {
    uint32_t errors = 0;
    uint32_t inQueue = 0;
    // The result is ignored: errors stays 0 if a failing call leaves it untouched.
    ClearCommErrorInput(errors, inQueue);
    return errors;
}

void SerialDevice::ReadAheadUntil(HandlerDone& done, bool) {
    done.Wait();
}

IoResult SerialDevice::WriteGatherStart(const WriteSpan* spans, size_t count) {
    // Without spans, spans[0] must not be read.
    if (count == 0) return {IoStatus::Done, 0};
    return WriteStart(spans[0].data, spans[0].size);
}

IoResult SerialDevice::WriteGatherMore() {
    return WriteWait();
}

uint32_t TakeLineErrors(SerialDevice& device) {
    return device.TakeErrors() & kLineErrorBits;
}

} // namespace serial
