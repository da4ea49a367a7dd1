#pragma once

// The lips segmentation contract ("flow/lips_segmentation.tflite"): a
// 128 x 128 crop round the mouth in, as red, green, blue in 0..255 and the
// previous output's lips channel as a fourth channel (accepted, not read);
// two planes out, lips and not lips. Written from the public face mesh
// network: in front the crop is set where that network expects a mouth,
// behind the lips' outer and inner contours of its mesh come back as a soft
// ring drawn within the graph, 1/2 on the contours. How: docs/architecture.md,
// "The lips contract model".

#include <array>
#include <cstdint>
#include <vector>

namespace zyk::model_adapters::lips {

inline constexpr int side = 128;

// Where the crop lies in the face mesh network's input.
inline constexpr int framed_side = 108;
inline constexpr int frame_left = 40;
inline constexpr int frame_top = 80;

// The edges' sharpness: logistic slope per crop pixel (from 10 to 90 % over
// about 1.5 pixels).
inline constexpr float sharpness = 3.0F;

// The lips' outer and inner contours as mesh points, each a closed ring from
// the subject's right mouth corner over the upper lip and back under the
// lower one.
inline constexpr std::array<int, 20> outer_contour{61, 185, 40, 39, 37, 0, 267, 269, 270, 409,
                                                    291, 375, 321, 405, 314, 17, 84, 181, 91, 146};
inline constexpr std::array<int, 20> inner_contour{78, 191, 80, 81, 82, 13, 312, 311, 310, 415,
                                                    308, 324, 318, 402, 317, 14, 87, 178, 88, 95};

// A mesh point (x, y in the network's input pixels) in crop pixels.
[[nodiscard]] std::array<float, 2> to_crop(float x, float y);

// Writes the contract from the public face mesh network's bytes.
[[nodiscard]] std::vector<std::uint8_t> adapt(const std::vector<std::uint8_t>& public_model);

} // namespace zyk::model_adapters::lips
