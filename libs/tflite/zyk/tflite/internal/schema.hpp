#pragma once

// Layout of the model file: a flatbuffer with the identifier "TFL3". Field
// numbers of each table we read, builtin operator codes and the option-table
// tags. Shared by the reader and by the tests that write small models.

#include <cstdint>

namespace zyk::tflite::schema {

inline constexpr const char* file_identifier = "TFL3";

// Offset of field `id` in a table's vtable.
constexpr std::uint16_t field(int id) noexcept
{
    return static_cast<std::uint16_t>(4 + 2 * id);
}

namespace model_fields {
enum : int { version = 0, operator_codes = 1, subgraphs = 2, description = 3, buffers = 4 };
}
namespace subgraph_fields {
enum : int { tensors = 0, inputs = 1, outputs = 2, operators = 3, name = 4 };
}
namespace tensor_fields {
enum : int { shape = 0, type = 1, buffer = 2, name = 3, quantization = 4, is_variable = 5, sparsity = 6 };
}
namespace operator_fields {
enum : int { opcode_index = 0, inputs = 1, outputs = 2, builtin_options_type = 3, builtin_options = 4,
             custom_options = 5 };
}
namespace opcode_fields {
enum : int { deprecated_builtin_code = 0, custom_code = 1, version = 2, builtin_code = 3 };
}
namespace buffer_fields {
enum : int { data = 0, offset = 1, size = 2 };
}
namespace sparsity_fields {
enum : int { traversal_order = 0, block_map = 1, dim_metadata = 2 };
}
namespace dimension_fields {
enum : int { format = 0, dense_size = 1, segments_type = 2, segments = 3, indices_type = 4, indices = 5 };
}
// Int32Vector, Uint16Vector and Uint8Vector hold one field: the values.
namespace index_vector_fields {
enum : int { values = 0 };
}
enum index_vector_type : std::uint8_t { index_none = 0, index_int32 = 1, index_uint16 = 2, index_uint8 = 3 };
enum dimension_format : std::int8_t { dense = 0, sparse_csr = 1 };

// Option tables, field by field.
namespace conv_fields {
enum : int { padding = 0, stride_w = 1, stride_h = 2, activation = 3, dilation_w = 4, dilation_h = 5 };
}
namespace depthwise_fields {
enum : int { padding = 0, stride_w = 1, stride_h = 2, depth_multiplier = 3, activation = 4, dilation_w = 5,
             dilation_h = 6 };
}
namespace pool_fields {
enum : int { padding = 0, stride_w = 1, stride_h = 2, filter_w = 3, filter_h = 4, activation = 5 };
}
namespace fully_connected_fields {
enum : int { activation = 0, weights_format = 1, keep_num_dims = 2 };
}
namespace softmax_fields {
enum : int { beta = 0 };
}
namespace concatenation_fields {
enum : int { axis = 0, activation = 1 };
}
// AddOptions, SubOptions, MulOptions and DivOptions.
namespace arithmetic_fields {
enum : int { activation = 0 };
}
namespace resize_bilinear_fields {
enum : int { align_corners = 2, half_pixel_centers = 3 };
}
namespace reshape_fields {
enum : int { new_shape = 0 };
}
namespace reducer_fields {
enum : int { keep_dims = 0 };
}
namespace strided_slice_fields {
enum : int { begin_mask = 0, end_mask = 1, ellipsis_mask = 2, new_axis_mask = 3, shrink_axis_mask = 4,
             offset = 5 };
}
namespace depth_to_space_fields {
enum : int { block_size = 0 };
}

enum builtin_code : std::int32_t {
    add = 0,
    average_pool_2d = 1,
    concatenation = 2,
    conv_2d = 3,
    depthwise_conv_2d = 4,
    depth_to_space = 5,
    dequantize = 6,
    fully_connected = 9,
    logistic = 14,
    max_pool_2d = 17,
    mul = 18,
    relu = 19,
    relu6 = 21,
    reshape = 22,
    resize_bilinear = 23,
    softmax = 25,
    tanh = 28,
    custom = 32,
    pad = 34,
    mean = 40,
    sub = 41,
    div = 42,
    strided_slice = 45,
    prelu = 54,
    hard_swish = 117,
    densify = 124,
};

// Tags of the builtin_options union.
enum options_type : std::uint8_t {
    no_options = 0,
    conv_2d_options = 1,
    depthwise_conv_2d_options = 2,
    pool_2d_options = 5,
    fully_connected_options = 8,
    softmax_options = 9,
    concatenation_options = 10,
    add_options = 11,
    resize_bilinear_options = 15,
    reshape_options = 17,
    mul_options = 21,
    pad_options = 22,
    reducer_options = 27,
    sub_options = 28,
    div_options = 29,
    strided_slice_options = 32,
    hard_swish_options = 91,
    depth_to_space_options = 94,
};

inline constexpr const char* transpose_conv_bias_code = "Convolution2DTransposeBias";

// Custom options of the transposed convolution: three little-endian int32,
// padding (1 same, 2 valid), stride width, stride height.
enum transpose_conv_padding : std::int32_t { transpose_padding_same = 1, transpose_padding_valid = 2 };

// The landmark crops of the face mesh's attention variant. Their custom
// options are a FlexBuffers map (landmark_crop_keys).
inline constexpr const char* landmarks_to_matrix_code = "Landmarks2TransformMatrix";
inline constexpr const char* crop_by_matrix_code = "TransformTensorBilinear";
inline constexpr const char* landmarks_by_matrix_code = "TransformLandmarks";

namespace landmark_crop_keys {
inline constexpr const char* subset = "subset_idxs";
inline constexpr const char* left = "left_rotation_idx";
inline constexpr const char* right = "right_rotation_idx";
inline constexpr const char* target_rotation = "target_rotation_radians";
inline constexpr const char* scale_x = "scale_x";
inline constexpr const char* scale_y = "scale_y";
inline constexpr const char* height = "output_height";
inline constexpr const char* width = "output_width";
} // namespace landmark_crop_keys

} // namespace zyk::tflite::schema
