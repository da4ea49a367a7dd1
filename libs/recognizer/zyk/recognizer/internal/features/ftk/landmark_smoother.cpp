/*
 * Filters the coordinates of one face's landmarks in place, letting the speed of a coordinate's
 * last smoothed step decide how far it follows the new value.
 */
#include <zyk/recognizer/internal/features/ftk/landmark_smoother.hpp>

#include <algorithm>
#include <cmath>

namespace zyk::features {

void landmark_smoother::reset()
{
    m_speeds.fill(0.0f);
    m_previous.fill(0.0f);
    m_first = true;
}

void landmark_smoother::update(std::vector<float>& points, std::int64_t now_us)
{
    const std::size_t n = std::min(points.size(), value_count);
    if (m_first) {
        std::copy_n(points.begin(), n, m_previous.begin());
        m_first = false;
        return;
    }
    float min_x = 0.0f, max_x = 0.0f, min_y = 0.0f, max_y = 0.0f;
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        // Seeded from the first point, as the zeros above would stretch the box to the origin.
        if (i == 0) {
            min_x = max_x = points[0];
            min_y = max_y = points[1];
        }
        min_x = std::min(min_x, points[i]);
        max_x = std::max(max_x, points[i]);
        min_y = std::min(min_y, points[i + 1]);
        max_y = std::max(max_y, points[i + 1]);
    }
    // A face without extent, or two updates within one microsecond, leave
    // nothing to measure a speed against: the points stay where they were,
    // and so does the rest of the state.
    const float extent = std::max(max_x - min_x, max_y - min_y);
    const float l = extent > 0.0f ? 2.376e9f / extent : 0.0f;
    const std::int64_t dt = now_us - m_last_time_us;
    if (!(extent > 0.0f) || !std::isfinite(l) || dt <= 0) {
        std::copy_n(m_previous.begin(), n, points.begin());
        return;
    }
    m_last_time_us = now_us;
    for (std::size_t k = 0; k < n; ++k) {
        // A coordinate at rest has a = 0.5 and a gain of 1/3, so 10 measured as 13 becomes 11; the
        // gain nears 1 as the speed grows. In a 200 pixel face, a last step of 1 pixel in 33333
        // microseconds gives an a of about 1.4 and a gain of 0.58.
        const float a = m_speeds[k] * m_speeds[k] * 7.0631945e-6f * l * l + 0.5f;
        const float gain = 1.0f / (1.0f / a + 1.0f);
        const float out = m_previous[k] + gain * (points[k] - m_previous[k]);
        // Measured on the smoothed step, and used by the next update, not by this one.
        m_speeds[k] = std::abs(out - m_previous[k]) / static_cast<float>(dt);
        points[k] = out;
    }
    std::copy_n(points.begin(), n, m_previous.begin());
}

void ftk_track_state_reset(landmark_smoother& smoother)
{
    smoother.reset();
}

void ftk_track_state_update(landmark_smoother& smoother, std::vector<float>& points, std::int64_t now_us)
{
    smoother.update(points, now_us);
}

} // namespace zyk::features
