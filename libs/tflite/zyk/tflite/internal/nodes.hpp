#pragma once

// Operators made ready to run: inputs checked, output shapes computed and
// every parameter resolved (padding amounts, axes, slice bounds, ...). Both
// execution paths, the plain kernels and the XNNPACK subgraphs, work from
// these records.

#include <zyk/tflite/internal/model.hpp>

#include <cstdint>
#include <limits>
#include <vector>

namespace zyk::tflite {

enum class resize_mode { half_pixel, align_corners, legacy };

struct node {
    op_kind kind = op_kind::unsupported;
    std::size_t index = 0; // position among the model's operators
    std::vector<std::int32_t> inputs;
    std::vector<std::int32_t> outputs;

    // Fused activation as an output range.
    float output_min = -std::numeric_limits<float>::infinity();
    float output_max = std::numeric_limits<float>::infinity();

    // Convolutions and pooling.
    bool same_padding = false;
    std::int32_t kernel_h = 1;
    std::int32_t kernel_w = 1;
    std::int32_t stride_h = 1;
    std::int32_t stride_w = 1;
    std::int32_t dilation_h = 1;
    std::int32_t dilation_w = 1;
    std::int32_t pad_top = 0;
    std::int32_t pad_bottom = 0;
    std::int32_t pad_left = 0;
    std::int32_t pad_right = 0;
    std::int32_t groups = 1;
    std::int32_t depth_multiplier = 1;

    // FULLY_CONNECTED.
    bool keep_num_dims = false;

    // RESIZE_BILINEAR.
    resize_mode resize = resize_mode::half_pixel;

    // MEAN: reduced axes, sorted; CONCATENATION: the axis.
    std::vector<std::int32_t> axes;
    bool keep_dims = false;
    std::int32_t axis = 0;

    // PAD: elements before and after, per dimension.
    std::vector<std::int32_t> pad_before;
    std::vector<std::int32_t> pad_after;

    // STRIDED_SLICE: per input dimension the first index, the step and the
    // number of elements taken.
    std::vector<std::int32_t> slice_begin;
    std::vector<std::int32_t> slice_stride;
    std::vector<std::int32_t> slice_count;

    // SOFTMAX.
    float beta = 1.0F;

    // DEPTH_TO_SPACE.
    std::int32_t block_size = 1;

    // The landmark crops: the crop a matrix is made for, and the output's
    // size of a crop by a matrix.
    landmark_crop crop;
};

// Checks operator `index` of `model` against the current tensor shapes,
// resolves its parameters and writes the shapes of its outputs into `shapes`.
// Throws model_error naming the operator when it is unsupported or does not
// fit its inputs.
[[nodiscard]] node prepare_node(const model_def& model, std::size_t index, std::vector<shape_t>& shapes);

} // namespace zyk::tflite
