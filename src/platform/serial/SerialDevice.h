#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/component/Diagnostics.h"
#include "platform/serial/Dcb.h"
#include "platform/serial/SignalEvent.h"

namespace serial {

// Purge flags.
inline constexpr uint32_t PURGE_TXABORT = 0x0001;
inline constexpr uint32_t PURGE_RXABORT = 0x0002;
inline constexpr uint32_t PURGE_TXCLEAR = 0x0004;
inline constexpr uint32_t PURGE_RXCLEAR = 0x0008;

// Line events.
inline constexpr uint32_t EV_RXCHAR = 0x0001;
inline constexpr uint32_t EV_BREAK = 0x0040;
inline constexpr uint32_t EV_ERR = 0x0080;

// Line error bits.
inline constexpr uint32_t CE_RXOVER = 0x0001;
inline constexpr uint32_t CE_OVERRUN = 0x0002;
inline constexpr uint32_t CE_RXPARITY = 0x0004;
inline constexpr uint32_t CE_FRAME = 0x0008;
inline constexpr uint32_t CE_BREAK = 0x0010;
// The errors that are reported as line errors; a full input queue and a break are not.
inline constexpr uint32_t kLineErrorBits = CE_OVERRUN | CE_RXPARITY | CE_FRAME;

// Escape functions.
inline constexpr uint32_t SETRTS = 3;
inline constexpr uint32_t CLRRTS = 4;
inline constexpr uint32_t SETDTR = 5;
inline constexpr uint32_t CLRDTR = 6;

// Modem status bits.
inline constexpr uint32_t MS_CTS_ON = 0x0010;
inline constexpr uint32_t MS_DSR_ON = 0x0020;
inline constexpr uint32_t MS_RING_ON = 0x0040;
inline constexpr uint32_t MS_RLSD_ON = 0x0080;

struct ComStat {
    uint32_t cbInQue = 0;
    uint32_t cbOutQue = 0;
};

// Outcome of a read or write in the overlapped style: done at once, still under way, or failed.
// `count` is the number of bytes moved, also on failure.
enum class IoStatus { Done, Pending, Failed };
struct IoResult {
    IoStatus status = IoStatus::Failed;
    uint32_t count = 0;
};

// One piece of a gathered write.
struct WriteSpan {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// Outcome of a wait for a line event.
enum class WaitStatus {
    Event,   // the mask holds the events that happened
    Stopped, // the stop event was signalled
    Failed,  // the wait cannot work on this opening (device gone, port closed)
};

// The end of an event handler's run, as the receive thread waits for it.
class HandlerDone {
public:
    virtual ~HandlerDone() = default;
    // Whether the handler has returned. With `wake`, Event() is signalled when it returns later;
    // without, the caller does not need to be woken for it.
    virtual bool Check(bool wake) = 0;
    virtual SignalEvent& Event() = 0;
    // Whether the handler's end signalled Event(); meaningful once Check says it has returned.
    virtual bool Signalled() = 0;
    // Waits (without reading ahead) until the handler has returned.
    void Wait() {
        while (!Check(true))
            Event().Wait();
    }
};

// One opened serial port. Every operation of the comm-function table, with a POSIX backend,
// a Win32 backend and a recording fake behind it.
//
// Threads: the owner thread configures and reads; the transmit thread writes; the receive
// thread waits for line events. Every operation is safe to call concurrently with close():
// after close() each call fails at once and no call touches the operating system handle again.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    virtual bool SetupComm(uint32_t inQueue, uint32_t outQueue) = 0;
    virtual bool PurgeComm(uint32_t flags) = 0;
    virtual bool GetCommState(Dcb& dcb) = 0;
    virtual bool SetCommState(const Dcb& dcb) = 0;
    virtual bool GetCommTimeouts(CommTimeouts& timeouts) = 0;
    virtual bool SetCommTimeouts(const CommTimeouts& timeouts) = 0;
    virtual bool SetCommMask(uint32_t mask) = 0;

    // Blocks until one of the masked events happens, `stop` is signalled or the device is
    // closed. Arriving data counts once: data left unread does not announce itself again.
    virtual WaitStatus WaitCommEvent(uint32_t& mask, SignalEvent& stop) = 0;

    // Error bits since the last call (the error state is cleared) and the queue levels.
    virtual bool ClearCommError(uint32_t& errors, ComStat& stat) = 0;
    // The same for a caller that needs only the errors and the input level. A backend may answer
    // it from what it already knows, without asking the driver about its output queue.
    virtual bool ClearCommErrorInput(uint32_t& errors, uint32_t& inQueue);
    // The error bits alone, cleared as by ClearCommError. A backend answers it from what it
    // already knows, without reading the driver's input.
    virtual uint32_t TakeErrors();
    // Called on the receive thread while the owner thread handles an event: returns once
    // `done` says the handler has returned. A backend that keeps the input queue itself goes on
    // taking in what the driver receives meanwhile, so a handler's run does not hold the line
    // up and the next event carries all that came; nothing is announced here. It may sleep past
    // the handler's end until the line has something new, unless `moreToSend` (another message
    // of the same event is due). The default only waits.
    virtual void ReadAheadUntil(HandlerDone& done, bool moreToSend);

    // Reads in the overlapped style: ReadStart either completes, or leaves the read pending on
    // `buf`, which must stay valid until ReadPoll reports Done or Failed. A pending read ends
    // when `size` bytes have arrived or the total read time-out has passed (Done), or on a
    // receive purge, a hang-up or close (Failed).
    virtual IoResult ReadStart(uint8_t* buf, uint32_t size) = 0;
    virtual IoResult ReadPoll() = 0;

    // Writes in the overlapped style: WriteStart either completes or leaves the write pending;
    // WriteWait blocks until the pending write ends: all written or the write time-out passed
    // (Done, possibly short), or a transmit purge, a hang-up or close (Failed).
    virtual IoResult WriteStart(const uint8_t* buf, uint32_t size) = 0;
    virtual IoResult WriteWait() = 0;

    // A write of several buffers in order, in the same style: `count` is the bytes moved from
    // the start of the first span. Done ends the write, having moved all or, on a time-out,
    // fewer; Pending (only from a write that has not run out of time) asks for WriteGatherMore,
    // which waits for room and moves more. The spans must stay valid until the write ends. The
    // default writes the first span alone; a backend that can gather overrides both.
    virtual IoResult WriteGatherStart(const WriteSpan* spans, size_t count);
    virtual IoResult WriteGatherMore();

    virtual bool EscapeCommFunction(uint32_t function) = 0;
    virtual bool GetCommModemStatus(uint32_t& status) = 0;
    virtual bool SetCommBreak() = 0;
    virtual bool ClearCommBreak() = 0;

    // Whether the device went away while this opening was in use (unplugged, the far end of a
    // pseudo-terminal gone): its event wait failed although nobody had closed it. Stays so after
    // Close(); safe to ask from any thread.
    virtual bool Lost() const = 0;

    // Shuts the port: wakes every blocked call, waits until no call is inside the system
    // handle any longer, then releases it. Idempotent.
    virtual void Close() = 0;
};

using SerialDevicePtr = std::shared_ptr<SerialDevice>;

// The line errors since the last reading (overrun, parity, framing; the error state is cleared):
// what the component reports to its error handler. 0 when there were none or the port is shut.
uint32_t TakeLineErrors(SerialDevice& device);

// What opening a port gave: the device, or why there is none ("/dev/ttyUSB0: no such device";
// empty when the opener gave no reason).
struct Opening {
    SerialDevicePtr device;
    std::string failure;
    // The device node is missing or not yet open to us (no such device, permission denied): for a
    // device just plugged in, whose node the system is still setting up, it may open a moment later.
    bool mayPass = false;

    Opening() = default;
    Opening(SerialDevicePtr opened) : device(std::move(opened)) {}
    Opening(std::nullptr_t) {}
    static Opening Failed(std::string reason, bool mayPass = false) {
        Opening opening;
        opening.failure = std::move(reason);
        opening.mayPass = mayPass;
        return opening;
    }
};

// How one opening is made, beside the device it opens. Each opening takes its own: nothing set
// for one reaches another.
struct OpenOptions {
    // Where this opening's notes go (another program holds the port too, the device went away);
    // shared with the device, which reports into it from any thread. None: nowhere.
    NoteSinkPtr notes;
    // For tests, POSIX backend: a pseudo-terminal reads marked, as a real line does, so that the
    // marked path runs over a real kernel without a serial port.
    bool markPseudoTerminalInput = false;
    // POSIX backend: a gathered write waits for room inside a blocking write where one can be
    // ended; false (for tests) waits with poll(), as where none can.
    bool blockingWrites = true;
};

// Opens the port with the given number, exclusively, as `options` say. Each program gives its
// components the opener that fits its platform (a port table on Linux, "\\.\COM<n>" on Windows).
using DeviceOpener = std::function<Opening(int portNo, const OpenOptions& options)>;

// Turns a port number into a device path; empty when the number names no port.
using PortResolver = std::function<std::optional<std::string>(int portNo)>;

// The platform's own opener: resolves the number with `resolver` and opens that path with the
// native backend.
DeviceOpener NativeOpener(PortResolver resolver);

// Opens the device at `path` (a device node, or a Windows device name such as "\\.\COM3") with the
// native backend, exclusively.
Opening OpenPath(const std::string& path, const OpenOptions& options = {});

} // namespace serial
