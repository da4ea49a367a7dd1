/*
 * Checks bounded_queue across threads: close lets queued values out before pop reports the end,
 * while cancel discards them and releases both sides.
 */
#include "bounded_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using zyk::viewer::bounded_queue;

TEST(bounded_queue, values_pass_in_order_and_a_closed_queue_is_drained_first)
{
    bounded_queue<int> queue(2);
    // Only the consumer writes this, and the test reads it after join, so it needs no lock.
    std::vector<int> taken;
    std::thread consumer([&] {
        while (auto value = queue.pop())
            taken.push_back(*value);
    });
    // The producer waits whenever two values are queued.
    for (int k = 1; k <= 50; ++k)
        ASSERT_TRUE(queue.push(k));
    // Ends the consumer's loop: without it pop would go on waiting once the queue is empty, and
    // join would not return.
    queue.close();
    consumer.join();
    std::vector<int> expected(50);
    for (int k = 0; k < 50; ++k)
        expected[static_cast<std::size_t>(k)] = k + 1;
    EXPECT_EQ(taken, expected);
    EXPECT_FALSE(queue.push(51));
    EXPECT_FALSE(queue.pop().has_value());
}

TEST(bounded_queue, cancel_ends_a_waiting_producer_and_consumer_and_drops_what_was_queued)
{
    bounded_queue<int> full(1);
    ASSERT_TRUE(full.push(1));
    // Starts true so that only a push returning false can pass the check below.
    bool pushed = true;
    std::thread producer([&] { pushed = full.push(2); }); // waits: the queue is full
    bounded_queue<int> empty(1);
    bool popped = true;
    std::thread consumer([&] { popped = empty.pop().has_value(); }); // waits: nothing queued
    // This may run before either thread reaches its call; the same false result is expected then.
    full.cancel();
    empty.cancel();
    producer.join();
    consumer.join();
    EXPECT_FALSE(pushed);
    EXPECT_FALSE(popped);
    EXPECT_FALSE(full.pop().has_value()); // the queued 1 was dropped
}

} // namespace
