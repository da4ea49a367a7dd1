#pragma once

// Lips segmentation around the mouth of the first tracked face.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>

namespace zyk::features {

template<typename Runner>
class lips_segm : public base<lips_segm<Runner>> {
public:
    static const feature_rule rule;

    lips_segm()
        : base<lips_segm<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<>
const feature_rule lips_segm<nn::tflite_runner>::rule;

} // namespace zyk::features
