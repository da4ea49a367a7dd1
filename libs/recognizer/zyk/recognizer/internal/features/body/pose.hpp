#pragma once

// Body joints of up to two people.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>

namespace zyk::features {

template<typename Runner>
class pose_estimation : public base<pose_estimation<Runner>> {
public:
    static const feature_rule rule;

    pose_estimation()
        : base<pose_estimation<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<>
const feature_rule pose_estimation<nn::tflite_runner>::rule;

} // namespace zyk::features
