#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/component/ErrorDetail.h"

class TComponent;

enum class TCommParityBits : uint8_t { cpbNone, cpbOdd, cpbEven };
enum class TCommStopBits : uint8_t { csb1, csb1p5, csb2 };
enum class TCommFlowCtrls : uint8_t { cfcRtsCts, cfcDtrDsr, cfcXonXoff, cfcHalfHigh, cfcHalfLow, cfcNone };

// The stop bits setting for a count of stop bits (1 or 2).
inline constexpr TCommStopBits StopBitsOfCount(int count) {
    return count == 2 ? TCommStopBits::csb2 : TCommStopBits::csb1;
}

using enum TCommParityBits;
using enum TCommStopBits;
using enum TCommFlowCtrls;

using TCommReceiveEvent = std::function<void(TComponent* Sender, int ReceiveSize)>;
using TCommBreakEvent = std::function<void(TComponent* Sender)>;
using TCommErrEvent = std::function<void(TComponent* Sender, int ErrorState)>;

// The serial component's one exception: its fixed message, and optionally a detail that says
// why (for an open that failed: the device's path and the cause).
class ECommError : public std::runtime_error, public ErrorDetail {
public:
    explicit ECommError(const std::string& message, std::string detail = {}, bool mayPass = false)
        : std::runtime_error(message), detail_(std::move(detail)), mayPass_(mayPass) {}
    std::string Message() const { return what(); }
    const std::string& Detail() const noexcept override { return detail_; }
    // An opening that failed because the device node is missing or not yet open to us; a device
    // just plugged in may open a moment later.
    bool MayPass() const noexcept { return mayPass_; }

private:
    std::string detail_;
    bool mayPass_ = false;
};

inline constexpr uint32_t INVALID_HANDLE_VALUE = 0xFFFFFFFFu;
