#include "commx/CommX.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <thread>

#include "commx/CommReceiveThread.h"
#include "commx/CommTransThread.h"
#include "commx/CommWindow.h"
#include "commx/Pauses.h"
#include "platform/component/Diagnostics.h"

using namespace commx;
namespace sd = serial;

namespace {

// cfcHalfLow, cfcNone and unlisted values share one set of flags, so the device sees no difference
// between them. The mode itself stays readable in shared_, where SetFlowCtrl stores it.
uint32_t FlowCtrlFlags(TCommFlowCtrls mode) {
    switch (mode) {
    case cfcRtsCts:
        return 0x2017;
    case cfcDtrDsr:
        return 0x102B;
    case cfcXonXoff:
        return 0x1313;
    case cfcHalfHigh:
        return 0x0013;
    case cfcHalfLow:
    case cfcNone:
    default:
        return 0x1013;
    }
}

// One 10-bit character at the given rate in whole milliseconds, plus one. Zero when the rate
// is too low to form the divisor.
bool HalfWaitFor(int bitRate, int& result) {
    // At 9600 bit/s this is 960 characters per second: 1000 / 960 is 1, plus one gives 2 ms. At
    // 300 bit/s it is 33 + 1 = 34 ms. Rates from 0 to 9 give a zero divisor and are refused.
    const int charsPerSecond = bitRate / 10;
    if (charsPerSecond == 0) return false;
    result = 1000 / charsPerSecond + 1;
    return true;
}

// The value is a plain counter, shared by all components and atomic because they may be opened on
// different threads. IsOpen needs no more than that it differs from INVALID_HANDLE_VALUE.
uint32_t NextHandleValue() {
    static std::atomic<uint32_t> next{1};
    uint32_t value = next.fetch_add(1);
    if (value == INVALID_HANDLE_VALUE || value == 0) value = next.fetch_add(1);
    return value;
}

} // namespace

TCustomCommX::TCustomCommX(TComponent* AOwner)
    : TComponent(AOwner), shared_(std::make_shared<CommShared>()),
      FHWnd(std::make_unique<CommWindow>(
          [this](unsigned msg, uintptr_t w, intptr_t l) { return WndProc(msg, w, l); },
          [this](const char* message) { ReportSerialHandlerException(message, openOptions_.notes); })) {
    FDCB.DCBlength = 28;
}

TCustomCommX::TCustomCommX(serial::DeviceOpener opener, TComponent* AOwner) : TCustomCommX(AOwner) {
    deviceOpener_ = std::move(opener);
}

void TCustomCommX::SetDevicePath(std::string path) {
    deviceOpener_ = [path](int, const sd::OpenOptions& options) { return sd::OpenPath(path, options); };
    devicePath_ = std::move(path);
}

TCustomCommX::~TCustomCommX() {
    if (IsOpen()) PortClose();
    // Destroyed explicitly while the members its procedure uses still exist. From then on a
    // worker's send through the link returns at once.
    FHWnd.reset();
}

// ---- opening and closing ----

void TCustomCommX::PortOpen() {
    if (IsOpen()) throw ECommError("Already opened the COM poer");
    sd::Opening opening =
        deviceOpener_
            ? deviceOpener_(FPortNo, openOptions_)
            : sd::Opening::Failed("COM" + std::to_string(FPortNo) + ": no way of opening ports was given");
    if (!opening.device) {
        // The message stays the component's; the reason goes beside it, for the box's details
        // and as a note for the program.
        std::string reason = std::move(opening.failure);
        if (reason.empty())
            reason = devicePath_.empty() ? "COM" + std::to_string(FPortNo) + ": no such port"
                                         : devicePath_ + ": cannot be opened";
        diagnostics::Report(openOptions_.notes, {"Can not open the COM port: " + reason});
        throw ECommError("Can not open the COM port", reason, opening.mayPass);
    }
    device_ = std::move(opening.device);
    closedOpeningLost_ = false;
    FHandle = NextHandleValue();
    try {
        {
            std::lock_guard lock(shared_->Critical2);
            shared_->TransBufLen = 0;
            shared_->TransCnt = 0;
        }
        SetupBuffers();
        device_->PurgeComm(sd::PURGE_TXABORT | sd::PURGE_TXCLEAR);
        device_->PurgeComm(sd::PURGE_RXABORT | sd::PURGE_RXCLEAR);
        device_->GetCommState(FDCB);
        FDCB.DCBlength = 28;
        SetBitRate(FBitRate);
        SetCharSize(FCharSize);
        SetParityBit(FParityBit);
        SetStopBit(FStopBit);
        SetFlowCtrl(shared_->FFlowCtrl);
        SetTimeOuts();
        SetXonChar(FXonChar);
        SetXoffChar(FXoffChar);
        device_->SetCommMask(sd::EV_RXCHAR | sd::EV_BREAK | sd::EV_ERR);
        StartThreads();
    } catch (...) {
        PortClose();
        throw;
    }
}

void TCustomCommX::StartThreads() {
    TransThread.reset();
    ReceiveThread.reset();
    int halfWait = 0;
    if (!HalfWaitFor(FBitRate, halfWait)) throw ECommError("Can not create TX thread");
    try {
        // The threads share ownership of the device and the window link and get no pointer to the
        // component, so they can finish their work after PortClose has dropped them.
        TransThread = std::make_shared<TCommTransThread>(shared_, device_, FHWnd->Link());
        // Set before Start, so the thread has its settle time from the first block on.
        TransThread->HalfWaitTim = halfWait;
        TransThread->Start();
    } catch (const std::exception&) {
        TransThread.reset();
        throw ECommError("Can not create TX thread");
    }
    try {
        ReceiveThread = std::make_shared<TCommReceiveThread>(device_, FHWnd->Link());
        ReceiveThread->Start();
    } catch (const std::exception&) {
        // The transmit thread is already running at this point; PortOpen's catch block ends it
        // through PortClose.
        ReceiveThread.reset();
        throw ECommError("Can not create RX thread");
    }
    Pause(100);
}

void TCustomCommX::PortClose() {
    if (!IsOpen()) return;
    SetDtrSignal(false);
    SetRtsSignal(false);
    ClearTransBuf();
    ClearReceiveBuf();
    Pause(100);
    if (TransThread) {
        TransThread->Terminate();
        TransThread->PostThreadMessage(TM_TRANS_WAKE);
    }
    if (ReceiveThread) ReceiveThread->Terminate();
    TransThread.reset();
    ReceiveThread.reset();
    // Every block was finished by the clear above: a closed port keeps no buffers.
    shared_->blockPool.Clear();
    CloseQuietly();
    closedOpeningLost_ = device_->Lost();
    device_.reset();
    FHandle = INVALID_HANDLE_VALUE;
    Pause(200);
}

bool TCustomCommX::DeviceLost() const {
    return device_ ? device_->Lost() : closedOpeningLost_;
}

void TCustomCommX::CloseQuietly() {
    // A driver's close waits until its output has gone out, and flow control can hold that back
    // for ever (CTS off on a three-wire cable, a device switched off). So handshakes go off and
    // the output is dropped right before the close, which then cannot block.
    sd::Dcb quiet = FDCB;
    // This edits a copy, so FDCB keeps the chosen settings. The DTR and RTS control fields are two
    // bits wide, hence the mask 3 shifted to each position.
    quiet.Flags &= ~(sd::DCB_fOutxCtsFlow | sd::DCB_fOutxDsrFlow | sd::DCB_fOutX | sd::DCB_fInX |
                     (3u << sd::DCB_fDtrControlShift) | (3u << sd::DCB_fRtsControlShift));
    device_->SetCommState(quiet); // lines stay off, as PortClose left them
    device_->PurgeComm(sd::PURGE_TXABORT | sd::PURGE_TXCLEAR);
    // Close wakes anything still blocked on the port and releases it once nobody is inside;
    // the threads keep the device object itself alive until they have ended.
    device_->Close();
}

// ---- settings ----

void TCustomCommX::ApplyDcb(const char* failureMessage) {
    // Sends the whole record, not just the changed field. The setters store their value first, so
    // after a throw both the member and FDCB hold the refused one.
    if (!device_->SetCommState(FDCB)) throw ECommError(failureMessage);
}

void TCustomCommX::SetPortNo(int Value) {
    FPortNo = Value;
    if (IsOpen()) {
        // With the pause scale at 100 this takes at least 400 ms: 100 and 200 in PortClose, 100 in
        // StartThreads. If opening fails, the component stays closed with the new number stored.
        PortClose();
        PortOpen();
    }
}

void TCustomCommX::SetBitRate(int Value) {
    FBitRate = Value;
    if (!IsOpen()) return;
    FDCB.BaudRate = static_cast<uint32_t>(Value);
    // While the threads run, a rate below 10 bit/s cannot time the half-duplex settle: refuse
    // it before it reaches the driver rather than divide by zero. During opening the driver
    // decides, and starting the threads refuses it.
    int halfWait = 0;
    const bool timeable = HalfWaitFor(Value, halfWait);
    if (TransThread && !timeable) throw ECommError("Error at BitRate setting");
    ApplyDcb("Error at BitRate setting");
    // Done only after the driver has accepted the rate, so a refused rate leaves the running
    // thread's timing alone.
    if (TransThread) TransThread->HalfWaitTim = halfWait;
}

void TCustomCommX::SetCharSize(int Value) {
    FCharSize = Value;
    if (!IsOpen()) return;
    FDCB.ByteSize = static_cast<uint8_t>(Value & 0xFF);
    ApplyDcb("Error at CharSize setting");
}

void TCustomCommX::SetParityBit(TCommParityBits Value) {
    FParityBit = Value;
    if (!IsOpen()) return;
    switch (Value) {
    case cpbNone:
        FDCB.Parity = sd::NOPARITY;
        break;
    case cpbOdd:
        FDCB.Parity = sd::ODDPARITY;
        break;
    case cpbEven:
        FDCB.Parity = sd::EVENPARITY;
        break;
    default:
        // An unlisted value is stored but not sent; the device keeps the parity it had.
        return;
    }
    ApplyDcb("Error at ParityBit setting");
}

void TCustomCommX::SetStopBit(TCommStopBits Value) {
    FStopBit = Value;
    if (!IsOpen()) return;
    switch (Value) {
    case csb1:
        FDCB.StopBits = sd::ONESTOPBIT;
        break;
    case csb1p5:
        FDCB.StopBits = sd::ONE5STOPBITS;
        break;
    case csb2:
        FDCB.StopBits = sd::TWOSTOPBITS;
        break;
    default:
        return;
    }
    ApplyDcb("Error at StopBit setting");
}

void TCustomCommX::SetFlowCtrl(TCommFlowCtrls Value) {
    shared_->FFlowCtrl = Value;
    if (!IsOpen()) return;
    // Replaces the whole flag word, including what was read from the device at opening.
    FDCB.Flags = FlowCtrlFlags(Value);
    // Both limits are a quarter of the receive buffer, 512 bytes for the default 2048. That is why
    // SetBufLenReceive calls this method again after a resize.
    FDCB.XonLim = static_cast<uint16_t>(FBufLenReceive / 4);
    FDCB.XoffLim = static_cast<uint16_t>(FBufLenReceive / 4);
    ApplyDcb("Error at FlowCtrl setting");
}

void TCustomCommX::SetXonChar(char Value) {
    FXonChar = Value;
    if (!IsOpen()) return;
    FDCB.XonChar = Value;
    ApplyDcb("Error at XonChar setting");
}

void TCustomCommX::SetXoffChar(char Value) {
    FXoffChar = Value;
    if (!IsOpen()) return;
    FDCB.XoffChar = Value;
    ApplyDcb("Error at XoffChar setting");
}

void TCustomCommX::SetTimeOutTrans(int Value) {
    FTimeOutTrans = Value;
    SetTimeOuts();
}

void TCustomCommX::SetTimeOutReceive(int Value) {
    FTimeOutReceive = Value;
    SetTimeOuts();
}

void TCustomCommX::SetTimeOuts() {
    if (!IsOpen()) return;
    sd::CommTimeouts t;
    device_->GetCommTimeouts(t);
    t.ReadIntervalTimeout = 0;
    // With the multipliers at zero the time limit does not grow with the number of bytes: the
    // constant alone counts, 3000 ms by default in each direction.
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = static_cast<uint32_t>(FTimeOutReceive);
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = static_cast<uint32_t>(FTimeOutTrans);
    if (!device_->SetCommTimeouts(t)) throw ECommError("Error at TimeOut setting");
}

void TCustomCommX::SetBufLenTrans(int Value) {
    FBufLenTrans = Value;
    SetupBuffers();
}

void TCustomCommX::SetBufLenReceive(int Value) {
    FBufLenReceive = Value;
    SetupBuffers();
    SetFlowCtrl(shared_->FFlowCtrl);
}

void TCustomCommX::SetupBuffers() {
    if (!IsOpen()) return;
    if (!device_->SetupComm(static_cast<uint32_t>(FBufLenReceive), static_cast<uint32_t>(FBufLenTrans)))
        throw ECommError("Can not create COM buffer");
}

// ---- transmit path ----

bool TCustomCommX::TransChar(char c) {
    // Goes through the virtual TransBlock, so an override sees single characters too.
    return TransBlock(&c, 1);
}

bool TCustomCommX::TransString(std::string_view s) {
    if (s.empty()) return true;
    return TransBlock(s.data(), static_cast<int>(s.size()));
}

bool TCustomCommX::TransBlock(const void* Data, int BufSize) {
    if (BufSize == 0) return true;
    const auto* p = static_cast<const uint8_t*>(Data);
    std::array<commx::TransBlock, kMaxBlocksInFlight> blocks;
    while (BufSize > 0) {
        // Held locally: a handler run while waiting may close the port.
        const std::shared_ptr<TCommTransThread> thread = TransThread;
        if (!IsOpen() || !thread) return false;
        int inFlight;
        {
            std::lock_guard lock(shared_->Critical2);
            inFlight = shared_->TransCnt;
        }
        if (inFlight >= kMaxBlocksInFlight) {
            ProcessMessages();
            // Wait up to 1 ms for room. The wait ends early once all but a few blocks are
            // done, so the line never idles while the sender sleeps, and the two threads do not
            // wake each other for every single block.
            std::unique_lock lock(shared_->Critical2);
            shared_->blockFinished.wait_for(lock, std::chrono::milliseconds(1),
                                            [&] { return shared_->TransCnt <= kWakeSenderAt; });
            continue;
        }
        // As many blocks as there is room for are cut, counted and posted together: one round
        // of the locks and one wake-up of the thread for all of them. A block size below 1
        // could never make progress; 1 is the smallest useful size.
        const int blockSize = std::max(FBufLenTrans, 1);
        const int room = kMaxBlocksInFlight - inFlight;
        const int wanted = std::min(room, BufSize / blockSize + (BufSize % blockSize != 0 ? 1 : 0));
        shared_->blockPool.TakeSpares(std::span(blocks.data(), static_cast<size_t>(wanted)));
        size_t count = 0;
        int bytes = 0;
        for (int i = 0; i < wanted; ++i) {
            const int n = std::min(BufSize, blockSize);
            commx::TransBlock& block = blocks[static_cast<size_t>(i)];
            TransBlockPool::Fit(block, static_cast<uint32_t>(n));
            // A block that cannot be allocated is left out; the rest still goes.
            if (block.data) {
                std::memcpy(block.data.get(), p, static_cast<size_t>(n));
                bytes += n;
                if (count != static_cast<size_t>(i)) blocks[count] = std::move(block);
                ++count;
            }
            p += n;
            BufSize -= n;
        }
        {
            std::lock_guard lock(shared_->Critical2);
            shared_->TransBufLen += bytes;
            shared_->TransCnt += static_cast<int>(count);
        }
        thread->PostBlocks(std::span(blocks.data(), count));
    }
    return true;
}

void TCustomCommX::ClearTransBuf() {
    if (!IsOpen()) return;
    if (TransThread) {
        TransThread->MsgClearFlg = true;
        int left;
        // The purge is repeated about every millisecond because the thread may start another write
        // after one purge. The loop ends only when every queued byte has been counted out, so it
        // relies on a running transmit thread.
        do {
            {
                std::lock_guard lock(shared_->Critical1);
                device_->PurgeComm(sd::PURGE_TXABORT | sd::PURGE_TXCLEAR);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard lock(shared_->Critical2);
            left = shared_->TransBufLen;
        } while (left != 0);
        TransThread->MsgClearFlg = false;
    } else {
        device_->PurgeComm(sd::PURGE_TXABORT | sd::PURGE_TXCLEAR);
    }
}

int TCustomCommX::GetTransLength() {
    if (!IsOpen()) return 0;
    std::lock_guard lock(shared_->Critical2);
    return shared_->TransBufLen;
}

// ---- receive path ----

intptr_t TCustomCommX::WndProc(unsigned Msg, uintptr_t, intptr_t LParam) {
    // Runs on the window's thread. Only the error message carries data, the line error bits in
    // LParam; receive and break handlers are called from the component's own state.
    switch (Msg) {
    case WM_COMM_RECEIVE:
        DoReceive();
        break;
    case WM_COMM_BREAK:
        DoBreak();
        break;
    case WM_COMM_ERROR:
        DoError(static_cast<int>(LParam));
        break;
    default:
        break;
    }
    return 0;
}

void TCustomCommX::DoReceive() {
    if (!IsOpen() || !FOnReceive) return;
    // The length is asked for now rather than taken from the message, since an earlier handler may
    // already have read the bytes. With nothing left the handler is not called.
    const int n = GetReceiveLength();
    if (n != 0) FOnReceive(this, n);
}

void TCustomCommX::DoBreak() {
    if (IsOpen() && FOnBreak) FOnBreak(this);
}

void TCustomCommX::DoError(int ErrorState) {
    if (IsOpen() && FOnError) FOnError(this, ErrorState);
}

void TCustomCommX::ReportLineErrors(const sd::SerialDevicePtr& device) {
    const uint32_t bits = sd::TakeLineErrors(*device);
    // On the owner thread this send calls the procedure directly, so the error handler has
    // finished before ReceiveBlock returns its -1.
    if (bits != 0) FHWnd->Link()->SendMessage(WM_COMM_ERROR, 0, static_cast<intptr_t>(bits));
}

// Starts a read and polls it about once a millisecond while the event loop keeps running. Buf must
// stay valid for that whole time. The result is the number of bytes read, or -1 on failure, a
// closed port or a nested call.
int TCustomCommX::ReceiveBlock(void* Buf, int MaxSize) {
    if (!IsOpen() || !ReceiveThread || Buf == nullptr || MaxSize < 0) return -1;
    // One read record: a nested read while one is pending would clobber it.
    if (readPending_) return -1;
    const sd::SerialDevicePtr device = device_; // kept alive if a handler closes the port
    sd::IoResult r = device->ReadStart(static_cast<uint8_t*>(Buf), static_cast<uint32_t>(MaxSize));
    if (r.status == sd::IoStatus::Done) return static_cast<int>(r.count);
    if (r.status == sd::IoStatus::Failed) {
        ReportLineErrors(device);
        return -1;
    }
    readPending_ = true;
    for (;;) {
        r = device->ReadPoll();
        if (r.status == sd::IoStatus::Done) break;
        if (r.status == sd::IoStatus::Failed) {
            // Cleared before the errors are reported, so that the error handler can itself call
            // ReceiveBlock.
            readPending_ = false;
            ReportLineErrors(device);
            return -1;
        }
        ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Comparing the devices catches a handler that closed the port and opened it again: IsOpen
        // is true then, but this read belongs to the old device.
        if (!IsOpen() || !ReceiveThread || device_ != device) {
            readPending_ = false;
            return -1;
        }
    }
    readPending_ = false;
    return static_cast<int>(r.count);
}

int TCustomCommX::ReceiveChar() {
    uint8_t c = 0;
    // The byte is unsigned, so 0xFF comes back as 255 and cannot be mistaken for the -1 that means
    // no character.
    return ReceiveBlock(&c, 1) == 1 ? c : -1;
}

void TCustomCommX::ClearReceiveBuf() {
    if (IsOpen()) device_->PurgeComm(sd::PURGE_RXABORT | sd::PURGE_RXCLEAR);
}

int TCustomCommX::GetReceiveLength() {
    if (!IsOpen()) return 0;
    uint32_t errors = 0;
    uint32_t inQueue = 0;
    device_->ClearCommErrorInput(errors, inQueue);
    return static_cast<int>(inQueue);
}

// ---- line signals ----

void TCustomCommX::SetRtsSignal(bool Signal) {
    if (IsOpen()) device_->EscapeCommFunction(Signal ? sd::SETRTS : sd::CLRRTS);
}

void TCustomCommX::SetDtrSignal(bool Signal) {
    if (IsOpen()) device_->EscapeCommFunction(Signal ? sd::SETDTR : sd::CLRDTR);
}

bool TCustomCommX::GetModemStatusBit(uint32_t bit) {
    if (!IsOpen()) return false;
    uint32_t status = 0;
    // A port without modem lines (or a failed query) reports every line as off.
    if (!device_->GetCommModemStatus(status)) return false;
    return (status & bit) != 0;
}

bool TCustomCommX::IsCtsSignal() {
    return GetModemStatusBit(sd::MS_CTS_ON);
}
bool TCustomCommX::IsDsrSignal() {
    return GetModemStatusBit(sd::MS_DSR_ON);
}
bool TCustomCommX::IsRingSignal() {
    return GetModemStatusBit(sd::MS_RING_ON);
}
bool TCustomCommX::IsRlsdSignal() {
    return GetModemStatusBit(sd::MS_RLSD_ON);
}

void TCustomCommX::SendBreak() {
    if (!IsOpen()) return;
    device_->SetCommBreak();
    // Holds the calling thread for the length of the break without running its event loop.
    // SetPauseScalePercent does not shorten it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    device_->ClearCommBreak();
}
