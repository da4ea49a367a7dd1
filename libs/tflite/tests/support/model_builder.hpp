#pragma once

// The tests write their models with the model writer of libs/tflite/tools.

#include <zyk/tflite/tools/model_builder.hpp>

namespace zyk::tflite::testing {

using tools::activation_options;
using tools::conv_options;
using tools::depthwise_options;
using tools::model_builder;
using tools::option_field;
using tools::pool_options;
using tools::sparse_dimension;
using tools::landmark_crop_options;
using tools::transpose_conv_options;

// A landmark crop of `height` x `width` cells over the landmarks `subset`,
// turned by those at `left` and `right`.
inline landmark_crop crop_of(std::vector<std::int32_t> subset, std::int32_t left, std::int32_t right,
                             std::int32_t height, std::int32_t width, float scale_x = 1.0F,
                             float target_rotation = 0.0F)
{
    landmark_crop crop;
    crop.subset = std::move(subset);
    crop.left = left;
    crop.right = right;
    crop.height = height;
    crop.width = width;
    crop.scale_x = scale_x;
    crop.target_rotation = target_rotation;
    return crop;
}

} // namespace zyk::tflite::testing
