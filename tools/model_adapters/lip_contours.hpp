#pragma once

// The lip contours contract ("flow/lip_contours.tflite"): a 192 x 192 RGB
// crop of a face framed as the landmark contracts frame it, as floats
// 0..255, in; out the 80 lip points of the face mesh network with attention,
// drawn by the part of it trained for the lips alone (face_mesh.hpp), each
// x, y divided by 192. Their order: the outer contour and the inner one, then
// two rings between them, 20 points each. Each contour runs from the
// subject's right mouth corner under the lower lip to the left one (points
// 0-10, 20-30, ...), then over the upper lip from the right corner's side
// again (11-19, 31-39, ...): upper point k lies over lower point k - 10.

#include <cstdint>
#include <vector>

namespace zyk::model_adapters::lip_contours {

inline constexpr int side = 192;

[[nodiscard]] std::vector<std::uint8_t> adapt(const std::vector<std::uint8_t>& attention_model);

} // namespace zyk::model_adapters::lip_contours
