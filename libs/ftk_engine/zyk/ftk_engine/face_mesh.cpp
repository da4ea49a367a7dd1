#include <zyk/ftk_engine/face_mesh.hpp>

#include <zyk/utils/error.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

float ftk_half_fov_tangent(float fov_degrees)
{
    constexpr float pi = 3.1415927F;
    return std::tan(std::max(0.0001F, fov_degrees) / 180.0F * pi * 0.5F);
}

ftk_camera_model ftk_camera_model_create(std::shared_ptr<const lbf::HeadModel> model, int width, int height, float fov,
                                         std::vector<std::int32_t> landmark_vertices)
{
    if (!model) {
        ZYK_THROW(std::invalid_argument, "A camera model needs a head model");
    }
    ftk_camera_model camera;
    camera.width = width;
    camera.height = height;
    camera.fov = fov;
    camera.mesh = model->mesh();
    camera.head = std::move(model);
    for (const auto v : landmark_vertices) {
        if (v < 0 || static_cast<std::size_t>(v) >= camera.mesh.vertex_count()) {
            ZYK_THROW(std::out_of_range, "Landmark vertex " << v << " is not one of the " << camera.mesh.vertex_count()
                                                            << " vertices of the head model");
        }
    }
    camera.landmark_vertices = std::move(landmark_vertices);
    return camera;
}

ftk_face_mesh ftk_build_face_mesh(const ftk_camera_model& camera, std::span<const std::int32_t> vertices)
{
    const auto& source = camera.mesh;
    ftk_face_mesh mesh;
    mesh.columns = source.K;
    mesh.width = camera.width;
    mesh.height = camera.height;
    mesh.fov = camera.fov;
    mesh.mean.reserve(3 * vertices.size());
    mesh.basis.reserve(3 * vertices.size() * source.K);
    for (const auto v : vertices) {
        if (v < 0 || static_cast<std::size_t>(v) >= source.vertex_count()) {
            ZYK_THROW(std::out_of_range, "Vertex " << v << " is not one of the " << source.vertex_count()
                                                   << " vertices of the head model");
        }
        for (std::size_t j = 0; j < 3; ++j) {
            const auto row = 3 * static_cast<std::size_t>(v) + j;
            mesh.mean.push_back(source.base_and_mean[row]);
            mesh.basis.insert(mesh.basis.end(), source.blendshapes.begin() + static_cast<std::ptrdiff_t>(row * source.K),
                              source.blendshapes.begin() + static_cast<std::ptrdiff_t>((row + 1) * source.K));
        }
    }
    return mesh;
}

namespace {

std::vector<float> project(std::span<const float> mean, std::span<const float> basis, std::size_t columns, int width,
                           int height, float fov, const ftk_pose_record& pose, std::span<const float> coefficients,
                           std::size_t vertex_count, const std::int32_t* rows)
{
    const float T = ftk_half_fov_tangent(fov);
    const float S = static_cast<float>(std::max(width, height)) / (2.0F * T);
    const float F = ftk_focal_constant;
    const auto R = lbf::rotation_matrix(pose.q);
    const float depth = (F / T) / std::exp(pose.log_scale);
    const std::size_t n = std::min(columns, coefficients.size());
    std::vector<float> points(2 * vertex_count);
    for (std::size_t k = 0; k < vertex_count; ++k) {
        const std::size_t v = rows != nullptr ? static_cast<std::size_t>(rows[k]) : k;
        std::array<float, 3> p{};
        for (std::size_t j = 0; j < 3; ++j) {
            const std::size_t row = 3 * v + j;
            float value = mean[row];
            for (std::size_t i = 0; i < n; ++i) {
                value += basis[row * columns + i] * coefficients[i];
            }
            p[j] = value;
        }
        const float X = R[0] * p[0] + R[1] * p[1] + R[2] * p[2] + F * pose.tx;
        const float Y = R[3] * p[0] + R[4] * p[1] + R[5] * p[2] + F * pose.ty;
        const float D = depth - (R[6] * p[0] + R[7] * p[1] + R[8] * p[2]);
        points[2 * k] = static_cast<float>(width) / 2.0F + S * X / D;
        points[2 * k + 1] = static_cast<float>(height) / 2.0F - S * Y / D;
    }
    return points;
}

} // namespace

std::vector<float> ftk_build_face_mesh_arrays(const ftk_face_mesh& mesh, const ftk_pose_record& pose,
                                              std::span<const float> coefficients)
{
    return project(mesh.mean, mesh.basis, mesh.columns, mesh.width, mesh.height, mesh.fov, pose, coefficients,
                   mesh.vertex_count(), nullptr);
}

std::vector<float> ftk_face_mesh_select(const ftk_camera_model& camera, const ftk_pose_record& pose,
                                        std::span<const float> coefficients, std::span<const std::int32_t> vertices)
{
    const auto& m = camera.mesh;
    for (const auto v : vertices) {
        if (v < 0 || static_cast<std::size_t>(v) >= m.vertex_count()) {
            ZYK_THROW(std::out_of_range, "Vertex " << v << " is not one of the " << m.vertex_count()
                                                   << " vertices of the head model");
        }
    }
    return project(m.base_and_mean, m.blendshapes, m.K, camera.width, camera.height, camera.fov, pose, coefficients,
                   vertices.size(), vertices.data());
}

ftk_face_mesh ftk_face_mesh_create(const ftk_camera_model& camera)
{
    std::vector<std::int32_t> all(camera.mesh.vertex_count());
    for (std::size_t v = 0; v < all.size(); ++v) {
        all[v] = static_cast<std::int32_t>(v);
    }
    return ftk_build_face_mesh(camera, all);
}

std::array<float, 44> ftk_face_mesh_project(const ftk_camera_model& camera, const ftk_pose_record& pose)
{
    return lbf::pose_block(camera.width, camera.height, camera.fov, pose.q, pose.tx, pose.ty, pose.log_scale);
}

void ftk_face_mesh_fill(const ftk_camera_model& camera, std::span<const float> coefficients, std::span<float> vertices,
                        std::span<float> uv, std::span<std::int32_t> triangles)
{
    const auto& mesh = camera.mesh;
    if (vertices.size() == 3 * mesh.vertex_count()) {
        std::vector<float> positions;
        mesh.synthesize(coefficients, positions);
        std::copy(positions.begin(), positions.end(), vertices.begin());
    }
    if (uv.size() == 2 * mesh.pairs.size()) {
        for (std::size_t v = 0; v < mesh.pairs.size(); ++v) {
            uv[2 * v] = mesh.pairs[v][0];
            uv[2 * v + 1] = mesh.pairs[v][1];
        }
    }
    if (triangles.size() == 3 * mesh.triangles.size()) {
        for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
            std::copy(mesh.triangles[t].begin(), mesh.triangles[t].end(), triangles.begin() + static_cast<std::ptrdiff_t>(3 * t));
        }
    }
}
