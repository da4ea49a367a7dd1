// The adapted pose model: the public network's chosen heat maps as
// confidences, and its landmarks, for pictures in 0..255, on both runtime
// paths.

#include "pictures.hpp"
#include "runner.hpp"

#include <pose.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace zyk::model_adapters {
namespace {

using tflite::testing::loaded_model;
using tflite::testing::path;

const std::string deps = ZYK_DEPS_DIR;
constexpr int side = 256;

class adapted_pose : public ::testing::TestWithParam<path> {};

TEST_P(adapted_pose, gives_the_public_joint_maps_as_confidences)
{
    loaded_model adapted(tflite::testing::read_file(deps + "/flow/pose_estimation.tflite"), GetParam());
    loaded_model original(
        tflite::testing::read_file(deps + "/npm/@mediapipe__pose/package/pose_landmark_lite.tflite"), GetParam());
    ASSERT_TRUE(adapted.ok()) << adapted.errors().joined();
    ASSERT_TRUE(original.ok()) << original.errors().joined();
    const auto* maps = TfLiteInterpreterGetOutputTensor(adapted.interpreter(), 1);
    ASSERT_EQ(TfLiteTensorNumDims(maps), 4);
    EXPECT_EQ(TfLiteTensorDim(maps, 1), 64);
    EXPECT_EQ(TfLiteTensorDim(maps, 2), 64);
    EXPECT_EQ(TfLiteTensorDim(maps, 3), pose::joints);

    const auto picture = testing::fit_into(testing::load_picture(deps + "/images/astronaut.png"), side, side);
    auto unit = picture.image.rgb;
    for (auto& v : unit) {
        v /= 255.0F;
    }
    const auto actual = adapted.run({picture.image.rgb});
    const auto reference = original.run({unit});
    ASSERT_EQ(actual.size(), 2U) << adapted.errors().joined();
    ASSERT_EQ(reference.size(), 5U) << original.errors().joined();
    // Public outputs: landmarks [1, 195], flag, mask, heat maps [1, 64, 64, 39], world landmarks.
    const auto& landmarks = reference[0];
    const auto& heatmaps = reference[3];
    ASSERT_EQ(actual[0].size(), landmarks.size());
    float worst = 0;
    for (std::size_t i = 0; i < landmarks.size(); ++i) {
        worst = std::max(worst, std::abs(actual[0][i] - landmarks[i]) / std::max(1.0F, std::abs(landmarks[i])));
    }
    EXPECT_LE(worst, 1e-4F) << "landmarks";

    const std::size_t cells = 64 * 64;
    const std::size_t channels = heatmaps.size() / cells;
    ASSERT_EQ(actual[1].size(), cells * pose::joints);
    worst = 0;
    for (std::size_t c = 0; c < cells; ++c) {
        for (std::size_t j = 0; j < pose::joints; ++j) {
            const double logit = heatmaps[c * channels + static_cast<std::size_t>(pose::joint_channels[j])];
            const double want = 1.0 / (1.0 + std::exp(-logit));
            worst = std::max(worst, static_cast<float>(std::abs(actual[1][c * pose::joints + j] - want)));
        }
    }
    EXPECT_LE(worst, 1e-4F) << "heat maps";
}

INSTANTIATE_TEST_SUITE_P(paths, adapted_pose, ::testing::Values(path::reference, path::xnnpack),
                         [](const auto& info) { return std::string(tflite::testing::path_name(info.param)); });

} // namespace
} // namespace zyk::model_adapters
