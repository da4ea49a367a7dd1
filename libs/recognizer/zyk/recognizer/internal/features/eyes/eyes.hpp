#pragma once

// The eyes of the first tracked face and what is measured from them: the
// light direction, the distance to the camera (ruler) and the gaze.

#include <zyk/recognizer/internal/feature_base.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/rect.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/ftk_planes.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>

namespace zyk::features {

// Adds a zyk::eye_position for a first face with landmarks.
class eyes : public base<eyes> {
public:
    static const feature_rule rule;

    eyes()
        : base(rule)
    {
    }
    // Raises std::invalid_argument when the face has fewer than 48 points.
    void process_impl(zyk::frame_data& frame) override;
};

// Whether the light comes from the side of landmarks 82 and 83: true when
// they are brighter in sum than 84 and 85. Faces with fewer than 86 points
// (the head-model pipelines' 68) give no event.
class light_direction : public base<light_direction> {
public:
    static const feature_rule rule;

    light_direction()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data& frame) override;
};

// The distance of the face from the camera in units of the assumed 6.5 between
// the eye centres.
class ruler : public base<ruler> {
public:
    static const feature_rule rule;

    ruler()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data& frame) override;

    // The field of view when the picture does not give one, degrees.
    static constexpr double default_fov = 60.0;
};

// The gaze as a unit vector: the pupils' offsets from the eye centres, turned
// by the head's rotation and averaged over the last frames.
class sight_direction : public base<sight_direction> {
public:
    static const feature_rule rule;

    using history2 = std::array<point2d, 4>;
    using history3 = std::array<std::array<double, 3>, 4>;

    // Samples the pupils with a generator seeded from the system's random
    // device, or, for repeatable runs, from `seed`.
    sight_direction();
    explicit sight_direction(std::uint32_t seed);

    void process_impl(zyk::frame_data& frame) override;
    // Forgets both histories.
    void reset() override;

    // The smaller of the two eyes' mean lid-side lengths. The pupils are
    // searched only where this is above 10 in the engine frame.
    [[nodiscard]] static float eye_size(const eye_position& eyes) noexcept;
    // The pupils of the last frame in the face result's frame, first eye
    // first: the averaged darkest points, or the eye centres when the eyes
    // were too small to search.
    [[nodiscard]] const std::array<point2d, 2>& pupils() const noexcept { return m_pupils; }
    // The darkest of 100 points drawn within half the eye size of `centre`
    // (engine frame) and the centre itself; samples off the plane are left
    // out. `to_engine` carries the result frame's points into the engine
    // frame.
    [[nodiscard]] point2d find_pupil(point2d centre, float size, const ftk_y_plane& plane,
        const std::function<point2d(point2d)>& to_engine);
    // Replaces the oldest entry with `value` and returns (value + sum) / 5.
    [[nodiscard]] static point2d push_average(history2& history, point2d value) noexcept;
    [[nodiscard]] static std::array<double, 3> push_average(
        history3& history, const std::array<double, 3>& value) noexcept;

private:
    std::array<history2, 2> m_pupil_history{};
    bool m_pupils_seen = false;
    std::array<point2d, 2> m_pupils{};
    history3 m_gaze_history{};
    std::mt19937 m_random;
};

} // namespace zyk::features
