#include "platform/serial/posix/MarkedInput.h"

#include <cstring>

namespace serial {

MarkedInput::Events MarkedInput::Feed(const uint8_t* raw, size_t size, ByteQueue& out) {
    Events events;
    for (size_t i = 0; i < size; ++i) {
        if (state_ == State::Data) {
            // Plain data up to the next escape goes over in one piece.
            const auto* escape = static_cast<const uint8_t*>(std::memchr(raw + i, 0xFF, size - i));
            const size_t end = escape ? static_cast<size_t>(escape - raw) : size;
            out.Append(raw + i, end - i);
            if (end == size) break;
            i = end;
        }
        const uint8_t c = raw[i];
        switch (state_) {
        case State::Data:
            if (c == 0xFF)
                state_ = State::AfterEscape;
            else
                out.PushBack(c);
            break;
        case State::AfterEscape:
            if (c == 0x00) {
                state_ = State::AfterMark;
            } else {
                // "\377\377" is a literal 0xFF; anything else after 0xFF cannot come from the
                // driver, so both bytes are kept rather than lost.
                out.PushBack(0xFF);
                if (c != 0xFF) out.PushBack(c);
                state_ = State::Data;
            }
            break;
        case State::AfterMark:
            // A NUL received with a line error reads the same as a break; the driver cannot tell
            // them apart, so it counts as the break.
            if (c == 0x00) {
                ++events.breaks;
            } else {
                ++events.markedBytes;
                out.PushBack(c);
            }
            state_ = State::Data;
            break;
        }
    }
    return events;
}

} // namespace serial
