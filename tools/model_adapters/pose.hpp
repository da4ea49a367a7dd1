#pragma once

// The pose estimation contract ("flow/pose_estimation.tflite"): a square RGB
// picture as floats 0..255 in; out, in this order, the public network's 39
// landmarks (5 values each, unused by the engine) and [1, H, W, 14] joint
// heat maps in 0..1. Written from the public pose landmark network: in front
// the picture is scaled to 0..1; behind, a 1x1 convolution of constant 0/1
// weights picks 14 of the network's heat-map channels and LOGISTIC turns
// their logits into confidences.

#include <array>
#include <cstdint>
#include <vector>

namespace zyk::model_adapters::pose {

inline constexpr int joints = 14;

// The network's heat-map channel of each joint: nose, left and right
// shoulder, elbow, wrist, hip, knee and ankle, then the centre between the
// hips (one of the network's auxiliary points).
inline constexpr std::array<int, joints> joint_channels{0, 11, 12, 13, 14, 15, 16, 23, 24, 25, 26, 27, 28, 33};

// Writes the contract from the public network's bytes.
[[nodiscard]] std::vector<std::uint8_t> adapt(const std::vector<std::uint8_t>& public_model);

} // namespace zyk::model_adapters::pose
