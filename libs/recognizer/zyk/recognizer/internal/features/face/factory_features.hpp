#pragma once

// The features that the registry's factories build themselves: the action
// units, the five triggers, light and sight direction, the ruler, the dirty
// camera check and the gender and age estimate.

#include <zyk/recognizer/internal/feature_base.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace zyk::features {

class actionunits : public base<actionunits> {
public:
    actionunits()
        : base("actionunits")
    {
    }
    void process_impl(zyk::frame_data&) override {}
    void reset() override
    {
        m_first = 1;
        m_second = 0;
    }

private:
    std::int32_t m_first = 1;
    std::int32_t m_second = 0;
};

#define ZYK_PLAIN_FEATURE(cls, display)          \
    class cls : public base<cls> {                 \
    public:                                        \
        cls()                                      \
            : base(display)                        \
        {                                          \
        }                                          \
        void process_impl(zyk::frame_data&) override {} \
    }

ZYK_PLAIN_FEATURE(open_mouth, "OpenMouthTrigger");
ZYK_PLAIN_FEATURE(smile, "SmileTrigger");
ZYK_PLAIN_FEATURE(raised_brows, "RaisedBrowsTrigger");
ZYK_PLAIN_FEATURE(shifted_brows, "ShiftedBrowsTrigger");
ZYK_PLAIN_FEATURE(eyes_closed, "EyesClosedTrigger");
ZYK_PLAIN_FEATURE(light_direction, "LightDirection");
ZYK_PLAIN_FEATURE(dirty_cam, "DirtyCamera");
ZYK_PLAIN_FEATURE(frame_brightness, "FrameBrightness");

#undef ZYK_PLAIN_FEATURE

class ruler : public base<ruler> {
public:
    ruler()
        : base("Ruler")
    {
    }
    void process_impl(zyk::frame_data&) override {}

private:
    double m_distance = 60.0;
};

// Averages of the last four samples of the gaze and the two eye positions.
class sight_direction : public base<sight_direction> {
public:
    sight_direction()
        : base("SightDirection")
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

// A model that is not shipped: the estimate stays empty.
struct empty_model_wrapper {};

template<typename Model>
class gender_cml : public base<gender_cml<Model>> {
public:
    gender_cml()
        : base<gender_cml<Model>>("GenderAge")
    {
    }
    void process_impl(zyk::frame_data&) override {}

private:
    std::vector<std::uint8_t> m_model;
    std::uint64_t m_first = 0;
    std::uint64_t m_second = 0;
    float m_threshold = 100.0F;
};

} // namespace zyk::features
