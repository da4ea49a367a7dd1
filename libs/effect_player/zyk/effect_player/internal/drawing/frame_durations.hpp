#pragma once

// The player's frame durations: the interval between camera pushes, the
// interval between renders and the recognizer's time per frame, each with an
// exponential moving average (factor 0.1, starting at 1/30 s). Intervals
// start at a player's first push and first render: the first of each gives
// no interval. Times are read from the monotonic clock (zyk/utils/clock.hpp).

#include <cstdint>
#include <optional>

namespace zyk {

class frame_durations {
public:
    // An instant duration and the average after it, in seconds.
    struct duration {
        float instant = 0.0F;
        float averaged = 0.0F;
    };

    // Nothing for the first push and for a push at the same time as the
    // previous one. Called by the pushing thread alone.
    [[nodiscard]] std::optional<duration> camera_pushed();
    // Likewise for renders, on the render thread.
    [[nodiscard]] std::optional<duration> rendered();
    // The recognizer's time for a processed frame, in nanoseconds.
    [[nodiscard]] duration recognized(std::uint64_t process_duration_ns);

private:
    struct interval {
        std::uint64_t previous_ns = 0;
        bool started = false;
        float average = 1.0F / 30.0F;
    };

    [[nodiscard]] std::optional<duration> next(interval& measured);

    interval m_push;
    interval m_render;
    float m_recognizer_average = 1.0F / 30.0F;
};

} // namespace zyk
