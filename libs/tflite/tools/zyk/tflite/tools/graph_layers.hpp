#pragma once

// Layers for graph edits: each adds one operator with constant parameters
// and returns its output tensor, shaped as the runtime will compute it.

#include <zyk/tflite/tools/model_builder.hpp>

#include <vector>

namespace zyk::tflite::tools {

int reshape(model_builder& b, int x, const shape_t& shape);
// Elements begin[d] .. end[d] - 1 of every dimension, step 1.
int slice(model_builder& b, int x, const std::vector<std::int32_t>& begin, const std::vector<std::int32_t>& end);
// Elements begin[d], begin[d] + strides[d], ... of every dimension while
// before end[d] (after it for a negative stride; an end of -1 then means
// "through index 0"). Dimensions whose bit is set in `shrink` are taken at
// begin[d] alone and dropped from the shape.
int strided_slice(model_builder& b, int x, const std::vector<std::int32_t>& begin,
                  const std::vector<std::int32_t>& end, const std::vector<std::int32_t>& strides,
                  std::int32_t shrink = 0);
// `out` receives the result when given.
int concatenate(model_builder& b, const std::vector<int>& xs, int axis, int out = -1);
// Zeros before and after each dimension: pairs (before, after) per dimension.
// `out` receives the result when given (e.g. a copied graph's input).
int pad(model_builder& b, int x, const std::vector<std::pair<int, int>>& paddings, int out = -1);
// x [..., in] times weights [units, in] (row-major), no bias: [rows, units].
int fully_connected(model_builder& b, int x, int units, const std::vector<float>& weights);
// 1x1 convolution of an NHWC tensor: weights [out][in] row-major, one bias
// per output channel, and the activation fused into it.
int pointwise_conv(model_builder& b, int x, int out_channels, const std::vector<float>& weights,
                   const std::vector<float>& bias, activation act = activation::none);
// Bilinear resize with half-pixel centres to height x width.
int resize_bilinear(model_builder& b, int x, int height, int width);
// softmax(beta x) along the last dimension.
int softmax(model_builder& b, int x, float beta = 1.0F);
// The largest value of each filter_h x filter_w window of a [1, H, W, C]
// picture, windows side by side (strides of the window's size, no padding).
int max_pool(model_builder& b, int x, int filter_h, int filter_w);
// The mean over the given dimensions, each kept with size 1.
int mean(model_builder& b, int x, const std::vector<std::int32_t>& axes);
// A [1, H, W, C] picture with rows and columns swapped: [1, W, H, C], made
// of one strided slice per column, a concatenation and a reshape.
int transpose_picture(model_builder& b, int x);
// A [1, H, W, C] picture with the order of its rows and/or its columns
// reversed: one strided slice.
int flip_picture(model_builder& b, int x, bool rows, bool columns);
// A [1, H, W, C] picture turned by `turns` quarter turns clockwise as seen
// (rows run downwards): [1, W, H, C] for an odd count. An odd count
// transposes the picture and reverses its rows or columns; two reverse both.
int rotate_quarter_turns(model_builder& b, int x, int turns);

} // namespace zyk::tflite::tools
