#pragma once

// The heart rate from the colour of the facial skin over time.

#include <zyk/recognizer/internal/feature_base.hpp>

namespace zyk::features {

class pulse : public base<pulse> {
public:
    static const feature_rule rule;

    pulse()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

} // namespace zyk::features
