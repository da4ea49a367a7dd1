#pragma once

// The head model as the landmark fitting sees it: a camera model (the mesh
// with the camera it is seen through), meshes of chosen vertices, and the
// projection of their points for a pose. The face-tracking pipeline builds
// its camera model with these too.

#include <zyk/ftk_engine/ftk_math.hpp>
#include <zyk/ftk_engine/head_model.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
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
    // The blendshapes one after another (3 values per vertex each), so that
    // adding one weighted blendshape to a run of vertices reads one
    // contiguous stretch.
    std::vector<float> blendshape_fields;
    std::vector<std::array<float, 3>> normals; // per vertex, of the base positions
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
    std::vector<std::array<float, 3>> normals; // per listed vertex
    lbf::Matrix4 projection{}; // the pixel projection of the camera
    std::array<float, 3> focal{};

    [[nodiscard]] std::size_t vertex_count() const noexcept { return mean.size() / 3; }
};

// tan of half the field of view, the view at least 0.0001 degrees wide.
[[nodiscard]] float ftk_half_fov_tangent(float fov_degrees);

// The projection of camera space onto the pixels of a width x height frame
// whose larger side the field of view spans: the principal point is the
// frame's centre, x grows to the right and y downward. `focal` holds the
// head's half size twice, then that half size / tan(fov / 2).
struct ftk_pixel_projection_record {
    std::array<float, 3> focal{};
    lbf::Matrix4 projection{}; // row-major
};
[[nodiscard]] ftk_pixel_projection_record ftk_pixel_projection(int width, int height, float fov_degrees);

// Pixel projection x model-view of the pose: a model point v goes to
// (a0 / a3, a1 / a3) with a = M (v, 1).
[[nodiscard]] lbf::Matrix4 ftk_pose_to_pixel_matrix(int width, int height, float fov_degrees,
                                                    const ftk_pose_record& pose);

// Which way each triangle turns in the image: one value per face marker, 0
// where the marker is not positive, else the sign of the turn from the first
// vertex's point (x, y pairs) through the second to the third. A triangle
// naming a point that is not there is refused with std::out_of_range.
[[nodiscard]] std::vector<std::int32_t> ftk_triangle_orientation(std::span<const float> points,
                                                                 std::span<const std::array<std::int32_t, 3>> triangles,
                                                                 std::span<const std::int32_t> face_markers);

// The camera model of a head model seen in a width x height frame.
// `landmark_vertices` are the model vertices of the landmarks.
[[nodiscard]] ftk_camera_model ftk_camera_model_create(std::shared_ptr<const lbf::HeadModel> model, int width, int height,
                                                       float fov, std::vector<std::int32_t> landmark_vertices);
// The same for a mesh without an engine head model.
[[nodiscard]] ftk_camera_model ftk_camera_model_create(lbf::HeadMesh mesh, int width, int height, float fov,
                                                       std::vector<std::int32_t> landmark_vertices);

// The mesh of the listed vertices; indices outside the model are refused
// with std::out_of_range.
[[nodiscard]] ftk_face_mesh ftk_build_face_mesh(const ftk_camera_model& camera, std::span<const std::int32_t> vertices);

// x, y image points of the mesh's vertices for the pose and coefficients
// (missing coefficients count as 0).
[[nodiscard]] std::vector<float> ftk_project_mesh_view(const ftk_face_mesh& mesh, const ftk_pose_record& pose,
                                                            std::span<const float> coefficients);

// The same for listed vertices of the camera model.
[[nodiscard]] std::vector<float> ftk_face_mesh_select(const ftk_camera_model& camera, const ftk_pose_record& pose,
                                                      std::span<const float> coefficients,
                                                      std::span<const std::int32_t> vertices);

// The mesh of all vertices of the camera model.
[[nodiscard]] ftk_face_mesh ftk_build_full_mesh_view(const ftk_camera_model& camera);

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

// Unit normals of the mesh's vertices, from its base vertex positions
// (without the mean offsets); 0 for a vertex of no triangle.
[[nodiscard]] std::vector<std::array<float, 3>> ftk_vertex_normals(const lbf::HeadMesh& mesh);

// base + mean + blendshapes x coefficients (3 floats per vertex); a
// coefficient count other than the blendshape count is refused with
// std::invalid_argument.
[[nodiscard]] std::vector<float> ftk_model_vertices(const lbf::HeadMesh& mesh, std::span<const float> coefficients);

// The shaped vertices as homogeneous points (x, y, z, 1): all of them, or the
// listed ones in list order (an index outside the mesh is refused with
// std::out_of_range).
[[nodiscard]] std::vector<std::array<float, 4>> ftk_model_points_all(const lbf::HeadMesh& mesh,
                                                                    std::span<const float> coefficients);
[[nodiscard]] std::vector<std::array<float, 4>> ftk_model_points(const lbf::HeadMesh& mesh,
                                                                std::span<const std::int32_t> vertices,
                                                                std::span<const float> coefficients);

// The named groups of the 68 landmarks: "contour", "r_brow", "l_brow",
// "nose", "r_eye", "l_eye", "mouth".
[[nodiscard]] const std::map<std::string, std::vector<std::int32_t>>& ftk_landmark_groups();
