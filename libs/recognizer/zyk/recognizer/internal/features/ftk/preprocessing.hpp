#pragma once

// The luminance and chrominance planes of the face tracking engine, made from
// the frame's picture for the engine and for the features that sample them.

#include <zyk/recognizer/internal/feature_base.hpp>

namespace zyk::features {

// The 640 x 480 luminance plane.
class ftk_preprocessing_y : public base<ftk_preprocessing_y> {
public:
    static const feature_rule rule;

    ftk_preprocessing_y()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

// The 320 x 240 plane of interleaved U, V bytes.
class ftk_preprocessing_uv : public base<ftk_preprocessing_uv> {
public:
    static const feature_rule rule;

    ftk_preprocessing_uv()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

} // namespace zyk::features
