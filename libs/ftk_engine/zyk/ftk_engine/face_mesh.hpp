#pragma once

// The head model as the landmark fitting sees it: a camera model (the mesh
// with the camera it is seen through), meshes of chosen vertices, and the
// projection of their points for a pose. The face-tracking pipeline builds
// its camera model with these too.

#include <zyk/ftk_engine/ftk_math.hpp>
#include <zyk/ftk_engine/head_model.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Focal constant of the fitting camera.
inline constexpr float ftk_focal_constant = 141.44505F;

// Quaternion, tx, ty, log scale.
struct ftk_pose_record {
    lbf::Quaternion q{1.0F, 0.0F, 0.0F, 0.0F};
    float tx = 0.0F;
    float ty = 0.0F;
    float log_scale = 0.0F;
};

struct ftk_camera_model {
    int width = 0;
    int height = 0;
    float fov = 55.0F;
    std::shared_ptr<const lbf::HeadModel> head; // for the pose block
    lbf::HeadMesh mesh; // positions are base + mean + basis * coefficients
    std::vector<std::int32_t> landmark_vertices; // one per landmark, in landmark order
};

// Mean rows and basis rows of listed vertices (3 per vertex, list order).
struct ftk_face_mesh {
    std::vector<float> mean; // 3V
    std::vector<float> basis; // 3V x columns, row-major
    std::size_t columns = 0;
    int width = 0;
    int height = 0;
    float fov = 55.0F;

    [[nodiscard]] std::size_t vertex_count() const noexcept { return mean.size() / 3; }
};

// tan of half the field of view, the view at least 0.0001 degrees wide.
[[nodiscard]] float ftk_half_fov_tangent(float fov_degrees);

// The camera model of a head model seen in a width x height frame.
// `landmark_vertices` are the model vertices of the landmarks.
[[nodiscard]] ftk_camera_model ftk_camera_model_create(std::shared_ptr<const lbf::HeadModel> model, int width, int height,
                                                       float fov, std::vector<std::int32_t> landmark_vertices);

// The mesh of the listed vertices; indices outside the model are refused
// with std::out_of_range.
[[nodiscard]] ftk_face_mesh ftk_build_face_mesh(const ftk_camera_model& camera, std::span<const std::int32_t> vertices);

// x, y image points of the mesh's vertices for the pose and coefficients
// (missing coefficients count as 0).
[[nodiscard]] std::vector<float> ftk_build_face_mesh_arrays(const ftk_face_mesh& mesh, const ftk_pose_record& pose,
                                                            std::span<const float> coefficients);

// The same for listed vertices of the camera model.
[[nodiscard]] std::vector<float> ftk_face_mesh_select(const ftk_camera_model& camera, const ftk_pose_record& pose,
                                                      std::span<const float> coefficients,
                                                      std::span<const std::int32_t> vertices);

// The mesh of all vertices of the camera model.
[[nodiscard]] ftk_face_mesh ftk_face_mesh_create(const ftk_camera_model& camera);

// The camera of the pose in the camera model's frame: frustum (6), Euler
// angles (3), head position (3), model-view and projection matrices (16
// each, column-major).
[[nodiscard]] std::array<float, 44> ftk_face_mesh_project(const ftk_camera_model& camera, const ftk_pose_record& pose);

// Writes the mesh's vertex positions for the coefficients (no pose; 3 per
// vertex), its per-vertex texture coordinates (2 per vertex) and its
// triangles (3 per triangle), each only when the buffer has exactly the
// model's count.
void ftk_face_mesh_fill(const ftk_camera_model& camera, std::span<const float> coefficients, std::span<float> vertices,
                        std::span<float> uv, std::span<std::int32_t> triangles);
