/*
 * Implements a growing byte ring in which head_ and size_ mark the stored bytes, and copies split
 * in two where they pass the end.
 */
#include "platform/serial/posix/ByteQueue.h"

#include <algorithm>
#include <cstring>

namespace serial {

void ByteQueue::Append(const uint8_t* data, size_t count) {
    // Also keeps the modulo below from dividing by zero while the ring is unallocated.
    if (count == 0) return;
    if (size_ + count > ring_.size()) Grow(size_ + count);
    const size_t tail = (head_ + size_) % ring_.size();
    // With ring 8, head_ 6 and size_ 1, appending 3 puts one byte at index 7 and two at 0.
    const size_t first = std::min(count, ring_.size() - tail);
    std::memcpy(ring_.data() + tail, data, first);
    std::memcpy(ring_.data(), data + first, count - first);
    size_ += count;
}

void ByteQueue::TakeFront(uint8_t* out, size_t count) {
    count = std::min(count, size_);
    if (count == 0) return;
    const size_t first = std::min(count, ring_.size() - head_);
    std::memcpy(out, ring_.data() + head_, first);
    std::memcpy(out + first, ring_.data(), count - first);
    head_ = (head_ + count) % ring_.size();
    size_ -= count;
    if (size_ == 0) head_ = 0;
}

void ByteQueue::Grow(size_t needed) {
    // The bytes move to the start of a larger ring, in order.
    std::vector<uint8_t> larger(std::max(needed, ring_.size() * 2));
    // Saved first because TakeFront reduces size_ to 0.
    const size_t count = size_;
    TakeFront(larger.data(), count);
    ring_.swap(larger);
    head_ = 0;
    size_ = count;
}

} // namespace serial
