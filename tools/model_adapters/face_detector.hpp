#pragma once

// The face detector contract: a [1, 72, 128, 3] YUV input (values 0..255)
// and [1, 1592, 6] rows of background score, face score and the box offsets
// dx, dy, dw, dh against the detector's anchor table, written from the public
// full-range face detector (192x192 RGB in [-1, 1], one anchor per 4-pixel
// cell, boxes in input pixels). Its portrait twin takes [1, 128, 128, 3]: a
// frame taller than wide, upright, in the middle 72 columns (the engine
// repeats its edge columns beside it), at the scale at which the landscape
// input shows the frame's landscape twin; it gives the same rows for the
// faces centred on those columns, encoded against the same anchor table.
// The public network is square, so each costs one run of it.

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

// The landscape input, or its portrait twin (the same sides exchanged).
enum class orientation { landscape, portrait };

// How the contract's input sits in the public model's square input, and
// which of the model's anchors cover it. The picture's long side fills the
// model's; its short side is the middle of the model's: letterboxed by rows
// above and below in the landscape contract, framed by the repeated edge
// columns of the portrait twin's square input ("lines" below are rows of a
// landscape picture and columns of a portrait one).
struct layout {
    int model_size = 0;  // square input side
    float scale = 0;     // model pixels per input pixel
    int short_side = 0;  // the picture's short side in model pixels
    int pad = 0;         // model lines before (and after) the picture
    int grid = 0;        // anchor cells per side
    float stride = 0;    // model pixels per cell
    int first_line = 0;  // first grid line whose centre lies on the picture
    int lines = 0;       // grid lines kept, from first_line on
    int kept = 0;        // anchors kept: lines x grid
    bool portrait = false;

    // Centre of the model's anchor n, in model pixels.
    [[nodiscard]] float anchor_x(int n) const { return (static_cast<float>(n % grid) + 0.5F) * stride; }
    [[nodiscard]] float anchor_y(int n) const { return (static_cast<float>(n / grid) + 0.5F) * stride; }
    // The model's anchor behind the contract's row k (k < kept), row by row
    // and column by column over the kept lines.
    [[nodiscard]] int anchor_of(int k) const
    {
        return portrait ? (k / lines) * grid + first_line + k % lines : first_line * grid + k;
    }
    // A point in model pixels, in the contract input's pixels (the
    // landscape letterbox is the model's own; the portrait twin's input is
    // the whole square).
    [[nodiscard]] float input_x(float model_x) const { return model_x / scale; }
    [[nodiscard]] float input_y(float model_y) const
    {
        return (model_y - (portrait ? 0.0F : static_cast<float>(pad))) / scale;
    }
};

// The layout for a public model of the given input side and anchor count.
[[nodiscard]] layout layout_for(int model_size, int anchors, orientation o = orientation::landscape);

// Writes the contract model (or its portrait twin) from the public model's
// bytes.
[[nodiscard]] std::vector<std::uint8_t> adapt(
    const std::vector<std::uint8_t>& public_model, orientation o = orientation::landscape);

} // namespace face_detector
} // namespace zyk::model_adapters
