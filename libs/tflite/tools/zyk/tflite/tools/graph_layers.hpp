#pragma once

// Layers for graph edits: each adds one operator with constant parameters
// and returns its output tensor, shaped as the runtime will compute it.

#include <zyk/tflite/tools/model_builder.hpp>

#include <vector>

namespace zyk::tflite::tools {

int reshape(model_builder& b, int x, const shape_t& shape);
// Elements begin[d] .. end[d] - 1 of every dimension, step 1.
int slice(model_builder& b, int x, const std::vector<std::int32_t>& begin, const std::vector<std::int32_t>& end);
int concatenate(model_builder& b, const std::vector<int>& xs, int axis);
// Zeros before and after each dimension: pairs (before, after) per dimension.
// `out` receives the result when given (e.g. a copied graph's input).
int pad(model_builder& b, int x, const std::vector<std::pair<int, int>>& paddings, int out = -1);
// x [..., in] times weights [units, in] (row-major), no bias: [rows, units].
int fully_connected(model_builder& b, int x, int units, const std::vector<float>& weights);
// 1x1 convolution of an NHWC tensor: weights [out][in] row-major, one bias
// per output channel.
int pointwise_conv(model_builder& b, int x, int out_channels, const std::vector<float>& weights,
                   const std::vector<float>& bias);
// Bilinear resize with half-pixel centres to height x width.
int resize_bilinear(model_builder& b, int x, int height, int width);

} // namespace zyk::tflite::tools
