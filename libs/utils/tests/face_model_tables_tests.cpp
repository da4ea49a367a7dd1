/*
 * Holds the face tables and the built-in head mesh to their expected contents. The table tests
 * compare landmark subsets, landmark groups and detector anchors with known values. The mesh tests
 * share a fixture and go from sizes and bounds to topology, texture layout and the position of
 * landmarks on the head. The last test generates the mesh source again and compares it with the
 * file in the source tree, so the landmark table, the generator and that file have to change
 * together.
 */
#include <zyk/utils/face_model_tables.hpp>

#include <face_mesh/face_mesh_generator.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

TEST(face_model_tables, landmark_subsets_and_their_inverse_maps)
{
    ASSERT_EQ(zyk::landmark_subsets.size(), 3u);
    EXPECT_EQ(zyk::landmark_subsets[0].landmarks.size(), 21u);
    EXPECT_EQ(zyk::landmark_subsets[1].landmarks.size(), 52u);
    EXPECT_EQ(zyk::landmark_subsets[2].landmarks.size(), 64u);

    struct row {
        std::size_t subset;
        std::int32_t landmark;
        std::int32_t position; // -1: absent
    };
    const row rows[] = {
        {0, 36, 0}, {0, 45, 9}, {0, 27, 12}, {0, 35, 20}, {0, 0, -1},
        {1, 7, 0}, {1, 36, 22}, {1, 45, 31}, {1, 67, 51}, {1, 60, -1}, {1, 10, -1},
        {2, 1, 0}, {2, 61, 58}, {2, 60, -1}, {2, 64, -1}, {2, 16, -1}, {2, 67, 63},
    };
    for (const auto& r : rows) {
        const auto& subset = zyk::landmark_subsets[r.subset];
        const auto inverse = subset.inverse[static_cast<std::size_t>(r.landmark)];
        if (r.position < 0) {
            EXPECT_EQ(std::count(subset.landmarks.begin(), subset.landmarks.end(), r.landmark), 0) << r.landmark;
            // An absent landmark has 0 in the inverse map, the same as the landmark at position 0.
            // In subset 0 both landmark 0 (absent) and landmark 36 (first) give 0, so the map
            // alone cannot tell whether a landmark belongs.
            EXPECT_EQ(inverse, 0) << r.landmark;
        } else {
            EXPECT_EQ(subset.landmarks[static_cast<std::size_t>(r.position)], r.landmark);
            EXPECT_EQ(inverse, r.position) << r.landmark;
        }
    }
}

TEST(face_model_tables, landmark_vertices_and_detector_anchors)
{
    EXPECT_EQ(zyk::landmark_to_head_vertex[30], 1666); // nose tip
    EXPECT_EQ(zyk::landmark_to_head_vertex[8], 1617); // chin
    EXPECT_EQ(zyk::landmark_to_head_vertex[0], 3297);
    EXPECT_EQ(zyk::landmark_to_head_vertex[67], 1991);

    const auto& config = zyk::face_detector_anchor_config();
    EXPECT_EQ(config.feature_map_sizes.size(), 6u);
    // Rows come before columns: with a stride of 4, a picture of 128 by 72 has 72 / 4 = 18 rows
    // and 128 / 4 = 32 columns.
    EXPECT_EQ(config.feature_map_sizes[0], (std::pair<std::int32_t, std::int32_t>{18, 32}));
    // One scale more than there are layers, because the second square of a layer takes the
    // geometric mean of its own scale and the next. The last layer needs 1.05 for that.
    EXPECT_EQ(config.anchor_scales.size(), 7u);
    EXPECT_FLOAT_EQ(config.anchor_scales[6], 1.05f);
    EXPECT_EQ(config.aspect_ratios, std::vector<std::vector<float>>(6, {1.0f}));
    EXPECT_EQ(config.strides, (std::vector<std::int32_t>{4, 8, 16, 32, 64, 80}));
    EXPECT_EQ(config.box_variances, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f}));
    EXPECT_STREQ(config.model_name, "flow/ssd_uint8.tflite");
    EXPECT_STREQ(config.runner_name, "TFLFaceDetect");
}

TEST(face_model_tables, detector_anchors_are_two_squares_a_cell_layer_by_layer)
{
    const auto anchors = zyk::face_detector_anchors(128, 72);
    // Two anchors a cell make 796 cells over the six layers, 18 * 32 = 576 of them in layer 0.
    ASSERT_EQ(anchors.size(), 1592u);
    // Layer 0: cells of 4 pixels, squares of 0.1 and sqrt(0.1 x 0.2) of the
    // longer side.
    EXPECT_FLOAT_EQ(anchors[0].x, 2.0f);
    EXPECT_FLOAT_EQ(anchors[0].y, 2.0f);
    EXPECT_FLOAT_EQ(anchors[0].width, 12.8f);
    EXPECT_FLOAT_EQ(anchors[0].height, 12.8f);
    EXPECT_NEAR(anchors[1].width, 128.0f * std::sqrt(0.02f), 1e-4f);
    EXPECT_FLOAT_EQ(anchors[1].x, 2.0f);
    // Anchors 0 and 1 share the first cell, so index 2 is the second cell, centred at 1.5 * 4 = 6.
    EXPECT_FLOAT_EQ(anchors[2].x, 6.0f);
    EXPECT_FLOAT_EQ(anchors[64].y, 6.0f); // the second row of 32 cells
    EXPECT_EQ(anchors[0].variances, (std::array<float, 4>{0.1f, 0.1f, 0.2f, 0.2f}));
    // Layer 1 starts after 18 x 32 cells; the last layer has cells of 80.
    EXPECT_FLOAT_EQ(anchors[1152].x, 4.0f);
    EXPECT_FLOAT_EQ(anchors[1152].width, 0.2f * 128.0f);
    // This centre, (280, 200), lies outside the 128 by 72 picture: centres follow from cell index
    // and stride and are not clipped.
    EXPECT_FLOAT_EQ(anchors.back().x, 3.5f * 80.0f);
    EXPECT_FLOAT_EQ(anchors.back().y, 2.5f * 80.0f);
    EXPECT_NEAR(anchors.back().width, 128.0f * std::sqrt(0.88f * 1.05f), 1e-3f);
    // The longer side sets the sizes, not the centres.
    const auto portrait = zyk::face_detector_anchors(72, 128);
    EXPECT_FLOAT_EQ(portrait[0].width, 12.8f);
    EXPECT_FLOAT_EQ(portrait[2].x, 6.0f);
}

TEST(face_model_tables, landmark_groups)
{
    const auto& coarse = zyk::landmark_groups();
    EXPECT_EQ(coarse.size(), 7u);
    EXPECT_EQ(coarse.at("contour").front(), 0);
    EXPECT_EQ(coarse.at("contour").back(), 16);
    EXPECT_EQ(coarse.at("r_eye"), (std::vector<std::int32_t>{36, 37, 38, 39, 40, 41}));
    EXPECT_EQ(coarse.at("l_eye").front(), 42);
    EXPECT_EQ(coarse.at("mouth").size(), 20u);

    const auto& fine = zyk::landmark_groups_fine();
    for (const char* name : {"r_brow", "l_brow", "r_contour", "l_contour", "nose_vt", "r_nose_hz", "l_nose_hz",
             "r_eye_up", "r_eye_dn", "l_eye_up", "l_eye_dn", "ext_mouth_up", "ext_mouth_dn", "int_mouth_up",
             "int_mouth_dn"}) {
        // Stops the test on a missing name, as at() below would throw. The 15 names here and the
        // size check after the loop together rule out additional groups.
        ASSERT_EQ(fine.count(name), 1u) << name;
        for (const auto landmark : fine.at(name)) {
            EXPECT_TRUE(landmark >= 0 && landmark < 68) << name;
        }
    }
    EXPECT_EQ(fine.size(), 15u);
}

// Gives the mesh tests the single built-in geometry, which is found under 1 rather than 0, and
// access to its vertices. Positions are packed as x, y, z, so vertex v starts at float 3 * v.
class face_mesh : public ::testing::Test {
protected:
    const zyk::face_geometry& mesh = zyk::builtin_face_geometry().at(1);
    static constexpr std::size_t vertices = 3308;

    const float* position(std::size_t v) const { return mesh.positions + 3 * v; }
};

TEST_F(face_mesh, sizes_and_first_values)
{
    EXPECT_EQ(zyk::builtin_face_geometry().size(), 1u);
    // The sizes are in bytes, the index count in elements: 3308 vertices of three 4-byte floats
    // make 39696, and 19434 two-byte indices make 38868.
    EXPECT_EQ(mesh.positions_size, vertices * 12);
    EXPECT_EQ(mesh.positions_size, 39696u);
    EXPECT_EQ(mesh.index_count, 19434u);
    EXPECT_EQ(mesh.indices_size, 38868u);

    const float first_positions[9] = {80.5f, 27.36f, -19.63f, 80.46f, 20.36f, -16.77f, 80.25f, 31.44f, -19.43f};
    EXPECT_TRUE(std::equal(first_positions, first_positions + 9, mesh.positions));
    const std::uint16_t first_uv[6] = {65535, 24209, 65125, 25870, 65329, 23444};
    EXPECT_TRUE(std::equal(first_uv, first_uv + 6, mesh.texture_coordinates));
    const std::uint16_t first_triangles[9] = {1173, 1029, 1182, 130, 149, 153, 176, 168, 153};
    EXPECT_TRUE(std::equal(first_triangles, first_triangles + 9, mesh.indices));

    // The bounds start inside out, so the first vertex replaces both.
    float low[3] = {1e9f, 1e9f, 1e9f};
    float high[3] = {-1e9f, -1e9f, -1e9f};
    for (std::size_t v = 0; v < vertices; ++v) {
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], position(v)[k]);
            high[k] = std::max(high[k], position(v)[k]);
        }
    }
    EXPECT_EQ(low[0], -80.5f);
    EXPECT_EQ(high[0], 80.5f);
    EXPECT_EQ(low[1], -109.4f);
    EXPECT_EQ(high[1], 111.85f);
    EXPECT_EQ(low[2], -19.63f);
    EXPECT_EQ(high[2], 113.25f);
    EXPECT_TRUE(std::all_of(mesh.indices, mesh.indices + mesh.index_count, [](std::uint16_t i) { return i < 3308; }));
}

TEST_F(face_mesh, wireframe_edges)
{
    // The wireframe's edge list: every edge of the triangles once.
    std::vector<std::uint32_t> keys;
    for (std::size_t t = 0; t < mesh.index_count; t += 3) {
        const std::uint32_t v[3] = {mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2]};
        for (const auto& [a, b] : {std::pair{v[0], v[1]}, std::pair{v[1], v[2]}, std::pair{v[0], v[2]}}) {
            // The smaller vertex goes in the high half, so both directions of an edge give one
            // key: (1, 0) and (0, 1) become 0 << 16 | 1 = 1. Indices below 3308 fit in 16 bits.
            keys.push_back(std::min(a, b) << 16 | std::max(a, b));
        }
    }
    std::sort(keys.begin(), keys.end());
    // unique drops only neighbouring duplicates, so it relies on the sort before it.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    ASSERT_EQ(keys.size(), 9785u);
    EXPECT_EQ(keys[0], 1u); // (1, 0)
    EXPECT_EQ(keys[1], 2u); // (2, 0)
    EXPECT_EQ(keys[2], 4u); // (4, 0)

    // A disc: 136 edges lie on one triangle only, all others on two.
    std::vector<std::uint32_t> all;
    for (std::size_t t = 0; t < mesh.index_count; t += 3) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = mesh.indices[t + static_cast<std::size_t>(k)];
            const std::uint32_t b = mesh.indices[t + static_cast<std::size_t>((k + 1) % 3)];
            all.push_back(std::min(a, b) << 16 | std::max(a, b));
        }
    }
    std::sort(all.begin(), all.end());
    std::size_t once = 0;
    for (const auto key : keys) {
        // In the sorted list equal keys stand together, and the distance between the two bounds is
        // the number of triangles that use the edge.
        const auto n = std::upper_bound(all.begin(), all.end(), key) - std::lower_bound(all.begin(), all.end(), key);
        EXPECT_LE(n, 2) << key;
        once += n == 1 ? 1 : 0;
    }
    // The counts agree: 2 * 9785 - 136 = 19434 triangle sides, and 3308 vertices - 9785 edges +
    // 6478 triangles = 1, as for a disc.
    EXPECT_EQ(once, 136u);
}

TEST_F(face_mesh, texture_unwraps_without_folds)
{
    // Seen from the front every triangle turns counter-clockwise, and in the
    // texture (v downwards) every one turns the other way: nothing overlaps.
    for (std::size_t t = 0; t < mesh.index_count; t += 3) {
        const std::size_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
        // Twice the signed area, positive for a counter-clockwise turn when y points up: (0, 0),
        // (1, 0), (0, 1) gives 1. Doubles keep products of 16-bit texture coordinates from
        // overflowing an int. A triangle without area gives 0 and fails both strict comparisons.
        auto turn = [](double ax, double ay, double bx, double by, double cx, double cy) {
            return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
        };
        const auto* uv = mesh.texture_coordinates;
        EXPECT_GT(turn(position(a)[0], position(a)[1], position(b)[0], position(b)[1], position(c)[0], position(c)[1]), 0)
            << t / 3;
        EXPECT_LT(turn(uv[2 * a], uv[2 * a + 1], uv[2 * b], uv[2 * b + 1], uv[2 * c], uv[2 * c + 1]), 0) << t / 3;
    }
}

TEST_F(face_mesh, landmarks_lie_on_their_features)
{
    auto at = [&](int landmark) { return position(static_cast<std::size_t>(zyk::landmark_to_head_vertex[static_cast<std::size_t>(landmark)])); };
    // The nose tip is the front-most vertex; the chin is the lowest landmark.
    for (std::size_t v = 0; v < vertices; ++v) {
        EXPECT_LE(position(v)[2], at(30)[2]);
    }
    for (int landmark = 0; landmark < 68; ++landmark) {
        // y points up, so the lowest landmark has the smallest y. The comparison allows equality
        // because landmark 8 is also compared with itself.
        EXPECT_GE(at(landmark)[1], at(8)[1]) << landmark;
    }
    // The subject's right (landmarks 0, 36, 48) lies at -x, the left at +x.
    EXPECT_LT(at(0)[0], 0);
    EXPECT_GT(at(16)[0], 0);
    EXPECT_LT(at(36)[0], at(39)[0]);
    EXPECT_LT(at(42)[0], at(45)[0]);
    EXPECT_LT(at(48)[0], at(54)[0]);
    // Eyes above the nose tip, the mouth below it, the brows above the eyes.
    EXPECT_GT(at(37)[1], at(30)[1]);
    EXPECT_LT(at(51)[1], at(30)[1]);
    EXPECT_GT(at(19)[1], at(37)[1]);
}

TEST(face_mesh_generator, reproduces_the_committed_mesh)
{
    // Binary mode prevents newline translation, so the comparison is byte for byte.
    std::ifstream file(std::string(ZYK_SOURCE_DIR) + "/libs/utils/zyk/utils/internal/face_mesh_data.cpp", std::ios::binary);
    ASSERT_TRUE(file) << "the mesh source is missing";
    std::stringstream committed;
    committed << file.rdbuf();
    const auto generated = zyk::tools::face_mesh_source(zyk::tools::generate_face_mesh(zyk::landmark_to_head_vertex));
    // Comparing inside EXPECT_TRUE keeps a failure from printing both complete sources.
    EXPECT_TRUE(generated == committed.str()) << "run zyk_face_mesh_generator to write the mesh source again";
}

} // namespace
