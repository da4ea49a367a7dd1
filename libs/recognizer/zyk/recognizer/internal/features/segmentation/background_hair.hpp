#pragma once

// Background and hair segmentation of the whole frame.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>

namespace zyk::features {

template<typename Runner>
class background : public base<background<Runner>> {
public:
    static const feature_rule rule;

    background()
        : base<background<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class hair_segmentation : public base<hair_segmentation<Runner>> {
public:
    static const feature_rule rule;

    hair_segmentation()
        : base<hair_segmentation<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<>
const feature_rule background<nn::tflite_runner>::rule;
template<>
const feature_rule hair_segmentation<nn::tflite_runner>::rule;

} // namespace zyk::features
