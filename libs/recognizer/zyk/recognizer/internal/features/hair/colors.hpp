#pragma once

// The average colours of the skin and of the hair above the forehead.

#include <zyk/recognizer/internal/feature_base.hpp>

namespace zyk::features {

class hair_skin_colors : public base<hair_skin_colors> {
public:
    static const feature_rule rule;

    hair_skin_colors()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

} // namespace zyk::features
