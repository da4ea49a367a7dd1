#pragma once

// The luminance and chrominance planes of the face tracking engine, made from
// the frame's picture for the engine and for the features that sample them,
// and the fit of a picture into such a plane, which the face detector shares.

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/feature_base.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/rect.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zyk::features {

// Fits the picture's own rectangle (`source`, in the picture's own space)
// inside `target` and turns it so that the plane holds a landscape view: a
// landscape picture from an upright camera, or a portrait one from a turned
// camera, is fitted as it is (turned by 180 degrees for a face orientation
// of 90); any other is fitted sideways, turned by 270 degrees (90 for a face
// orientation of 180). A picture counts as landscape when
// width x 9 >= height x 8. Returns the transformation from the picture's own
// space onto the fitted part of the target, and that part. A picture whose
// fit leaves nothing of either rectangle raises std::logic_error
// "unsupported preprocessing image source".
[[nodiscard]] nn::helpers::input_transform ftk_basis(const image_format& format, rect source, rect target);

// Whether the luminance plane is made by scaling the colour picture first and
// converting the result (a source much larger than the plane, or one whose
// luma would not fit the scratch), rather than converting the whole picture
// and scaling its luma.
[[nodiscard]] bool luma_scales_first(
    std::size_t source_pixels, std::size_t target_pixels, std::size_t scratch_bytes) noexcept;

// Writes the frame picture's plane of `channels` channels (1: luminance,
// 640 x 480; 2: interleaved U, V, 320 x 240) into `plane`, with the rows and
// columns outside the picture repeating its edges, and returns the basis from
// the picture's own space onto the plane. `scratch` is resized to 7 bytes a
// plane pixel. A packed picture in a pixel format that is none of the five
// raises std::invalid_argument "Unexpected pixel format value: <n>"; a
// picture without pixels std::logic_error "unsupported preprocessing image
// source".
transformation preprocess(const full_image_t& image, std::uint8_t* plane, std::size_t channels,
    std::vector<std::uint8_t>& scratch);

// The 640 x 480 luminance plane.
class ftk_preprocessing_y : public base<ftk_preprocessing_y> {
public:
    static const feature_rule rule;

    ftk_preprocessing_y()
        : base(rule)
    {
    }
    // Adds a zyk::ftk_y_plane unless the frame holds one already.
    void process_impl(zyk::frame_data& frame) override;

private:
    std::vector<std::uint8_t> m_scratch;
};

// The 320 x 240 plane of interleaved U, V bytes.
class ftk_preprocessing_uv : public base<ftk_preprocessing_uv> {
public:
    static const feature_rule rule;

    ftk_preprocessing_uv()
        : base(rule)
    {
    }
    // Adds a zyk::ftk_uv_plane unless the frame holds one already.
    void process_impl(zyk::frame_data& frame) override;

private:
    std::vector<std::uint8_t> m_scratch;
};

} // namespace zyk::features
