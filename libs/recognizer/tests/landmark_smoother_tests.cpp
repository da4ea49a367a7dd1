// The landmark smoother's updates that have nothing to measure a speed
// against: no time since the last smoothed update, or points without extent.

#include <zyk/recognizer/internal/features/feature_clock.hpp>
#include <zyk/recognizer/internal/features/ftk/landmark_smoother.hpp>

#include <zyk/testing/manual_clock.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace zyk::features {
namespace {

std::vector<float> face_points(float offset)
{
    std::vector<float> points(landmark_smoother::value_count);
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i] = static_cast<float>(i) + offset;
    }
    return points;
}

// The time the landmarks are smoothed at: the monotonic clock live, a frame
// of 30 a second a reading while a video is processed, however long it took,
// each going on from where the other left the time.
TEST(feature_clock, follows_the_clock_live_and_steps_a_frame_a_reading_while_a_video_is_processed)
{
    testing::manual_clock clock(std::chrono::seconds(100));
    feature_clock time;
    EXPECT_EQ(time.now_us(false), 100'000'000);
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(time.now_us(true), 100'033'333);
    EXPECT_EQ(time.now_us(true), 100'066'666);
    clock.advance(std::chrono::milliseconds(10));
    EXPECT_EQ(time.now_us(false), 100'076'666);
    clock.advance(std::chrono::milliseconds(20));
    EXPECT_EQ(time.now_us(false), 100'096'666);
}

TEST(landmark_smoother, an_update_without_time_or_extent_keeps_the_last_smoothed_points_and_changes_nothing)
{
    struct degenerate_case {
        const char* what;
        std::vector<float> points;
        std::int64_t time_us;
    };
    const degenerate_case cases[] = {
        {"no time since the last smoothed update", face_points(30.0f), 2000},
        {"every point in one place", std::vector<float>(landmark_smoother::value_count, 50.0f), 2500},
        {"points closer than any gain can measure", std::vector<float>(landmark_smoother::value_count, 1e-36f), 2500},
    };
    for (const auto& c : cases) {
        // One smoother sees the degenerate update, its twin does not.
        landmark_smoother smoother;
        landmark_smoother twin;
        for (landmark_smoother* s : {&smoother, &twin}) {
            auto first = face_points(0.0f);
            s->update(first, 1000);
            auto moved = face_points(3.0f);
            s->update(moved, 2000);
        }
        auto last = face_points(0.0f);
        auto reference = face_points(3.0f);
        landmark_smoother probe;
        probe.update(last, 1000);
        probe.update(reference, 2000); // the last smoothed points: a third of the way

        auto degenerate = c.points;
        smoother.update(degenerate, c.time_us);
        EXPECT_EQ(degenerate, reference) << c.what;
        for (const float v : degenerate) {
            EXPECT_TRUE(std::isfinite(v)) << c.what;
        }

        auto next = face_points(6.0f);
        auto next_twin = next;
        smoother.update(next, 3000);
        twin.update(next_twin, 3000);
        EXPECT_EQ(next, next_twin) << c.what;
    }
}

} // namespace
} // namespace zyk::features
