#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/serial/posix/ByteQueue.h"

namespace serial {

// Reads the input stream of a terminal set to PARMRK without ISTRIP: "\377\377" is a data byte
// 0xFF, "\377\0\0" is a break, "\377\0" before a byte marks that byte as received with a parity
// or framing error. The data bytes, marked ones included, go out unchanged; markers never do.
// A sequence split between two reads is carried over to the next Feed.
class MarkedInput {
public:
    struct Events {
        int breaks = 0;
        int markedBytes = 0;
    };

    Events Feed(const uint8_t* raw, size_t size, ByteQueue& out);
    void Reset() { state_ = State::Data; }

private:
    enum class State { Data, AfterEscape, AfterMark };
    State state_ = State::Data;
};

} // namespace serial
