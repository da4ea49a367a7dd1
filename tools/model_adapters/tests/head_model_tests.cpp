// The head-model folder the build writes: read through the engine with the
// pipeline's sizes, and its landmark vertices where the landmark networks
// put a frontal face's landmarks.

#include "pictures.hpp"
#include "runner.hpp"
#include "written_head_model.hpp"

#include <face_mesh.hpp>
#include <landmarks.hpp>

#include <zyk/ftk_engine/face_mesh.hpp>
#include <zyk/utils/face_model_tables.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace zyk::model_adapters {
namespace {

using tflite::testing::loaded_model;
using tflite::testing::path;

const std::string deps = ZYK_DEPS_DIR;

TEST(written_head_model, loads_through_the_engine_with_the_pipelines_sizes)
{
    const auto& model = testing::written_head_model();
    const auto& mesh = model.head->mesh();
    EXPECT_EQ(mesh.vertex_count(), 3308U);
    EXPECT_EQ(mesh.parameter_count(), 30U);
    EXPECT_EQ(mesh.triangles.size(), 6436U);
    EXPECT_EQ(mesh.pairs.size(), 3308U);
    EXPECT_EQ(model.topology.face_flags.size(), 6436U);
    EXPECT_EQ(model.landmark_vertices,
              std::vector<std::int32_t>(landmark_to_head_vertex.begin(), landmark_to_head_vertex.end()));

    // The result buffers of a head-model face, sized as the pipeline sizes
    // them, are filled whole.
    const auto camera = ftk_camera_model_create(model.head, 720, 1280, 55.0F, {});
    std::vector<float> vertices(9924, NAN);
    std::vector<float> uv(6616, NAN);
    std::vector<std::int32_t> triangles(19308, -1);
    ftk_face_mesh_fill(camera, std::vector<float>(30, 0.1F), vertices, uv, triangles);
    EXPECT_TRUE(std::none_of(vertices.begin(), vertices.end(), [](float v) { return std::isnan(v); }));
    EXPECT_TRUE(std::all_of(uv.begin(), uv.end(), [](float v) { return v >= 0.0F && v <= 1.0F; }));
    EXPECT_TRUE(std::all_of(triangles.begin(), triangles.end(), [](std::int32_t v) { return v >= 0 && v < 3308; }));
}

TEST(written_head_model, puts_its_landmarks_in_the_order_of_a_frontal_faces)
{
    // The adapted network's landmarks of the portrait, in crop pixels.
    loaded_model network(tflite::testing::read_file(deps + "/flow/landmarks_224.tflite"), path::xnnpack);
    ASSERT_TRUE(network.ok()) << network.errors().joined();
    const float* f = testing::astronaut_face;
    const auto square = testing::alignment_crop(f[0], f[1], f[2], f[3]);
    const auto outputs =
        network.run({testing::crop(testing::load_picture(deps + "/images/astronaut.png"), square, 224)});
    ASSERT_EQ(outputs.size(), 5U) << network.errors().joined();
    std::vector<float> seen(136);
    for (std::size_t o = 0; o < 4; ++o) {
        const auto& list = landmarks::output_landmarks()[o];
        for (std::size_t j = 0; j < list.size(); ++j) {
            seen[2 * static_cast<std::size_t>(list[j])] = outputs[o][2 * j] * 224;
            seen[2 * static_cast<std::size_t>(list[j]) + 1] = outputs[o][2 * j + 1] * 224;
        }
    }
    // The head model's, from the front.
    const auto model = testing::project_landmarks({0, 0, 0, 0, 0, 0.8F}, 224, 224);

    // Pairs of landmarks apart by more than 15 % of the face's width in one
    // coordinate on the head model lie the same way round on the face. (The
    // head model's lower contour is not quite symmetric: 6 and 10 differ in
    // height by 13 %.)
    const auto width = [](const std::vector<float>& p) { return p[2 * 16] - p[0]; };
    int pairs = 0;
    std::string swapped;
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < 68; ++i) {
            for (std::size_t j = i + 1; j < 68; ++j) {
                const float m = model[2 * i + c] - model[2 * j + c];
                const float s = seen[2 * i + c] - seen[2 * j + c];
                if (std::abs(m) > 0.15F * width(model)) {
                    ++pairs;
                    if (m * s <= 0) {
                        swapped += " " + std::to_string(i) + "/" + std::to_string(j) + (c == 0 ? "x" : "y");
                    }
                }
            }
        }
    }
    EXPECT_GT(pairs, 2000);
    EXPECT_TRUE(swapped.empty()) << "the other way round:" << swapped;
}

} // namespace
} // namespace zyk::model_adapters
