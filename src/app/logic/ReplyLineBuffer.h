#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>

// Assembles reply lines from received bytes: LF is dropped wherever it comes, CR ends a line,
// every other byte (NUL included) belongs to the line. At most 256 bytes of a line are held.
//
// When a 257th byte arrives before the CR, the 256 bytes held are handed on as a line of their
// own and the new byte starts the next line: nothing the device sent is dropped, a line of
// exactly 256 bytes is handled like any other, and the buffer never grows past its size.
class ReplyLineBuffer {
public:
    static constexpr int kCapacity = 256;

    // Adds one byte. When a line is complete, `onLine` gets its bytes; the buffer is emptied
    // only after `onLine` has returned.
    template <class OnLine> void Add(uint8_t byte, OnLine&& onLine) {
        if (byte == 0x0A) return;
        if (byte == 0x0D) {
            Complete(onLine);
            return;
        }
        if (Len == kCapacity) Complete(onLine);
        Buf[static_cast<size_t>(Len++)] = byte;
    }

    QByteArray Line() const { return QByteArray(reinterpret_cast<const char*>(Buf.data()), Len); }
    void Clear() {
        Len = 0;
        Buf.fill(0);
    }

    std::array<uint8_t, kCapacity> Buf{};
    int Len = 0;

private:
    template <class OnLine> void Complete(OnLine& onLine) {
        onLine(Line());
        Clear();
    }
};
