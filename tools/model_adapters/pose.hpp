#pragma once

// The pose estimation contract ("flow/pose_estimation.tflite"): a square RGB
// picture as floats 0..255 in; out, in this order, the public network's 39
// landmarks (x and y in input pixels, depth, visibility and presence logits;
// unused) and [1, H, W, 14] joint heat maps in 0..1. Behind the public pose
// landmark network each joint's map is a bump round its regressed landmark:
// cell (c, r), for input pixel (c, r) x input / maps, holds
//     sigmoid(visibility) / (1 + d^2 / spread^2),
// d the distance from that pixel to the landmark, so the best cell is the one
// nearest the landmark and its value the network's confidence.

#include <array>
#include <cstdint>
#include <vector>

namespace zyk::model_adapters::pose {

inline constexpr int joints = 14;
// Values a landmark has in the network's landmark output.
inline constexpr int landmark_values = 5;
inline constexpr int visibility_value = 3;
// Half-width of a bump, in input pixels (a map cell is 4 of them).
inline constexpr float spread = 8.0F;

// The network's landmark of each joint: nose, left and right shoulder,
// elbow, wrist, hip, knee and ankle, then the centre between the hips (one
// of the network's auxiliary points).
inline constexpr std::array<int, joints> joint_landmarks{0, 11, 12, 13, 14, 15, 16, 23, 24, 25, 26, 27, 28, 33};

// Writes the contract from the public network's bytes.
[[nodiscard]] std::vector<std::uint8_t> adapt(const std::vector<std::uint8_t>& public_model);

} // namespace zyk::model_adapters::pose
