// Each operator's semantics pinned on a small hand-built model, on both
// execution paths: the plain kernels and the XNNPACK delegate.

#include "model_builder.hpp"
#include "runner.hpp"

#include <zyk/tflite/internal/api_objects.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace zyk::tflite::testing {
namespace {

using f = element_type;

// One model with its inputs and the result worked out for them. Each case runs on both paths and
// must give the same numbers on each.
struct op_case {
    std::string name;
    // A function and not the bytes, so the model is built when its test runs rather than when the
    // table is made.
    std::function<std::vector<std::uint8_t>()> model;
    // One vector for each runtime input, in the order the model lists them; constants do not
    // appear here.
    std::vector<std::vector<float>> inputs;
    std::vector<float> expected; // the first output
    shape_t expected_shape;
    // Nodes the XNNPACK path hands to XNNPACK (the rest run on the plain
    // kernels).
    std::size_t delegated;
};

// Gives GoogleTest a short text for a failing parameter in place of its raw bytes.
std::ostream& operator<<(std::ostream& out, const op_case& c)
{
    return out << c.name;
}

// One operator with runtime inputs `in_shapes`, constants added by `extra`,
// and one output.
std::vector<std::uint8_t> single(std::int32_t code, const std::vector<shape_t>& in_shapes, const shape_t& out_shape,
                                 schema::options_type type, std::vector<option_field> options,
                                 const std::function<std::vector<std::int32_t>(model_builder&)>& extra = {})
{
    model_builder b;
    std::vector<std::int32_t> inputs;
    for (const auto& s : in_shapes) {
        inputs.push_back(b.tensor(s));
    }
    // Two lists are kept: the operator gets the runtime inputs followed by the constants, while
    // the model declares only the runtime inputs. A constant listed among the model's inputs would
    // have to be supplied at each run.
    std::vector<std::int32_t> op_inputs = inputs;
    // An empty function means that the operator has no constants.
    if (extra) {
        for (const auto t : extra(b)) {
            op_inputs.push_back(t);
        }
    }
    const auto out = b.tensor(out_shape);
    b.op(code, op_inputs, {out}, type, std::move(options));
    b.inputs(inputs);
    b.outputs({out});
    return b.finish();
}

// Counts up by one. Started at 0, each value equals its own flat index, so the expected result of
// a slice or rearrangement reads directly as the positions taken.
std::vector<float> iota(std::size_t n, float first = 1.0F)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = first + static_cast<float>(i);
    }
    return v;
}

// Copies the floats as they lie in memory, for constants whose stored values are given as raw
// bytes.
std::vector<std::uint8_t> float_bytes(const std::vector<float>& values)
{
    std::vector<std::uint8_t> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// The values are chosen so that the fused activation changes some elements and leaves others,
// which shows that it is applied after the arithmetic.
std::vector<op_case> arithmetic_cases()
{
    using namespace schema;
    return {
        {"add_broadcast_relu",
         [] {
             // The single constant is added to each element: -0.5, 2.5, -2.5 and 4.5, of which
             // relu turns the negative ones into 0.
             return single(add, {{1, 2, 2, 1}}, {1, 2, 2, 1}, add_options, activation_options(activation::relu),
                           [](model_builder& b) { return std::vector<std::int32_t>{b.constant({1}, {0.5F})}; });
         },
         {{-1, 2, -3, 4}}, {0, 2.5F, 0, 4.5F}, {1, 2, 2, 1}, 1},
        {"sub_relu6",
         [] {
             // The differences are 0.5, 9, -3 and 7; relu6 cuts the second and last to 6 and the
             // third to 0. Swapped operands would give -0.5 first and so 0.
             return single(sub, {{1, 1, 1, 4}, {1, 1, 1, 4}}, {1, 1, 1, 4}, sub_options,
                           activation_options(activation::relu6));
         },
         {{1, 10, -2, 5}, {0.5F, 1, 1, -2}}, {0.5F, 6, 0, 6}, {1, 1, 1, 4}, 1},
        {"mul_channel_broadcast",
         [] {
             // A shape of {2} lines up with the last dimension, so channel 0 is multiplied by 10
             // and channel 1 by -1 at both pixels.
             return single(mul, {{1, 1, 2, 2}}, {1, 1, 2, 2}, mul_options, activation_options(activation::none),
                           [](model_builder& b) { return std::vector<std::int32_t>{b.constant({2}, {10, -1})}; });
         },
         {{1, 2, 3, 4}}, {10, -2, 30, -4}, {1, 1, 2, 2}, 1},
        {"div_relu_n1_to_1",
         [] {
             // The quotients are 0.5, -3, -3 and 0, and the two in the middle are raised to -1.
             return single(div, {{4}}, {4}, div_options, activation_options(activation::relu_n1_to_1),
                           [](model_builder& b) { return std::vector<std::int32_t>{b.constant({4}, {2, 2, -1, 5})}; });
         },
         {{1, -6, 3, 0}}, {0.5F, -1, -1, 0}, {4}, 1},
    };
}

std::vector<op_case> convolution_cases()
{
    using namespace schema;
    return {
        // SAME with stride 2 over an even size pads only below and right.
        {"conv_same_stride2",
         [] {
             // The padding needed is (2 - 1) x 2 + 3 - 4 = 1, and it goes after the data. The
             // first window therefore holds 1 to 3, 5 to 7 and 9 to 11, which sum to 54, plus the
             // bias 0.5. With the padding in front it would hold 1, 2, 5 and 6 and give 14.5.
             return single(conv_2d, {{1, 4, 4, 1}}, {1, 2, 2, 1}, conv_2d_options,
                           conv_options(padding_kind::same, 2, 2), [](model_builder& b) {
                               return std::vector<std::int32_t>{b.constant({1, 3, 3, 1}, std::vector<float>(9, 1.0F)),
                                                                b.constant({1}, {0.5F})};
                           });
         },
         {iota(16)}, {54.5F, 45.5F, 72.5F, 54.5F}, {1, 2, 2, 1}, 1},
        {"conv_valid_dilated_relu",
         [] {
             // Dilation 2 spreads the 2 x 2 filter over the whole 3 x 3 input, so it touches the
             // corners 1, 3, 7 and 9. The first filter adds 1 and 9; the second gives -1, which
             // relu turns into 0.
             return single(conv_2d, {{1, 3, 3, 1}}, {1, 1, 1, 2}, conv_2d_options,
                           conv_options(padding_kind::valid, 1, 1, activation::relu, 2, 2), [](model_builder& b) {
                               return std::vector<std::int32_t>{
                                   b.constant({2, 2, 2, 1}, {1, 0, 0, 1, -1, 0, 0, 0}), b.constant({2}, {0, 0})};
                           });
         },
         {iota(9)}, {10, 0}, {1, 1, 1, 2}, 1},
        {"conv_grouped_without_bias",
         [] {
             return single(conv_2d, {{1, 1, 1, 4}}, {1, 1, 1, 2}, conv_2d_options,
                           conv_options(padding_kind::valid, 1, 1), [](model_builder& b) {
                               // The filter is two channels deep and the input has four, which
                               // makes two groups. The first output is 1 + 2 = 3 from channels 0
                               // and 1, the second 3 - 4 = -1 from channels 2 and 3.
                               return std::vector<std::int32_t>{b.constant({2, 1, 1, 2}, {1, 1, 1, -1})};
                           });
         },
         {{1, 2, 3, 4}}, {3, -1}, {1, 1, 1, 2}, 1},
        {"depthwise_multiplier2_same",
         [] {
             return single(depthwise_conv_2d, {{1, 2, 2, 1}}, {1, 2, 2, 2}, depthwise_conv_2d_options,
                           depthwise_options(padding_kind::same, 1, 1, 2), [](model_builder& b) {
                               // The two output channels alternate in the filter: channel 0 has
                               // four ones, channel 1 a one at the top left and zeros elsewhere.
                               // Channel 0 thus sums the window, 1 + 2 + 3 + 4 + 0.5 = 10.5 at the
                               // first pixel, and channel 1 copies the input.
                               return std::vector<std::int32_t>{b.constant({1, 2, 2, 2}, {1, 1, 1, 0, 1, 0, 1, 0}),
                                                                b.constant({2}, {0.5F, 0})};
                           });
         },
         {{1, 2, 3, 4}}, {10.5F, 1, 6.5F, 2, 7.5F, 3, 4.5F, 4}, {1, 2, 2, 2}, 1},
        {"transpose_conv_same",
         [] {
             model_builder b;
             const auto in = b.tensor({1, 2, 2, 1});
             const auto out = b.tensor({1, 4, 4, 1});
             // The operator takes the input, the filter and the bias in this order. A stride as
             // wide as the filter keeps the stamped copies apart: the input 2 fills the top right
             // block with 2, 4, 6 and 8.
             b.custom_op(transpose_conv_bias_code,
                         {in, b.constant({1, 2, 2, 1}, {1, 2, 3, 4}), b.constant({1}, {0})}, {out},
                         transpose_conv_options(padding_kind::same, 2, 2));
             b.inputs({in});
             b.outputs({out});
             return b.finish();
         },
         {{1, 2, 3, 4}}, {1, 2, 2, 4, 3, 4, 6, 8, 3, 6, 4, 8, 9, 12, 12, 16}, {1, 4, 4, 1}, 1},
        {"transpose_conv_valid_overlapping",
         [] {
             model_builder b;
             const auto in = b.tensor({1, 2, 2, 1});
             const auto out = b.tensor({1, 5, 5, 1});
             // The output is (2 - 1) x 2 + 3 = 5 wide. The copies overlap in the middle row and
             // column, so the centre collects all four, and the bias is added once for each output
             // and not once for each copy: 4 + 1 = 5 at the centre, 1 + 1 = 2 at a corner.
             b.custom_op(transpose_conv_bias_code,
                         {in, b.constant({1, 3, 3, 1}, std::vector<float>(9, 1.0F)), b.constant({1}, {1})}, {out},
                         transpose_conv_options(padding_kind::valid, 2, 2));
             b.inputs({in});
             b.outputs({out});
             return b.finish();
         },
         {{1, 1, 1, 1}},
         {2, 2, 3, 2, 2, 2, 2, 3, 2, 2, 3, 3, 5, 3, 3, 2, 2, 3, 2, 2, 2, 2, 3, 2, 2},
         {1, 5, 5, 1},
         1},
        {"fully_connected_flattens",
         [] {
             // The filter expects three values, so the six are taken as two rows. Row (1, 2, 3)
             // gives 1 - 3 + 1 = -1 and 0.5 x 6 = 3.
             return single(fully_connected, {{1, 2, 3}}, {2, 2}, fully_connected_options,
                           {{fully_connected_fields::activation, std::int8_t{0}}}, [](model_builder& b) {
                               return std::vector<std::int32_t>{b.constant({2, 3}, {1, 0, -1, 0.5F, 0.5F, 0.5F}),
                                                                b.constant({2}, {1, 0})};
                           });
         },
         {{1, 2, 3, 4, 5, 6}}, {-1, 3, -1, 7.5F}, {2, 2}, 1},
        {"fully_connected_keep_dims_relu",
         [] {
             // With keep_num_dims only the last dimension changes, from 3 to 2, and the leading
             // {1, 2} stays. There is no bias, so the first sum is -2 before relu makes it 0.
             return single(fully_connected, {{1, 2, 3}}, {1, 2, 2}, fully_connected_options,
                           {{fully_connected_fields::activation, static_cast<std::int8_t>(activation::relu)},
                            {fully_connected_fields::keep_num_dims, true}},
                           [](model_builder& b) {
                               return std::vector<std::int32_t>{b.constant({2, 3}, {1, 0, -1, 0.5F, 0.5F, 0.5F})};
                           });
         },
         {{1, 2, 3, 4, 5, 6}}, {0, 3, 0, 7.5F}, {1, 2, 2}, 1},
    };
}

std::vector<op_case> pooling_cases()
{
    using namespace schema;
    auto mean_model = [](const shape_t& in, const shape_t& out, std::vector<std::int32_t> axes, bool keep) {
        // Captures by copy because the returned function runs long after these arguments are gone.
        // The capture by reference further in is fine, as that function is called before single
        // returns.
        return [=] {
            return single(mean, {in}, out, reducer_options, {{reducer_fields::keep_dims, keep}},
                          [&](model_builder& b) {
                              // The axes reach the operator as a constant tensor of integers and
                              // only keep_dims is an option.
                              return std::vector<std::int32_t>{
                                  b.constant_ints({static_cast<std::int32_t>(axes.size())}, axes)};
                          });
        };
    };
    // In the spatial means the channels hold 1, 3, 5, 7 and 2, 4, 6, 8, so the results are 4 and
    // 5; one case names the axes as {2, 1} to show that their order does not matter. The last axis
    // is written -1, counted from the end, and averages (1, 2, 3) and (4, 5, 6). That case is
    // expected to stay on the plain kernels.
    return {
        {"max_pool_same_stride2",
         [] {
             // One row and column of padding go below and right, so the windows are 1, 2, 4, 5,
             // then 3, 6, then 7, 8, then 9 alone.
             return single(max_pool_2d, {{1, 3, 3, 1}}, {1, 2, 2, 1}, pool_2d_options,
                           pool_options(padding_kind::same, 2, 2, 2, 2));
         },
         {iota(9)}, {5, 6, 8, 9}, {1, 2, 2, 1}, 1},
        // Averages leave the padding out.
        {"average_pool_same_excludes_padding",
         [] {
             // Each 3 x 3 window covers all four values, so the mean is 10 / 4 = 2.5 everywhere.
             // Dividing by the nine cells of the window would give about 1.1.
             return single(average_pool_2d, {{1, 2, 2, 1}}, {1, 2, 2, 1}, pool_2d_options,
                           pool_options(padding_kind::same, 1, 1, 3, 3));
         },
         {{1, 2, 3, 4}}, {2.5F, 2.5F, 2.5F, 2.5F}, {1, 2, 2, 1}, 1},
        {"average_pool_valid_relu6",
         [] {
             // The second window averages 3, 4, 7 and 20 to 8.5, which relu6 cuts to 6. The limit
             // is applied to the mean: cutting the 20 beforehand would give 5.
             return single(average_pool_2d, {{1, 2, 4, 1}}, {1, 1, 2, 1}, pool_2d_options,
                           pool_options(padding_kind::valid, 2, 2, 2, 2, activation::relu6));
         },
         {{1, 2, 3, 4, 5, 6, 7, 20}}, {3.5F, 6}, {1, 1, 2, 1}, 1},
        {"max_pool_1x1_relu",
         [] {
             // A 1 x 1 window pools nothing, so the activation is the only effect left and must
             // not be dropped with the pooling.
             return single(max_pool_2d, {{1, 1, 2, 1}}, {1, 1, 2, 1}, pool_2d_options,
                           pool_options(padding_kind::valid, 1, 1, 1, 1, activation::relu));
         },
         {{-1, 2}}, {0, 2}, {1, 1, 2, 1}, 1},
        {"average_pool_1x1_strided",
         [] {
             // The window of one cell steps by two and keeps only the top left value. The node
             // count of 0 pins this form to the plain kernels on both paths.
             return single(average_pool_2d, {{1, 2, 2, 1}}, {1, 1, 1, 1}, pool_2d_options,
                           pool_options(padding_kind::valid, 2, 2, 1, 1));
         },
         {{1, 2, 3, 4}}, {1}, {1, 1, 1, 1}, 0},
        {"mean_spatial_keep_dims", mean_model({1, 2, 2, 2}, {1, 1, 1, 2}, {1, 2}, true), {iota(8)}, {4, 5},
         {1, 1, 1, 2}, 1},
        {"mean_spatial", mean_model({1, 2, 2, 2}, {1, 2}, {2, 1}, false), {iota(8)}, {4, 5}, {1, 2}, 1},
        {"mean_last_axis", mean_model({2, 3}, {2}, {-1}, false), {iota(6)}, {2, 5}, {2}, 0},
    };
}

std::vector<op_case> shape_cases()
{
    using namespace schema;
    return {
        {"pad",
         [] {
             return single(pad, {{1, 2, 2, 1}}, {1, 3, 4, 1}, pad_options, {}, [](model_builder& b) {
                 // The constant holds a pair (before, after) for each dimension: one row above and
                 // two columns to the right.
                 return std::vector<std::int32_t>{b.constant_ints({4, 2}, {0, 0, 1, 0, 0, 2, 0, 0})};
             });
         },
         {{1, 2, 3, 4}}, {0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0, 0}, {1, 3, 4, 1}, 1},
        {"reshape_by_shape_tensor",
         [] {
             return single(reshape, {{1, 2, 3}}, {3, 2}, reshape_options, {}, [](model_builder& b) {
                 // The -1 stands for whatever is left over: 6 / 2 = 3 rows.
                 return std::vector<std::int32_t>{b.constant_ints({2}, {-1, 2})};
             });
         },
         {iota(6)}, iota(6), {3, 2}, 1},
        {"reshape_by_option",
         [] {
             // No shape tensor is given here, so the shape has to come from the option.
             return single(reshape, {{1, 2, 3}}, {6}, reshape_options,
                           {{reshape_fields::new_shape, std::vector<std::int32_t>{6}}});
         },
         {iota(6)}, iota(6), {6}, 1},
        {"concatenation_axis1",
         [] {
             return single(concatenation, {{1, 2, 1}, {1, 1, 1}}, {1, 3, 1}, concatenation_options,
                           {{concatenation_fields::axis, std::int32_t{1}}});
         },
         {{1, 2}, {3}}, {1, 2, 3}, {1, 3, 1}, 0},
        {"concatenation_last_axis_relu",
         [] {
             // Axis -1 is the second of two dimensions, so the rows are joined one by one: -1 with
             // 3 and -4, then 2 with 5 and 6. Relu then clears the negative values.
             return single(concatenation, {{2, 1}, {2, 2}}, {2, 3}, concatenation_options,
                           {{concatenation_fields::axis, std::int32_t{-1}},
                            {concatenation_fields::activation, static_cast<std::int8_t>(activation::relu)}});
         },
         {{-1, 2}, {3, -4, 5, 6}}, {0, 3, 0, 2, 5, 6}, {2, 3}, 0},
        {"strided_slice_steps",
         [] {
             return single(strided_slice, {{3, 4}}, {2, 2}, strided_slice_options, {}, [](model_builder& b) {
                 // The constants are begin, end and stride, with end left out of the range. Rows 1
                 // and 2 at columns 0 and 2 give 4, 6, 8 and 10.
                 return std::vector<std::int32_t>{b.constant_ints({2}, {1, 0}), b.constant_ints({2}, {3, 4}),
                                                  b.constant_ints({2}, {1, 2})};
             });
         },
         {iota(12, 0)}, {4, 6, 8, 10}, {2, 2}, 0},
        // Rows taken in runs: the inner dimensions whole, then part of one.
        {"strided_slice_runs_of_rows",
         [] {
             return single(strided_slice, {{2, 3, 4}}, {2, 2, 4}, strided_slice_options, {}, [](model_builder& b) {
                 // From each of the two blocks rows 1 and 2 are taken whole, so eight neighbouring
                 // values can be copied at a time: 4 to 11, then 16 to 23.
                 return std::vector<std::int32_t>{b.constant_ints({3}, {0, 1, 0}), b.constant_ints({3}, {2, 3, 4}),
                                                  b.constant_ints({3}, {1, 1, 1})};
             });
         },
         {iota(24, 0)}, {4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18, 19, 20, 21, 22, 23}, {2, 2, 4}, 0},
        {"strided_slice_runs_within_rows",
         [] {
             return single(strided_slice, {{2, 3, 4}}, {1, 2, 2}, strided_slice_options, {}, [](model_builder& b) {
                 // Block 1 starts at 12; its rows 0 and 2 at columns 1 and 2 give 13, 14, 21 and
                 // 22. The step over row 1 limits a run to two values.
                 return std::vector<std::int32_t>{b.constant_ints({3}, {1, 0, 1}), b.constant_ints({3}, {2, 3, 3}),
                                                  b.constant_ints({3}, {1, 2, 1})};
             });
         },
         {iota(24, 0)}, {13, 14, 21, 22}, {1, 2, 2}, 0},
        {"strided_slice_reversed_with_end_mask",
         [] {
             // Mask 3 sets the bits of both axes, so the given ends are ignored and each axis runs
             // back to its first element. An end of 0 that counted would stop before row 0 and
             // column 0.
             return single(strided_slice, {{3, 4}}, {3, 4}, strided_slice_options,
                           {{strided_slice_fields::end_mask, std::int32_t{3}}}, [](model_builder& b) {
                               // A begin of -1 is the last row, 2, so the walk starts at the value
                               // 11.
                               return std::vector<std::int32_t>{b.constant_ints({2}, {-1, 3}),
                                                                b.constant_ints({2}, {0, 0}),
                                                                b.constant_ints({2}, {-1, -1})};
                           });
         },
         {iota(12, 0)}, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {3, 4}, 0},
        {"strided_slice_shrink_axis",
         [] {
             // Bit 0 takes the single index 1 on the first axis and removes that axis, which
             // leaves the shape {2} and not {1, 2}.
             return single(strided_slice, {{3, 4}}, {2}, strided_slice_options,
                           {{strided_slice_fields::shrink_axis_mask, std::int32_t{1}}}, [](model_builder& b) {
                               return std::vector<std::int32_t>{b.constant_ints({2}, {1, 1}),
                                                                b.constant_ints({2}, {2, 3}),
                                                                b.constant_ints({2}, {1, 1})};
                           });
         },
         {iota(12, 0)}, {5, 6}, {2}, 0},
        {"depth_to_space",
         [] {
             // The four channels of a pixel become a 2 x 2 block: pixel 0 gives 0, 1 over 2, 3 and
             // pixel 1 gives 4, 5 over 6, 7, so the first output row is 0, 1, 4, 5.
             return single(depth_to_space, {{1, 1, 2, 4}}, {1, 2, 4, 1}, depth_to_space_options,
                           {{depth_to_space_fields::block_size, std::int32_t{2}}});
         },
         {iota(8, 0)}, {0, 1, 4, 5, 2, 3, 6, 7}, {1, 2, 4, 1}, 1},
        // Each pixel's channels are taken as block rows, then block
        // columns, then output channels.
        {"depth_to_space_two_channels",
         [] {
             // With two output channels the values move in pairs: pixel 0 puts (0, 1) and (2, 3)
             // in the upper row and (4, 5) and (6, 7) in the lower. One output channel alone could
             // not show a mix-up between block position and channel.
             return single(depth_to_space, {{1, 1, 2, 8}}, {1, 2, 4, 2}, depth_to_space_options,
                           {{depth_to_space_fields::block_size, std::int32_t{2}}});
         },
         {iota(16, 0)}, {0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15}, {1, 2, 4, 2}, 1},
    };
}

std::vector<op_case> resize_cases()
{
    using namespace schema;
    // The three ways of placing the output grid share one model and differ only in these two
    // flags.
    auto model = [](bool align_corners, bool half_pixel) {
        return [=] {
            return single(resize_bilinear, {{1, 2, 2, 1}}, {1, 4, 4, 1}, resize_bilinear_options,
                          {{resize_bilinear_fields::align_corners, align_corners},
                           {resize_bilinear_fields::half_pixel_centers, half_pixel}},
                          [](model_builder& b) { return std::vector<std::int32_t>{b.constant_ints({2}, {4, 4})}; });
        };
    };
    // Input rows {0, 1} and {2, 3}: each output is 2 y + x at its source
    // position.
    auto grid = [](std::vector<float> c) {
        // The input and output are square, so one list of source positions serves for rows and
        // columns alike. For y = 0.25 and x = 0.75 the value is 1.25.
        std::vector<float> out;
        for (const float y : c) {
            for (const float x : c) {
                out.push_back(2 * y + x);
            }
        }
        return out;
    };
    // Output i is read from these source positions. Half pixel: (i + 0.5) / 2 - 0.5, which is
    // -0.25, 0.25, 0.75 and 1.25 with the ends held to 0 and 1. Aligned corners: i / 3, so the
    // first and last samples meet the input's. Legacy: i / 2, where the last, 1.5, is held to 1.
    return {
        {"resize_half_pixel", model(false, true), {{0, 1, 2, 3}}, grid({0, 0.25F, 0.75F, 1}), {1, 4, 4, 1}, 1},
        {"resize_align_corners", model(true, false), {{0, 1, 2, 3}}, grid({0, 1.0F / 3, 2.0F / 3, 1}), {1, 4, 4, 1}, 1},
        {"resize_legacy", model(false, false), {{0, 1, 2, 3}}, grid({0, 0.5F, 1, 1}), {1, 4, 4, 1}, 1},
    };
}

std::vector<op_case> activation_cases()
{
    using namespace schema;
    // Chosen to fall on both sides of the bends: -4 lies where hard_swish is flat at 0, -1 and 1
    // in its curved part, x (x + 3) / 6, and 8 above the limit of relu6.
    const std::vector<float> x = {-4, -1, 0, 1, 4, 8};
    auto unary = [](std::int32_t code) { return [=] { return single(code, {{6}}, {6}, no_options, {}); }; };
    auto softmax_model = [](const shape_t& s, float beta) {
        // Softmax works along the last axis, so each row sums to 1 by itself. Beta multiplies the
        // inputs first: with beta 2 the inputs 1 and 2 differ by 2, and the first share is 1 / (1
        // + e^2) = 0.1192. The case with beta 2 is expected to stay on the plain kernels.
        return [=] { return single(softmax, {s}, s, softmax_options, {{softmax_fields::beta, beta}}); };
    };
    return {
        {"logistic", unary(logistic), {x}, {0.0179862F, 0.2689414F, 0.5F, 0.7310586F, 0.9820138F, 0.9996646F}, {6}, 1},
        {"relu", unary(relu), {x}, {0, 0, 0, 1, 4, 8}, {6}, 1},
        {"relu6", unary(relu6), {x}, {0, 0, 0, 1, 4, 6}, {6}, 1},
        {"hard_swish", unary(hard_swish), {x}, {0, -1.0F / 3, 0, 2.0F / 3, 4, 8}, {6}, 1},
        {"prelu_per_channel",
         [] {
             return single(prelu, {{1, 1, 2, 2}}, {1, 1, 2, 2}, no_options, {}, [](model_builder& b) {
                 // One slope for each channel: -2 and -4 both use 0.5, while the positive 3 passes
                 // unchanged.
                 return std::vector<std::int32_t>{b.constant({1, 1, 2}, {0.1F, 0.5F})};
             });
         },
         {{-1, -2, 3, -4}}, {-0.1F, -1, 3, -2}, {1, 1, 2, 2}, 1},
        {"prelu_per_element",
         [] {
             return single(prelu, {{1, 1, 2, 2}}, {1, 1, 2, 2}, no_options, {}, [](model_builder& b) {
                 // A slope for each element, so -4 now uses 0.4 and gives -1.6. Only the slopes'
                 // shape differs from the case before, and that moves the node to the plain
                 // kernels.
                 return std::vector<std::int32_t>{b.constant({1, 1, 2, 2}, {0.1F, 0.2F, 0.3F, 0.4F})};
             });
         },
         {{-1, -2, 3, -4}}, {-0.1F, -0.4F, 3, -1.6F}, {1, 1, 2, 2}, 0},
        {"softmax", softmax_model({2, 2}, 1.0F), {{1, 2, 0, 0}}, {0.2689414F, 0.7310586F, 0.5F, 0.5F}, {2, 2}, 1},
        {"softmax_beta", softmax_model({1, 2}, 2.0F), {{1, 2}}, {0.1192029F, 0.8807971F}, {1, 2}, 0},
    };
}

// Constants stored as half floats or sparse, expanded when the model is read.
std::vector<op_case> folding_cases()
{
    using namespace schema;
    // Builds a file of two operators: one expands the stored constant, the other adds the result
    // to the input. The cases expect one delegated node, the addition, because the expansion is
    // already done when the model is read.
    auto add_to = [](const std::function<std::int32_t(model_builder&)>& weights, std::int32_t folding_code,
                     const shape_t& s) {
        return [=] {
            model_builder b;
            const auto in = b.tensor(s);
            const auto stored = weights(b);
            const auto dense = b.tensor(s);
            // The operator reads a constant and writes a tensor without data of its own; folding
            // has to fill that tensor before the addition can use it as a constant.
            b.op(folding_code, {stored}, {dense});
            const auto out = b.tensor(s);
            b.op(add, {in, dense}, {out}, add_options, activation_options(activation::none));
            b.inputs({in});
            b.outputs({out});
            return b.finish();
        };
    };
    // The nearest half float to 0.1 is 0.0999756, so the first sum is 1.0999756. It differs from
    // 1.1 by more than the tolerance, so the case also fails if the rounding to half precision is
    // lost.
    return {
        {"dequantize_half_constant",
         add_to([](model_builder& b) { return b.constant_half({3}, {0.1F, 1.5F, -2}); }, dequantize, {3}),
         {{1, 1, 1}}, {1.0999756F, 2.5F, -1}, {3}, 1},
        {"densify_compressed_rows",
         add_to(
             [](model_builder& b) {
                 // The segments {0, 1, 3} give row 0 one entry and row 1 two. Their columns 1,
                 // then 0 and 2, place 5 in the first row and 7 and 8 in the second.
                 return b.sparse_constant({2, 3}, f::float32, {0, 1}, {},
                                          {{true, 2, {}, {}}, {false, 0, {0, 1, 3}, {1, 0, 2}}},
                                          float_bytes({5, 7, 8}));
             },
             densify, {2, 3}),
         {std::vector<float>(6, 0.0F)}, {0, 5, 0, 7, 0, 8}, {2, 3}, 1},
        {"densify_blocks",
         add_to(
             [](model_builder& b) {
                 // The third level is a block two wide that divides dimension 1, so the four
                 // columns are two block columns. Row 0 stores block column 1, which puts 1 and 2
                 // in columns 2 and 3; row 1 stores block column 0 and starts with 3 and 4.
                 return b.sparse_constant({2, 4}, f::float32, {0, 1, 2}, {1},
                                          {{true, 2, {}, {}}, {false, 0, {0, 1, 2}, {1, 0}}, {true, 2, {}, {}}},
                                          float_bytes({1, 2, 3, 4}));
             },
             densify, {2, 4}),
         {std::vector<float>(8, 0.0F)}, {0, 0, 1, 2, 3, 4, 0, 0}, {2, 4}, 1},
    };
}

// The landmark crops, worked out by hand. A 4 x 4 matrix takes a crop's
// point (u, v, z, 1), in crop cells, to the map's or picture's.
std::vector<op_case> landmark_crop_cases()
{
    using namespace schema;
    auto to_matrix = [](const shape_t& landmarks, const landmark_crop& crop) {
        return [=] {
            model_builder b;
            const auto in = b.tensor(landmarks);
            // One 4 x 4 matrix for each entry of the batch, whatever the number of landmarks or
            // their coordinates.
            const auto out = b.tensor({landmarks[0], 4, 4});
            b.custom_op(landmarks_to_matrix_code, {in}, {out}, landmark_crop_options(crop));
            b.inputs({in});
            b.outputs({out});
            return b.finish();
        };
    };
    auto crop_by = [](const shape_t& map, std::int32_t height, std::int32_t width) {
        return [=] {
            model_builder b;
            const auto in = b.tensor(map);
            const auto matrix = b.tensor({map[0], 4, 4});
            // Batch and channels come from the map, height and width from the options; the same
            // two numbers go into both, since the declared shape and the options have to agree.
            const auto out = b.tensor({map[0], height, width, map[3]});
            // The false leaves out the landmark fields: this operator is given its matrix and
            // needs only the crop's size.
            b.custom_op(crop_by_matrix_code, {in, matrix}, {out},
                        landmark_crop_options(crop_of({}, 0, 0, height, width), false));
            b.inputs({in, matrix});
            b.outputs({out});
            return b.finish();
        };
    };
    auto moved_by = [](const shape_t& landmarks) {
        return [=] {
            model_builder b;
            const auto in = b.tensor(landmarks);
            const auto matrix = b.tensor({landmarks[0], 4, 4});
            // The landmarks keep their shape, with two or three coordinates each; the operator
            // needs no options.
            const auto out = b.tensor(landmarks);
            b.custom_op(landmarks_by_matrix_code, {in, matrix}, {out}, {});
            b.inputs({in, matrix});
            b.outputs({out});
            return b.finish();
        };
    };
    const auto affine = [](float a, float b, float tx, float c, float d, float ty) {
        // Written row by row: x = a u + b v + tx and y = c u + d v + ty, while z passes through
        // unchanged.
        return std::vector<float>{a, b, 0, tx, c, d, 0, ty, 0, 0, 1, 0, 0, 0, 0, 1};
    };
    // A 4 x 4 map holding 1..16 row by row, in two channels (the second
    // ten times the first).
    std::vector<float> map;
    for (int i = 1; i <= 16; ++i) {
        map.push_back(static_cast<float>(i));
        // The tenfold second channel shows at once when a kernel mixes up channels: each expected
        // pair must keep the ratio of 1 to 10.
        map.push_back(10.0F * static_cast<float>(i));
    }
    // A matrix divides the box by the cells: 8 over 4 columns is 2, 3 over 2 rows is 1.5, from the
    // corner (4 - 4, 4.5 - 1.5). The target rotation's box has no width, hence its zero u scale.
    // Crops sample at cell centres: with a shift of 0.5, cell 0 goes to 0.5 + 0.5 = 1, which is
    // column 0.5 once the half is taken off again, between 5 and 6 in row 1. For landmarks the
    // matrix is applied directly: (1, 2) gives -4 + 5 = 1 and 2 + 1 = 3.
    return {
        // Level: the corners (2, 4) and (6, 4); the box over x 2..6 and
        // y 3..6 (the first landmark, (9, 9), is not boxed), 8 x 3 once
        // widened twice along x, centred on (4, 4.5), on 4 x 2 cells.
        {"landmarks_to_matrix_level_box",
         to_matrix({1, 5, 2}, crop_of({1, 2, 3, 4}, 1, 2, 2, 4, 2)),
         {{9, 9, 2, 4, 6, 4, 4, 3, 4, 6}},
         affine(2, 0, 0, 0, 1.5F, 3),
         {1, 4, 4},
         0},
        // Turned a quarter: from (1, 1) to (1, 5) the crop's u runs down the
        // picture and its v leftwards; the box spans y 1..5 and x 0..3, its
        // first corner at (3, 1) and its far corner at (0, 5). The third
        // coordinate plays no part.
        {"landmarks_to_matrix_turned_quarter",
         to_matrix({1, 4, 3}, crop_of({0, 1, 2, 3}, 0, 1, 3, 4)),
         {{1, 1, 7, 1, 5, -7, 0, 3, 1, 3, 3, 2}},
         affine(0, -1, 3, 1, 0, 1),
         {1, 4, 4},
         0},
        // A target rotation of a quarter turn leaves the crop upright when
        // the corners' line runs down the picture.
        {"landmarks_to_matrix_target_rotation",
         to_matrix({1, 2, 2}, crop_of({0, 1}, 0, 1, 4, 2, 2, 1.5707964F)),
         {{2, 0, 2, 4}},
         affine(0, 0, 2, 0, 1, 0),
         {1, 4, 4},
         0},
        // Moved half a cell right and a cell down: cell (u, v) takes the map
        // at column u + 0.5, row v + 1.
        {"crop_by_matrix_shifted", crop_by({1, 4, 4, 2}, 2, 2), {map, affine(1, 0, 0.5F, 0, 1, 1)},
         {5.5F, 55, 6.5F, 65, 9.5F, 95, 10.5F, 105}, {1, 2, 2, 2}, 0},
        // Turned a quarter: cell (u, v) falls on column 3 - v, row u.
        {"crop_by_matrix_turned", crop_by({1, 4, 4, 2}, 2, 2), {map, affine(0, -1, 4, 1, 0, 0)},
         {4, 40, 8, 80, 3, 30, 7, 70}, {1, 2, 2, 2}, 0},
        // Halved and moved: 2 x 1 cells over the map's top two rows, each
        // cell's centre between four of its cells.
        {"crop_by_matrix_scaled", crop_by({1, 4, 4, 2}, 1, 2), {map, affine(2, 0, 0, 0, 2, 0)},
         {3.5F, 35, 5.5F, 55}, {1, 1, 2, 2}, 0},
        // Past the map's left edge: half the first column, then nothing.
        {"crop_by_matrix_outside_is_zero", crop_by({1, 4, 4, 2}, 1, 2), {map, affine(1, 0, -1.5F, 0, 1, 0)},
         {0, 0, 0.5F, 5}, {1, 1, 2, 2}, 0},
        // Far past it, or not a number: nothing.
        {"crop_by_matrix_far_outside_is_zero", crop_by({1, 4, 4, 2}, 1, 2),
         {map, affine(1, 0, 1e30F, 0, 1, std::nanf(""))}, {0, 0, 0, 0}, {1, 1, 2, 2}, 0},
        {"landmarks_by_matrix_2d", moved_by({1, 2, 2}), {{1, 2, 3, -1}, affine(0, -2, 5, 2, 0, 1)},
         {1, 3, 7, 7}, {1, 2, 2}, 0},
        {"landmarks_by_matrix_3d", moved_by({1, 1, 3}),
         {{1, 2, 3}, {1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 2, 1, 0, 0, 0, 1}}, {4, 2, 7}, {1, 1, 3}, 0},
    };
}

std::vector<op_case> all_cases()
{
    std::vector<op_case> all;
    // A new group of cases is run only once it is added to this list.
    for (auto part : {arithmetic_cases(), convolution_cases(), pooling_cases(), shape_cases(), resize_cases(),
                      activation_cases(), folding_cases(), landmark_crop_cases()}) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Each parameter pairs a case with a path, so a failure names the path it happened on.
class operator_semantics : public ::testing::TestWithParam<std::tuple<op_case, path>> {};

TEST_P(operator_semantics, gives_the_expected_output)
{
    const auto& [c, p] = GetParam();
    // The model is built anew for each path, so nothing is carried over from one run to the next.
    loaded_model m(c.model(), p);
    ASSERT_TRUE(m.ok()) << m.errors().joined();
    const auto outputs = m.run(c.inputs);
    // The first output is indexed below, so an empty result has to end the test here, with the
    // reported errors.
    ASSERT_FALSE(outputs.empty()) << m.errors().joined();
    const auto* tensor = TfLiteInterpreterGetOutputTensor(m.interpreter(), 0);
    shape_t dims;
    for (int32_t d = 0; d < TfLiteTensorNumDims(tensor); ++d) {
        dims.push_back(TfLiteTensorDim(tensor, d));
    }
    EXPECT_EQ(dims, c.expected_shape);
    // Asserted rather than expected, because the loop indexes both vectors by the expected size.
    ASSERT_EQ(outputs[0].size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        // The tolerance grows with the expected value above 1, to 0.000725 for 72.5, and stays at
        // 0.00001 below it.
        EXPECT_NEAR(outputs[0][i], c.expected[i], 1e-5F * std::max(1.0F, std::abs(c.expected[i]))) << "element " << i;
    }
    const auto& impl = *m.interpreter()->impl;
    // Pins where the nodes ran. Without this an operator that XNNPACK no longer takes would fall
    // back to the plain kernels and still give the right numbers, so the case would quietly test
    // one path twice.
    EXPECT_EQ(impl.delegated_node_count(), p == path::xnnpack ? c.delegated : 0U);
}

INSTANTIATE_TEST_SUITE_P(operators, operator_semantics,
                         ::testing::Combine(::testing::ValuesIn(all_cases()),
                                            ::testing::Values(path::reference, path::xnnpack)),
                         [](const auto& info) {
                             // Each case appears once for each path, so the path's name is needed
                             // to keep the test names unique.
                             return std::get<0>(info.param).name + "_" + path_name(std::get<1>(info.param));
                         });

} // namespace
} // namespace zyk::tflite::testing
