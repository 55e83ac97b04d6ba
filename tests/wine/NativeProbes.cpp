// The raw Win32 half of the test: the DCB conversion, the registry port source, and the driver
// behaviours where wine and Windows differ.

#include "WineTestSupport.h"
#include "platform/ports/win32/SerialCommRegistry.h"
#include "platform/serial/win32/Win32Dcb.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace winetest {

namespace {

// Formats as uppercase hex with a 0x prefix and no padding, so 0x2017 gives "0x2017". The
// 32-character buffer leaves room to spare for the widest value.
std::string Hex(unsigned long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lX", value);
    return text;
}

// Makes registry text printable in check messages: each character outside 1 to 0x7F becomes '?',
// so the result is for display and not for comparing names.
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text)
        out += (c > 0 && c < 0x80) ? static_cast<char>(c) : '?';
    return out;
}

// The raw fields of a DCB as a Windows program sets them for 115200 8N2 with RTS/CTS handshake.
serial::Dcb HandshakeDcb() {
    serial::Dcb dcb;
    dcb.BaudRate = 115200;
    // 0x2017 is bits 0, 1, 2, 4 and 13: fBinary, fParity, fOutxCtsFlow, fDtrControl = 1 (enable)
    // in bits 4-5 and fRtsControl = 2 (handshake) in bits 12-13.
    dcb.Flags = 0x2017;
    dcb.XonLim = 512;
    dcb.XoffLim = 512;
    dcb.ByteSize = 8;
    dcb.Parity = 0;
    // StopBits holds the Win32 code, not a count: 0 means one stop bit, 1 means one and a half, 2
    // means two.
    dcb.StopBits = 2;
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    return dcb;
}

// An overlapped port handle together with the event its blocking calls wait on. Both are closed by
// the destructor. The one event serves a single operation at a time, so an operation must have
// ended before the next one uses it.
class RawPort {
public:
    explicit RawPort(int portNo) {
        const std::wstring path = L"\\\\.\\COM" + std::to_wstring(portNo);
        // Share mode 0 asks for exclusive use, which the second-open probe relies on. The
        // overlapped flag lets reads, writes and event waits stay pending, so that the probes can
        // try to cancel them.
        handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
        // Manual reset: the event stays signalled after an operation ends, so a later
        // GetOverlappedResult still sees it. Starting the next operation resets it.
        event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~RawPort() {
        // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so that is the value to
        // test before closing.
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        CloseHandle(event);
    }
    bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }

    // Sets queues, line settings, time-outs and event mask, stopping at the first call that fails.
    // A read ends after readTotalMs in total, whatever its size; 0 would mean no time-out. Writes
    // get 3000 ms in total.
    bool Configure(DWORD readTotalMs) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        GetCommState(handle, &dcb);
        DCB wanted = serial::ToNativeDcb(HandshakeDcb());
        // The EOF and event characters are taken over from the port's current state, because
        // HandshakeDcb does not set them.
        wanted.EofChar = dcb.EofChar;
        wanted.EvtChar = dcb.EvtChar;
        COMMTIMEOUTS timeouts{0, 0, readTotalMs, 0, 3000};
        return SetupComm(handle, 2048, 2048) && PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR) &&
               PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR) && SetCommState(handle, &wanted) &&
               SetCommTimeouts(handle, &timeouts) && SetCommMask(handle, EV_RXCHAR | EV_BREAK | EV_ERR);
    }

    // Sends the text without its terminating null and blocks until the write has ended. A write
    // cut short, for example by the 3000 ms time-out, counts as failure.
    bool Write(const char* text) {
        OVERLAPPED ov{};
        ov.hEvent = event;
        const DWORD size = static_cast<DWORD>(std::strlen(text));
        DWORD count = 0;
        // An overlapped write normally returns FALSE with ERROR_IO_PENDING, which means it has
        // started; any other error means it has not.
        if (!WriteFile(handle, text, size, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) return false;
        return GetOverlappedResult(handle, &ov, &count, TRUE) && count == size;
    }

    // Returns the number of received bytes not yet read. ClearCommError also resets the port's
    // error flags, which are dropped here. If the call fails, the zeroed record gives 0.
    DWORD InQueue() {
        DWORD errors = 0;
        COMSTAT stat{};
        ClearCommError(handle, &errors, &stat);
        return stat.cbInQue;
    }

    // Polls until at least `level` bytes are unread in total, including bytes that were there
    // before the call, so purge first when only a new reply should count. With ms = 0 it checks
    // once.
    bool AwaitInQueue(DWORD level, DWORD ms) {
        for (DWORD waited = 0; waited < ms; waited += 10) {
            if (InQueue() >= level) return true;
            Sleep(10);
        }
        // One last look, for bytes that arrived during the final sleep.
        return InQueue() >= level;
    }

    // INVALID_HANDLE_VALUE while the port is not open; IsOpen tests for exactly this.
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
};

// Waits up to `ms` for an overlapped operation; true when it has ended.
bool Ended(const OVERLAPPED& ov, DWORD ms) {
    // The macro only reads the status in the OVERLAPPED record and does not touch the event, so
    // GetOverlappedResult can still be called afterwards. The time is the sum of the requested
    // sleeps, so the real wait can be somewhat longer.
    for (DWORD waited = 0; waited < ms && !HasOverlappedIoCompleted(&ov); waited += 5)
        Sleep(5);
    return HasOverlappedIoCompleted(&ov);
}

} // namespace

// The value belongs to the calling thread and later Win32 calls may overwrite it, so ask for it
// directly after the call that failed.
unsigned long LastSystemError() {
    return GetLastError();
}

// Kernel plus user time of all threads of this process since it started. Take the difference of
// two calls to measure a stretch of work; with several busy threads it can exceed the elapsed
// time. A failed query gives 0.
double ProcessCpuMs() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto ms = [](const FILETIME& t) {
        // FILETIME counts units of 100 ns split over two 32-bit halves, so 10000 units make one
        // millisecond: 5,000,000 units give 500 ms.
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               10000.0;
    };
    return ms(kernel) + ms(user);
}

// Checks the conversion in two ways: one known record against the named Win32 fields, then a set
// of flag patterns through both directions, with the raw bit-field word compared as well.
void CheckDcbConversion() {
    Section("DCB record: our line settings field by field into the Windows DCB and back");
    const serial::Dcb handshake = HandshakeDcb();
    const DCB native = serial::ToNativeDcb(handshake);
    Check(native.DCBlength == 28 && native.BaudRate == 115200 && native.ByteSize == 8 && native.Parity == 0 &&
              native.StopBits == 2 && native.XonLim == 512 && native.XoffLim == 512 && native.XonChar == 17 &&
              native.XoffChar == 19,
          "115200 bit/s, 8 data bits, no parity, 2 stop bits, XON/XOFF limits and characters copied");
    Check(native.fBinary == 1 && native.fParity == 1 && native.fOutxCtsFlow == 1 &&
              native.fOutxDsrFlow == 0 && native.fDtrControl == DTR_CONTROL_ENABLE &&
              native.fRtsControl == RTS_CONTROL_HANDSHAKE && native.fDsrSensitivity == 0 &&
              native.fTXContinueOnXoff == 0 && native.fOutX == 0 && native.fInX == 0 &&
              native.fErrorChar == 0 && native.fNull == 0 && native.fAbortOnError == 0 && native.fDummy2 == 0,
          "Flags 0x2017 sets fBinary, fParity, fOutxCtsFlow, DTR enable, RTS handshake and nothing else");
    DWORD word = 0;
    // The bit-fields start at offset 8, after the 4-byte DCBlength and BaudRate. Copying the word
    // out shows all 32 bits at once, including reserved ones.
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(&native) + 8, sizeof word);
    Check(word == 0x2017, "the DCB's bit-field word reads 0x2017 (" + Hex(word) + ")");

    bool roundTrips = true;
    // The patterns reach beyond sensible settings: 0x3FFF fills bits 0 to 13, 0x00015555 sets
    // every second bit up to 16, and 0x80000000 sets only the top bit of the reserved fDummy2.
    for (uint32_t flags : {0x00000000u, 0x2017u, 0x102Bu, 0x1313u, 0x0013u, 0x1013u, 0x3FFFu, 0xFFFFFFFFu,
                           0x80000000u, 0x00015555u}) {
        serial::Dcb dcb = handshake;
        dcb.Flags = flags;
        // These characters and reserved words all differ from one another, so two of them
        // exchanged in the conversion would show.
        dcb.ErrorChar = 3;
        dcb.EofChar = 26;
        dcb.EvtChar = 10;
        dcb.wReserved = 0x1234;
        dcb.wReserved1 = 0x5678;
        DCB d = serial::ToNativeDcb(dcb);
        std::memcpy(&word, reinterpret_cast<const unsigned char*>(&d) + 8, sizeof word);
        // Both tests are needed: if the two directions misplaced a bit in the same way, the round
        // trip would still match, but the raw word would not equal flags.
        if (!(serial::FromNativeDcb(d) == dcb) || word != flags) {
            roundTrips = false;
            Note("flags " + Hex(flags) + " came back as " + Hex(serial::FromNativeDcb(d).Flags));
        }
    }
    Check(roundTrips, "every field, every Flags bit (reserved bits too) goes there and back unchanged");
}

// Needs a port mapped as COM<portNo>. Reads the key through the port source, looks for that port,
// then enumerates the same key directly and compares the names. An exception becomes a failed
// check instead of ending the program.
void CheckPortSource(int portNo) {
    Section("Port source: HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM");
    const std::wstring wanted = L"COM" + std::to_wstring(portNo);
    try {
        const serial::RegistryListing listing = serial::ReadSerialCommKey();
        Check(listing.status == serial::RegistryListing::Ok, "the key opens and lists values");
        // In this key the value's data is the port name and the value's name is the device name,
        // so the search goes by data and the name is checked afterwards.
        const auto found = std::find_if(listing.values.begin(), listing.values.end(),
                                        [&](const serial::RegistryTextValue& v) { return v.data == wanted; });
        for (const auto& v : listing.values)
            Note("listed " + Narrow(v.data) + "(" + Narrow(v.name) + ")");
        Check(found != listing.values.end() && !found->name.empty(),
              "the mapped port " + Narrow(wanted) + " is listed with its device name");

        // Same names, same order as the registry's own enumeration.
        HKEY key = nullptr;
        // Stays empty if the direct open fails, and the order check then fails as soon as the port
        // source has listed anything.
        std::vector<std::wstring> raw;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
            ERROR_SUCCESS) {
            wchar_t name[512];
            for (DWORD i = 0;; ++i) {
                // The length is both input and output: capacity in characters going in, name
                // length without terminator coming out. It must be set again for every value, or
                // the next longer name would not fit.
                DWORD length = 512;
                if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                    break;
                raw.emplace_back(name, length);
            }
            RegCloseKey(key);
        }
        std::vector<std::wstring> names;
        for (const auto& v : listing.values)
            names.push_back(v.name);
        // Comparing whole vectors catches missing, extra and reordered names. The port list must
        // not change between the two readings.
        Check(names == raw, "values in the registry's enumeration order");
    } catch (const std::exception& e) {
        Check(false, std::string("reading the key threw: ") + e.what());
    }
}

// Builds small keys with known contents and checks each outcome of the text reader: key missing,
// key empty, text in several forms, and a value that is not text.
void CheckRegistryFailures() {
    Section("Port source failures (on scratch keys under HKEY_CURRENT_USER)");
    const std::wstring base = L"Software\\UpdateSupportWineTest";
    // Clears what an interrupted earlier run may have left; old values would upset the counts and
    // the missing-key check.
    RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());

    const std::wstring missing = base + L"\\Missing";
    const serial::RegistryListing none =
        serial::ReadRegistryTextValues(serial::RegistryRoot::CurrentUser, missing);
    HKEY probe = nullptr;
    // Opening without creating shows whether the reader itself made the key; a reader that used a
    // create call would be caught here.
    const bool created =
        RegOpenKeyExW(HKEY_CURRENT_USER, missing.c_str(), 0, KEY_READ, &probe) == ERROR_SUCCESS;
    if (created) RegCloseKey(probe);
    Check(none.status == serial::RegistryListing::KeyNotOpened && none.values.empty() && !created,
          "a missing key: \"key cannot be opened\", and the key is not created");

    HKEY empty = nullptr;
    // RegCreateKeyExW also creates the missing parent keys, so the base key comes into being here.
    RegCreateKeyExW(HKEY_CURRENT_USER, (base + L"\\Empty").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &empty, nullptr);
    RegCloseKey(empty);
    const serial::RegistryListing noValues =
        serial::ReadRegistryTextValues(serial::RegistryRoot::CurrentUser, base + L"\\Empty");
    Check(noValues.status == serial::RegistryListing::NoValues && noValues.values.empty(),
          "a key without values: \"no values\"");

    // The stored byte count decides whether the terminator is part of the data: "COM3" with it
    // takes 10 bytes, "COM7" without it 8, and the blank text 0.
    auto setText = [](HKEY key, const wchar_t* name, const std::wstring& data, DWORD type, bool terminator) {
        const DWORD bytes = static_cast<DWORD>((data.size() + (terminator ? 1 : 0)) * sizeof(wchar_t));
        RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    };
    // Lists value names straight from the registry. This is the expected order in the checks
    // below, since the order of writing need not be the order of enumeration.
    auto rawNames = [](HKEY key) {
        std::vector<std::wstring> names;
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
            DWORD length = 256;
            if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            names.emplace_back(name, length);
        }
        return names;
    };

    HKEY text = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, (base + L"\\Text").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &text, nullptr);
    setText(text, L"\\Device\\Zeta", L"COM3", REG_SZ, true);
    setText(text, L"\\Device\\Alpha", L"COM1", REG_SZ, true);
    setText(text, L"\\Device\\NoTerminator", L"COM7", REG_SZ, false);
    setText(text, L"\\Device\\Blank", L"", REG_SZ, false);
    setText(text, L"\\Device\\Expand", L"COM%N%", REG_EXPAND_SZ, true);
    const std::vector<std::wstring> textOrder = rawNames(text);
    RegCloseKey(text);
    const serial::RegistryListing listing =
        serial::ReadRegistryTextValues(serial::RegistryRoot::CurrentUser, base + L"\\Text");
    std::vector<std::wstring> names;
    for (const auto& v : listing.values)
        names.push_back(v.name);
    // The marker "<absent>" keeps a value that was not listed apart from one listed with empty
    // data, which the Blank check depends on.
    auto dataOf = [&](const wchar_t* name) {
        for (const auto& v : listing.values)
            if (v.name == name) return v.data;
        return std::wstring(L"<absent>");
    };
    Check(listing.status == serial::RegistryListing::Ok && names == textOrder && names.size() == 5,
          "text values listed in enumeration order");
    Check(dataOf(L"\\Device\\Zeta") == L"COM3" && dataOf(L"\\Device\\Alpha") == L"COM1" &&
              dataOf(L"\\Device\\NoTerminator") == L"COM7" && dataOf(L"\\Device\\Blank").empty() &&
              dataOf(L"\\Device\\Expand") == L"COM%N%",
          "data read as text: with or without terminator, empty, expandable text as stored");

    HKEY mixed = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, (base + L"\\Mixed").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &mixed, nullptr);
    setText(mixed, L"\\Device\\First", L"COM2", REG_SZ, true);
    const DWORD number = 7;
    // A REG_DWORD between two text values, so that the reader has to deal with data that is not
    // text.
    RegSetValueExW(mixed, L"\\Device\\Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof number);
    setText(mixed, L"\\Device\\Last", L"COM9", REG_SZ, true);
    const std::vector<std::wstring> mixedOrder = rawNames(mixed);
    RegCloseKey(mixed);
    bool threw = false;
    try {
        serial::ReadRegistryTextValues(serial::RegistryRoot::CurrentUser, base + L"\\Mixed");
    } catch (const serial::RegistryDataError& e) {
        threw = true;
        // Counts the names enumerated ahead of the bad value. If the order is First, Number, Last,
        // then `before` is 1 and the error must carry exactly First as already read.
        std::size_t before = 0;
        while (before < mixedOrder.size() && mixedOrder[before] != L"\\Device\\Number")
            ++before;
        // The size is compared first; the loop runs only if it matches, which keeps both indexes
        // in range.
        bool prefixOk = e.valuesBefore.size() == before;
        for (std::size_t i = 0; prefixOk && i < before; ++i)
            prefixOk = e.valuesBefore[i].name == mixedOrder[i];
        // The error must carry all names of the key, including those after the bad value, but data
        // only for the values before it.
        Check(e.name == L"\\Device\\Number" && e.names == mixedOrder && prefixOk,
              std::string("data not text raises an error naming the value, with what was read before it (") +
                  e.what() + ")");
    } catch (const std::exception& e) {
        Check(false, std::string("data not text raised the wrong error: ") + e.what());
    }
    if (!threw) Check(false, "data not text raises an error");
    RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
}

// Runs its probes in order on one open port, so each must end its pending operation and restore
// what later ones need, such as the event mask. The device must stay silent unless spoken to, or
// the waits and reads would not stay pending.
void ProbeDriverBehaviour(int portNo) {
    Section("Driver behaviours where wine and Windows differ (either passes; the one seen is named)");
    RawPort port(portNo);
    if (!Check(port.IsOpen() && port.Configure(300), "raw open and configuration of the port")) return;

    {
        // The first handle is still open, so this asks for the port a second time. The outcome is
        // only noted, and the second handle closes at the end of the block.
        RawPort second(portNo);
        if (second.IsOpen())
            Note("a second open without sharing succeeded: wine behaviour (Windows refuses it)");
        else
            Note("a second open without sharing failed with error " + std::to_string(GetLastError()) +
                 ": Windows behaviour");
    }

    {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        GetCommState(port.handle, &dcb);
        const bool windows = dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
        // Configure asked for handshake. Wine may read back plain enable, which is accepted only
        // while CTS output flow control is still on.
        const bool wine = dcb.fRtsControl == RTS_CONTROL_ENABLE && dcb.fOutxCtsFlow;
        Check(windows || wine,
              std::string("GetCommState reads back fRtsControl ") + std::to_string(dcb.fRtsControl) +
                  (windows ? " (handshake): Windows behaviour" : " (enable): wine behaviour"));
    }

    {
        // A read that ends on its total time-out with nothing received.
        char buffer[16];
        OVERLAPPED ov{};
        ov.hEvent = port.event;
        const DWORD start = GetTickCount();
        BOOL ok = ReadFile(port.handle, buffer, sizeof buffer, nullptr, &ov);
        DWORD count = 0;
        // Only a read that was started is waited for. If ReadFile failed outright, ok stays false
        // and the error is read below.
        if (ok || GetLastError() == ERROR_IO_PENDING)
            ok = GetOverlappedResult(port.handle, &ov, &count, TRUE);
        const DWORD error = ok ? 0 : GetLastError();
        // Unsigned subtraction stays right even if the tick counter wraps between the two
        // readings.
        const DWORD took = GetTickCount() - start;
        const bool windows = ok && count == 0;
        const bool wine = !ok && error == ERROR_TIMEOUT && count == 0;
        // The configured time-out is 300 ms. The lower limit of 250 allows for coarse timers, and
        // the upper limit of 3000 for a busy machine.
        Check((windows || wine) && took >= 250 && took < 3000,
              "a read timing out with nothing received ends after " + std::to_string(took) + " ms: " +
                  (windows ? "success with count 0, Windows behaviour"
                   : wine  ? "fails with 1460, wine behaviour"
                           : "error " + std::to_string(error)));
    }

    {
        // A pending event wait: CancelIoEx, then SetCommMask(h, 0).
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        OVERLAPPED ov{};
        ov.hEvent = event;
        // Starts with a value other than 0, so the message shows whether the driver wrote the mask
        // when the wait ended.
        DWORD mask = 0xFFFF;
        BOOL ok = WaitCommEvent(port.handle, &mask, &ov);
        const bool pending = !ok && GetLastError() == ERROR_IO_PENDING;
        if (Check(pending, "an event wait with nothing arriving is pending")) {
            CancelIoEx(port.handle, &ov);
            const bool byCancel = Ended(ov, 300);
            // Used only if the cancel had no effect; changing the event mask makes a pending
            // WaitCommEvent return.
            if (!byCancel) SetCommMask(port.handle, 0);
            const bool byMask = byCancel || Ended(ov, 300);
            DWORD count = 0;
            // FALSE means do not block: the result is fetched only once the wait is known to have
            // ended.
            ok = byMask && GetOverlappedResult(port.handle, &ov, &count, FALSE);
            const DWORD error = ok ? 0 : GetLastError();
            Check(byMask, std::string("a pending event wait is ended ") +
                              (byCancel ? "by CancelIoEx: Windows behaviour"
                                        : "only by SetCommMask(h, 0): wine behaviour") +
                              " (result " + (ok ? "success" : "error " + std::to_string(error)) + ", mask " +
                              Hex(mask) + ")");
            if (!byMask) {
                // Never leave a wait pending on a record that goes away.
                SetCommMask(port.handle, 0);
                CancelIoEx(port.handle, &ov);
                // Blocks until the driver has let go of ov and mask, which both live on this stack
                // frame.
                GetOverlappedResult(port.handle, &ov, &count, TRUE);
            }
        }
        // The mask may be 0 by now, and the last probe needs these events to be reported.
        SetCommMask(port.handle, EV_RXCHAR | EV_BREAK | EV_ERR);
        CloseHandle(event);
    }

    {
        // A pending read without time-out: PurgeComm(PURGE_RXABORT), then CancelIoEx.
        COMMTIMEOUTS none{0, 0, 0, 0, 3000};
        // All read time-outs 0 means a read waits until its buffer is full, so only a purge or
        // cancel can end the one below. Writes keep their 3000 ms.
        SetCommTimeouts(port.handle, &none);
        char buffer[16];
        OVERLAPPED ov{};
        ov.hEvent = port.event;
        BOOL ok = ReadFile(port.handle, buffer, sizeof buffer, nullptr, &ov);
        const bool pending = !ok && GetLastError() == ERROR_IO_PENDING;
        if (Check(pending, "a read without time-out and nothing arriving is pending")) {
            Sleep(50);
            PurgeComm(port.handle, PURGE_RXABORT | PURGE_RXCLEAR);
            const bool byPurge = Ended(ov, 300);
            if (!byPurge) CancelIoEx(port.handle, &ov);
            const bool byCancel = byPurge || Ended(ov, 300);
            DWORD count = 0;
            ok = byCancel && GetOverlappedResult(port.handle, &ov, &count, FALSE);
            // An aborted read must report an error; success here would mean that data had arrived.
            Check(byCancel && !ok, std::string("a pending read is ended ") +
                                       (byPurge ? "by PurgeComm(PURGE_RXABORT): Windows behaviour"
                                                : "only by CancelIoEx: wine behaviour") +
                                       " (error " + std::to_string(ok ? 0 : GetLastError()) + ")");
            if (!byCancel) {
                CancelIoEx(port.handle, &ov);
                GetOverlappedResult(port.handle, &ov, &count, TRUE);
            }
        }
    }

    {
        // A pending write: PurgeComm(PURGE_TXABORT), then CancelIoEx. Large enough that it cannot
        // end by itself meanwhile.
        const std::string huge(256 * 1024 * 1024, 'B'); // over 2 s of writing into a pty
        OVERLAPPED ov{};
        ov.hEvent = port.event;
        // The driver reads from huge while the write is pending, so the string must outlive the
        // operation; the blocking wait at the end of this probe sees to that.
        BOOL ok = WriteFile(port.handle, huge.data(), static_cast<DWORD>(huge.size()), nullptr, &ov);
        const bool pending = !ok && GetLastError() == ERROR_IO_PENDING;
        if (Check(pending, "a 256 MiB write is pending")) {
            Sleep(5);
            PurgeComm(port.handle, PURGE_TXABORT | PURGE_TXCLEAR);
            const bool byPurge = Ended(ov, 300);
            // Under wine a cancel that meets the write between two of its pieces can be lost
            // (ERROR_NOT_FOUND); it is repeated, as the backend does.
            bool byCancel = byPurge;
            // At most 20 cancels with a nominal 50 ms wait after each, about 1 s in all. The loop
            // is skipped when the purge already ended the write.
            for (int attempt = 0; !byCancel && attempt < 20; ++attempt) {
                CancelIoEx(port.handle, &ov);
                byCancel = Ended(ov, 50);
            }
            DWORD count = 0;
            ok = byCancel && GetOverlappedResult(port.handle, &ov, &count, FALSE);
            // The count must be below 268,435,456: a write that went out completely would prove
            // nothing about the abort.
            Check(byCancel && !ok && count < huge.size(),
                  std::string("a pending write is ended ") +
                      (byPurge ? "by PurgeComm(PURGE_TXABORT): Windows behaviour"
                               : "only by CancelIoEx: wine behaviour") +
                      " (error " + std::to_string(ok ? 0 : GetLastError()) + ", " + std::to_string(count) +
                      " bytes out)");
            if (!byCancel) {
                CancelIoEx(port.handle, &ov);
                GetOverlappedResult(port.handle, &ov, &count, TRUE);
            }
        }
        // End the cut-off line and drop the device's "?".
        port.Write("\r\n");
        // Gives the device up to 2 s to answer the cut-off line, so that the purge below removes
        // the reply and it cannot mix with the next probe.
        port.AwaitInQueue(2, 2000);
        PurgeComm(port.handle, PURGE_RXABORT | PURGE_RXCLEAR);
    }

    {
        // Unread data and a new event wait: Windows waits for new arrivals; wine reports the
        // bytes in the queue at once, every time.
        PurgeComm(port.handle, PURGE_RXABORT | PURGE_RXCLEAR);
        // The queue was purged just before, so the 8 bytes awaited can only come from the reply to
        // this command. They are left unread on purpose.
        const bool answered = port.Write("VR\r\n") && port.AwaitInQueue(8, 2000);
        Check(answered, "the device's reply waits unread in the input queue");
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        int atOnce = 0;
        bool pendingSeen = false;
        // Up to three waits while the data stays unread. The first wait that stays pending settles
        // the question and ends the loop.
        for (int i = 0; i < 3 && !pendingSeen; ++i) {
            OVERLAPPED ov{};
            ov.hEvent = event;
            DWORD mask = 0;
            // TRUE means the wait completed at once, so nothing is pending on ov and the next
            // round may begin.
            if (WaitCommEvent(port.handle, &mask, &ov)) {
                if (mask & EV_RXCHAR) ++atOnce;
                continue;
            }
            if (GetLastError() != ERROR_IO_PENDING) break;
            const bool ended = Ended(ov, 300);
            if (!ended) {
                pendingSeen = true;
                // Both ways of ending a wait are used, because the earlier probe accepts drivers
                // that respond to only one of them.
                SetCommMask(port.handle, 0);
                CancelIoEx(port.handle, &ov);
            }
            DWORD count = 0;
            // Blocks until the wait is really over, since ov and mask go out of scope with this
            // round.
            GetOverlappedResult(port.handle, &ov, &count, TRUE);
            // A wait that ended by itself within the 300 ms counts as at once; one ended by the
            // calls above does not.
            if (ended && (mask & EV_RXCHAR)) ++atOnce;
            SetCommMask(port.handle, EV_RXCHAR | EV_BREAK | EV_ERR);
        }
        // The first wait may report the arrival itself (Windows keeps it until a wait asks).
        const bool windows = pendingSeen && atOnce <= 1;
        // Example: Windows may report the arrival once and then wait, giving atOnce = 1 with
        // pendingSeen set; wine completes all three, giving 3. A wait that fails otherwise leaves
        // the loop early and matches neither.
        const bool wine = !pendingSeen && atOnce == 3;
        Check(windows || wine, std::string("event waits with unread data: ") +
                                   (windows ? "wait for new data, Windows behaviour"
                                    : wine  ? "complete at once with EV_RXCHAR each time, wine behaviour"
                                            : "neither (" + std::to_string(atOnce) + " at once)"));
        CloseHandle(event);
        PurgeComm(port.handle, PURGE_RXABORT | PURGE_RXCLEAR);
    }
}

} // namespace winetest
