#pragma once

// The landmark network contracts ("flow/landmarks_128.tflite",
// "flow/landmarks_224.tflite"): an S x S RGB crop as floats 0..255 in; out,
// in this order, 42 points (landmarks 0-36, 39, 42, 45, 48, 54), 20 points
// (48-67), 11 points (17-21, 36-41), 11 points (22-26, 42-47), each x, y
// divided by S, and the face score in 0..1. Written from the public face
// mesh network: in front the crop is scaled to 0..1 and resized to 192;
// behind, fully connected layers of constant weights take the mesh points to
// the landmarks (face_mesh.hpp) and a logistic turns the flag into the score.

#include <array>
#include <cstdint>
#include <vector>

namespace zyk::model_adapters::landmarks {

// The landmarks each point output gives, in order.
[[nodiscard]] const std::array<std::vector<int>, 4>& output_landmarks();

// Writes the contract of input side `side` from the public network's bytes.
[[nodiscard]] std::vector<std::uint8_t> adapt(const std::vector<std::uint8_t>& public_model, int side);

} // namespace zyk::model_adapters::landmarks
