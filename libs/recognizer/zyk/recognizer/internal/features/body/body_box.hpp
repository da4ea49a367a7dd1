#pragma once

// Boxes around the people in the frame.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>

namespace zyk::features {

template<typename Runner>
class body_box : public base<body_box<Runner>> {
public:
    static const feature_rule rule;

    body_box()
        : base<body_box<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<>
const feature_rule body_box<nn::tflite_runner>::rule;

} // namespace zyk::features
