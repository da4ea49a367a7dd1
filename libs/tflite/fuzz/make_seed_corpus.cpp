// Writes the fuzz target's seed corpus: small models that together use every
// supported operator. Usage: zyk_tflite_make_seed_corpus <folder>

#include "model_builder.hpp"

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

using namespace zyk::tflite;
using namespace zyk::tflite::testing;

namespace {

// The folder must already exist, since ofstream creates files but no folders. A file of the same
// name is overwritten.
void write(const std::string& folder, const std::string& name, const model_builder& b)
{
    const auto bytes = b.finish();
    std::ofstream(folder + "/" + name + ".tflite", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Repeats the seven values -0.5, -0.25, 0, 0.25, 0.5, 0.75 and 1.0. All are exact in half
// precision too, so stored_weights() can use them for its half-precision constant.
std::vector<float> ramp(std::size_t n)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = 0.25F * static_cast<float>(i % 7) - 0.5F;
    }
    return v;
}

// conv (SAME, stride 2, relu6) -> depthwise (VALID) -> pad -> max pool ->
// average pool -> hard swish -> mean
model_builder convolutions()
{
    model_builder b;
    const auto in = b.tensor({1, 8, 8, 3});
    const auto c1 = b.tensor({1, 4, 4, 4});
    // SAME with stride 2 takes 8 to 4. The filter holds 4 outputs of 3x3 over 3 channels, which is
    // 4 * 3 * 3 * 3 = 108 weights.
    b.op(schema::conv_2d, {in, b.constant({4, 3, 3, 3}, ramp(108)), b.constant({4}, ramp(4))}, {c1},
         schema::conv_2d_options, conv_options(padding_kind::same, 2, 2, activation::relu6));
    const auto c2 = b.tensor({1, 3, 3, 8});
    // VALID with a 2x2 filter takes 4 to 3, and a multiplier of 2 turns 4 channels into 8, so
    // there are 2 * 2 * 8 = 32 weights.
    b.op(schema::depthwise_conv_2d, {c1, b.constant({1, 2, 2, 8}, ramp(32)), b.constant({8}, ramp(8))}, {c2},
         schema::depthwise_conv_2d_options, depthwise_options(padding_kind::valid, 1, 1, 2));
    const auto p = b.tensor({1, 4, 4, 8});
    // The pairs are before and after for each dimension: one row above and one column to the
    // right, so 3x3 becomes 4x4 with uneven padding.
    b.op(schema::pad, {c2, b.constant_ints({4, 2}, {0, 0, 1, 0, 0, 1, 0, 0})}, {p});
    const auto m = b.tensor({1, 2, 2, 8});
    b.op(schema::max_pool_2d, {p}, {m}, schema::pool_2d_options, pool_options(padding_kind::valid, 2, 2, 2, 2));
    const auto a = b.tensor({1, 2, 2, 8});
    // A 3x3 window with stride 1 over a 2x2 picture: every window hangs over the edge, which
    // exercises the padded case of the average.
    b.op(schema::average_pool_2d, {m}, {a}, schema::pool_2d_options, pool_options(padding_kind::same, 1, 1, 3, 3));
    const auto h = b.tensor({1, 2, 2, 8});
    b.op(schema::hard_swish, {a}, {h});
    const auto out = b.tensor({1, 8});
    // Averages over axes 1 and 2, height and width; with keep_dims false they vanish and {1, 2, 2,
    // 8} becomes {1, 8}.
    b.op(schema::mean, {h, b.constant_ints({2}, {1, 2})}, {out}, schema::reducer_options,
         {{schema::reducer_fields::keep_dims, false}});
    b.inputs({in});
    b.outputs({out});
    return b;
}

// resize -> transposed conv -> logistic, beside a fully connected head with
// prelu and softmax
model_builder decoder()
{
    model_builder b;
    const auto in = b.tensor({1, 2, 2, 2});
    const auto r = b.tensor({1, 4, 4, 2});
    b.op(schema::resize_bilinear, {in, b.constant_ints({2}, {4, 4})}, {r}, schema::resize_bilinear_options,
         {{schema::resize_bilinear_fields::half_pixel_centers, true}});
    const auto t = b.tensor({1, 8, 8, 1});
    // Stride 2 doubles 4x4 to 8x8. The filter has one output, a 2x2 window and the 2 channels of
    // the resized input, so 8 weights and one bias.
    b.custom_op(schema::transpose_conv_bias_code, {r, b.constant({1, 2, 2, 2}, ramp(8)), b.constant({1}, {0.1F})},
                {t}, transpose_conv_options(padding_kind::same, 2, 2));
    const auto mask = b.tensor({1, 8, 8, 1});
    b.op(schema::logistic, {t}, {mask});
    const auto fc = b.tensor({1, 3});
    // Takes the same input as the resize and flattens its 2 * 2 * 2 values to 8, hence weights of
    // 3 x 8.
    b.op(schema::fully_connected, {in, b.constant({3, 8}, ramp(24)), b.constant({3}, ramp(3))}, {fc},
         schema::fully_connected_options, {{schema::fully_connected_fields::activation, std::int8_t{0}}});
    const auto pr = b.tensor({1, 3});
    b.op(schema::prelu, {fc, b.constant({3}, {0.1F, 0.2F, 0.3F})}, {pr});
    const auto soft = b.tensor({1, 3});
    b.op(schema::softmax, {pr}, {soft}, schema::softmax_options, {{schema::softmax_fields::beta, 1.0F}});
    b.inputs({in});
    // Both branches end in an output, so neither is dead code in the graph.
    b.outputs({mask, soft});
    return b;
}

// arithmetic with broadcasting, reshape, concatenation, strided slice and
// depth to space
model_builder shapes()
{
    model_builder b;
    const auto x = b.tensor({1, 2, 2, 4});
    const auto y = b.tensor({4});
    const auto s = b.tensor({1, 2, 2, 4});
    // y is a model input and not a constant, so here broadcasting over the last dimension happens
    // between two tensors known only at run time.
    b.op(schema::add, {x, y}, {s}, schema::add_options, activation_options(activation::relu));
    const auto d = b.tensor({1, 2, 2, 4});
    b.op(schema::sub, {s, b.constant({1}, {0.5F})}, {d}, schema::sub_options, activation_options(activation::none));
    const auto m = b.tensor({1, 2, 2, 4});
    // The same tensor is both operands, so this squares it.
    b.op(schema::mul, {d, d}, {m}, schema::mul_options, activation_options(activation::relu_n1_to_1));
    const auto q = b.tensor({1, 2, 2, 4});
    b.op(schema::div, {m, b.constant({4}, {1, 2, 3, 4})}, {q}, schema::div_options,
         activation_options(activation::none));
    const auto space = b.tensor({1, 4, 4, 1});
    // A block size of 2 spreads the 4 channels over 2x2 pixels: {1, 2, 2, 4} becomes {1, 4, 4, 1}.
    b.op(schema::depth_to_space, {q}, {space}, schema::depth_to_space_options,
         {{schema::depth_to_space_fields::block_size, std::int32_t{2}}});
    const auto flat = b.tensor({4, 4});
    // The -1 is worked out from the element count: 16 / 4 = 4 rows.
    b.op(schema::reshape, {space, b.constant_ints({2}, {-1, 4})}, {flat});
    const auto joined = b.tensor({4, 8});
    // Axis -1 means the last one, and the same tensor is joined to itself: 4 + 4 = 8 columns.
    b.op(schema::concatenation, {flat, flat}, {joined}, schema::concatenation_options,
         {{schema::concatenation_fields::axis, std::int32_t{-1}}});
    const auto sliced = b.tensor({2, 4});
    // Rows go from 0 to 4 by 2, giving 0 and 2; bit 0 of begin_mask makes the row start the
    // default one. Columns go from 7 down to 0 by -2 with the end left out, giving 7, 5, 3 and 1.
    // The result is {2, 4}.
    b.op(schema::strided_slice,
         {joined, b.constant_ints({2}, {0, 7}), b.constant_ints({2}, {4, 0}), b.constant_ints({2}, {2, -2})},
         {sliced}, schema::strided_slice_options, {{schema::strided_slice_fields::begin_mask, std::int32_t{1}}});
    const auto r6 = b.tensor({2, 4});
    b.op(schema::relu6, {sliced}, {r6});
    b.inputs({x, y});
    b.outputs({r6});
    return b;
}

// half-precision and sparse weights behind DEQUANTIZE and DENSIFY, and a
// variable tensor
model_builder stored_weights()
{
    model_builder b;
    const auto in = b.tensor({2, 4});
    const auto half = b.constant_half({2, 4}, ramp(8));
    const auto w1 = b.tensor({2, 4});
    b.op(schema::dequantize, {half}, {w1});
    std::vector<std::uint8_t> values(16);
    const float stored[4] = {1, 2, 3, 4};
    std::memcpy(values.data(), stored, sizeof(stored));
    // Axis 1 is stored in blocks of 2 columns. The segments {0, 1, 2} give each row one block and
    // the indices {1, 0} place them: row 0 has its block at columns 2 and 3, row 1 at columns 0
    // and 1. The dense form is {0, 0, 1, 2}, {3, 4, 0, 0}.
    const auto sparse = b.sparse_constant({2, 4}, element_type::float32, {0, 1, 2}, {1},
                                          {{true, 2, {}, {}}, {false, 0, {0, 1, 2}, {1, 0}}, {true, 2, {}, {}}},
                                          values);
    const auto w2 = b.tensor({2, 4});
    b.op(schema::densify, {sparse}, {w2});
    // Not listed among the inputs: the last add reads it as state the interpreter holds, and no
    // operator here writes it.
    const auto state = b.variable({2, 4});
    const auto a = b.tensor({2, 4});
    b.op(schema::add, {in, w1}, {a}, schema::add_options, activation_options(activation::none));
    const auto m = b.tensor({2, 4});
    b.op(schema::mul, {a, w2}, {m}, schema::mul_options, activation_options(activation::none));
    const auto out = b.tensor({2, 4});
    b.op(schema::add, {m, state}, {out}, schema::add_options, activation_options(activation::none));
    b.inputs({in});
    b.outputs({out});
    return b;
}

// the landmark crops: a matrix from four landmarks, a crop of a feature
// map (on XNNPACK) by it, and the landmarks moved by it
model_builder landmark_crops()
{
    model_builder b;
    const auto landmarks = b.tensor({1, 4, 2});
    const auto map = b.tensor({1, 4, 4, 2});
    const auto matrix = b.tensor({1, 4, 4});
    // The matrix comes first because both the crop and the moved landmarks take it as their second
    // input.
    b.custom_op(schema::landmarks_to_matrix_code, {landmarks}, {matrix},
                landmark_crop_options(crop_of({0, 1, 2, 3}, 0, 1, 2, 2, 1.5F)));
    const auto doubled = b.tensor({1, 4, 4, 2});
    // Makes the crop's source a computed tensor and not the model input itself.
    b.op(schema::add, {map, map}, {doubled}, schema::add_options, activation_options(activation::none));
    const auto crop = b.tensor({1, 2, 2, 2});
    b.custom_op(schema::crop_by_matrix_code, {doubled, matrix}, {crop},
                landmark_crop_options(crop_of({}, 0, 0, 2, 2), false));
    const auto moved = b.tensor({1, 4, 2});
    b.custom_op(schema::landmarks_by_matrix_code, {landmarks, matrix}, {moved}, {});
    b.inputs({landmarks, map});
    b.outputs({crop, moved});
    return b;
}

} // namespace

// Takes exactly one argument; any other count prints the usage and returns 2 before a file is
// written.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <corpus folder>\n";
        return 2;
    }
    const std::string folder = argv[1];
    write(folder, "convolutions", convolutions());
    write(folder, "decoder", decoder());
    write(folder, "shapes", shapes());
    write(folder, "stored_weights", stored_weights());
    write(folder, "landmark_crops", landmark_crops());
    return 0;
}
