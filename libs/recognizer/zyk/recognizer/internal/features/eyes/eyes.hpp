#pragma once

// The eyes of the first tracked face and what is measured from them: the
// light direction, the distance to the camera (ruler) and the gaze.

#include <zyk/recognizer/internal/feature_base.hpp>

#include <array>

namespace zyk::features {

class eyes : public base<eyes> {
public:
    static const feature_rule rule;

    eyes()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class light_direction : public base<light_direction> {
public:
    static const feature_rule rule;

    light_direction()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class ruler : public base<ruler> {
public:
    static const feature_rule rule;

    ruler()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}

private:
    [[maybe_unused]] double m_distance = 60.0;
};

// Averages of the last four samples of the gaze and the two eye positions.
class sight_direction : public base<sight_direction> {
public:
    static const feature_rule rule;

    sight_direction()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
    void reset() override
    {
        m_gaze = {};
        m_left = {};
        m_right = {};
    }

private:
    std::array<std::array<float, 3>, 4> m_gaze{};
    std::array<std::array<float, 2>, 4> m_left{};
    std::array<std::array<float, 2>, 4> m_right{};
};

} // namespace zyk::features
