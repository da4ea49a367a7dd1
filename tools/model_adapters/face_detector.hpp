#pragma once

// The face detector contract: a [1, 72, 128, 3] YUV input (values 0..255)
// and [1, 1592, 6] rows of background score, face score and the box offsets
// dx, dy, dw, dh against the detector's anchor table, written from the public
// full-range face detector (192x192 RGB in [-1, 1], one anchor per 4-pixel
// cell, boxes in input pixels).

#include <zyk/utils/face_model_tables.hpp>

#include <cstdint>
#include <vector>

namespace zyk::model_adapters {

// The detector's anchors: zyk::face_detector_anchors of the face-model
// tables.
using zyk::face_detector_anchors;

namespace face_detector {

inline constexpr int input_width = 128;
inline constexpr int input_height = 72;
inline constexpr int output_rows = 1592;
// Box size ratios are clamped to this range before their logarithm.
inline constexpr float min_ratio = 1.0F / 16.0F;
inline constexpr float max_ratio = 16.0F;

// How the contract's input sits in the public model's square input, and
// which of the model's anchors cover it.
struct layout {
    int model_size = 0;  // square input side
    float scale = 0;     // model pixels per input pixel
    int scaled_height = 0;
    int pad_top = 0;     // letterbox rows above (and below) the picture
    int grid = 0;        // anchor cells per side
    float stride = 0;    // model pixels per cell
    int first_row = 0;   // first grid row whose centre lies on the picture
    int kept = 0;        // anchors kept, from first_row on

    // Centre of the model's anchor n, in model pixels.
    [[nodiscard]] float anchor_x(int n) const { return (static_cast<float>(n % grid) + 0.5F) * stride; }
    [[nodiscard]] float anchor_y(int n) const { return (static_cast<float>(n / grid) + 0.5F) * stride; }
};

// The layout for a public model of the given input side and anchor count.
[[nodiscard]] layout layout_for(int model_size, int anchors);

// Writes the contract model from the public model's bytes.
[[nodiscard]] std::vector<std::uint8_t> adapt(const std::vector<std::uint8_t>& public_model);

} // namespace face_detector
} // namespace zyk::model_adapters
