#pragma once

// The shine of the lips, from the lips mask in memory.

#include <zyk/recognizer/internal/feature_base.hpp>

namespace zyk::features {

class lips_shine : public base<lips_shine> {
public:
    static const feature_rule rule;

    lips_shine()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

} // namespace zyk::features
