#pragma once

// The time a feature's filters read. Live it follows the monotonic clock
// (zyk/utils/clock.hpp). While a video is processed each reading is one frame
// of 30 a second after the one before, however long the frame took: what the
// filters give then depends on the frames alone, so that a picture or a clip
// processed offline comes out the same on every run and every machine.

#include <zyk/utils/clock.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

namespace zyk::features {

class feature_clock {
public:
    static constexpr std::int64_t video_frame_us = 33'333;

    // Microseconds; read once a frame. Live readings advance as the monotonic
    // clock does, from wherever the readings of a video left the time.
    [[nodiscard]] std::int64_t now_us(bool video_processing) noexcept
    {
        const std::int64_t real = monotonic_count<std::chrono::microseconds>();
        if (video_processing) {
            m_time += video_frame_us;
        } else {
            m_time += m_last_real ? real - *m_last_real : real;
        }
        m_last_real = real;
        return m_time;
    }

private:
    std::int64_t m_time = 0;
    std::optional<std::int64_t> m_last_real;
};

} // namespace zyk::features
