/*
 * Gives the body features a minimal form as class templates over a runner type. Each template
 * passes itself to `base` as the argument, so the base knows the concrete feature type, and hands
 * it a fixed name on construction. The process_impl() overrides are empty: a frame goes through
 * with nothing read from it and nothing added to it.
 */
#pragma once

// The body features: background and body segmentation, pose, hands and nails.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

namespace zyk::features {

template<typename Runner>
class background : public base<background<Runner>> {
public:
    // `base` depends on Runner here, so the initialiser must spell out its argument; the short
    // form `base(...)` would not find the inherited name.
    background()
        : base<background<Runner>>("BackgroundTFL")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class body_segmentation : public base<body_segmentation<Runner>> {
public:
    body_segmentation()
        : base<body_segmentation<Runner>>("BodySegmentationDummy")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class body_box : public base<body_box<Runner>> {
public:
    body_box()
        : base<body_box<Runner>>("BodyBoxTFL")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class pose_estimation : public base<pose_estimation<Runner>> {
public:
    pose_estimation()
        : base<pose_estimation<Runner>>("PoseEstimationTFL")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class hand_detector : public base<hand_detector<Runner>> {
public:
    hand_detector()
        : base<hand_detector<Runner>>("HandDetectorDummy")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class hand_skelet : public base<hand_skelet<Runner>> {
public:
    hand_skelet()
        : base<hand_skelet<Runner>>("HandSkeletDummy")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class nails : public base<nails<Runner>> {
public:
    nails()
        : base<nails<Runner>>("NailsDummy")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

} // namespace zyk::features
