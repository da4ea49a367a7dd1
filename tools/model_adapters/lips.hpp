#pragma once

// The lips segmentation contract ("flow/lips_segmentation.tflite"): a
// 128 x 128 crop round the mouth in, as red, green, blue in 0..255 and the
// previous output's lips channel as a fourth channel; two planes out, lips
// and not lips. The fourth input channel is accepted and not read.
//
// Written from the public face mesh network, whose mesh holds the lips'
// outer and inner contours. The crop is the level square round the mouth
// landmarks, the nose and the chin, twice as wide as the mouth: it shows the
// lower half of a face, with the mouth corners near x = 32 and x = 96. In
// front, the crop is shrunk and set where the network expects the mouth of a
// face that it frames whole (`framed_side` pixels of its 192, its corner at
// `frame_left`, `frame_top`), the rest of the network's input filled with
// the shrunk crop's mean colour: the network finds the lips of a face whose
// eyes it does not see. Behind, the two contours come back into crop pixels
// and are drawn as a soft mask within the graph, column by column. Each
// contour's upper half (from the picture's left corner to its right one)
// and lower half (back) run across the columns; at column x a half's height
// is
//     h(x) = sum over its edges a -> b of r(x) y_edge(x) / sum of r(x),
//     r(x) = s(k (x - a.x)) - s(k (x - b.x)),
// (s the logistic, y_edge the edge's height at the column, k the edges'
// sharpness per pixel; r is +1 or -1 over the columns an edge spans and
// fades at its ends), and the contour spans the column as far as |sum r|
// says: 1 between its corners, 0 past them. A contour covers the pixels of
// its column between its two halves' heights, t <= b (its band narrowed to
// nothing as its span fades at the corners),
//     band(x, y) = s(k (y - t)) - s(k (y - b)),
// 1/2 on either height, and the lips are the outer band less the inner one
// (the mouth's opening left out), clamped to 0..1: the mask is 1/2 where the
// network puts the lips' contours. It does not depend on the network's face
// flag: the engine cuts the crop round a face it tracks.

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
