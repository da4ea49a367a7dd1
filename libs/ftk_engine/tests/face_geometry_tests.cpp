// The head-model geometry shared by the fitting and the pipelines: the pixel
// projection of a pose, vertex normals, shaped vertices, mesh views, the
// facing of triangles and the landmark groups.

#include <zyk/ftk_engine/face_mesh.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Five vertices: a unit square in z = 0 split into two triangles, a
// degenerate triangle on a line, and vertex 4 in no triangle.
lbf::HeadMesh square_mesh()
{
    lbf::HeadMesh mesh;
    mesh.base = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 5, 5, 5};
    mesh.mean = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1};
    mesh.base_and_mean = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 6, 6, 6};
    mesh.K = 1;
    mesh.blendshapes = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0};
    mesh.triangles = {{0, 1, 2}, {0, 2, 3}, {0, 1, 1}};
    mesh.pairs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5F, 0.5F}};
    return mesh;
}

TEST(FaceGeometry, PixelProjectionPutsTheHeadCentreAtTheFrameCentre)
{
    // 1280 x 720 at 55 degrees: the focal length in pixels is
    // 1280 / (2 tan 27.5 degrees), the principal point (640, 360).
    const float T = std::tan(27.5F / 180.0F * std::numbers::pi_v<float>);
    const float focal = 1280.0F / (2.0F * T);
    const auto pixel = ftk_pixel_projection(1280, 720, 55.0F);
    EXPECT_FLOAT_EQ(pixel.focal[0], ftk_focal_constant);
    EXPECT_FLOAT_EQ(pixel.focal[2], ftk_focal_constant / T);

    const ftk_pose_record pose; // no turn, no shift, scale 1
    const auto m = ftk_pose_to_pixel_matrix(1280, 720, 55.0F, pose);
    const auto project = [&](float x, float y, float z) {
        const float w = m[12] * x + m[13] * y + m[14] * z + m[15];
        return std::array<float, 2>{(m[0] * x + m[1] * y + m[2] * z + m[3]) / w,
                                    (m[4] * x + m[5] * y + m[6] * z + m[7]) / w};
    };
    const auto centre = project(0, 0, 0);
    EXPECT_NEAR(centre[0], 640.0F, 1e-3F);
    EXPECT_NEAR(centre[1], 360.0F, 1e-3F);
    // The head lies u / T in front of the camera: a model step of 10 moves
    // focal * 10 / (u / T) pixels, to the right for x and upward for y.
    const float step = focal * 10.0F / (ftk_focal_constant / T);
    EXPECT_NEAR(project(10, 0, 0)[0], 640.0F + step, 1e-3F);
    EXPECT_NEAR(project(0, 10, 0)[1], 360.0F - step, 1e-3F);

    // The mesh views project through the same matrix.
    auto mesh = square_mesh();
    const auto camera = ftk_camera_model_create(mesh, 1280, 720, 55.0F, {});
    const std::vector<std::int32_t> corner{1};
    const auto points = ftk_project_mesh_view(ftk_build_face_mesh(camera, corner), pose, std::vector<float>{0.0F});
    const auto expected = project(1, 0, 0);
    EXPECT_NEAR(points[0], expected[0], 1e-3F);
    EXPECT_NEAR(points[1], expected[1], 1e-3F);
}

TEST(FaceGeometry, AFieldOfViewOfZeroIsTakenAsTheSmallestOne)
{
    const auto zero = ftk_pixel_projection(480, 640, 0.0F);
    const auto smallest = ftk_pixel_projection(480, 640, 0.0001F);
    EXPECT_EQ(zero.focal, smallest.focal);
    EXPECT_EQ(zero.projection, smallest.projection);
    EXPECT_TRUE(std::isfinite(zero.focal[2]));
}

TEST(FaceGeometry, VertexNormalsComeFromTheBaseAndSkipEmptyTriangles)
{
    const auto normals = ftk_vertex_normals(square_mesh());
    ASSERT_EQ(normals.size(), 5U);
    for (std::size_t v = 0; v < 4; ++v) {
        EXPECT_EQ(normals[v], (std::array<float, 3>{0, 0, 1})) << v;
    }
    // The degenerate triangle adds nothing to vertices 0 and 1; vertex 4 lies
    // in no triangle.
    EXPECT_EQ(normals[4], (std::array<float, 3>{0, 0, 0}));
}

TEST(FaceGeometry, ShapedVerticesAndTheirPoints)
{
    const auto mesh = square_mesh();
    EXPECT_EQ(ftk_model_vertices(mesh, std::vector<float>{0.0F}), mesh.base_and_mean);
    const auto shaped = ftk_model_vertices(mesh, std::vector<float>{2.0F});
    EXPECT_EQ(shaped[2], 2.0F);
    EXPECT_EQ(shaped[14], 6.0F);
    EXPECT_THROW((void)ftk_model_vertices(mesh, std::vector<float>{1.0F, 2.0F}), std::invalid_argument);

    const auto all = ftk_model_points_all(mesh, std::vector<float>{2.0F});
    ASSERT_EQ(all.size(), 5U);
    EXPECT_EQ(all[2], (std::array<float, 4>{1, 1, 2, 1}));
    const std::vector<std::int32_t> listed{4, 2};
    EXPECT_EQ(ftk_model_points(mesh, listed, std::vector<float>{2.0F}),
              (std::vector<std::array<float, 4>>{{6, 6, 6, 1}, {1, 1, 2, 1}}));
    const std::vector<std::int32_t> outside{5};
    EXPECT_THROW((void)ftk_model_points(mesh, outside, std::vector<float>{0.0F}), std::out_of_range);
}

TEST(FaceGeometry, MeshViewsHoldTheRowsNormalsAndCameraOfTheirVertices)
{
    const auto camera = ftk_camera_model_create(square_mesh(), 480, 640, 55.0F, {});
    const std::vector<std::int32_t> listed{3, 4};
    const auto view = ftk_build_face_mesh(camera, listed);
    EXPECT_EQ(view.mean, (std::vector<float>{0, 1, 0, 6, 6, 6}));
    EXPECT_EQ(view.basis, (std::vector<float>{0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(view.normals, (std::vector<std::array<float, 3>>{{0, 0, 1}, {0, 0, 0}}));
    const auto pixel = ftk_pixel_projection(480, 640, 55.0F);
    EXPECT_EQ(view.projection, pixel.projection);
    EXPECT_EQ(view.focal, pixel.focal);
    EXPECT_EQ(ftk_build_full_mesh_view(camera).vertex_count(), 5U);
}

TEST(FaceGeometry, TriangleOrientationFollowsTheTurnOfMarkedTriangles)
{
    // Image points: y grows downward.
    const std::vector<float> points{0, 0, 10, 0, 10, 10, 0, 10};
    const std::vector<std::array<std::int32_t, 3>> triangles{{0, 1, 2}, {0, 2, 1}, {0, 2, 1}, {0, 0, 1}};
    const std::vector<std::int32_t> markers{1, 1, -1, 1};
    EXPECT_EQ(ftk_triangle_orientation(points, triangles, markers), (std::vector<std::int32_t>{1, -1, 0, 0}));
    // A marked triangle naming a point that is not there.
    const std::vector<std::array<std::int32_t, 3>> outside{{0, 1, 4}};
    EXPECT_THROW((void)ftk_triangle_orientation(points, outside, std::vector<std::int32_t>{1}), std::out_of_range);
}

TEST(FaceGeometry, FillLeavesBuffersOfTheWrongSizeAlone)
{
    const auto camera = ftk_camera_model_create(square_mesh(), 480, 640, 55.0F, {});
    std::vector<float> vertices(15, 0.0F);
    std::vector<float> uv(8, 0.0F); // the model has 5 pairs
    std::vector<std::int32_t> triangles(9, 0);
    ftk_face_mesh_fill(camera, std::vector<float>{0.0F}, vertices, uv, triangles);
    EXPECT_EQ(vertices, camera.mesh.base_and_mean);
    EXPECT_EQ(uv, std::vector<float>(8, 0.0F));
    EXPECT_EQ(triangles, (std::vector<std::int32_t>{0, 1, 2, 0, 2, 3, 0, 1, 1}));
}

TEST(FaceGeometry, LandmarkGroupsCoverThe68LandmarksOnce)
{
    const auto& groups = ftk_landmark_groups();
    EXPECT_EQ(groups.at("contour").front(), 0);
    EXPECT_EQ(groups.at("contour").back(), 16);
    EXPECT_EQ(groups.at("r_eye"), (std::vector<std::int32_t>{36, 37, 38, 39, 40, 41}));
    EXPECT_EQ(groups.at("mouth").size(), 20U);
    std::vector<int> seen(68, 0);
    for (const auto& [name, indices] : groups) {
        for (const auto i : indices) {
            ++seen.at(static_cast<std::size_t>(i));
        }
    }
    EXPECT_EQ(groups.size(), 7U);
    EXPECT_EQ(seen, std::vector<int>(68, 1));
}

} // namespace
