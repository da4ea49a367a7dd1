#pragma once

// Skin and neck smoothing: a smoothed copy of the face's skin or neck region
// for effects to blend over the picture.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

namespace zyk::features {

class skin_smooth_half_stuff : public base<skin_smooth_half_stuff> {
public:
    static const feature_rule rule;

    explicit skin_smooth_half_stuff(options_storage& /*options*/)
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class neck_smooth_half_stuff : public base<neck_smooth_half_stuff> {
public:
    static const feature_rule rule;

    explicit neck_smooth_half_stuff(options_storage& /*options*/)
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

} // namespace zyk::features
