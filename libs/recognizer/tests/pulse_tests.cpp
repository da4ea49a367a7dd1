// The heart rate from the skin colour of the first face over time.

#include "face_measures.hpp"

#include <zyk/recognizer/internal/features/face/pulse.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/testing/manual_clock.hpp>
#include <zyk/types/results/face.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <set>
#include <vector>

namespace zyk::features {
namespace {

// Serves as both camera matrices below, so the projected position of a vertex follows from its own
// x, y and z alone.
constexpr std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A present face whose head mesh projects to the middle of the frame, on
// planes of Y 150 and the given chroma. Vertices listed in `off_plane` land
// beyond the frame's edge.
frame_data pulse_frame(std::uint8_t u, std::uint8_t v, bool present = true, bool half_off_plane = false)
{
    frame_data frame;
    face_data& face = test::add_face(frame, 68, present).faces[0];
    face.vertices.assign(3308 * 3, 0.0f);
    if (half_off_plane) {
        // Moves every second entry of the sample table and leaves the others at the origin. The
        // identity matrices keep x at 5, while the visible range ends at 1.
        for (std::size_t i = 0; i < pulse::sample_vertices.size(); i += 2) {
            face.vertices[3 * static_cast<std::size_t>(pulse::sample_vertices[i])] = 5.0f;
        }
    }
    face.camera_pos.model_view = identity;
    face.camera_pos.projection = identity;
    test::add_luma(frame, 150);
    test::add_chroma(frame, u, v);
    return frame;
}

// Skin whose chroma swings at `bpm` beats a minute (none for 0).
std::pair<std::uint8_t, std::uint8_t> skin_at(double ms, double bpm)
{
    // U and V swing in opposite directions by at most 30, so both stay within 98 to 158 and the
    // cast to a byte can't wrap. At 72 beats one period is 60000 / 72 = 833 ms, which is 25 frames
    // at 30 frames a second.
    const double swing = 30.0 * std::sin(2.0 * std::numbers::pi * bpm / 60000.0 * ms);
    return {static_cast<std::uint8_t>(std::lround(128.0 + swing)), static_cast<std::uint8_t>(std::lround(128.0 - swing))};
}

// Feeds one pulse object frame by frame. The estimate builds up in `feature` between calls, and
// `now` drives both the clock and the phase of the signal, so a test moves `now` on itself before
// the next frame.
struct pulse_run {
    // Milliseconds of the monotonic clock.
    double now = 1000.0;
    pulse feature;

    // One frame at the current time; empty without an event.
    std::optional<pulse_value> frame(double bpm, bool present = true, bool half_off_plane = false)
    {
        // The feature reads `now` while it processes the frame.
        const testing::manual_clock clock(
            std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(now)));
        const auto [u, v] = skin_at(now, bpm);
        frame_data f = pulse_frame(u, v, present, half_off_plane);
        feature.process_impl(f);
        const auto* e = f.find_event<pulse_event>();
        return e == nullptr ? std::nullopt : std::optional<pulse_value>(e->value);
    }
};

constexpr double frame_ms = 1000.0 / 30.0;

TEST(pulse, progress_counts_the_warm_up_until_a_rate_is_known)
{
    pulse_run run;
    const double start = run.now;
    std::vector<std::pair<double, pulse_value>> seen;
    for (int f = 0; f <= 12 * 30; ++f) {
        // The time is worked out afresh from the frame index, so rounding errors don't add up over
        // the run.
        run.now = start + f * frame_ms;
        seen.emplace_back(run.now - start, *run.frame(0.0)); // a flat signal: no rate
    }
    EXPECT_EQ(seen.front().second, (pulse_value{0, 0.0f}));
    for (const auto& [t, value] : seen) {
        EXPECT_EQ(value.bpm, 0.0f);
        // Progress is the share of a ten second warm-up, cut to a whole number. It stops at 99
        // without a rate: after 12 s the formula gives 120, yet 100 is kept for a known rate.
        const int expected = std::min(static_cast<int>(t * 100.0 / 10000.0), 99);
        EXPECT_EQ(value.progress, expected) << t;
    }
    EXPECT_EQ(seen[150].second.progress, 50); // 5 s
    EXPECT_EQ(seen[297].second.progress, 99); // 9.9 s
    EXPECT_EQ(seen.back().second.progress, 99);
}

TEST(pulse, a_72_beat_signal_settles_at_72_without_passing_it)
{
    pulse_run run;
    const double start = run.now;
    std::vector<float> rates;
    for (int f = 0; f <= 30 * 30; ++f) {
        run.now = start + f * frame_ms;
        const pulse_value v = *run.frame(72.0);
        if (v.bpm != 0.0f) {
            EXPECT_EQ(v.progress, 100);
        }
        rates.push_back(v.bpm);
    }
    EXPECT_NEAR(rates.back(), 72.0f, 2.0f);
    // Once there, it stays.
    const auto reached = std::find_if(rates.begin(), rates.end(), [](float r) { return std::abs(r - 72.0f) <= 2.0f; });
    ASSERT_NE(reached, rates.end());
    for (auto it = reached; it != rates.end(); ++it) {
        EXPECT_NEAR(*it, 72.0f, 2.0f) << "frame " << (it - rates.begin());
    }
}

TEST(pulse, the_rate_moves_towards_a_new_peak_and_stops_at_it)
{
    pulse_run run;
    const double start = run.now;
    int f = 0;
    for (; f <= 20 * 30; ++f) {
        run.now = start + f * frame_ms;
        (void)run.frame(72.0);
    }
    // The clock still stands at the last frame of the first loop, so this frame only supplies the
    // starting rate for the step check.
    float last = run.frame(100.0)->bpm;
    bool skipped = false;
    for (; f <= 45 * 30; ++f) {
        run.now = start + f * frame_ms;
        if (!skipped && last >= 96.0f) {
            // Two seconds without frames: the allowed change (10) is larger
            // than the way left to the peak.
            skipped = true;
            // The rate may change by 5 a second, so a gap of two seconds allows about 10, while at
            // most 4 are left from 96 to 100. An unclamped step would end near 106.
            f += 60;
            run.now = start + f * frame_ms;
        }
        const float rate = run.frame(100.0)->bpm;
        EXPECT_LE(rate, 100.0f) << "frame " << f;
        if (!skipped) {
            // One frame allows 5 * 33.3 / 1000 = 0.17, and the added 1 is tolerance. The check
            // ends with the gap, where a single step may rightly be larger.
            EXPECT_LE(rate - last, 5.0f * frame_ms / 1000.0f + 1.0f) << "frame " << f;
        }
        last = rate;
    }
    // Without this the test could pass with a rate that never reached 96, and the step across the
    // gap would go untested.
    EXPECT_TRUE(skipped);
    EXPECT_NEAR(last, 100.0f, 2.0f);
}

TEST(pulse, losing_the_face_restarts_the_estimate)
{
    pulse_run run;
    const double start = run.now;
    for (int f = 0; f <= 15 * 30; ++f) {
        run.now = start + f * frame_ms;
        (void)run.frame(72.0);
    }
    EXPECT_EQ(run.frame(72.0)->progress, 100);
    run.now += frame_ms;
    EXPECT_FALSE(run.frame(72.0, false).has_value());
    run.now += frame_ms;
    EXPECT_EQ(run.frame(72.0), (pulse_value{0, 0.0f}));
    // A single frame after five seconds is enough for 50, because progress counts the time since
    // the restart and not the frames.
    run.now += 5000.0;
    EXPECT_EQ(run.frame(72.0)->progress, 50);

    // No face records at all: no event either.
    frame_data no_records;
    // The recognition result stays in the frame but its list is empty, unlike the earlier case of
    // a listed face that is not present.
    test::add_face(no_records, 68).faces.clear();
    run.feature.process_impl(no_records);
    EXPECT_EQ(no_records.find_event<pulse_event>(), nullptr);
}

TEST(pulse, samples_projected_off_the_plane_are_left_out)
{
    pulse_run all;
    pulse_run half;
    for (int f = 0; f <= 12 * 30; ++f) {
        all.now = half.now = 1000.0 + f * frame_ms;
        // Exact equality can be asked for because the planes have one colour throughout: the mean
        // over fewer samples is the same.
        EXPECT_EQ(all.frame(72.0), half.frame(72.0, true, true)) << "frame " << f;
    }
}

TEST(pulse, the_sample_table_holds_377_distinct_vertices_of_the_head_mesh)
{
    std::set<std::int32_t> distinct(pulse::sample_vertices.begin(), pulse::sample_vertices.end());
    EXPECT_EQ(distinct.size(), 377U);
    EXPECT_GE(*distinct.begin(), 210);
    EXPECT_LE(*distinct.rbegin(), 3097);
    // The entries come in pairs that add up to 3307, the last index of a 3308 vertex mesh: 430 +
    // 2877, 684 + 2623. The order is checked too, not just the set.
    const std::array<std::int32_t, 16> first{
        430, 2877, 684, 2623, 664, 2643, 1225, 2082, 1026, 2281, 1083, 2224, 267, 3040, 275, 3032};
    EXPECT_TRUE(std::equal(first.begin(), first.end(), pulse::sample_vertices.begin()));

    frame_data short_mesh = pulse_frame(128, 128);
    const std::int32_t last = *distinct.rbegin();
    // Keeps vertices 0 to last - 1, so exactly the highest sampled one is missing. The message
    // therefore shows the same number twice, once as an index and once as a count.
    short_mesh.get_event<ftk_recognition_result>().faces[0].vertices.resize(static_cast<std::size_t>(last) * 3);
    pulse_run run;
    EXPECT_LOCATED_THROW(run.feature.process_impl(short_mesh), std::invalid_argument,
        "libs/recognizer/zyk/recognizer/internal/features/face/pulse",
        "The pulse samples head-mesh vertices up to " + std::to_string(last) + "; the face has " + std::to_string(last));
}

} // namespace
} // namespace zyk::features
