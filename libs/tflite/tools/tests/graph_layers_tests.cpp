// Layers whose output shape or element order is worked out by the writer:
// turned pictures, strided slices running backwards, softmax, max pools,
// means.

#include "runner.hpp"

#include <zyk/tflite/tools/graph_layers.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace zyk::tflite::tools {
namespace {

using testing::loaded_model;
using testing::path;

std::vector<float> run_one(model_builder& b, int input, int output, const std::vector<float>& values, path p)
{
    b.inputs({input});
    b.outputs({output});
    loaded_model model(b.finish(), p);
    EXPECT_TRUE(model.ok()) << model.errors().joined();
    const auto outputs = model.run({values});
    EXPECT_EQ(outputs.size(), 1U) << model.errors().joined();
    return outputs.empty() ? std::vector<float>{} : outputs[0];
}

class graph_layers : public ::testing::TestWithParam<path> {};

// A 3 x 4 picture of two channels, value 100 y + 10 x + c, seen after each
// count of clockwise quarter turns.
TEST_P(graph_layers, turn_a_picture_by_quarter_turns)
{
    constexpr int h = 3;
    constexpr int w = 4;
    std::vector<float> picture;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 2; ++c) {
                picture.push_back(static_cast<float>(100 * y + 10 * x + c));
            }
        }
    }
    // Where pixel (x, y) of the result comes from, per count of turns.
    const auto source = [&](int q, int x, int y) -> std::pair<int, int> {
        switch (q) {
        case 1: return {y, h - 1 - x};
        case 2: return {w - 1 - x, h - 1 - y};
        default: return {w - 1 - y, x};
        }
    };
    for (int turns = -1; turns <= 4; ++turns) {
        SCOPED_TRACE(turns);
        model_builder b;
        const int in = b.tensor({1, h, w, 2});
        const int out = rotate_quarter_turns(b, in, turns);
        const int q = ((turns % 4) + 4) % 4;
        if (q == 0) {
            EXPECT_EQ(out, in);
            continue;
        }
        const int oh = q == 2 ? h : w;
        const int ow = q == 2 ? w : h;
        ASSERT_EQ(b.shape_of(out), (shape_t{1, oh, ow, 2}));
        const auto turned = run_one(b, in, out, picture, GetParam());
        ASSERT_EQ(turned.size(), picture.size());
        for (int y = 0; y < oh; ++y) {
            for (int x = 0; x < ow; ++x) {
                const auto [sx, sy] = source(q, x, y);
                for (int c = 0; c < 2; ++c) {
                    EXPECT_EQ(turned[static_cast<std::size_t>((y * ow + x) * 2 + c)],
                              static_cast<float>(100 * sy + 10 * sx + c))
                        << "at " << x << "," << y;
                }
            }
        }
    }
}

TEST_P(graph_layers, slice_backwards_and_shrink_a_dimension)
{
    model_builder b;
    const int in = b.tensor({3, 4});
    // Row 1 dropped to a vector, from its last element to its first.
    const int out = strided_slice(b, in, {1, 3}, {2, -1}, {1, -1}, 1);
    ASSERT_EQ(b.shape_of(out), (shape_t{4}));
    std::vector<float> values(12);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<float>(i);
    }
    EXPECT_EQ(run_one(b, in, out, values, GetParam()), (std::vector<float>{7, 6, 5, 4}));
}

TEST_P(graph_layers, softmax_with_a_beta)
{
    model_builder b;
    const int in = b.tensor({1, 3});
    const int out = softmax(b, in, 2.0F);
    const auto p = run_one(b, in, out, {0.0F, 1.0F, -1.0F}, GetParam());
    const double z = 1.0 + std::exp(2.0) + std::exp(-2.0);
    ASSERT_EQ(p.size(), 3U);
    EXPECT_NEAR(p[0], 1.0 / z, 1e-6);
    EXPECT_NEAR(p[1], std::exp(2.0) / z, 1e-6);
    EXPECT_NEAR(p[2], std::exp(-2.0) / z, 1e-6);
}

TEST_P(graph_layers, mean_over_one_dimension_keeps_it)
{
    model_builder b;
    const int in = b.tensor({3, 2});
    const int out = mean(b, in, {0});
    ASSERT_EQ(b.shape_of(out), (shape_t{1, 2}));
    EXPECT_EQ(run_one(b, in, out, {1, 10, 2, 20, 6, 60}, GetParam()), (std::vector<float>{3, 30}));
}

// The largest of each window, over a row as long as the body box's anchors.
TEST_P(graph_layers, max_pool_takes_the_largest_of_each_window)
{
    model_builder b;
    const int in = b.tensor({1, 2, 2254, 1});
    const int out = max_pool(b, in, 1, 2254);
    ASSERT_EQ(b.shape_of(out), (shape_t{1, 2, 1, 1}));
    std::vector<float> values(2 * 2254, -5.0F);
    values[1000] = 3.5F;
    values[2254 + 2253] = -1.0F;
    EXPECT_EQ(run_one(b, in, out, values, GetParam()), (std::vector<float>{3.5F, -1.0F}));
}

INSTANTIATE_TEST_SUITE_P(paths, graph_layers, ::testing::Values(path::reference, path::xnnpack),
                         [](const auto& info) { return std::string(testing::path_name(info.param)); });

} // namespace
} // namespace zyk::tflite::tools
