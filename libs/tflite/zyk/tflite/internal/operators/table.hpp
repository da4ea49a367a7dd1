#pragma once

// The operators the runtime knows, by kind, and the table that gives each
// kind its rule (<zyk/tflite/internal/operators/operator.hpp>: options
// reader, output shapes, plain kernel, XNNPACK check and definition).
// To add an operator: write its rule in operators/<family>.cpp, then give it
// its kind in `op_kind`, its rule's declaration and its line in
// `operator_table` here, each at the same position (a kind without its line,
// or a line out of order, does not compile). The model reader, the
// interpreter, the kernels and the XNNPACK planner reach operators only
// through this table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zyk::tflite {

// Operators known by code; everything else keeps its raw code and name and is
// refused when an interpreter is made.
enum class op_kind {
    unsupported,
    add,
    sub,
    mul,
    div,
    conv_2d,
    depthwise_conv_2d,
    transpose_conv_bias,
    fully_connected,
    max_pool_2d,
    average_pool_2d,
    mean,
    pad,
    reshape,
    resize_bilinear,
    logistic,
    relu,
    relu6,
    prelu,
    hard_swish,
    concatenation,
    strided_slice,
    depth_to_space,
    softmax,
    dequantize,
    densify,
    landmarks_to_matrix,
    crop_by_matrix,
    landmarks_by_matrix,
    // Not an operator: the number of kinds. Keep it last.
    count,
};

inline constexpr std::size_t op_kind_count = static_cast<std::size_t>(op_kind::count);

struct operator_rule;

namespace ops {
extern const operator_rule unsupported_rule;
extern const operator_rule add_rule;
extern const operator_rule sub_rule;
extern const operator_rule mul_rule;
extern const operator_rule div_rule;
extern const operator_rule conv_2d_rule;
extern const operator_rule depthwise_conv_2d_rule;
extern const operator_rule transpose_conv_bias_rule;
extern const operator_rule fully_connected_rule;
extern const operator_rule max_pool_2d_rule;
extern const operator_rule average_pool_2d_rule;
extern const operator_rule mean_rule;
extern const operator_rule pad_rule;
extern const operator_rule reshape_rule;
extern const operator_rule resize_bilinear_rule;
extern const operator_rule logistic_rule;
extern const operator_rule relu_rule;
extern const operator_rule relu6_rule;
extern const operator_rule prelu_rule;
extern const operator_rule hard_swish_rule;
extern const operator_rule concatenation_rule;
extern const operator_rule strided_slice_rule;
extern const operator_rule depth_to_space_rule;
extern const operator_rule softmax_rule;
extern const operator_rule dequantize_rule;
extern const operator_rule densify_rule;
extern const operator_rule landmarks_to_matrix_rule;
extern const operator_rule crop_by_matrix_rule;
extern const operator_rule landmarks_by_matrix_rule;
} // namespace ops

struct operator_table_line {
    op_kind kind;
    const operator_rule* rule;
};

// One line per kind, in the order of `op_kind`.
inline constexpr std::array operator_table = {
    operator_table_line{op_kind::unsupported, &ops::unsupported_rule},
    operator_table_line{op_kind::add, &ops::add_rule},
    operator_table_line{op_kind::sub, &ops::sub_rule},
    operator_table_line{op_kind::mul, &ops::mul_rule},
    operator_table_line{op_kind::div, &ops::div_rule},
    operator_table_line{op_kind::conv_2d, &ops::conv_2d_rule},
    operator_table_line{op_kind::depthwise_conv_2d, &ops::depthwise_conv_2d_rule},
    operator_table_line{op_kind::transpose_conv_bias, &ops::transpose_conv_bias_rule},
    operator_table_line{op_kind::fully_connected, &ops::fully_connected_rule},
    operator_table_line{op_kind::max_pool_2d, &ops::max_pool_2d_rule},
    operator_table_line{op_kind::average_pool_2d, &ops::average_pool_2d_rule},
    operator_table_line{op_kind::mean, &ops::mean_rule},
    operator_table_line{op_kind::pad, &ops::pad_rule},
    operator_table_line{op_kind::reshape, &ops::reshape_rule},
    operator_table_line{op_kind::resize_bilinear, &ops::resize_bilinear_rule},
    operator_table_line{op_kind::logistic, &ops::logistic_rule},
    operator_table_line{op_kind::relu, &ops::relu_rule},
    operator_table_line{op_kind::relu6, &ops::relu6_rule},
    operator_table_line{op_kind::prelu, &ops::prelu_rule},
    operator_table_line{op_kind::hard_swish, &ops::hard_swish_rule},
    operator_table_line{op_kind::concatenation, &ops::concatenation_rule},
    operator_table_line{op_kind::strided_slice, &ops::strided_slice_rule},
    operator_table_line{op_kind::depth_to_space, &ops::depth_to_space_rule},
    operator_table_line{op_kind::softmax, &ops::softmax_rule},
    operator_table_line{op_kind::dequantize, &ops::dequantize_rule},
    operator_table_line{op_kind::densify, &ops::densify_rule},
    operator_table_line{op_kind::landmarks_to_matrix, &ops::landmarks_to_matrix_rule},
    operator_table_line{op_kind::crop_by_matrix, &ops::crop_by_matrix_rule},
    operator_table_line{op_kind::landmarks_by_matrix, &ops::landmarks_by_matrix_rule},
};

// Every kind has exactly its own line: rule_of() can index the table.
constexpr bool operator_table_is_complete()
{
    if (operator_table.size() != op_kind_count) {
        return false;
    }
    for (std::size_t k = 0; k < operator_table.size(); ++k) {
        if (static_cast<std::size_t>(operator_table[k].kind) != k) {
            return false;
        }
    }
    return true;
}
static_assert(operator_table_is_complete(), "operator_table needs one line per op_kind, in the enum's order");

// The rule of a kind (`op_kind::count` is not a kind).
[[nodiscard]] inline const operator_rule& rule_of(op_kind kind) noexcept
{
    return *operator_table[static_cast<std::size_t>(kind)].rule;
}

// The kind the file's operator code names; unsupported when no rule claims
// the code.
[[nodiscard]] op_kind kind_of(std::int32_t builtin_code, const std::string& custom_code) noexcept;

} // namespace zyk::tflite
