// The player's frame durations on a clock the test moves.

#include <zyk/effect_player/internal/drawing/frame_durations.hpp>
#include <zyk/testing/manual_clock.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

using namespace std::chrono_literals;
using zyk::frame_durations;
using zyk::testing::manual_clock;

TEST(frame_durations, intervals_start_at_the_first_push_and_the_first_render_of_each_player)
{
    // With this offset, an interval wrongly counted from the clock's zero would come out as 5000
    // seconds.
    manual_clock clock(5'000s); // long after the clock's start
    frame_durations first;
    frame_durations second;

    EXPECT_FALSE(first.camera_pushed().has_value());
    EXPECT_FALSE(first.rendered().has_value());
    clock.advance(100ms);
    EXPECT_FALSE(second.rendered().has_value()) << "the other player's render is not this one's start";

    const auto push = first.camera_pushed();
    ASSERT_TRUE(push.has_value());
    EXPECT_FLOAT_EQ(push->instant, 0.1F);
    // The average starts at 1/30 s and moves a tenth of the way to each new interval: 0.0333 + 0.1
    // * 0.0667 = 0.04.
    EXPECT_FLOAT_EQ(push->averaged, 1.0F / 30.0F + 0.1F * (0.1F - 1.0F / 30.0F));
    // An interval of zero yields no value.
    EXPECT_FALSE(first.camera_pushed().has_value()) << "a push at the same time";

    clock.advance(50ms);
    const auto render = first.rendered();
    ASSERT_TRUE(render.has_value());
    EXPECT_FLOAT_EQ(render->instant, 0.15F);
    const auto other = second.rendered();
    ASSERT_TRUE(other.has_value());
    // Counted from this player's own first render at 100 ms, not from the other's at 0.
    EXPECT_FLOAT_EQ(other->instant, 0.05F);
}

TEST(frame_durations, the_recognizer_average_moves_a_tenth_of_the_way)
{
    manual_clock clock;
    frame_durations durations;
    // Takes a duration in nanoseconds, so the first call already has a result.
    const auto once = durations.recognized(20'000'000);
    EXPECT_FLOAT_EQ(once.instant, 0.02F);
    EXPECT_FLOAT_EQ(once.averaged, 1.0F / 30.0F + 0.1F * (0.02F - 1.0F / 30.0F));
    const auto twice = durations.recognized(20'000'000);
    // The averages run 0.0333, 0.032, 0.0308, approaching 0.02.
    EXPECT_FLOAT_EQ(twice.averaged, once.averaged + 0.1F * (0.02F - once.averaged));
}

} // namespace
