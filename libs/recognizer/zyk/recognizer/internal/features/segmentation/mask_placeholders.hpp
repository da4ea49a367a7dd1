/*
 * Each class template hands its own static rule to its base and overrides process_impl with an
 * empty body, so a frame leaves it as it came. Runner is stored nowhere and only tells
 * instantiations apart. The rules are declared at the end for nn::dummy_runner, and their
 * definitions are in mask_placeholders.cpp. Only occlusion offers more, a direct call that returns
 * an empty mask.
 */
#pragma once

// Segmentations whose networks are not shipped: complete features that can be
// requested and run, and write no mask.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>

#include <zyk/types/events.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/transformation.hpp>

#include <cstdint>

namespace zyk::features {

template<typename Runner>
class skin_segm : public base<skin_segm<Runner>> {
public:
    // One rule per instantiation, shared by all its objects. Another Runner would need a rule
    // definition of its own to link.
    static const feature_rule rule;

    skin_segm()
        : base<skin_segm<Runner>>(rule)
    {
    }
    // The override is needed for the feature to run as any other does. Readers of the frame must
    // cope with finding no mask event from it.
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class face_skin_segm : public base<face_skin_segm<Runner>> {
public:
    static const feature_rule rule;

    face_skin_segm()
        : base<face_skin_segm<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class body_segmentation : public base<body_segmentation<Runner>> {
public:
    static const feature_rule rule;

    body_segmentation()
        : base<body_segmentation<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

// The occlusion mask of a frame: empty (identity transformation, no bytes,
// 0 x 0) where no network makes one.
struct occlusion_mask {
    // Left to its default constructor, while the two sizes below need explicit zeros to be
    // defined.
    transformation basis_transform;
    // Has nothing to index when the size is 0 x 0, so a reader has to check the size or emptiness
    // first.
    byte_vector bytes;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// There are two ways in: process_impl, which adds nothing to the frame, and mask(), which answers
// the caller directly and reads nothing from the frame.
template<typename Runner>
class occlusion : public base<occlusion<Runner>> {
public:
    static const feature_rule rule;

    occlusion()
        : base<occlusion<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
    // The mask of the frame, for features that hold their own instance.
    [[nodiscard]] occlusion_mask mask(const zyk::frame_data&) const { return {}; }
};

template<typename Runner>
class eye_segmentation : public base<eye_segmentation<Runner>> {
public:
    static const feature_rule rule;

    eye_segmentation()
        : base<eye_segmentation<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class face_segm : public base<face_segm<Runner>> {
public:
    static const feature_rule rule;

    face_segm()
        : base<face_segm<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class brows_segm : public base<brows_segm<Runner>> {
public:
    static const feature_rule rule;

    brows_segm()
        : base<brows_segm<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class retina_segmentation : public base<retina_segmentation<Runner>> {
public:
    static const feature_rule rule;

    retina_segmentation()
        : base<retina_segmentation<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

// The neck region of the smoothing square; owned by the neck smoothing,
// not listed in the registry.
template<typename Runner>
class neck_segm : public base<neck_segm<Runner>> {
public:
    // Needed even outside the registry, because the base constructor takes a rule.
    static const feature_rule rule;

    neck_segm()
        : base<neck_segm<Runner>>(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

// These specializations must be declared before any use that would instantiate the member, so that
// each file including this header refers to the one definition in the source file. A new
// placeholder needs both a line here and a definition there.
template<>
const feature_rule skin_segm<nn::dummy_runner>::rule;
template<>
const feature_rule face_skin_segm<nn::dummy_runner>::rule;
template<>
const feature_rule body_segmentation<nn::dummy_runner>::rule;
template<>
const feature_rule occlusion<nn::dummy_runner>::rule;
template<>
const feature_rule eye_segmentation<nn::dummy_runner>::rule;
template<>
const feature_rule face_segm<nn::dummy_runner>::rule;
template<>
const feature_rule brows_segm<nn::dummy_runner>::rule;
template<>
const feature_rule retina_segmentation<nn::dummy_runner>::rule;
template<>
const feature_rule neck_segm<nn::dummy_runner>::rule;

} // namespace zyk::features
