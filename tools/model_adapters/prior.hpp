#pragma once

// The prior network contract ("flow/ftk_prior.tflite"): a 192 x 192 RGB
// face crop as floats 0..255 in; out
//   0: [pitch, yaw], radians, the head model's rotations about x and y
//      (pitch > 0: the face looks down; yaw > 0: its nose moves right);
//   1: 12 roll-bin scores, bin k for k x 30 - 180 degrees (6: upright;
//      9: a quarter turn anticlockwise as seen), each a cosine to the eye line;
//   2: [dx, dy, scale]: the head's origin from the crop's centre in projected
//      half extents (x right, y up); its projected height over the crop side;
//   3: [face score, 1 - face score].
// How it is written from the face mesh network: docs/architecture.md, "Models".

#include <zyk/ftk_engine/tools/head_model_writer.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace zyk::model_adapters::prior {

inline constexpr int input_side = 192;
inline constexpr int views = 4;
inline constexpr int roll_bins = 12;
// The head model's half extent, model units.
inline constexpr float head_half_extent = 141.44505F;

// The landmark pairs that mirror each other which give the yaw, the
// landmarks whose means are the eyes' and the mouth's centres for the
// pitch, and the nose tip.
inline constexpr std::array<std::array<int, 2>, 4> yaw_pairs{{{0, 16}, {1, 15}, {2, 14}, {36, 45}}};
inline constexpr std::array<int, 4> eye_corners{36, 39, 42, 45};
inline constexpr std::array<int, 2> mouth_corners{48, 54};
inline constexpr int nose_tip = 30;

// Clamps before the square roots: the eye line's squared length and the
// landmarks' mean squared distance from their centre are divided by these
// and clamped to tflite::tools::iterative_min .. iterative_max.
inline constexpr float eye_line_unit = 64.0F * 64.0F;
inline constexpr float spread_unit = 32.0F * 32.0F;

// The framing the constants are fitted at: the frame's side over the
// crop's, and the head's scale in the frame.
inline constexpr int reference_frame_crops = 4;
inline constexpr float reference_scale = 0.3F;

// What one view's 68 landmarks (x, y in crop pixels) tell, before any
// constant: the eye line (the left eye's centre less the right one's), the
// yaw ratio 2 sum (nose - pair middle) . pair / sum pair . pair over the yaw
// pairs, the pitch fraction (nose - eyes) . (mouth - eyes) / |mouth - eyes|^2
// (eyes and mouth the means of their corners) and the spread, the root mean
// square distance of the landmarks from their centre. The network computes
// the same, with 1e-3 added to the two denominators.
struct view_measures {
    std::array<double, 2> eye_line{};
    double yaw_ratio = 0;
    double pitch_fraction = 0;
    double spread = 0;
};

[[nodiscard]] view_measures measure(const std::array<std::array<double, 2>, 68>& landmarks);

// The constants.
struct calibration {
    // tan(yaw) = yaw ratio / yaw_factor.
    float yaw_factor = 0;
    // tan(pitch) = (a1 - t a2) / (b1 - t b2), t the pitch fraction.
    float a1 = 0;
    float a2 = 0;
    float b1 = 0;
    float b2 = 0;
    // The projected half extent is spread x head_half_extent / spread.
    float spread = 0;
    // Weights of the landmarks (sum 1) whose weighted mean is the projected
    // origin: the least ones whose mean of the head model's landmark
    // vertices is the origin.
    std::array<float, 68> origin_weights{};
};

[[nodiscard]] calibration calibrate(const lbf::tools::HeadModelContent& head);

// Writes the contract from the public face mesh network's bytes, calibrated
// on the built-in head model.
[[nodiscard]] std::vector<std::uint8_t> adapt(const std::vector<std::uint8_t>& public_model);

// The part behind the network on its own: the meshes [4, 1404] and face flags
// [4, 1] of the four views in, the four outputs out.
[[nodiscard]] std::vector<std::uint8_t> head_only(const calibration& c);

} // namespace zyk::model_adapters::prior
