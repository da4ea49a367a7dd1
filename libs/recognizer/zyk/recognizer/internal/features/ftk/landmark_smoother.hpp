#pragma once

// Per-face temporal smoothing of 68 landmark points: each coordinate moves
// from its last smoothed value toward the new measurement by a gain that
// grows with the speed of its last change relative to the face's size.

#include <array>
#include <cstdint>
#include <vector>

namespace zyk::features {

class landmark_smoother {
public:
    static constexpr std::size_t value_count = 136;

    // Forgets the remembered points and speeds; the next measurement is
    // taken unchanged.
    void reset();

    // The first call after construction or reset only remembers the points;
    // later calls smooth them in place. `now_us` is a monotonic clock in
    // microseconds. A call at the time of the last smoothed update, or with
    // points that span nothing, gives back the last smoothed points and
    // changes nothing. Values past 136 are left as they are.
    void update(std::vector<float>& points, std::int64_t now_us);

    [[nodiscard]] bool fresh() const noexcept { return m_first; }

private:
    bool m_first = true;
    std::array<float, value_count> m_speeds{};
    std::array<float, value_count> m_previous{};
    std::int64_t m_last_time_us = 0;
};

void ftk_track_state_reset(landmark_smoother& smoother);
// Smooths at `now_us` (a feature_clock's reading).
void ftk_track_state_update(landmark_smoother& smoother, std::vector<float>& points, std::int64_t now_us);

} // namespace zyk::features
