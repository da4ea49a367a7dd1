// The adapted background models: the public model's mask, whatever the
// previous mask holds.

#include "pictures.hpp"
#include "runner.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zyk::model_adapters {
namespace {

using tflite::testing::loaded_model;
using tflite::testing::path;

// Runs an adapted model and its public counterpart on one photograph through the same interpreter
// path and compares their masks value by value. A case names the two model files and the mask
// size, from which the picture and the previous masks are sized. The suite at the end crosses two
// cases with two paths, giving four tests.
const std::string deps = ZYK_DEPS_DIR;

struct background_case {
    const char* adapted;
    const char* original;
    int width;
    int height;
};

class adapted_background : public ::testing::TestWithParam<std::tuple<background_case, path>> {};

TEST_P(adapted_background, gives_the_public_mask_and_takes_a_previous_mask)
{
    const auto& [c, p] = GetParam();
    loaded_model adapted(tflite::testing::read_file(deps + "/flow/" + c.adapted), p);
    loaded_model original(
        tflite::testing::read_file(deps + "/npm/@mediapipe__selfie_segmentation/package/" + c.original), p);
    // ASSERT leaves the test at once on failure, since the tensor queries below need a loaded
    // interpreter.
    ASSERT_TRUE(adapted.ok()) << adapted.errors().joined();
    ASSERT_TRUE(original.ok()) << original.errors().joined();
    ASSERT_EQ(TfLiteInterpreterGetInputTensorCount(adapted.interpreter()), 2);
    const auto* previous = TfLiteInterpreterGetInputTensor(adapted.interpreter(), 1);
    const auto* mask = TfLiteInterpreterGetOutputTensor(adapted.interpreter(), 0);
    ASSERT_EQ(TfLiteTensorNumDims(previous), 4);
    // Equal shapes let a mask the model gave be passed back in as the previous one.
    for (int d = 0; d < 4; ++d) {
        EXPECT_EQ(TfLiteTensorDim(previous, d), TfLiteTensorDim(mask, d)) << "dimension " << d;
    }
    // Height comes before width: the landscape case has 144 in dimension 1 and 256 in dimension 2.
    EXPECT_EQ(TfLiteTensorDim(mask, 1), c.height);
    EXPECT_EQ(TfLiteTensorDim(mask, 2), c.width);

    const auto picture = testing::load_picture(deps + "/images/astronaut.png");
    auto image = testing::resize(picture.rgb, picture.width, picture.height, 3, c.width, c.height);
    for (auto& v : image) {
        v /= 255.0F;
    }
    const std::size_t plane = static_cast<std::size_t>(c.width) * c.height;
    std::vector<float> ones(plane, 1.0F);
    std::vector<float> ramp(plane);
    // Runs from 0 to 1 and restarts every 97 values. As 97 does not divide the width of 256, rows
    // differ: the second starts at 62 / 96.
    for (std::size_t i = 0; i < plane; ++i) {
        ramp[i] = static_cast<float>(i % 97) / 96.0F;
    }
    const auto expected = original.run({image});
    ASSERT_EQ(expected.size(), 1U) << original.errors().joined();
    // Both runs are held against the one mask computed without a previous mask, so an influence of
    // that input shows as a difference.
    for (const auto* prev : {&ones, &ramp}) {
        const auto actual = adapted.run({image, *prev});
        ASSERT_EQ(actual.size(), 1U) << adapted.errors().joined();
        ASSERT_EQ(actual[0].size(), expected[0].size());
        float worst = 0;
        for (std::size_t i = 0; i < expected[0].size(); ++i) {
            worst = std::max(worst, std::abs(actual[0][i] - expected[0][i]));
        }
        // The bound is on the largest difference, not the mean, so one pixel off by more than 1e-4
        // is enough to fail.
        EXPECT_LE(worst, 1e-4F);
    }
}

INSTANTIATE_TEST_SUITE_P(
    models, adapted_background,
    ::testing::Combine(::testing::Values(background_case{"bg_desktop_vert.tflite", "selfie_segmentation.tflite", 256, 256},
                                         background_case{"bg_desktop_horiz.tflite",
                                                         "selfie_segmentation_landscape.tflite", 256, 144}),
                       ::testing::Values(path::reference, path::xnnpack)),
    [](const auto& info) {
        // The square 256 x 256 case becomes "vertical", 256 x 144 "horizontal"; the path's name
        // keeps the test names distinct, as GoogleTest requires.
        return std::string(std::get<0>(info.param).width == std::get<0>(info.param).height ? "vertical" : "horizontal")
               + "_" + tflite::testing::path_name(std::get<1>(info.param));
    });

} // namespace
} // namespace zyk::model_adapters
