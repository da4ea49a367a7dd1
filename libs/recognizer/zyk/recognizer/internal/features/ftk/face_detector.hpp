#pragma once

// The face detector network: face rectangles in the whole frame.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

namespace zyk::features {

template<typename Runner>
class face_detector_nn : public base<face_detector_nn<Runner>> {
public:
    static const feature_rule rule;

    explicit face_detector_nn(options_storage& /*options*/)
        : base<face_detector_nn<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<>
const feature_rule face_detector_nn<nn::tflite_runner>::rule;

} // namespace zyk::features
