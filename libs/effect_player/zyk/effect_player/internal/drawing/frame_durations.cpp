/*
 * Turns clock readings into durations in seconds: camera_pushed and rendered each pass their own
 * interval to next, which stores the current time and sends the difference to averaged, while
 * recognized sends its given duration there directly.
 */
#include <zyk/effect_player/internal/drawing/frame_durations.hpp>

#include <zyk/utils/clock.hpp>

#include <utility>

namespace zyk {

namespace {

constexpr float average_factor = 0.1F;

// Moves the average toward the new value; the pair after the update.
frame_durations::duration averaged(float& average, float value)
{
    average += average_factor * (value - average);
    return {value, average};
}

} // namespace

std::optional<frame_durations::duration> frame_durations::camera_pushed()
{
    return next(m_push);
}

std::optional<frame_durations::duration> frame_durations::rendered()
{
    return next(m_render);
}

frame_durations::duration frame_durations::recognized(std::uint64_t process_duration_ns)
{
    return averaged(m_recognizer_average, static_cast<float>(process_duration_ns) / 1e9F);
}

std::optional<frame_durations::duration> frame_durations::next(interval& measured)
{
    const auto now = static_cast<std::uint64_t>(monotonic_count());
    const std::uint64_t previous = std::exchange(measured.previous_ns, now);
    // The exchange stands first so that started is set whatever the times are.
    if (!std::exchange(measured.started, true) || now == previous) {
        return std::nullopt;
    }
    // Subtracting as integers keeps nanoseconds that a float of the full clock count would lose.
    return averaged(measured.average, static_cast<float>(now - previous) / 1e9F);
}

} // namespace zyk
