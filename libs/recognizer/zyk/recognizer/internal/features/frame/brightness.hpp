#pragma once

// The picture's quality: its brightness and whether the camera is dirty.

#include <zyk/recognizer/internal/feature_base.hpp>

namespace zyk::features {

class frame_brightness : public base<frame_brightness> {
public:
    static const feature_rule rule;

    frame_brightness()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class dirty_cam : public base<dirty_cam> {
public:
    static const feature_rule rule;

    dirty_cam()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

} // namespace zyk::features
