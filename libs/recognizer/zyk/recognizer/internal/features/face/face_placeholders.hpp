#pragma once

// Face features whose models are not shipped: acne, eye bags and face acne
// with their inpainting, the creepy smile and the gender and age estimate.
// They can be requested and run, and write no event.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/features/ftk/face_reconstruction.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

#include <zyk/types/events.hpp>
#include <zyk/types/frame_data.hpp>

#include <cstdint>
#include <vector>

namespace zyk::features {

class acne_detector : public base<acne_detector> {
public:
    static const feature_rule rule;

    acne_detector()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class acne_inpaint : public base<acne_inpaint> {
public:
    static const feature_rule rule;

    acne_inpaint()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

// Acne inpainting that brings the acne detector along.
using acne_with_detector = feature_dep_injector<acne_inpaint, acne_detector>;

// The masks the inpainting steps restore; no feature of this system makes
// them.
class eyebags_mask : public base_event<eyebags_mask, 6>, public transformed_mask<byte_vector> {};
class face_acne_mask : public base_event<face_acne_mask, 6>, public transformed_mask<byte_vector> {};

// An inpainting step that hands the frame's Mask, when there is one, to its
// own face restoration step, and cleans that step with itself.
template<typename Self, typename Mask>
class restoring_inpaint : public base<Self> {
public:
    explicit restoring_inpaint(const feature_rule& rule)
        : base<Self>(rule)
    {
        this->set_runs_on_processing_thread(m_restoration.runs_on_processing_thread());
    }
    void process_impl(zyk::frame_data& frame) override
    {
        if (frame.find_event<Mask>() != nullptr) {
            m_restoration.process_impl(frame);
        }
    }
    void reset() override { m_restoration.clean(); }

private:
    face_reconstruction<nn::dummy_runner> m_restoration;
};

template<typename Runner>
class eyebags : public base<eyebags<Runner>> {
public:
    static const feature_rule rule;

    eyebags()
        : base<eyebags<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class eyebags_inpaint : public restoring_inpaint<eyebags_inpaint, eyebags_mask> {
public:
    static const feature_rule rule;

    explicit eyebags_inpaint(options_storage& /*options*/)
        : restoring_inpaint(rule)
    {
    }
};

template<typename Runner>
class face_acne : public base<face_acne<Runner>> {
public:
    static const feature_rule rule;

    face_acne()
        : base<face_acne<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class face_acne_inpaint : public restoring_inpaint<face_acne_inpaint, face_acne_mask> {
public:
    static const feature_rule rule;

    explicit face_acne_inpaint(options_storage& /*options*/)
        : restoring_inpaint(rule)
    {
    }
};

template<typename Runner>
class creepy_smile : public base<creepy_smile<Runner>> {
public:
    static const feature_rule rule;

    explicit creepy_smile(options_storage& /*options*/)
        : base<creepy_smile<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

// A model that is not shipped: the estimate stays empty.
struct empty_model_wrapper {};

template<typename Model>
class gender_cml : public base<gender_cml<Model>> {
public:
    static const feature_rule rule;

    gender_cml()
        : base<gender_cml<Model>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}

private:
    std::vector<std::uint8_t> m_model;
    std::uint64_t m_first = 0;
    std::uint64_t m_second = 0;
    float m_threshold = 100.0F;
};

template<>
const feature_rule eyebags<nn::dummy_runner>::rule;
template<>
const feature_rule face_acne<nn::dummy_runner>::rule;
template<>
const feature_rule creepy_smile<nn::dummy_runner>::rule;
template<>
const feature_rule gender_cml<empty_model_wrapper>::rule;

} // namespace zyk::features

namespace zyk {

template<>
const features::feature_rule features::acne_with_detector::rule;

} // namespace zyk
