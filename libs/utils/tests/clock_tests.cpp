// The one monotonic clock: the steady clock's readings, or a test's source
// while installed, nested installations and the units callers read it in.

#include <zyk/testing/manual_clock.hpp>
#include <zyk/utils/clock.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using zyk::monotonic_clock;
using zyk::monotonic_count;
using zyk::testing::manual_clock;

// Checked at compile time: the type has the members the standard asks of a clock, so chrono code
// can take it as one.
static_assert(std::chrono::is_clock_v<monotonic_clock>);

TEST(monotonic_clock, reads_the_steady_clock_in_nanoseconds_without_a_source)
{
    // Two direct readings bracket the one under test, so it must share the steady clock's epoch as
    // well as its pace, and no tolerance is needed.
    const auto before = std::chrono::steady_clock::now().time_since_epoch();
    const auto reading = monotonic_clock::now().time_since_epoch();
    const auto after = std::chrono::steady_clock::now().time_since_epoch();
    EXPECT_LE(before, reading);
    EXPECT_LE(reading, after);
    const auto first = monotonic_clock::now();
    const auto second = monotonic_clock::now();
    EXPECT_LE(first, second);
}

TEST(monotonic_clock, an_installed_source_is_read_until_it_goes_and_installations_nest)
{
    const auto real_before = monotonic_clock::now();
    {
        manual_clock outer(5s);
        EXPECT_EQ(monotonic_clock::now().time_since_epoch(), 5s);
        outer.advance(250ms);
        EXPECT_EQ(monotonic_clock::now().time_since_epoch(), 5250ms);
        {
            manual_clock inner(1h);
            EXPECT_EQ(monotonic_clock::now().time_since_epoch(), 1h);
            outer.advance(1s); // not installed now: nothing changes
            EXPECT_EQ(monotonic_clock::now().time_since_epoch(), 1h);
        }
        // The second added while the inner clock was installed was kept by the outer one: 5250 ms
        // + 1 s = 6250 ms.
        EXPECT_EQ(monotonic_clock::now().time_since_epoch(), 6250ms);
        // A manual source may also go backwards, here from 6250 ms to 2 ms.
        outer.set(2ms);
        EXPECT_EQ(monotonic_clock::now().time_since_epoch(), 2ms);
    }
    // The steady clock again.
    EXPECT_GE(monotonic_clock::now(), real_before);
}

TEST(monotonic_clock, other_threads_read_the_installed_source)
{
    manual_clock clock(42ms);
    std::atomic<std::int64_t> seen{0};
    // Joining before the load guarantees that the thread has stored its reading. The value 42
    // shows that the installation holds for the process, not just for the installing thread.
    std::thread([&seen] { seen = monotonic_count<std::chrono::milliseconds>(); }).join();
    EXPECT_EQ(seen.load(), 42);
}

TEST(monotonic_clock, counts_are_the_reading_in_the_unit_asked_for)
{
    // Digits below the unit are cut off, not rounded: the last 456 ns vanish in microseconds,
    // while a floating-point unit keeps them.
    manual_clock clock(3'000'123'456ns);
    EXPECT_EQ(monotonic_count(), 3'000'123'456);
    EXPECT_EQ(monotonic_count<std::chrono::microseconds>(), 3'000'123);
    EXPECT_EQ(monotonic_count<std::chrono::milliseconds>(), 3'000);
    using fractional_ms = std::chrono::duration<double, std::milli>;
    EXPECT_DOUBLE_EQ(monotonic_count<fractional_ms>(), 3000.123456);
}

TEST(monotonic_clock, uninstalling_out_of_order_ends_the_process)
{
    // The statement runs in a child process, so its abort and its installed clocks do not reach
    // the other tests.
    EXPECT_DEATH(
        {
            auto* first = new manual_clock(1s);
            manual_clock second(2s);
            delete first;
        },
        "reverse order");
}

} // namespace
