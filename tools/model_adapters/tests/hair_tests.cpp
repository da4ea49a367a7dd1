// The written hair models: the contract's shapes, dark pixels as hair and
// the previous mask leaning the result, alike on both kernel paths.

#include "runner.hpp"

#include <hair.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace zyk::model_adapters {
namespace {

using tflite::testing::loaded_model;
using tflite::testing::path;

// Loads each written hair model on both kernel paths, checks its tensor shapes, then runs it twice
// on one half black, half white picture. The runs differ only in the previous mask, empty and then
// full, so a change in the result shows the mask's pull. The caller passes that mask in as the
// first input.
const std::string deps = ZYK_DEPS_DIR;

struct hair_case {
    const char* name;
    int width;
    int height;
};

class written_hair : public ::testing::TestWithParam<std::tuple<hair_case, path>> {};

TEST_P(written_hair, takes_the_previous_mask_then_the_picture_and_marks_dark_pixels)
{
    const auto& [c, p] = GetParam();
    loaded_model model(tflite::testing::read_file(deps + "/flow/" + c.name), p);
    ASSERT_TRUE(model.ok()) << model.errors().joined();
    // Fatal, since the tensor at index 1 is fetched next.
    ASSERT_EQ(TfLiteInterpreterGetInputTensorCount(model.interpreter()), 2);
    const auto* previous = TfLiteInterpreterGetInputTensor(model.interpreter(), 0);
    const auto* image = TfLiteInterpreterGetInputTensor(model.interpreter(), 1);
    const auto* mask = TfLiteInterpreterGetOutputTensor(model.interpreter(), 0);
    // Batch, height, width, channels, in the order previous mask, picture, new mask.
    const int expected_dims[3][4] = {{1, c.height, c.width, 1}, {1, c.height, c.width, 3}, {1, c.height, c.width, 1}};
    const TfLiteTensor* tensors[3] = {previous, image, mask};
    for (int t = 0; t < 3; ++t) {
        ASSERT_EQ(TfLiteTensorNumDims(tensors[t]), 4);
        for (int d = 0; d < 4; ++d) {
            EXPECT_EQ(TfLiteTensorDim(tensors[t], d), expected_dims[t][d]) << "tensor " << t << " dimension " << d;
        }
    }

    // Left half black, right half white.
    const std::size_t plane = static_cast<std::size_t>(c.width) * c.height;
    std::vector<float> picture(plane * 3, 1.0F);
    for (std::size_t i = 0; i < plane; ++i) {
        // i % width is the pixel's column, so every row is split at the same place.
        if (static_cast<int>(i % static_cast<std::size_t>(c.width)) < c.width / 2) {
            picture[i * 3] = picture[i * 3 + 1] = picture[i * 3 + 2] = 0.0F;
        }
    }
    const std::vector<float> none(plane, 0.0F);
    const std::vector<float> all(plane, 1.0F);
    const auto fresh = model.run({none, picture});
    const auto leaned = model.run({all, picture});
    ASSERT_EQ(fresh.size(), 1U) << model.errors().joined();
    ASSERT_EQ(leaned.size(), 1U) << model.errors().joined();
    // Guards the reads at the two indices below.
    ASSERT_EQ(fresh[0].size(), plane);
    // The two ends of the top row: column 0 is black, the last column white.
    const std::size_t dark = 0;
    const std::size_t bright = static_cast<std::size_t>(c.width) - 1;
    EXPECT_GT(fresh[0][dark], 0.9F);
    EXPECT_LT(fresh[0][bright], 0.01F);
    // Strictly greater, so the first result must stay short of its upper limit even on black,
    // leaving the previous mask room to raise it.
    EXPECT_GT(leaned[0][dark], fresh[0][dark]);
    EXPECT_GT(leaned[0][bright], fresh[0][bright]);
}

// The horizontal model uses the upright sizes swapped; the test's name is derived from which side
// is longer.
INSTANTIATE_TEST_SUITE_P(models, written_hair,
    ::testing::Combine(::testing::Values(hair_case{"hair_lite_vert.tflite", hair::upright_width, hair::upright_height},
                           hair_case{"hair_lite_horiz.tflite", hair::upright_height, hair::upright_width}),
        ::testing::Values(path::reference, path::xnnpack)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).width < std::get<0>(info.param).height ? "vertical" : "horizontal")
            + "_" + tflite::testing::path_name(std::get<1>(info.param));
    });

} // namespace
} // namespace zyk::model_adapters
