#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

class TComponent;

enum class TCommParityBits : uint8_t { cpbNone, cpbOdd, cpbEven };
enum class TCommStopBits : uint8_t { csb1, csb1p5, csb2 };
enum class TCommFlowCtrls : uint8_t { cfcRtsCts, cfcDtrDsr, cfcXonXoff, cfcHalfHigh, cfcHalfLow, cfcNone };

using enum TCommParityBits;
using enum TCommStopBits;
using enum TCommFlowCtrls;

using TCommReceiveEvent = std::function<void(TComponent* Sender, int ReceiveSize)>;
using TCommBreakEvent = std::function<void(TComponent* Sender)>;
using TCommErrEvent = std::function<void(TComponent* Sender, int ErrorState)>;

// The serial component's one exception: it carries only its fixed message.
class ECommError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    std::string Message() const { return what(); }
};

inline constexpr uint32_t INVALID_HANDLE_VALUE = 0xFFFFFFFFu;
