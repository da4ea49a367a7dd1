#pragma once

// The hair region as a map of five gradient levels.

#include <zyk/recognizer/internal/feature_base.hpp>

namespace zyk::features {

class hair_strand : public base<hair_strand> {
public:
    static const feature_rule rule;

    hair_strand()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

} // namespace zyk::features
