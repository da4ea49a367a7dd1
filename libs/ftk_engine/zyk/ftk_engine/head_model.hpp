#pragma once

// The 3D morphable head model: a mesh of 3308 vertices whose shape is base +
// mean + blendshapes * parameters, placed in front of a pinhole camera by a
// rotation quaternion, a translation and a scale, and projected into the
// image plane of the landmark classifier.

#include <zyk/ftk_engine/ftk_math.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lbf {

inline constexpr std::size_t head_vertex_count = 3308;
inline constexpr std::size_t head_triangle_count = 6436;
// Half the largest extent of the head box (its y extent), in model units.
inline constexpr float head_half_size = 141.44505F;
inline constexpr float default_fov_degrees = 55.0F;

// The model vertices of the 86 reference landmarks, in landmark order.
extern const std::array<std::int32_t, 86> reference_landmark_vertices;

// The seven files of a head model, in record order: base vertex positions,
// triangles, per-vertex pairs, two files that must exist but are not read,
// blendshape basis, mean shape.
inline constexpr std::size_t head_model_file_count = 7;
using HeadModelPaths = std::array<std::string, head_model_file_count>;

// The evaluable mesh; vertex arrays hold x, y, z per vertex.
class HeadMesh {
public:
    [[nodiscard]] std::size_t vertex_count() const noexcept { return base.size() / 3; }
    [[nodiscard]] std::size_t parameter_count() const noexcept { return K; }

    // base + mean + blendshapes * p into `out` (3 floats per vertex).
    // Parameters past K are ignored, missing ones count as 0.
    void synthesize(std::span<const float> p, std::vector<float>& out) const;

    std::vector<float> base;
    std::vector<float> mean;
    // Row-major 3V x K: the K blendshape values of each vertex coordinate
    // lie side by side, so one coordinate is one short dot product.
    std::vector<float> blendshapes;
    std::vector<float> base_and_mean;
    std::vector<std::array<std::int32_t, 3>> triangles;
    std::vector<std::array<float, 2>> pairs;
    std::size_t K = 0;
};

// Unit normals per vertex: the sum of the unit normals of the triangles
// around it, scaled to unit length (0 where the sum is 0).
[[nodiscard]] std::vector<std::array<float, 3>> vertex_normals(std::span<const float> positions,
                                                               std::span<const std::array<std::int32_t, 3>> triangles);

// The camera of a head seen in a width x height image through a field of
// view: rotation, translation, frustum and focal factors.
[[nodiscard]] CameraRecord camera_from_quaternion(int image_width, int image_height, float fov_degrees,
                                                  const Quaternion& q, float tx, float ty, float log_scale);

// Frustum (6), Euler angles (3), translation (3), then the model-view and
// projection matrices (16 each, column-major) of that camera.
[[nodiscard]] std::array<float, 44> pose_block(int image_width, int image_height, float fov_degrees,
                                               const Quaternion& q, float tx, float ty, float log_scale);

// Six floats: yaw 0, pitch 0, roll, tx, ty, log scale.
using InitialPoseRecord = std::array<float, 6>;

class HeadModel {
public:
    // Builds the model from the contents of its seven files (`names` name
    // them in errors). Sizes and indices are checked; a short file, a
    // triangle naming a vertex outside the mesh, or an image plane without
    // area is refused with std::runtime_error.
    static std::unique_ptr<HeadModel> build(int image_width, int image_height, float fov_degrees,
                                            const std::array<std::span<const std::uint8_t>, head_model_file_count>& files,
                                            const HeadModelPaths& names);

    // The model of a mesh read elsewhere (`name` names it in errors); the
    // mesh must hold every reference landmark vertex.
    static std::unique_ptr<HeadModel> from_mesh(int image_width, int image_height, float fov_degrees, HeadMesh mesh,
                                                const std::string& name);

    // Restricts the mesh to the listed vertices (in list order) and keeps
    // their normals, computed on the base positions.
    void BuildLandmarkSubmodel(std::span<const std::int32_t> vertex_indices);

    [[nodiscard]] std::size_t ParameterCount() const noexcept { return m_mesh.K; }

    [[nodiscard]] CameraRecord CameraFromQuaternion(const Quaternion& q, float tx, float ty, float log_scale) const;
    // theta about y, phi about x, psi about z: Qz(psi) * Qy(theta) * Qx(phi).
    [[nodiscard]] CameraRecord CameraFromAngles(float theta, float phi, float psi, float tx, float ty,
                                                float log_scale) const;

    // Viewport * axis change * pose: image positions are (row 0 . P) / (row 3 . P)
    // and (row 1 . P) / (row 3 . P).
    [[nodiscard]] Matrix4 ProjectionMatrix(const CameraRecord& camera) const;

    [[nodiscard]] InitialPoseRecord InitialPose(float x, float y, float w, float h, float angle) const;

    // Frustum, Euler angles, translation, model-view and projection matrices.
    [[nodiscard]] std::array<float, 44> PoseBlock(const Quaternion& q, float tx, float ty, float log_scale) const;

    // Projected landmarks of the listed vertices for the model parameters and
    // the pose. Sparse: 3N floats (positions, then the depth of each rotated
    // normal). Otherwise 2N + 14 floats: positions, the projected origin and
    // six reference points built from landmark vertices 18 and 25.
    [[nodiscard]] std::vector<float> EvaluateLandmarks(std::span<const float> model_params, const Quaternion& q, float tx,
                                                       float ty, float scale, std::span<const std::int32_t> vertex_indices,
                                                       bool sparse) const;

    // Writes the synthesised mesh, the per-vertex pairs and the triangles
    // into caller-owned malloc buffers: a buffer whose count differs from
    // what is written is freed and allocated again. A null vertex buffer
    // pointer skips all three; null pair or triangle pointers skip those.
    void ExportMesh(std::span<const float> model_params, int* vertex_count, float** vertices, int* pair_count,
                    float** pairs, int* triangle_count, int** triangles) const;

    [[nodiscard]] std::vector<float> BaseVertices() const { return m_mesh.base; }

    [[nodiscard]] int image_width() const noexcept { return m_image_width; }
    [[nodiscard]] int image_height() const noexcept { return m_image_height; }
    [[nodiscard]] float fov_degrees() const noexcept { return m_fov_degrees; }
    [[nodiscard]] const std::array<int, 4>& reference_box() const noexcept { return m_reference_box; }
    [[nodiscard]] bool loaded() const noexcept { return m_loaded; }
    [[nodiscard]] const HeadMesh& mesh() const noexcept { return m_mesh; }
    [[nodiscard]] bool has_landmark_submodel() const noexcept { return m_has_landmark_submodel; }
    [[nodiscard]] const HeadMesh& landmark_submodel() const noexcept { return m_landmark_submodel; }
    [[nodiscard]] const std::vector<std::array<float, 3>>& landmark_normals() const noexcept { return m_landmark_normals; }

private:
    HeadModel() = default;
    // The reference box of the neutral mesh; the model is loaded after it.
    void finish(const std::string& name);

    bool m_loaded = false;
    int m_image_width = 0;
    int m_image_height = 0;
    float m_fov_degrees = default_fov_degrees;
    std::array<int, 4> m_reference_box{};
    HeadMesh m_mesh;
    HeadMesh m_landmark_submodel;
    bool m_has_landmark_submodel = false;
    std::vector<std::array<float, 3>> m_landmark_normals;
};

} // namespace lbf

// Reads the seven files (the paths are checked from the seventh back to the
// first before anything is read) and builds the model.
std::unique_ptr<lbf::HeadModel> ftk_build_head_model(int image_width, int image_height, float fov_degrees,
                                                     const lbf::HeadModelPaths& paths);
