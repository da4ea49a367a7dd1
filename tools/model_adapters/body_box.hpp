#pragma once

// The body box contract ("flow/ssd_body_box.tflite"): a square RGB picture
// scaled to [-1, 1] in; out, in this order, boxes [1, 2, 4] (top, left,
// bottom, right, each 0..1 of the input), classes [1, 2] (all 0, a person),
// scores [1, 2] and the detection count [1] (scores at or above
// count_threshold, through a step made of RELU). Written from the public
// person detector (2254 anchors, each a hip centre and a point spanning the
// body): each anchor's box is the square the pose network expects a person
// in, and a person is the best anchor with those whose face boxes overlap
// its face by more than member_overlap, averaged by probability; the second
// is found among the rest (docs/architecture.md, "Models").

#include <array>
#include <cstdint>
#include <vector>

namespace zyk::model_adapters::body_box {

inline constexpr int people = 2;
// An anchor belongs to a person when its face overlaps (intersection over
// union) the person's best anchor's by more than this.
inline constexpr float member_overlap = 0.3F;
// The best anchor is found by a max pool over the scores less tie_break x
// the anchor's number, and marked where its score is the largest to within
// 1 / best_slope.
inline constexpr float tie_break = 1e-6F;
inline constexpr float best_slope = 1e7F;
// Lowers the scores of the first person's anchors in the search for the
// second.
inline constexpr float taken_penalty = 1e4F;
// A person counts from this score, the pose feature's confidence: the
// feature, not the model, picks the people it takes (the public detector
// scores a person in the crowd of a wide frame from about 0.45). The step
// rises over 1 / step_slope (so does an anchor's membership, from
// member_overlap).
inline constexpr float count_threshold = 0.4F;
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
