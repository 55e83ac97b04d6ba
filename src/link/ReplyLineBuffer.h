#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>

// What a piece of received text handed on by ReplyLineBuffer is.
enum class LinePart {
    Reply,    // a reply line: a whole line, or the first 256 bytes of a longer one
    Overflow, // more of a line that outgrew the buffer: shown, but never read as a reply
};

// Assembles reply lines from received bytes: LF is dropped wherever it comes, CR ends a line,
// every other byte (NUL included) belongs to the line. At most 256 bytes of a line are held.
//
// When a 257th byte arrives before the CR, the 256 bytes held are handed on as the reply line and
// the new byte starts an overflow piece; every further 256 bytes, and what is held at the CR, are
// handed on as overflow pieces. Nothing the device sent is dropped, a line of exactly 256 bytes is
// handled like any other, the buffer never grows past its size, and the tail of an overlong line
// can never pass for a reply of its own.
class ReplyLineBuffer {
public:
    static constexpr int kCapacity = 256;

    // Adds one byte. When a piece is complete, `onPiece(bytes, part)` gets it; the buffer is
    // emptied only after `onPiece` has returned.
    template <class OnPiece> void Add(uint8_t byte, OnPiece&& onPiece) {
        if (byte == 0x0A) return;
        if (byte == 0x0D) {
            Complete(onPiece);
            Overflowing = false;
            return;
        }
        if (Len == kCapacity) {
            Complete(onPiece);
            Overflowing = true;
        }
        Buf[static_cast<size_t>(Len++)] = byte;
    }

    QByteArray Line() const { return QByteArray(reinterpret_cast<const char*>(Buf.data()), Len); }
    // Empties the buffer; the next byte starts a new line.
    void Clear() {
        Len = 0;
        Overflowing = false;
        Buf.fill(0);
    }

    std::array<uint8_t, kCapacity> Buf{};
    int Len = 0;
    // The bytes held belong to a line whose reply part has already been handed on.
    bool Overflowing = false;

private:
    template <class OnPiece> void Complete(OnPiece& onPiece) {
        onPiece(Line(), Overflowing ? LinePart::Overflow : LinePart::Reply);
        Len = 0;
        Buf.fill(0);
    }
};
