// The public float models on both execution paths.

#include "runner.hpp"

#include <zyk/tflite/internal/api_objects.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zyk::tflite::testing {
namespace {

const std::string models = std::string(ZYK_DEPS_DIR) + "/models/";
const std::string images = std::string(ZYK_DEPS_DIR) + "/images/";

struct public_model {
    std::string name;
    int input_size;
    bool signed_range; // inputs in [-1, 1] rather than [0, 1]
    std::size_t outputs;
    std::size_t plain_nodes; // nodes XNNPACK cannot take (concatenations)
};

std::ostream& operator<<(std::ostream& out, const public_model& m)
{
    return out << m.name;
}

class public_models : public ::testing::TestWithParam<public_model> {};

// Both paths on the portrait agree within 1e-4 of each output's largest
// magnitude.
TEST_P(public_models, xnnpack_agrees_with_the_plain_kernels)
{
    const auto& m = GetParam();
    const auto bytes = read_file(models + m.name + ".tflite");
    loaded_model reference(bytes, path::reference);
    loaded_model xnnpack(bytes, path::xnnpack);
    ASSERT_TRUE(reference.ok()) << reference.errors().joined();
    ASSERT_TRUE(xnnpack.ok()) << xnnpack.errors().joined();

    const auto& plan = *xnnpack.interpreter()->impl;
    EXPECT_EQ(plan.node_count() - plan.delegated_node_count(), m.plain_nodes);
    EXPECT_EQ(plan.plan().partitions.size(), 1U);
    EXPECT_TRUE(plan.warmed_up());

    const auto input = load_picture(images + "astronaut.png", m.input_size, m.signed_range);
    const auto expected = reference.run({input});
    const auto actual = xnnpack.run({input});
    ASSERT_EQ(expected.size(), m.outputs) << reference.errors().joined();
    ASSERT_EQ(actual.size(), m.outputs) << xnnpack.errors().joined();
    for (std::size_t o = 0; o < m.outputs; ++o) {
        ASSERT_EQ(actual[o].size(), expected[o].size());
        float scale = 0.0F;
        float worst = 0.0F;
        for (std::size_t i = 0; i < expected[o].size(); ++i) {
            ASSERT_TRUE(std::isfinite(expected[o][i]) && std::isfinite(actual[o][i])) << "output " << o << " " << i;
            scale = std::max(scale, std::abs(expected[o][i]));
            worst = std::max(worst, std::abs(expected[o][i] - actual[o][i]));
        }
        EXPECT_GT(scale, 0.0F) << "output " << o;
        EXPECT_LE(worst, 1e-4F * scale) << "output " << o << ": largest difference " << worst << ", largest value "
                                        << scale;
    }
}

INSTANTIATE_TEST_SUITE_P(models, public_models,
                         ::testing::Values(public_model{"face_detection_short_range", 128, true, 2, 2},
                                           public_model{"face_detection_full_range", 192, true, 2, 0},
                                           public_model{"selfie_segmentation", 256, false, 1, 0},
                                           public_model{"face_landmark", 192, false, 2, 0}),
                         [](const auto& info) { return info.param.name; });

// The face mesh's attention variant: its lips, eyes and irises are drawn by
// parts of the network that crop its feature maps around the mesh's own
// points (the landmark crops). On the test faces both paths agree, and the
// 80 lip points it draws land beside the mesh's points of the same places on
// the lips (on her lips: a crop's matrix half a cell off, or the crop made
// square, puts the astronaut's 1.8 to 4.6 px away on average).
TEST(face_mesh_with_attention, draws_the_lips_where_the_mesh_has_them)
{
    // The mesh points the lips network redraws, in its output's order: the
    // outer contour, the inner one, and two rings between.
    const std::vector<int> lip_points = {
        61,  146, 91,  181, 84,  17,  314, 405, 321, 375, 291, 185, 40,  39,  37,  0,   267, 269, 270, 409,
        78,  95,  88,  178, 87,  14,  317, 402, 318, 324, 308, 191, 80,  81,  82,  13,  312, 311, 310, 415,
        76,  77,  90,  180, 85,  16,  315, 404, 320, 307, 306, 184, 74,  73,  72,  11,  302, 303, 304, 408,
        62,  96,  89,  179, 86,  15,  316, 403, 319, 325, 292, 183, 42,  41,  38,  12,  268, 271, 272, 407};
    struct face {
        const char* picture;
        square part; // the face framed as the face mesh network expects it
        float mean;  // bounds on the lip points' distances, in 192-pixel units
        float farthest;
    };
    const auto bytes = read_file(models + "face_landmark_with_attention.tflite");
    for (const face& f : {face{"astronaut.png", {135, 30, 180}, 1.5F, 4.0F},
                          face{"grace_hopper.jpg", {95, 60, 340}, 2.0F, 4.5F}}) {
        SCOPED_TRACE(f.picture);
        const auto input = load_picture(images + f.picture, f.part, 192, false);
        std::vector<std::vector<std::vector<float>>> results;
        for (const auto p : {path::reference, path::xnnpack}) {
            loaded_model model(bytes, p);
            ASSERT_TRUE(model.ok()) << model.errors().joined();
            results.push_back(model.run({input}));
            ASSERT_EQ(results.back().size(), 7U) << model.errors().joined();
        }
        const auto& mesh = results[0][0];
        const auto& lips = results[0][1];
        ASSERT_EQ(mesh.size(), 468U * 3);
        ASSERT_EQ(lips.size(), 80U * 2);
        for (std::size_t o = 0; o < results[0].size(); ++o) {
            for (std::size_t i = 0; i < results[0][o].size(); ++i) {
                ASSERT_NEAR(results[1][o][i], results[0][o][i], 1e-3F) << "output " << o << " " << i;
            }
        }
        EXPECT_GT(results[0][6][0], 2.0F) << "the face flag (before its sigmoid)";
        float sum = 0.0F;
        float worst = 0.0F;
        for (std::size_t k = 0; k < lip_points.size(); ++k) {
            const auto m = static_cast<std::size_t>(lip_points[k]) * 3;
            const float d = std::hypot(lips[2 * k] - mesh[m], lips[2 * k + 1] - mesh[m + 1]);
            sum += d;
            worst = std::max(worst, d);
        }
        const float mean = sum / static_cast<float>(lip_points.size());
        std::printf("%s: lip points from the mesh's: mean %.2f px, farthest %.2f px (of 192)\n", f.picture,
                    static_cast<double>(mean), static_cast<double>(worst));
        EXPECT_LT(mean, f.mean);
        EXPECT_LT(worst, f.farthest);
    }
}

// The best anchor's score (a sigmoid of the raw classifier output) tells a
// face from no face.
TEST(face_detection, scores_the_portrait_above_pictures_without_faces)
{
    const auto bytes = read_file(models + "face_detection_short_range.tflite");
    for (const auto p : {path::reference, path::xnnpack}) {
        loaded_model model(bytes, p);
        ASSERT_TRUE(model.ok()) << model.errors().joined();
        auto score = [&](const char* picture) {
            const auto outputs = model.run({load_picture(images + picture + ".png", 128, true)});
            EXPECT_EQ(outputs.size(), 2U);
            if (outputs.size() != 2) {
                return 0.0F;
            }
            const float best = *std::max_element(outputs[1].begin(), outputs[1].end());
            return 1.0F / (1.0F + std::exp(-best));
        };
        EXPECT_GT(score("astronaut"), 0.75F) << path_name(p);
        EXPECT_LT(score("coffee"), 0.5F) << path_name(p);
        EXPECT_LT(score("brick"), 0.5F) << path_name(p);
    }
}

} // namespace
} // namespace zyk::tflite::testing
