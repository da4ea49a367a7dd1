#pragma once

// The body box contract ("flow/ssd_body_box.tflite"): a square RGB picture
// scaled to [-1, 1] in; out, in this order, boxes [1, 2, 4] (top, left,
// bottom, right, each 0..1 of the input), classes [1, 2] (all 0, a person),
// scores [1, 2] and the detection count [1]. Written from the public person
// detector, which scores 2254 anchors and gives for each the hip centre and
// a point whose distance from it spans the body.
//
// Behind the detector, each anchor's person box is the square about its hip
// centre whose side is 2 x 1.25 x that distance. The first person is a soft
// argmax over the anchors: the softmax of the scaled scores weighs every
// anchor's box and score. The second is a soft argmax over the scores less a
// penalty for overlapping the first. The count is the number of the two
// scores at or above one half, through a step made of RELU.

#include <array>
#include <cstdint>
#include <vector>

namespace zyk::model_adapters::body_box {

inline constexpr int people = 2;
// Softmax of softmax_beta x score.
inline constexpr float softmax_beta = 4.0F;
// An anchor's score drops by overlap_penalty x max(0, IoU - overlap_free)
// for the second person, IoU taken against the first person's box.
inline constexpr float overlap_free = 0.3F;
inline constexpr float overlap_penalty = 100.0F;
// A person counts from this score; the step rises over 1 / step_slope.
inline constexpr float count_threshold = 0.5F;
inline constexpr float step_slope = 1000.0F;
// The box's half side per unit of key point distance.
inline constexpr float half_side_per_distance = 1.25F;
// The distance is taken as the square root of (distance_scale x d)^2
// clamped to [min_square, max_square], divided by distance_scale.
inline constexpr float distance_scale = 16.0F;
inline constexpr float min_square = 1.0F / 1024.0F;
inline constexpr float max_square = 1024.0F;

// Anchor centres of the public detector (0..1 of its input), in its output
// order: a 28 x 28 grid with 2 anchors a cell, 14 x 14 with 2, 7 x 7 with 6.
[[nodiscard]] std::vector<std::array<float, 2>> anchor_centres(int input_side);

// Writes the contract from the public detector's bytes.
[[nodiscard]] std::vector<std::uint8_t> adapt(const std::vector<std::uint8_t>& public_model);

} // namespace zyk::model_adapters::body_box
