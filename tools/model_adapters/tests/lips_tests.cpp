// The written lips model: the contract's shapes, red pixels as lips, the
// second plane the complement and the fourth input channel unread, alike on
// both kernel paths.

#include "runner.hpp"

#include <lips.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace zyk::model_adapters {
namespace {

using tflite::testing::loaded_model;
using tflite::testing::path;

const std::string deps = ZYK_DEPS_DIR;

class written_lips : public ::testing::TestWithParam<path> {};

TEST_P(written_lips, takes_the_crop_with_the_previous_output_and_marks_red_pixels)
{
    loaded_model model(tflite::testing::read_file(deps + "/flow/lips_segmentation.tflite"), GetParam());
    ASSERT_TRUE(model.ok()) << model.errors().joined();
    ASSERT_EQ(TfLiteInterpreterGetInputTensorCount(model.interpreter()), 1);
    ASSERT_EQ(TfLiteInterpreterGetOutputTensorCount(model.interpreter()), 1);
    const TfLiteTensor* tensors[2] = {
        TfLiteInterpreterGetInputTensor(model.interpreter(), 0), TfLiteInterpreterGetOutputTensor(model.interpreter(), 0)};
    const int expected_dims[2][4] = {{1, lips::side, lips::side, 4}, {1, lips::side, lips::side, 2}};
    for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(TfLiteTensorNumDims(tensors[t]), 4);
        for (int d = 0; d < 4; ++d) {
            EXPECT_EQ(TfLiteTensorDim(tensors[t], d), expected_dims[t][d]) << "tensor " << t << " dimension " << d;
        }
    }

    // One pixel per colour; the rest black.
    struct colour {
        float r, g, b;
        bool lips;
    };
    const colour colours[] = {
        {180.0F, 80.0F, 90.0F, true}, // lipstick red
        {150.0F, 80.0F, 80.0F, true}, // pale lips
        {230.0F, 190.0F, 170.0F, false}, // fair skin
        {90.0F, 90.0F, 90.0F, false}, // grey
        {0.0F, 0.0F, 0.0F, false}, // black
        {30.0F, 60.0F, 200.0F, false}, // blue
    };
    const std::size_t plane = static_cast<std::size_t>(lips::side) * lips::side;
    const auto run = [&](float previous) {
        std::vector<float> input(plane * 4, 0.0F);
        for (std::size_t i = 0; i < plane; ++i) {
            input[i * 4 + 3] = previous;
        }
        for (std::size_t i = 0; i < std::size(colours); ++i) {
            input[i * 4] = colours[i].r;
            input[i * 4 + 1] = colours[i].g;
            input[i * 4 + 2] = colours[i].b;
        }
        return model.run({input});
    };
    const auto fresh = run(0.0F);
    const auto leaned = run(1.0F);
    ASSERT_EQ(fresh.size(), 1U) << model.errors().joined();
    ASSERT_EQ(fresh[0].size(), plane * 2);
    EXPECT_EQ(fresh, leaned) << "the previous output is not read";
    for (std::size_t i = 0; i < std::size(colours); ++i) {
        const float p = fresh[0][i * 2];
        const colour& c = colours[i];
        const float redness = (c.r - c.g) / (c.r + c.g + c.b + 1.0F);
        const float expected = 1.0F / (1.0F + std::exp(-lips::steepness * (redness - lips::threshold)));
        EXPECT_NEAR(p, expected, 1e-4F) << i;
        EXPECT_EQ(p > 0.5F, c.lips) << i << ": " << p;
        EXPECT_NEAR(fresh[0][i * 2 + 1], 1.0F - p, 1e-5F) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(paths, written_lips, ::testing::Values(path::reference, path::xnnpack),
    [](const auto& info) { return tflite::testing::path_name(info.param); });

} // namespace
} // namespace zyk::model_adapters
