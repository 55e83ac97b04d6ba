#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <vector>

namespace commx {

// One block of the transmit path: `size` bytes to write in a buffer of `capacity`.
struct TransBlock {
    std::unique_ptr<uint8_t[]> data;
    uint32_t capacity = 0;
    uint32_t size = 0;
};

// Written blocks come back here and carry the sender's next chunks: a stream costs no
// allocation per block, and no thread frees memory another one made. It keeps at most
// `limit` buffers, as many as can be in flight.
class TransBlockPool {
public:
    explicit TransBlockPool(size_t limit) : limit_(limit) {}

    // Moves kept buffers into `blocks`, as many as there are, one lock for all; the others
    // stay empty.
    void TakeSpares(std::span<TransBlock> blocks) {
        std::lock_guard lock(lock_);
        for (TransBlock& block : blocks) {
            if (spare_.empty()) break;
            block = std::move(spare_.back());
            spare_.pop_back();
        }
    }

    // Makes `block` ready for `size` bytes: a buffer too small for them is replaced by a new
    // one. Its data is null when memory runs out.
    static void Fit(TransBlock& block, uint32_t size) {
        if (block.capacity < size) {
            block.data.reset(new (std::nothrow) uint8_t[size]);
            block.capacity = block.data ? size : 0;
        }
        block.size = size;
    }

    // Keeps the buffers of `blocks` for TakeSpares, as far as the limit allows; the blocks
    // are left empty.
    void Give(std::span<TransBlock> blocks) {
        std::lock_guard lock(lock_);
        for (TransBlock& block : blocks) {
            if (block.data && spare_.size() < limit_) spare_.push_back(std::move(block));
            block = {};
        }
    }

    void Clear() {
        std::lock_guard lock(lock_);
        spare_.clear();
    }

private:
    const size_t limit_;
    std::mutex lock_;
    std::vector<TransBlock> spare_;
};

} // namespace commx
