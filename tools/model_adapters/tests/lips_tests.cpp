// The written lips model: the contract's shapes, pink and red pixels near the
// crop's centre as lips, skin, dark and blue pixels and pixels far from the
// centre not, the second plane the complement and the fourth input channel
// unread, alike on both kernel paths.

#include "runner.hpp"

#include <lips.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace zyk::model_adapters {
namespace {

using tflite::testing::loaded_model;
using tflite::testing::path;

const std::string deps = ZYK_DEPS_DIR;

class written_lips : public ::testing::TestWithParam<path> {};

TEST_P(written_lips, takes_the_crop_with_the_previous_output_and_marks_pink_pixels_round_the_mouth)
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

    // One pixel per colour along the middle row, where the window leaves
    // the rule alone, then the first colour again far from the middle; the
    // rest black.
    struct colour {
        float r, g, b;
        bool lips;
    };
    const colour colours[] = {
        {180.0F, 80.0F, 90.0F, true}, // lipstick red
        {150.0F, 80.0F, 80.0F, true}, // pale lips
        {208.0F, 151.0F, 151.0F, true}, // the astronaut's upper lip
        {227.0F, 171.0F, 168.0F, true}, // and her lower lip
        {230.0F, 190.0F, 170.0F, false}, // fair skin
        {183.0F, 140.0F, 109.0F, false}, // skin in shadow
        {90.0F, 90.0F, 90.0F, false}, // grey
        {0.0F, 0.0F, 0.0F, false}, // black
        {25.0F, 17.0F, 11.0F, false}, // a dark, slightly warm collar
        {30.0F, 60.0F, 200.0F, false}, // blue
        {120.0F, 70.0F, 150.0F, false}, // purple
    };
    struct spot {
        int x, y;
        const colour& c;
    };
    std::vector<spot> spots;
    for (std::size_t i = 0; i < std::size(colours); ++i) {
        spots.push_back({static_cast<int>(58 + i), lips::side / 2, colours[i]});
    }
    // Lipstick in the crop's corners and beside the mouth is not lips.
    const colour far_lips{180.0F, 80.0F, 90.0F, false};
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{127, 127}, std::pair{2, 64}, std::pair{64, 120}}) {
        spots.push_back({x, y, far_lips});
    }
    const std::size_t plane = static_cast<std::size_t>(lips::side) * lips::side;
    const auto run = [&](float previous) {
        std::vector<float> input(plane * 4, 0.0F);
        for (std::size_t i = 0; i < plane; ++i) {
            input[i * 4 + 3] = previous;
        }
        for (const spot& s : spots) {
            float* p = &input[static_cast<std::size_t>(s.y * lips::side + s.x) * 4];
            p[0] = s.c.r;
            p[1] = s.c.g;
            p[2] = s.c.b;
        }
        return model.run({input});
    };
    const auto fresh = run(0.0F);
    const auto leaned = run(1.0F);
    ASSERT_EQ(fresh.size(), 1U) << model.errors().joined();
    ASSERT_EQ(fresh[0].size(), plane * 2);
    EXPECT_EQ(fresh, leaned) << "the previous output is not read";
    const auto logistic = [](float x) { return 1.0F / (1.0F + std::exp(-x)); };
    for (const spot& s : spots) {
        const std::size_t i = static_cast<std::size_t>(s.y * lips::side + s.x);
        const float p = fresh[0][i * 2];
        const colour& c = s.c;
        const float brightness = c.r + c.g + c.b + lips::darkness;
        const float lean = (c.r - 2.0F * c.g + c.b) / brightness;
        const float warmth = (c.r - c.b) / brightness;
        const float expected = logistic(lips::steepness * (lean - lips::threshold) - lips::window_penalty(s.x, s.y))
            * logistic(lips::steepness * (warmth - lips::warmth_threshold));
        EXPECT_NEAR(p, expected, 1e-4F) << s.x << ", " << s.y;
        EXPECT_EQ(p > 0.5F, c.lips) << s.x << ", " << s.y << ": " << p;
        EXPECT_NEAR(fresh[0][i * 2 + 1], 1.0F - p, 1e-5F) << s.x << ", " << s.y;
    }
}

INSTANTIATE_TEST_SUITE_P(paths, written_lips, ::testing::Values(path::reference, path::xnnpack),
    [](const auto& info) { return tflite::testing::path_name(info.param); });

} // namespace
} // namespace zyk::model_adapters
