// The adapted pose model: the public network's landmarks, and a bump round
// each joint's landmark as its heat map, for pictures in 0..255, on both
// runtime paths.

#include "pictures.hpp"
#include "runner.hpp"

#include <pose.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace zyk::model_adapters {
namespace {

using tflite::testing::loaded_model;
using tflite::testing::path;

const std::string deps = ZYK_DEPS_DIR;
constexpr int side = 256;
constexpr int cells = 64;

class adapted_pose : public ::testing::TestWithParam<path> {};

// Both networks run on the same runtime path and see the same fitted picture. The expected heat
// maps are computed from the public network's landmarks, not from the adapted model's own, so an
// error in the adapted landmarks can't hide one in the maps.
TEST_P(adapted_pose, gives_the_public_landmarks_and_a_bump_round_each_joint)
{
    loaded_model adapted(tflite::testing::read_file(deps + "/flow/pose_estimation.tflite"), GetParam());
    loaded_model original(
        tflite::testing::read_file(deps + "/npm/@mediapipe__pose/package/pose_landmark_lite.tflite"), GetParam());
    ASSERT_TRUE(adapted.ok()) << adapted.errors().joined();
    ASSERT_TRUE(original.ok()) << original.errors().joined();
    const auto* maps = TfLiteInterpreterGetOutputTensor(adapted.interpreter(), 1);
    ASSERT_EQ(TfLiteTensorNumDims(maps), 4);
    EXPECT_EQ(TfLiteTensorDim(maps, 1), cells);
    EXPECT_EQ(TfLiteTensorDim(maps, 2), cells);
    EXPECT_EQ(TfLiteTensorDim(maps, 3), pose::joints);

    const auto picture = testing::fit_into(testing::load_picture(deps + "/images/astronaut.png"), side, side);
    // A copy, because the public network takes 0..1 while the adapted one is fed the 0..255 values
    // unchanged.
    auto unit = picture.image.rgb;
    for (auto& v : unit) {
        v /= 255.0F;
    }
    const auto actual = adapted.run({picture.image.rgb});
    const auto reference = original.run({unit});
    ASSERT_EQ(actual.size(), 2U) << adapted.errors().joined();
    ASSERT_EQ(reference.size(), 5U) << original.errors().joined();
    // Public outputs: landmarks [1, 195], flag, mask, heat maps, world landmarks.
    const auto& landmarks = reference[0];
    ASSERT_EQ(actual[0].size(), landmarks.size());
    float worst = 0;
    for (std::size_t i = 0; i < landmarks.size(); ++i) {
        // The error is relative for values above 1 in size and absolute below: with the 1e-4 limit
        // a landmark value of 200 may be off by 0.02, one of 0.5 by 0.0001.
        worst = std::max(worst, std::abs(actual[0][i] - landmarks[i]) / std::max(1.0F, std::abs(landmarks[i])));
    }
    EXPECT_LE(worst, 1e-4F) << "landmarks";

    // Cell (c, r) stands for input pixel (4 c, 4 r).
    constexpr float step = static_cast<float>(side) / cells;
    ASSERT_EQ(actual[1].size(), static_cast<std::size_t>(cells * cells * pose::joints));
    // Starts again from zero so that the landmarks' error does not count towards the heat maps.
    worst = 0;
    for (std::size_t j = 0; j < pose::joints; ++j) {
        // Joints are numbered in the maps' own order; joint_landmarks leads from there to the
        // landmark, whose values start with x and y in input pixels.
        const auto* l = &landmarks[static_cast<std::size_t>(pose::joint_landmarks[j] * pose::landmark_values)];
        // The visibility comes out of the network before its logistic: a raw 0 means a confidence
        // of 0.5.
        const double confidence = 1.0 / (1.0 + std::exp(-static_cast<double>(l[pose::visibility_value])));
        std::size_t best = 0;
        for (std::size_t cell = 0; cell < static_cast<std::size_t>(cells * cells); ++cell) {
            const double dx = static_cast<double>(cell % cells) * step - l[0];
            const double dy = static_cast<double>(cell / cells) * step - l[1];
            // The bump equals the confidence at the landmark itself and falls to half of it at a
            // distance of pose::spread pixels.
            const double want = confidence / (1.0 + (dx * dx + dy * dy) / (pose::spread * pose::spread));
            // The joint is the last dimension, so the values of one cell for all joints lie side
            // by side.
            const float got = actual[1][cell * pose::joints + j];
            worst = std::max(worst, static_cast<float>(std::abs(got - want)));
            // The comparison is strict, so the first of several equal cells stays the best.
            if (got > actual[1][best * pose::joints + j]) {
                best = cell;
            }
        }
        // The best cell is the one nearest the landmark (when it lies on the
        // maps at all).
        if (l[0] >= 0 && l[0] < side && l[1] >= 0 && l[1] < side) {
            EXPECT_LE(std::abs(static_cast<float>(best % cells) * step - l[0]), step / 2 + 1e-3F) << "joint " << j;
            EXPECT_LE(std::abs(static_cast<float>(best / cells) * step - l[1]), step / 2 + 1e-3F) << "joint " << j;
        }
    }
    EXPECT_LE(worst, 1e-4F) << "heat maps";
}

INSTANTIATE_TEST_SUITE_P(paths, adapted_pose, ::testing::Values(path::reference, path::xnnpack),
                         [](const auto& info) { return std::string(tflite::testing::path_name(info.param)); });

} // namespace
} // namespace zyk::model_adapters
