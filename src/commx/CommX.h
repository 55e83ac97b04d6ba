#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "commx/CommShared.h"
#include "commx/CommTypes.h"
#include "platform/component/Component.h"
#include "platform/serial/SerialDevice.h"

namespace commx {
class CommWindow;
class TCommTransThread;
class TCommReceiveThread;
} // namespace commx

// A serial port component: owns one COM port, its line settings, a transmit thread and a
// receive thread while the port is open, and delivers arrival, break and error events on the
// thread that created it (the window's main thread, or a device session's own thread). Every failure
// raises ECommError with a fixed message.
class TCustomCommX : public TComponent {
public:
    explicit TCustomCommX(TComponent* AOwner = nullptr);
    // A component that opens its ports through `opener` (see SetDeviceOpener).
    explicit TCustomCommX(serial::DeviceOpener opener, TComponent* AOwner = nullptr);
    ~TCustomCommX() override;

    void PortOpen();
    void PortClose();
    bool IsOpen() const { return FHandle != INVALID_HANDLE_VALUE; }
    // Whether the device of this opening, or of the last one once closed, went away while it was
    // open (unplugged, the far end gone). A new opening starts as not lost.
    bool DeviceLost() const;

    // How PortOpen turns the port number into a device, e.g. PortTable::Opener() of the table the
    // owner searched the ports into. Without one no port opens. Takes effect at the next PortOpen.
    void SetDeviceOpener(serial::DeviceOpener opener) {
        deviceOpener_ = std::move(opener);
        devicePath_.clear();
    }
    // Makes PortOpen open the device at `path` itself; the port number is then only what is shown.
    // Takes effect at the next PortOpen.
    void SetDevicePath(std::string path);
    // How each opening is made (see serial::OpenOptions): its notes, and those of this component
    // about it (a port that does not open, a handler that failed), go to options.notes. Takes
    // effect at the next PortOpen.
    void SetOpenOptions(serial::OpenOptions options) { openOptions_ = std::move(options); }

    // Transmit path.
    bool TransChar(char c);
    bool TransString(std::string_view s);
    virtual bool TransBlock(const void* Data, int BufSize);
    void ClearTransBuf();
    int GetTransLength();

    // Receive path.
    virtual int ReceiveBlock(void* Buf, int MaxSize);
    int ReceiveChar();
    void ClearReceiveBuf();
    int GetReceiveLength();

    // Line signals.
    void SetRtsSignal(bool Signal);
    void SetDtrSignal(bool Signal);
    bool IsCtsSignal();
    bool IsDsrSignal();
    bool IsRingSignal();
    bool IsRlsdSignal();
    void SendBreak();

protected:
    void SetPortNo(int Value);
    void SetBitRate(int Value);
    void SetCharSize(int Value);
    void SetParityBit(TCommParityBits Value);
    void SetStopBit(TCommStopBits Value);
    void SetFlowCtrl(TCommFlowCtrls Value);
    void SetTimeOutTrans(int Value);
    void SetTimeOutReceive(int Value);
    void SetXonChar(char Value);
    void SetXoffChar(char Value);
    void SetBufLenTrans(int Value);
    void SetBufLenReceive(int Value);

    TCommReceiveEvent FOnReceive;
    TCommBreakEvent FOnBreak;
    TCommErrEvent FOnError;

    uint32_t FHandle = INVALID_HANDLE_VALUE;
    int FPortNo = 1;
    int FBitRate = 9600;
    int FCharSize = 8;
    TCommParityBits FParityBit = cpbNone;
    TCommStopBits FStopBit = csb1;
    int FTimeOutTrans = 3000;
    int FTimeOutReceive = 3000;
    char FXonChar = 17;
    char FXoffChar = 19;
    int FBufLenTrans = 2048;
    int FBufLenReceive = 2048;
    serial::Dcb FDCB;

    // Shared with the transmit thread: the locks, the in-flight counters and FFlowCtrl.
    std::shared_ptr<commx::CommShared> shared_;
    std::shared_ptr<commx::TCommTransThread> TransThread;
    std::shared_ptr<commx::TCommReceiveThread> ReceiveThread;

private:
    void StartThreads();
    void CloseQuietly();
    void SetTimeOuts();
    void SetupBuffers();
    void ApplyDcb(const char* failureMessage);
    intptr_t WndProc(unsigned Msg, uintptr_t WParam, intptr_t LParam);
    void DoReceive();
    void DoBreak();
    void DoError(int ErrorState);
    bool GetModemStatusBit(uint32_t bit);
    void ReportLineErrors(const serial::SerialDevicePtr& device);

    std::unique_ptr<commx::CommWindow> FHWnd;
    serial::SerialDevicePtr device_;    // the opened port; set exactly while FHandle is valid
    serial::DeviceOpener deviceOpener_; // empty: no port opens
    serial::OpenOptions openOptions_;   // handed to the opener at each PortOpen
    std::string devicePath_;            // the device the opener opens, when it was given by its path
    bool readPending_ = false;
    bool closedOpeningLost_ = false; // what DeviceLost() said when the port was last closed
};

// The component with its settings as properties.
class TCommX : public TCustomCommX {
public:
    using TCustomCommX::TCustomCommX;

    int PortNo() const { return FPortNo; }
    int BitRate() const { return FBitRate; }
    int CharSize() const { return FCharSize; }
    TCommParityBits ParityBit() const { return FParityBit; }
    TCommStopBits StopBit() const { return FStopBit; }
    TCommFlowCtrls FlowCtrl() const { return shared_->FFlowCtrl; }
    int TimeOutTrans() const { return FTimeOutTrans; }
    int TimeOutReceive() const { return FTimeOutReceive; }
    char XonChar() const { return FXonChar; }
    char XoffChar() const { return FXoffChar; }
    int BufLenTrans() const { return FBufLenTrans; }
    int BufLenReceive() const { return FBufLenReceive; }
    uint32_t Handle() const { return FHandle; }
    const serial::Dcb& DCB() const { return FDCB; }

    using TCustomCommX::SetBitRate;
    using TCustomCommX::SetBufLenReceive;
    using TCustomCommX::SetBufLenTrans;
    using TCustomCommX::SetCharSize;
    using TCustomCommX::SetFlowCtrl;
    using TCustomCommX::SetParityBit;
    using TCustomCommX::SetPortNo;
    using TCustomCommX::SetStopBit;
    using TCustomCommX::SetTimeOutReceive;
    using TCustomCommX::SetTimeOutTrans;
    using TCustomCommX::SetXoffChar;
    using TCustomCommX::SetXonChar;

    const TCommReceiveEvent& OnReceive() const { return FOnReceive; }
    const TCommBreakEvent& OnBreak() const { return FOnBreak; }
    const TCommErrEvent& OnError() const { return FOnError; }
    void SetOnReceive(TCommReceiveEvent handler) { FOnReceive = std::move(handler); }
    void SetOnBreak(TCommBreakEvent handler) { FOnBreak = std::move(handler); }
    void SetOnError(TCommErrEvent handler) { FOnError = std::move(handler); }
};
