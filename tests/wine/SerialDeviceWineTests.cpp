// The Win32 serial backend against a simulated Tessaro device, run under wine (or on Windows).
//
//   SerialDeviceWineTest [--port N] [--missing N] [--transcript FILE] [--version TEXT]
//
// --port: the COM number that reaches the simulator (default 5); --missing: a COM number with no
// device (default 9); --transcript: the simulator's transcript file, to see the bytes it received;
// --version: the version text the simulator was told to report (default 2.10).
// Prints one line per check and ends with "<passed> passed, <failed> failed"; exit code 1 when a
// check failed.

#include "WineTestSupport.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/win32/Win32SerialDevice.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using serial::IoStatus;
using serial::SerialDevicePtr;
using serial::WaitStatus;
using winetest::Check;
using winetest::Note;
using winetest::Section;

namespace {

// The platform's own opener, as a program gives it to its components.
SerialDevicePtr OpenPort(int portNo) {
    // Only the device is kept from the opener's result, so a failed open shows as a null pointer.
    // The reason has to be fetched from the system's last error.
    return serial::NativeOpener({})(portNo, {}).device;
}

// The closing CR belongs to the reply and is counted: the default text is 8 bytes, and that is the
// level and read size the checks below wait for.
std::string gReply = "VR 2.10\r"; // the device's answer to "VR"; main() sets it

uint32_t ReplySize() {
    return static_cast<uint32_t>(gReply.size());
}

long long Ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

std::string Printable(const std::string& bytes) {
    std::string out;
    // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative and print
    // as more than two hex digits. The reply "VR 2.10" with its CR comes out as VR 2.10\x0D.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// The settings the component gives the port when the terminal opens it: the calls of its
// opening in their order. Read time-out as given, write time-out 3000 ms.
bool Configure(serial::SerialDevice& device, uint32_t readTotalMs) {
    serial::Dcb dcb;
    bool ok = device.SetupComm(2048, 2048);
    // Each call stands before "&& ok", so an earlier failure does not skip the later settings, and
    // one failure anywhere still makes the result false.
    ok = device.PurgeComm(serial::PURGE_TXABORT | serial::PURGE_TXCLEAR) && ok;
    ok = device.PurgeComm(serial::PURGE_RXABORT | serial::PURGE_RXCLEAR) && ok;
    // The current state is read first so that the fields not assigned below keep the driver's
    // values when the block is written back.
    device.GetCommState(dcb);
    dcb.BaudRate = 115200;
    dcb.ByteSize = 8;
    dcb.Parity = serial::NOPARITY;
    dcb.StopBits = serial::TWOSTOPBITS;
    dcb.Flags = 0x2017;
    dcb.XonLim = 512;
    dcb.XoffLim = 512;
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    ok = device.SetCommState(dcb) && ok;
    serial::CommTimeouts timeouts;
    device.GetCommTimeouts(timeouts);
    // The order is read interval, read multiplier, read constant, write multiplier, write
    // constant. With both multipliers 0 the limits do not grow with the size of the transfer: a
    // read of 16 bytes and one of 100 get the same time. A read constant of 0 means no read limit.
    timeouts = {0, 0, readTotalMs, 0, 3000};
    ok = device.SetCommTimeouts(timeouts) && ok;
    ok = device.SetCommMask(serial::EV_RXCHAR | serial::EV_BREAK | serial::EV_ERR) && ok;
    return ok;
}

bool SetReadTimeout(serial::SerialDevice& device, uint32_t readTotalMs) {
    return device.SetCommTimeouts({0, 0, readTotalMs, 0, 3000});
}

// Writes all of `bytes`; the count written.
uint32_t WriteAll(serial::SerialDevice& device, const std::string& bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    serial::IoResult r = device.WriteStart(data, static_cast<uint32_t>(bytes.size()));
    // The driver may still be reading from `bytes` while the write is pending, so the function
    // must not return before WriteWait has collected it.
    if (r.status == IoStatus::Pending) r = device.WriteWait();
    // A failed write counts as 0 even if part of it went out, so callers can compare the result
    // with the full length.
    return r.status == IoStatus::Done ? r.count : 0;
}

struct ReadOutcome {
    IoStatus status = IoStatus::Failed;
    std::string bytes;
    long long tookMs = 0;
};

// One read of up to `size` bytes, polled every millisecond as the component polls it.
ReadOutcome ReadOnce(serial::SerialDevice& device, uint32_t size) {
    // The spare byte gives the buffer real storage even for a size of 0, which happens when a
    // caller passes the current input level and nothing is waiting.
    std::vector<uint8_t> buffer(size + 1);
    const auto start = Clock::now();
    serial::IoResult r = device.ReadStart(buffer.data(), size);
    // The loop has no limit of its own. It ends when the device reports Done or Failed, so the
    // caller must have set a read time-out or be sure that enough bytes are coming.
    while (r.status == IoStatus::Pending) {
        std::this_thread::sleep_for(1ms);
        r = device.ReadPoll();
    }
    ReadOutcome out;
    out.status = r.status;
    // The count can be below `size`: a read that times out is reported as Done with the bytes that
    // came, possibly none.
    out.bytes.assign(reinterpret_cast<const char*>(buffer.data()), r.count);
    out.tookMs = Ms(Clock::now() - start);
    return out;
}

uint32_t InQueue(serial::SerialDevice& device, uint32_t* errors = nullptr) {
    uint32_t bits = 0;
    serial::ComStat stat;
    // Asking for the level takes no bytes out of the queue, so it can be repeated while waiting.
    // The call also clears the error state it reports, as in Win32.
    device.ClearCommError(bits, stat);
    if (errors) *errors = bits;
    return stat.cbInQue;
}

// Polls the input level until it reaches `level` or the time passes; the last level seen.
uint32_t AwaitInQueue(serial::SerialDevice& device, uint32_t level, std::chrono::milliseconds within) {
    const auto end = Clock::now() + within;
    uint32_t now = InQueue(device);
    // A level above the target ends the loop too and is returned as seen, so a caller that
    // compares with == also notices surplus bytes.
    while (now < level && Clock::now() < end) {
        std::this_thread::sleep_for(5ms);
        now = InQueue(device);
    }
    return now;
}

struct WaitOutcome {
    WaitStatus status = WaitStatus::Failed;
    uint32_t mask = 0;
    Clock::time_point ended;
};

// An event wait on its own thread, as the receive thread makes it.
std::future<WaitOutcome> StartWait(SerialDevicePtr device, serial::SignalEvent& stop) {
    // The lambda holds its own copy of the device pointer but only a reference to `stop`, so the
    // event must outlive the thread. The future of std::async blocks when it is destroyed or
    // assigned over until the thread ends. Callers therefore declare `stop` before the future and
    // make sure a wait is over before starting the next.
    return std::async(std::launch::async, [device, &stop] {
        WaitOutcome out;
        out.status = device->WaitCommEvent(out.mask, stop);
        // The time is taken on the waiting thread, so the measured delay does not include how long
        // the caller takes to collect the result.
        out.ended = Clock::now();
        return out;
    });
}

bool StillWaiting(std::future<WaitOutcome>& wait, std::chrono::milliseconds for_) {
    // Returns early when the wait ends and otherwise uses up the whole time. It leaves the result
    // in the future, so get() can follow.
    return wait.wait_for(for_) == std::future_status::timeout;
}

const char* Name(WaitStatus s) {
    switch (s) {
    case WaitStatus::Event:
        return "Event";
    case WaitStatus::Stopped:
        return "Stopped";
    case WaitStatus::Failed:
        return "Failed";
    }
    return "?";
}

const char* Name(IoStatus s) {
    switch (s) {
    case IoStatus::Done:
        return "Done";
    case IoStatus::Pending:
        return "Pending";
    case IoStatus::Failed:
        return "Failed";
    }
    return "?";
}

// The bytes of the simulator's RX records from byte `offset` of its transcript on.
std::string TranscriptReceived(const std::string& path, std::streamoff offset) {
    // Binary mode keeps `offset` equal to the byte count FileSize gave. The offset must fall on
    // the start of a line, or the first record would lose its kind field and be skipped.
    std::ifstream file(path, std::ios::binary);
    file.seekg(offset);
    std::string line, received;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string kind, time, hex;
        // A record is a kind, a time and then hex bytes: "RX 12 56 52 0D" adds the three bytes V,
        // R and CR. Lines of another kind, or with fewer than two fields, are passed over.
        if (!(fields >> kind >> time) || kind != "RX") continue;
        while (fields >> hex)
            received += static_cast<char>(std::strtoul(hex.c_str(), nullptr, 16));
    }
    return received;
}

std::streamoff FileSize(const std::string& path) {
    // Opening at the end makes tellg() the size. A file that cannot be opened counts as 0, so
    // reading then begins at its start.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return file ? static_cast<std::streamoff>(file.tellg()) : 0;
}

void CheckPortPaths() {
    Section("Port paths");
    Check(serial::Win32PortPath(5) == std::wstring(L"\\\\.\\COM5") &&
              serial::Win32PortPath(12) == std::wstring(L"\\\\.\\COM12") &&
              serial::Win32PortPath(99999999) == std::wstring(L"\\\\.\\COM99999999"),
          "\\\\.\\COM + the number in decimal, up to 8 digits");
    // 99999999 above is the last number with 8 digits; one more makes 9 digits and must give no
    // path.
    Check(!serial::Win32PortPath(100000000) && !serial::Win32PortPath(-1),
          "a number that cannot form the path (9 digits, negative) gives none");
    Check(OpenPort(100000000) == nullptr && OpenPort(-3) == nullptr,
          "the opener opens nothing for such a number");
}

void CheckMissingPort(int missing) {
    Section("A port with no device");
    const auto start = Clock::now();
    const SerialDevicePtr device = OpenPort(missing);
    // Read directly after the open, before building the message or any other call can replace the
    // system's last error.
    const unsigned long error = winetest::LastSystemError();
    Check(device == nullptr, "COM" + std::to_string(missing) + " fails to open (error " +
                                 std::to_string(error) + ") after " +
                                 std::to_string(Ms(Clock::now() - start)) + " ms");
}

void CheckOpenAndSettings(int port) {
    Section("Open, line settings read back, modem lines");
    const SerialDevicePtr device = OpenPort(port);
    if (!Check(device != nullptr, "COM" + std::to_string(port) + " opens")) return;
    Check(Configure(*device, 3000),
          "SetupComm, both purges, SetCommState, SetCommTimeouts and SetCommMask succeed");

    // A new block is used for reading back, so the values checked come from the driver and not
    // from what Configure filled in.
    serial::Dcb dcb;
    Check(device->GetCommState(dcb), "GetCommState succeeds");
    Check(dcb.BaudRate == 115200 && dcb.ByteSize == 8 && dcb.Parity == serial::NOPARITY &&
              dcb.StopBits == serial::TWOSTOPBITS,
          "read back: " + std::to_string(dcb.BaudRate) + " bit/s, " + std::to_string(dcb.ByteSize) +
              " data bits, parity " + std::to_string(dcb.Parity) + ", stop bits code " +
              std::to_string(dcb.StopBits));
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%04X", static_cast<unsigned>(dcb.Flags));
    // Wine reads the handshake back as RTS enable and fParity as 0 (it has no parity checking to
    // report without parity): 0x1015. Windows returns what was set.
    const bool asSet = dcb.Flags == 0x2017;
    // From 0x2017 to 0x1015: the RTS field in bits 12 and 13 goes from 2 (0x2000) to 1 (0x1000),
    // and the fParity bit 0x0002 is cleared. The bits 0x0015 for binary, CTS flow and DTR stay the
    // same.
    const bool wineForm = dcb.Flags == 0x1015;
    Check(asSet || wineForm,
          std::string("read back Flags ") + flags +
              (asSet      ? ": fBinary, fParity, CTS output flow, DTR enable, RTS handshake, as set (Windows "
                            "behaviour)"
               : wineForm ? ": as set but fRtsControl 1 (enable) and fParity 0 (wine behaviour)"
                          : ": neither as set (0x2017) nor wine's form (0x1015)"));
    Check(dcb.XonChar == 17 && dcb.XoffChar == 19, "read back XON 17, XOFF 19");
    if (dcb.XonLim == 512 && dcb.XoffLim == 512)
        Note("XonLim and XoffLim read back as set: 512");
    else
        Note("XonLim and XoffLim read back as " + std::to_string(dcb.XonLim) + " and " +
             std::to_string(dcb.XoffLim) + " instead of 512 (wine keeps its own values)");
    serial::CommTimeouts timeouts;
    Check(device->GetCommTimeouts(timeouts) && timeouts == serial::CommTimeouts{0, 0, 3000, 0, 3000},
          "time-outs read back: read total 3000 ms, write total 3000 ms, the rest 0");

    Check(device->EscapeCommFunction(serial::CLRRTS) && device->EscapeCommFunction(serial::SETRTS) &&
              device->EscapeCommFunction(serial::CLRDTR) && device->EscapeCommFunction(serial::SETDTR),
          "EscapeCommFunction CLRRTS, SETRTS, CLRDTR, SETDTR succeed");
    // Starting with all bits set makes the check below fail if the call reports success without
    // storing a status.
    uint32_t status = 0xFFFFFFFF;
    const bool modem = device->GetCommModemStatus(status);
    char bits[16];
    std::snprintf(bits, sizeof bits, "0x%02X", static_cast<unsigned>(status));
    // The four modem lines CTS, DSR, RING and RLSD occupy 0x10 to 0x80, so a bit outside 0xF0
    // cannot come from a proper status.
    Check(modem && (status & ~0xF0u) == 0,
          std::string("GetCommModemStatus succeeds with status bits ") + bits);
    Check(device->SetCommBreak() && device->ClearCommBreak(), "SetCommBreak and ClearCommBreak succeed");

    // Opened while the first device is still open. Either outcome is only noted, because wine and
    // Windows differ here, and neither counts as a failure.
    const SerialDevicePtr second = OpenPort(port);
    if (second)
        Note("a second open of the open port succeeded: wine does not enforce exclusive opening");
    else
        Note("a second open of the open port failed (error " + std::to_string(winetest::LastSystemError()) +
             "): exclusive, as on Windows");
    if (second) second->Close();
    device->Close();
}

void CheckBytesAndEvents(int port, const std::string& transcript) {
    Section("Bytes both ways, the event wait, ClearCommError");
    const SerialDevicePtr device = OpenPort(port);
    if (!Check(device && Configure(*device, 1000), "COM" + std::to_string(port) + " opens and is configured"))
        return;
    serial::SignalEvent stop;

    // The wait starts before anything is sent, so the same wait first proves that it stays pending
    // on a silent line and then that the reply wakes it.
    auto wait = StartWait(device, stop);
    Check(StillWaiting(wait, 300ms), "with nothing arriving the event wait stays pending");
    const auto sent = Clock::now();
    Check(WriteAll(*device, "VR\r\n") == 4, "\"VR\\r\\n\" written: 4 bytes");
    if (Check(!StillWaiting(wait, 3s), "the event wait returns when the reply arrives")) {
        const WaitOutcome w = wait.get();
        Check(w.status == WaitStatus::Event && (w.mask & serial::EV_RXCHAR),
              std::string("it reports ") + Name(w.status) + " with EV_RXCHAR, " +
                  std::to_string(Ms(w.ended - sent)) + " ms after the write");
    } else {
        // The thread must be brought to an end here, because `wait` is assigned again below and
        // that would block on an unfinished one.
        stop.Set();
        wait.wait();
    }
    uint32_t errors = 0xFFFF;
    // The event can come with the first byte while the rest is still on its way, so the full reply
    // is awaited before the level is judged.
    const uint32_t level = AwaitInQueue(*device, ReplySize(), 2s);
    InQueue(*device, &errors);
    Check(level == ReplySize() && errors == 0, "ClearCommError: " + std::to_string(level) +
                                                   " bytes waiting, error bits " + std::to_string(errors));
    ReadOutcome r = ReadOnce(*device, ReplySize());
    // All the bytes are already queued, so the read should finish at once. The 500 ms limit tells
    // that apart from a read that ran into its 1000 ms time-out.
    Check(r.status == IoStatus::Done && r.bytes == gReply && r.tookMs < 500,
          std::string("reading the announced bytes: ") + Name(r.status) + " \"" + Printable(r.bytes) +
              "\" in " + std::to_string(r.tookMs) + " ms");
    Check(InQueue(*device) == 0, "nothing left waiting");

    Section("Data left unread is announced once; new data behind it is announced");
    wait = StartWait(device, stop);
    WriteAll(*device, "VR\r\n");
    const bool first = !StillWaiting(wait, 3s);
    if (!first) stop.Set();
    const WaitOutcome w1 = wait.get();
    Check(first && w1.status == WaitStatus::Event && (w1.mask & serial::EV_RXCHAR), "the reply is announced");
    // The whole reply has to be in the queue before the next wait starts; a late byte of it would
    // count as new data and end the wait that is meant to stay pending.
    AwaitInQueue(*device, ReplySize(), 2s);
    wait = StartWait(device, stop);
    // The CPU time is taken for the whole process around a 500 ms wait in which this thread
    // sleeps. A wait that polled in a tight loop would use close to 500 ms, far above the limit of
    // 80.
    const double cpuBefore = winetest::ProcessCpuMs();
    const bool pends = StillWaiting(wait, 500ms);
    const double cpu = winetest::ProcessCpuMs() - cpuBefore;
    Check(pends, "the next wait stays pending while the reply lies unread");
    char cpuText[64];
    std::snprintf(cpuText, sizeof cpuText, "%.0f ms", cpu);
    Check(cpu < 80, std::string("and does not spin: ") + cpuText + " of CPU time in 500 ms");
    const auto again = Clock::now();
    // The first reply is still unread here, so this event has to come from bytes arriving behind
    // older ones.
    WriteAll(*device, "VR\r\n");
    const bool second = !StillWaiting(wait, 3s);
    if (!second) stop.Set();
    const WaitOutcome w2 = wait.get();
    Check(second && w2.status == WaitStatus::Event && (w2.mask & serial::EV_RXCHAR),
          "a second reply arriving behind it is announced after " + std::to_string(Ms(w2.ended - again)) +
              " ms");
    const uint32_t both = AwaitInQueue(*device, 2 * ReplySize(), 2s);
    r = ReadOnce(*device, 2 * ReplySize());
    Check(both == 2 * ReplySize() && r.status == IoStatus::Done && r.bytes == gReply + gReply,
          "both replies read: \"" + Printable(r.bytes) + "\"");

    Section("Stopping a pending event wait");
    wait = StartWait(device, stop);
    if (Check(StillWaiting(wait, 300ms), "the wait is pending")) {
        const auto signalled = Clock::now();
        stop.Set();
        const bool ended = !StillWaiting(wait, 2s);
        // get() is called only on a finished wait; on one that hangs it would block before the
        // check could report the failure.
        const WaitOutcome w = ended ? wait.get() : WaitOutcome{};
        Check(ended && w.status == WaitStatus::Stopped, std::string("signalling the stop event ends it: ") +
                                                            (ended ? Name(w.status) : "still waiting") +
                                                            " after " +
                                                            std::to_string(Ms(w.ended - signalled)) + " ms");
        if (!ended) wait.wait();
    }
    // The same stop event is used again without a reset. The check passes only if the wait that
    // was stopped also used up the signal; otherwise this one would end as Stopped.
    wait = StartWait(device, stop);
    WriteAll(*device, "VR\r\n");
    const bool after = !StillWaiting(wait, 3s);
    if (!after) stop.Set();
    const WaitOutcome w3 = wait.get();
    Check(after && w3.status == WaitStatus::Event && (w3.mask & serial::EV_RXCHAR),
          "after the stop, arriving data is announced again (the event mask is intact)");
    AwaitInQueue(*device, ReplySize(), 2s);
    r = ReadOnce(*device, ReplySize());
    Check(r.bytes == gReply, "and read: \"" + Printable(r.bytes) + "\"");
    stop.Set();
    uint32_t mask = 0;
    const auto before = Clock::now();
    // Called directly on this thread, since the signal is already set and no second thread is
    // needed to end the wait.
    const WaitStatus early = device->WaitCommEvent(mask, stop);
    Check(early == WaitStatus::Stopped && Ms(Clock::now() - before) < 200,
          std::string("a stop signalled before the wait ends it at once: ") + Name(early));

    Section("All 256 byte values to the device");
    // The range takes in LF, CR and the XON and XOFF characters 17 and 19, which must all pass as
    // plain data although the port settings name the last two.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    all += "\r\n";
    // Taken before the write, so that records of earlier traffic are left out of the comparison.
    const std::streamoff offset = FileSize(transcript);
    Check(WriteAll(*device, all) == all.size(), "258 bytes written (0x00 to 0xFF, then CR LF)");
    std::string received;
    const auto end = Clock::now() + 3s;
    // The transcript is read again from `offset` on each pass, so a record that was only partly
    // written at one look is complete at a later one. The loop stops when enough bytes are there
    // or after 3 s.
    do {
        std::this_thread::sleep_for(20ms);
        received = TranscriptReceived(transcript, offset);
    } while (received.size() < all.size() && Clock::now() < end);
    // Counts the matching bytes from the start to show where a difference begins. If 0x11 were
    // swallowed, the 17 bytes 0x00 to 0x10 would match and the message would say 17.
    std::size_t same = 0;
    while (same < received.size() && same < all.size() && received[same] == all[same])
        ++same;
    Check(received == all, "the device received exactly those bytes, in order (" +
                               std::to_string(received.size()) + " received, first " + std::to_string(same) +
                               " matching)");
    // The three lines (ended by LF, CR, CR LF) are not commands the device knows: three "?".
    const uint32_t answers = AwaitInQueue(*device, 6, 2s);
    r = ReadOnce(*device, 6);
    Check(answers == 6 && r.bytes == "?\r?\r?\r",
          "the device answered each of the three lines with \"?\": \"" + Printable(r.bytes) + "\"");

    Section("A block larger than the driver's queues");
    // 65536 bytes and the CR LF make 65538, against the queues of 2048 bytes that Configure asks
    // for. The write therefore cannot simply be taken into the output queue.
    std::string block(64 * 1024, 'A');
    block += "\r\n";
    serial::IoResult io = device->WriteStart(reinterpret_cast<const uint8_t*>(block.data()),
                                             static_cast<uint32_t>(block.size()));
    const bool wentPending = io.status == IoStatus::Pending;
    const auto writing = Clock::now();
    // Both ways are accepted, at once or after a pending phase. `block` has to stay alive until
    // the write has been collected here.
    if (wentPending) io = device->WriteWait();
    Check(io.status == IoStatus::Done && io.count == block.size(),
          std::string("64 KiB + CR LF written: ") + Name(io.status) + ", " + std::to_string(io.count) +
              " bytes, " +
              (wentPending ? "pending at first, WriteWait returned after " +
                                 std::to_string(Ms(Clock::now() - writing)) + " ms"
                           : "completed at once"));
    // Longer than the device keeps: its answer is "?".
    AwaitInQueue(*device, 2, 3s);
    r = ReadOnce(*device, 2);
    Check(r.bytes == "?\r", "the device took it as one overlong line: \"" + Printable(r.bytes) + "\"");

    Section("A transmit purge ends a pending write");
    // Large enough that a quick peer cannot take it all before the purge comes.
    const std::string huge(64 * 1024 * 1024, 'B');
    io =
        device->WriteStart(reinterpret_cast<const uint8_t*>(huge.data()), static_cast<uint32_t>(huge.size()));
    // The rest makes sense only for a write in progress, so a write that ended at once fails this
    // check and skips the purge.
    if (Check(io.status == IoStatus::Pending, std::string("a 64 MiB write is pending: ") + Name(io.status))) {
        // Gives the transfer a moment to get going, so that the purge meets a write in progress.
        std::this_thread::sleep_for(5ms);
        const auto purging = Clock::now();
        device->PurgeComm(serial::PURGE_TXABORT | serial::PURGE_TXCLEAR);
        // The purge only cancels the write; this call collects its result. Until it returns,
        // `huge` may still be in use. A cancelled write must report Failed with fewer than the
        // 67108864 bytes.
        io = device->WriteWait();
        const long long tookMs = Ms(Clock::now() - purging);
        Check(io.status == IoStatus::Failed && io.count < huge.size() && tookMs < 1000,
              std::string("PurgeComm(PURGE_TXABORT | PURGE_TXCLEAR) ends it: ") + Name(io.status) +
                  " after " + std::to_string(tookMs) + " ms, " + std::to_string(io.count) + " bytes out");
    }
    // End the cut-off line; the device answers it with "?".
    WriteAll(*device, "\r\n");
    AwaitInQueue(*device, 2, 3s);
    std::this_thread::sleep_for(100ms);
    // Reads whatever is waiting instead of a fixed 2 bytes, so an unexpected extra answer would
    // spoil the comparison. The pause before it gives such an answer time to arrive.
    r = ReadOnce(*device, InQueue(*device));
    Check(r.bytes == "?\r",
          "writing goes on afterwards: the cut-off line is answered \"" + Printable(r.bytes) + "\"");

    Section("Read time-out");
    Check(SetReadTimeout(*device, 500), "read total time-out set to 500 ms");
    r = ReadOnce(*device, 16);
    // The time-out should end the read after about 500 ms. The lower bound of 450 allows for
    // coarse timers, the upper one for a busy machine. Running out of time counts as Done with no
    // bytes, not as Failed.
    Check(r.status == IoStatus::Done && r.bytes.empty() && r.tookMs >= 450 && r.tookMs < 2500,
          std::string("a read of 16 with nothing arriving: ") + Name(r.status) + " with " +
              std::to_string(r.bytes.size()) + " bytes after " + std::to_string(r.tookMs) + " ms");
    WriteAll(*device, "VR\r\n");
    // The reply is shorter than 100 bytes and no interval time-out is set, so the read holds out
    // for more until the 500 ms are over and then returns what came.
    r = ReadOnce(*device, 100);
    Check(r.status == IoStatus::Done && r.bytes == gReply && r.tookMs >= 450 && r.tookMs < 2500,
          std::string("a read of 100 when the reply arrives: ") + Name(r.status) + " \"" +
              Printable(r.bytes) + "\" after " + std::to_string(r.tookMs) + " ms");

    Section("Stopping a pending read");
    // Without a time limit, only arriving bytes or the purge can end the read, so an end seen
    // below is due to the purge and not to a time-out.
    Check(SetReadTimeout(*device, 0), "no read time-out");
    uint8_t buffer[16];
    io = device->ReadStart(buffer, sizeof buffer);
    std::this_thread::sleep_for(200ms);
    if (io.status == IoStatus::Pending) io = device->ReadPoll();
    if (Check(io.status == IoStatus::Pending, "a read of 16 with nothing arriving is pending after 200 ms")) {
        const auto purged = Clock::now();
        device->PurgeComm(serial::PURGE_RXABORT | serial::PURGE_RXCLEAR);
        // Limited to 2 s, unlike the loop in ReadOnce, because a purge that did not end the read
        // would keep this one going without end.
        while (io.status == IoStatus::Pending && Clock::now() - purged < 2s) {
            std::this_thread::sleep_for(1ms);
            io = device->ReadPoll();
        }
        Check(io.status == IoStatus::Failed,
              std::string("PurgeComm(PURGE_RXABORT | PURGE_RXCLEAR) ends it: ") + Name(io.status) +
                  " after " + std::to_string(Ms(Clock::now() - purged)) + " ms");
        if (io.status == IoStatus::Pending) device->Close(); // collects it before the buffer goes
    }
    // The limit is set again before ReadOnce is used, whose loop would not end with time-out 0 if
    // the reply failed to come.
    SetReadTimeout(*device, 1000);
    WriteAll(*device, "VR\r\n");
    r = ReadOnce(*device, ReplySize());
    Check(r.status == IoStatus::Done && r.bytes == gReply, "reads work again afterwards");
    device->Close();
}

void CheckCloseWhileBusy(int port) {
    Section("Close while a wait and a read are pending");
    const SerialDevicePtr device = OpenPort(port);
    // With read time-out 0 the read below cannot end by itself, so it is still pending when
    // Close() is called.
    if (!Check(device && Configure(*device, 0), "COM" + std::to_string(port) + " opens, no read time-out"))
        return;
    serial::SignalEvent stop;
    auto wait = StartWait(device, stop);
    uint8_t buffer[16];
    serial::IoResult io = device->ReadStart(buffer, sizeof buffer);
    // The event wait is given 300 ms first, and the read is polled after that, so both are shown
    // to be pending just before the close.
    const bool busy = StillWaiting(wait, 300ms) && io.status == IoStatus::Pending &&
                      device->ReadPoll().status == IoStatus::Pending;
    Check(busy, "the event wait and a read of 16 are pending");
    const auto closing = Clock::now();
    // Called while another thread sits in WaitCommEvent and the driver may still write to
    // `buffer`. Close() has to wake that thread and end the read, not leave them behind.
    device->Close();
    const long long closeMs = Ms(Clock::now() - closing);
    Check(closeMs < 1500, "Close() returns after " + std::to_string(closeMs) + " ms");
    const bool ended = !StillWaiting(wait, 2s);
    const WaitOutcome w = ended ? wait.get() : WaitOutcome{};
    // Failed is expected and not Stopped, since nobody has signalled `stop`: the end comes from
    // the close alone.
    Check(ended && w.status == WaitStatus::Failed,
          std::string("the event wait ends: ") + (ended ? Name(w.status) : "still waiting"));
    if (!ended) {
        // The thread still refers to `stop`, a local of this function, so it is ended before the
        // function goes on.
        stop.Set();
        wait.wait();
    }
    // Were this to stay Pending, a loop that polls until the read ends, like the one in ReadOnce,
    // would never finish.
    Check(device->ReadPoll().status == IoStatus::Failed, "the pending read ends: Failed");

    const auto after = Clock::now();
    serial::Dcb dcb;
    serial::CommTimeouts timeouts;
    uint32_t value = 0;
    serial::ComStat stat;
    uint32_t mask = 0;
    // The chain stops at the first call that does not fail, so `allFail` is true only when each of
    // them was tried and refused. The 200 ms cover all the calls together, which rules out one
    // that waits on the closed port.
    const bool allFail =
        !device->SetupComm(1, 1) && !device->PurgeComm(serial::PURGE_RXCLEAR) && !device->GetCommState(dcb) &&
        !device->SetCommState(dcb) && !device->GetCommTimeouts(timeouts) &&
        !device->SetCommTimeouts(timeouts) && !device->SetCommMask(serial::EV_RXCHAR) &&
        device->WaitCommEvent(mask, stop) == WaitStatus::Failed && !device->ClearCommError(value, stat) &&
        device->ReadStart(buffer, 4).status == IoStatus::Failed &&
        device->ReadPoll().status == IoStatus::Failed &&
        device->WriteStart(buffer, 4).status == IoStatus::Failed &&
        device->WriteWait().status == IoStatus::Failed && !device->EscapeCommFunction(serial::SETRTS) &&
        !device->GetCommModemStatus(value) && !device->SetCommBreak() && !device->ClearCommBreak();
    Check(allFail && Ms(Clock::now() - after) < 200, "after Close() every call fails at once");
    // Closing twice has to be harmless. There is no value to check; reaching the note shows that
    // the call came back.
    device->Close();
    Note("a second Close() returned");
}

void CheckReopen(int port) {
    Section("Close and reopen, five times, as the component does (stop the waiting thread, then close)");
    int good = 0;
    for (int round = 1; round <= 5; ++round) {
        const SerialDevicePtr device = OpenPort(port);
        // A round that fails here does not raise `good`, so the final check for 5 fails even
        // though the loop goes on.
        if (!device || !Configure(*device, 1000)) {
            Note("round " + std::to_string(round) + ": the port did not open");
            continue;
        }
        serial::SignalEvent stop;
        auto wait = StartWait(device, stop);
        WriteAll(*device, "VR\r\n");
        const bool announced = !StillWaiting(wait, 3s);
        // Ends a wait that saw nothing, so that get() below cannot block.
        if (!announced) stop.Set();
        const WaitOutcome w = wait.get();
        // The reply is awaited and read in full, so no unread or late bytes are left to wake the
        // next wait.
        AwaitInQueue(*device, ReplySize(), 2s);
        const ReadOutcome r = ReadOnce(*device, ReplySize());
        // The receive thread waits again; the close asks it to stop, then closes.
        wait = StartWait(device, stop);
        // Gives the new thread time to enter its wait, so that the stop and the close meet a wait
        // in progress.
        std::this_thread::sleep_for(50ms);
        stop.Set();
        device->Close();
        const bool ended = !StillWaiting(wait, 2s);
        const WaitOutcome last = ended ? wait.get() : WaitOutcome{};
        if (!ended) wait.wait();
        // The last wait may end as Stopped or as Failed, depending on whether the signal or the
        // close reaches it first. Only Event would be wrong, as no data was due.
        const bool ok = announced && w.status == WaitStatus::Event && r.bytes == gReply && ended &&
                        last.status != WaitStatus::Event;
        if (ok)
            ++good;
        else
            Note("round " + std::to_string(round) + ": wait " + Name(w.status) + ", read \"" +
                 Printable(r.bytes) + "\", last wait " + (ended ? Name(last.status) : "still pending"));
    }
    Check(good == 5,
          std::to_string(good) + " of 5 rounds: open, reply announced and read, wait ended by stop + close");
}

} // namespace

int main(int argc, char** argv) {
    int port = 5;
    int missing = 9;
    std::string transcript;
    // Options are taken in pairs of name and value. With "--port 7 --missing" argc is 4: the pair
    // at 1 is used, and at 3 the test 4 < 4 ends the loop, so a name without a value is ignored.
    // An unknown name is skipped along with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--port")
            port = std::atoi(argv[i + 1]);
        else if (option == "--missing")
            missing = std::atoi(argv[i + 1]);
        else if (option == "--transcript")
            transcript = argv[i + 1];
        else if (option == "--version")
            gReply = std::string("VR ") + argv[i + 1] + "\r";
    }
    // A hang is a failure too; never leave the caller waiting.
    std::thread([] {
        // The 120 s cover the whole run, not a single check. The thread is detached, so a normal
        // end of main() does not wait for it.
        std::this_thread::sleep_for(120s);
        // The hang is added as one more failure, so the last line keeps the form a caller looks
        // for.
        std::printf("\nwatchdog: the test hung\n%d passed, %d failed\n", winetest::Counts().passed,
                    winetest::Counts().failed + 1);
        std::fflush(stdout);
        // _Exit leaves without running destructors, which could block on the very thread that
        // hangs. It does not promise to flush the output either, hence the fflush before it. Code
        // 3 tells a hang from the 1 of a failed check.
        std::_Exit(3);
    }).detach();

    CheckPortPaths();
    CheckMissingPort(missing);
    // The checks from here on use the same port one after another and close it at their end, since
    // on Windows a port left open would make the next open fail.
    CheckOpenAndSettings(port);
    CheckBytesAndEvents(port, transcript);
    CheckCloseWhileBusy(port);
    CheckReopen(port);
    winetest::ProbeDriverBehaviour(port);
    winetest::CheckPortSource(port);
    winetest::CheckRegistryFailures();
    winetest::CheckDcbConversion();

    std::printf("\n%d passed, %d failed\n", winetest::Counts().passed, winetest::Counts().failed);
    // Flushed before the return so that the summary is out even when the output goes to a pipe or
    // a file.
    std::fflush(stdout);
    return winetest::Counts().failed == 0 ? 0 : 1;
}
