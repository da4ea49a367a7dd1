/*
 * Checks that arkit_regressor turns the host's external face meshes into head-model faces with a
 * pose and shape coefficients. Helpers build a synthetic head, a flat host mesh and a frame that
 * carries an image together with the external faces; process_impl reads that frame and adds an
 * ftk_recognition_result to it. The regressor remembers the last pose it fitted, so in the test
 * without a fit the order of the meshes matters. arkit_affine_fit is also tested by itself, with a
 * known map and with points in one plane.
 */
#include <zyk/recognizer/internal/features/ftk/arkit_regressor.hpp>

#include <zyk/ftk_engine/head_model.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/testing/log_capture.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/external_faces.hpp>
#include <zyk/utils/face_model_tables.hpp>

#include "synthetic_models.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace zyk::features {
namespace {

head_model_holder synthetic_holder()
{
    static const std::shared_ptr<const lbf::HeadModel> head = lbf::testing::synthetic_head_model();
    return head_model_holder(head,
        std::vector<std::int32_t>(zyk::landmark_to_head_vertex.begin(), zyk::landmark_to_head_vertex.end()),
        lbf::testing::mesh_edge_topology(head->mesh()));
}

// A flat host mesh of 1,217 vertices on a grid of 0.01 units.
std::vector<float> host_mesh(std::size_t count = 1217)
{
    std::vector<float> v;
    for (std::size_t i = 0; i < count; ++i) {
        // Forty vertices to a row: vertex 41 lies at (0.01, 0.01, 0). The division is done on
        // integers before the cast, which keeps a row at one y.
        v.insert(v.end(), {static_cast<float>(i % 40) * 0.01f, static_cast<float>(i / 40) * 0.01f, 0.0f});
    }
    return v;
}

// A 4 x 4 matrix in column-major order, which puts the z translation at index 14.
std::vector<float> identity(float tz = 0.0f)
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, tz, 1};
}

external_face host_face(float tz, std::vector<float> vertices = host_mesh())
{
    // The projection has -1 at index 10 and -2 at index 14, a near plane at 1 and a far plane at
    // infinity. The regressor is expected to replace these two values, while the 1.2 at index 0
    // must stay.
    return external_face{std::move(vertices), identity(tz), identity(),
        {1.2f, 0, 0, 0, 0, 1.6f, 0, 0, 0, 0, -1, -1, 0, 0, -2, 0}};
}

frame_data frame_with(std::vector<external_face> faces)
{
    frame_data frame;
    frame.add_full_img(full_image_t(bpc8_image_t(image_format(480, 640),
        color_plane_vector(std::vector<std::uint8_t>(480 * 640 * 3, 0)), interfaces::pixel_format::rgb)));
    // The count is taken first, so that it cannot be read from a vector already moved from.
    const auto count = static_cast<std::int32_t>(faces.size());
    frame.add_event(allocate_unique<external_faces_data>(count, std::move(faces)));
    return frame;
}

TEST(arkit_regressor, host_faces_become_fitted_head_model_faces)
{
    arkit_regressor regressor(synthetic_holder());
    EXPECT_EQ(regressor.get_name(), "arkit_regressor");
    frame_data frame = frame_with({host_face(-0.1f), host_face(-0.5f)});
    regressor.process_impl(frame);
    const auto& result = frame.get_event<ftk_recognition_result>();
    EXPECT_EQ(result.frame_rect, (rect{0, 0, 480, 640}));
    ASSERT_EQ(result.faces.size(), 2U);
    EXPECT_EQ(result.aux_vector.size(), 6616U);
    EXPECT_EQ(result.triangles.size(), 19308U);

    struct face_case {
        // The planes lie 169.734 units before and behind the face's distance: for the second face,
        // at 500 units, 330.266 and 669.734. For the first, 100 - 169.734 is negative and gives
        // way to 1. Host lengths count a thousandfold here, so a z of -0.1 is 100 units.
        float near, far;
    };
    // The first face is 100 units away: its near plane is clamped to 1.
    const face_case expected[] = {{1.0f, 269.734f}, {500.0f - 169.734f, 500.0f + 169.734f}};
    for (std::size_t i = 0; i < 2; ++i) {
        const face_data& face = result.faces[i];
        ASSERT_TRUE(face.has_face()) << i;
        EXPECT_EQ(face.model_kind, face_model_kind::head_model);
        EXPECT_EQ(face.landmarks.size(), 136U);
        EXPECT_EQ(face.vertices.size(), 9924U);
        ASSERT_EQ(face.latents.size(), 36U);
        EXPECT_TRUE(std::all_of(face.latents.begin(), face.latents.begin() + 6, [](float v) { return v == 0.0f; }));
        EXPECT_FLOAT_EQ(face.latents[6], 11.31523f);
        EXPECT_FLOAT_EQ(face.latents[7], -28.78239f);
        EXPECT_TRUE(face.emotions.empty());
        const camera_pos_t& camera = face.camera_pos;
        EXPECT_EQ(camera.valid, 1);
        EXPECT_EQ(camera.z_near, -1000.0f);
        EXPECT_EQ(camera.z_far, 1000.0f);
        EXPECT_EQ(camera.model_view[15], 1.0f);
        const float p10 = camera.projection[10];
        const float p14 = camera.projection[14];
        // In a perspective matrix p14 / (p10 - 1) gives the near plane and p14 / (p10 + 1) the far
        // plane, so both can be read back from the two entries.
        EXPECT_NEAR(p14 / (p10 - 1.0f), expected[i].near, 0.05f) << i;
        EXPECT_NEAR(p14 / (p10 + 1.0f), expected[i].far, 0.05f) << i;
        EXPECT_EQ(camera.projection[0], 1.2f) << "the host's projection otherwise";
        const auto box = face.get_face_rect();
        EXPECT_GT(box.width, 0) << i;
        for (std::size_t l = 0; l < 136; l += 2) {
            EXPECT_GE(face.landmarks[l], static_cast<float>(box.x)) << i;
            EXPECT_LE(face.landmarks[l], static_cast<float>(box.x + box.width + 2)) << i;
        }
    }

    // No host faces: the result keeps its default content.
    frame_data none = frame_with({});
    regressor.process_impl(none);
    const auto& empty = none.get_event<ftk_recognition_result>();
    ASSERT_EQ(empty.faces.size(), 1U);
    EXPECT_FALSE(empty.faces[0].has_face());
}

TEST(arkit_regressor, a_host_mesh_it_cannot_read_is_refused)
{
    arkit_regressor regressor(synthetic_holder());
    struct bad_case {
        std::vector<float> vertices;
        const char* message;
    };
    // The second mesh passes the vertex count but puts its points in one place, so the distance
    // between the eyes is 0.
    const bad_case cases[] = {
        {host_mesh(1216), "The external face mesh has 1216 vertices, 1217 are needed"},
        {std::vector<float>(3 * 1217, 0.5f), "The external face's eyes are 0 apart"},
    };
    for (const auto& c : cases) {
        frame_data frame = frame_with({host_face(0.0f, c.vertices)});
        EXPECT_LOCATED_THROW(regressor.process_impl(frame), std::runtime_error,
            "libs/recognizer/zyk/recognizer/internal/features/ftk/arkit_regressor", c.message);
    }
}

// The synthetic head model with its 68 fitted landmark vertices put into the
// plane z = 0, where only shape coefficient 0 lifts them out of it (by a
// pattern no plane fits): with coefficient 0 at 0 the normal matrix of the
// fit is singular.
head_model_holder head_flat_unless_coefficient_0()
{
    static const std::shared_ptr<const lbf::HeadModel> head = [] {
        const auto synthetic = lbf::testing::synthetic_head_model();
        lbf::HeadMesh mesh = synthetic->mesh();
        for (std::size_t l = 0; l < 68; ++l) {
            // Index of the vertex's z coordinate. The blendshapes keep mesh.K values per
            // coordinate, so this coordinate's run starts at row * mesh.K.
            const auto row = 3 * static_cast<std::size_t>(lbf::reference_landmark_vertices[l]) + 2;
            mesh.base[row] = 0.0f;
            mesh.mean[row] = 0.0f;
            mesh.base_and_mean[row] = 0.0f;
            std::fill_n(mesh.blendshapes.begin() + static_cast<std::ptrdiff_t>(row * mesh.K), mesh.K, 0.0f);
            // The inner cast to int comes before the subtraction, since l % 5 is unsigned and 0 -
            // 2 would wrap. The lifts run from -0.02 to 0.02.
            mesh.blendshapes[row * mesh.K] = 0.01f * static_cast<float>(static_cast<int>(l % 5) - 2);
        }
        return std::shared_ptr<const lbf::HeadModel>(lbf::HeadModel::from_mesh(480, 640, 55.0f, std::move(mesh), "flat"));
    }();
    return head_model_holder(head,
        std::vector<std::int32_t>(zyk::landmark_to_head_vertex.begin(), zyk::landmark_to_head_vertex.end()),
        lbf::testing::mesh_edge_topology(head->mesh()));
}

TEST(arkit_regressor, a_face_without_a_fit_keeps_its_last_pose_with_one_warning)
{
    // Coefficient 0 is the x of key point 0 (no bias): the grid mesh gives
    // it, a mesh whose key point 0 lies at x = 0 leaves the fit singular.
    arkit_regression regression;
    regression.weights.resize(arkit_coefficient_count);
    regression.weights[0][0] = 1.0f;
    arkit_regressor regressor(head_flat_unless_coefficient_0(), regression);
    std::vector<float> flat = host_mesh();
    for (const auto v : arkit_key_point_map()[0].vertices) {
        flat[3 * static_cast<std::size_t>(v)] = 0.0f;
    }

    zyk::testing::log_capture logs;
    const auto run = [&](const std::vector<float>& vertices) {
        frame_data frame = frame_with({host_face(-0.3f, vertices)});
        regressor.process_impl(frame);
        return frame.get_event<ftk_recognition_result>().faces.at(0);
    };
    // Counts the warnings since the capture began, so the numbers below add up: 1 after the first
    // flat mesh, still 1 after the good one, 2 after the second flat one.
    const auto warnings = [&] { return logs.at_least(severity_level::warning, "arkit_regressor").size(); };

    // No pose yet: the face is absent.
    EXPECT_FALSE(run(flat).has_face());
    EXPECT_EQ(warnings(), 1U);

    const face_data fitted = run(host_mesh());
    ASSERT_TRUE(fitted.has_face());
    EXPECT_EQ(warnings(), 1U);
    EXPECT_NE(fitted.latents[6], 0.0f);

    // Singular again: the last pose stays, the shape is this frame's.
    const face_data kept = run(flat);
    EXPECT_EQ(warnings(), 2U);
    ASSERT_TRUE(kept.has_face());
    EXPECT_EQ(kept.camera_pos.model_view, fitted.camera_pos.model_view);
    EXPECT_EQ(kept.camera_pos.projection, fitted.camera_pos.projection);
    EXPECT_EQ(kept.latents[6], 0.0f);
    EXPECT_EQ(kept.model_kind, face_model_kind::head_model);
    const auto messages = logs.at_least(severity_level::warning, "arkit_regressor");
    EXPECT_EQ(messages.back().message, "The key points of external face 0 give no fit: the face keeps its last pose");
}

TEST(arkit_affine_fit, recovers_an_affine_map_and_reports_a_singular_one)
{
    // The columns are (2, 0.5, 0), (1, -1, 3), (0.25, 0, 1) and the translation (10, 20, 30): the
    // point (1, 1, 1) maps to (13.25, 19.5, 34).
    const std::array<float, 12> a{2, 0.5f, 0, 1, -1, 3, 0.25f, 0, 1, 10, 20, 30}; // column-major 3 x 4
    std::vector<std::array<float, 4>> model;
    std::vector<std::array<float, 3>> measured;
    for (int i = 0; i < 68; ++i) {
        const std::array<float, 4> p{static_cast<float>(i % 7), static_cast<float>(i % 5), static_cast<float>(i % 3), 1};
        model.push_back(p);
        std::array<float, 3> q{};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c) {
                q[r] += a[c * 3 + r] * p[c];
            }
        }
        measured.push_back(q);
    }
    const auto fit = arkit_affine_fit(model, measured);
    ASSERT_TRUE(fit.has_value());
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 3; ++r) {
            // The fit has four values to a column and the map a has three, hence the different
            // strides; the fit's fourth row must be exactly 0, 0, 0, 1.
            EXPECT_NEAR((*fit)[c * 4 + r], a[c * 3 + r], 1e-4f) << r << ", " << c;
        }
        EXPECT_EQ((*fit)[c * 4 + 3], c == 3 ? 1.0f : 0.0f);
    }

    // Model points in one plane leave the normal matrix singular.
    for (auto& p : model) {
        p[2] = 0.0f;
    }
    // The measured points are left as they were, so the missing result comes from the model points
    // alone: with z at 0 a row and a column of the normal matrix vanish.
    EXPECT_FALSE(arkit_affine_fit(model, measured).has_value());
}

} // namespace
} // namespace zyk::features
