#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace serial {

// The received bytes waiting to be read, first in first out, on one contiguous ring: adding and
// taking are one or two block copies, and once the ring is as large as the most it held it
// allocates nothing more.
class ByteQueue {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() {
        head_ = 0;
        size_ = 0;
    }
    void Append(const uint8_t* data, size_t count);
    void PushBack(uint8_t byte) { Append(&byte, 1); }
    // Copies the first `count` bytes (at most size()) to `out` and removes them.
    void TakeFront(uint8_t* out, size_t count);

private:
    void Grow(size_t needed);

    std::vector<uint8_t> ring_;
    size_t head_ = 0; // index of the first byte
    size_t size_ = 0;
};

} // namespace serial
