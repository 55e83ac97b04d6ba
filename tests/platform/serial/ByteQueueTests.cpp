// The queue of received bytes against a plain model: order and content through wrap-around
// and through growth while the bytes wrap.

#include <deque>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "platform/serial/posix/ByteQueue.h"

namespace {

using serial::ByteQueue;

TEST(ByteQueue, KeepsOrderThroughWrapAroundAndGrowth) {
    ByteQueue queue;
    std::deque<uint8_t> model;
    std::mt19937 random(7);
    uint8_t next = 0;
    for (int step = 0; step < 20000; ++step) {
        // Mostly balanced, so the ring wraps many times; now and then a large burst that makes
        // it grow while its bytes wrap.
        const bool burst = step % 997 == 0;
        const size_t add = burst ? 5000 : random() % 300;
        std::vector<uint8_t> in(add);
        for (uint8_t& b : in)
            b = next++;
        if (add == 1)
            queue.PushBack(in[0]);
        else
            queue.Append(in.data(), in.size());
        model.insert(model.end(), in.begin(), in.end());

        const size_t take = std::min<size_t>(model.size(), random() % 300);
        std::vector<uint8_t> out(take);
        queue.TakeFront(out.data(), take);
        ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin())) << "at step " << step;
        model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(take));
        ASSERT_EQ(queue.size(), model.size());
    }
    std::vector<uint8_t> rest(model.size() + 10, 0xAA);
    queue.TakeFront(rest.data(), rest.size()); // asking for more takes what there is
    EXPECT_TRUE(std::equal(model.begin(), model.end(), rest.begin()));
    EXPECT_EQ(rest.back(), 0xAA);
    EXPECT_TRUE(queue.empty());
}

} // namespace
