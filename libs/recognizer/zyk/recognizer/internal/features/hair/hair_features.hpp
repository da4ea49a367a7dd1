/*
 * Declares three hair features that only pass a name to their base and whose process_impl ignores
 * the frame.
 */
#pragma once

// The hair features: segmentation, strands and the hair and skin colours.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

namespace zyk::features {

template<typename Runner>
class hair_segmentation : public base<hair_segmentation<Runner>> {
public:
    // The base is spelled out with its arguments because it depends on Runner, and a plain lookup
    // does not find the injected name of a dependent base.
    hair_segmentation()
        : base<hair_segmentation<Runner>>("hair_segmentationTFL")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class hair_strand : public base<hair_strand> {
public:
    hair_strand()
        : base("HairStrand")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class hair_skin_colors : public base<hair_skin_colors> {
public:
    hair_skin_colors()
        : base("HairSkinColors")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

} // namespace zyk::features
