/*
 * Declares feature templates whose constructors pass a per-runner static rule to `base` and whose
 * process_impl() leaves the frame untouched.
 */
#pragma once

// Hand and nail features whose networks are not shipped: they can be
// requested and run, and write no event.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>

namespace zyk::features {

template<typename Runner>
class hand_detector : public base<hand_detector<Runner>> {
public:
    static const feature_rule rule;

    hand_detector()
        : base<hand_detector<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class hand_skelet : public base<hand_skelet<Runner>> {
public:
    static const feature_rule rule;

    hand_skelet()
        : base<hand_skelet<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class nails : public base<nails<Runner>> {
public:
    static const feature_rule rule;

    nails()
        : base<nails<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

// Without an initialiser these lines only declare the specialisations: users of the header then
// refer to the definitions in the .cpp instead of instantiating the member from the template,
// which has no definition here.
template<>
const feature_rule hand_detector<nn::dummy_runner>::rule;
template<>
const feature_rule hand_skelet<nn::dummy_runner>::rule;
template<>
const feature_rule nails<nn::dummy_runner>::rule;

} // namespace zyk::features
