#pragma once

// The prior network: an initial head pose for every face the detector found.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

namespace zyk::features {

template<typename Runner>
class ftk_prior_nn : public base<ftk_prior_nn<Runner>> {
public:
    static const feature_rule rule;

    explicit ftk_prior_nn(options_storage& /*options*/)
        : base<ftk_prior_nn<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<>
const feature_rule ftk_prior_nn<nn::tflite_runner>::rule;

} // namespace zyk::features
