/*
 * Turns a head mesh with blendshapes, a camera and a pose into image points, by two routes that
 * share one set of scale formulas. ftk_pose_to_pixel_matrix folds projection and pose into a
 * single matrix, while project shapes, rotates and projects each vertex directly. A camera model
 * is built first, which checks the landmark vertices and prepares normals and reordered
 * blendshapes; meshes of chosen vertices are then cut from it. The remaining functions shape
 * vertices without a pose, fill caller buffers, and give triangle turns and landmark groups.
 */
#include <zyk/ftk_engine/face_mesh.hpp>

#include <zyk/utils/error.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

// The lower bound keeps the tangent above zero, since callers divide by it. With 0.0001 as the
// first argument, std::max also returns that bound for a NaN angle, because the comparison is then
// false.
float ftk_half_fov_tangent(float fov_degrees)
{
    constexpr float pi = 3.1415927F;
    return std::tan(std::max(0.0001F, fov_degrees) / 180.0F * pi * 0.5F);
}

// Both sides are divided by the larger one, so x and y get the same scale, m / (2T). For 640 x 480
// at 90 degrees, T = 1, R = 1 and U = 0.75, and both 320 / 1 and 240 / 0.75 give 320. Width and
// height must be positive, as a zero side leads to 0 / 0.
ftk_pixel_projection_record ftk_pixel_projection(int width, int height, float fov_degrees)
{
    const float T = ftk_half_fov_tangent(fov_degrees);
    const float W = static_cast<float>(width);
    const float H = static_cast<float>(height);
    const float m = std::max(W, H);
    const float hw = W / 2.0F;
    const float hh = H / 2.0F;
    const float R = (W / m) * T;
    const float U = (H / m) * T;
    const float u = ftk_focal_constant;
    // The camera looks along negative z, so the last row makes the divisor -z. The -hw and -hh
    // terms are multiplied by z and become the frame's centre after that division, and the
    // negative y scale turns y downward. In the 640 x 480 example the point (0, 0, -1) gives (320,
    // 240, 1, 1), hence pixel (320, 240).
    return {{u, u, u / T},
            {hw / R, 0.0F, -hw, 0.0F, //
             0.0F, -hh / U, -hh, 0.0F, //
             0.0F, 0.0F, 0.0F, 1.0F, //
             0.0F, 0.0F, -1.0F, 0.0F}};
}

lbf::Matrix4 ftk_pose_to_pixel_matrix(int width, int height, float fov_degrees, const ftk_pose_record& pose)
{
    const auto pixel = ftk_pixel_projection(width, height, fov_degrees);
    // The quaternion is normalised here, whereas project passes pose.q on as it stands; the two
    // routes are meant for the same pose only when it is already a unit quaternion.
    const auto R = lbf::quaternion_to_matrix(lbf::normalized(pose.q));
    // A larger log scale brings the head nearer: 0 puts it at focal[2] in front of the camera, and
    // ln 2 at half that distance. The offsets tx and ty count in units of the focal constant, as
    // in project.
    const std::array<float, 3> t{pixel.focal[0] * pose.tx, pixel.focal[1] * pose.ty,
                                 -pixel.focal[2] / std::exp(pose.log_scale)};
    const lbf::Matrix4 model_view{R[0], R[1], R[2], t[0], R[3], R[4], R[5], t[1],
                                  R[6], R[7], R[8], t[2], 0.0F, 0.0F, 0.0F, 1.0F};
    lbf::Matrix4 m{};
    return lbf::ftk_transform_points4(m, pixel.projection, model_view);
}

std::vector<std::int32_t> ftk_triangle_orientation(std::span<const float> points,
                                                   std::span<const std::array<std::int32_t, 3>> triangles,
                                                   std::span<const std::int32_t> face_markers)
{
    std::vector<std::int32_t> orientation(face_markers.size(), 0);
    const std::size_t point_count = points.size() / 2;
    // The result keeps one entry per marker even when there are fewer triangles; the surplus
    // entries stay 0.
    for (std::size_t t = 0; t < face_markers.size() && t < triangles.size(); ++t) {
        if (face_markers[t] <= 0) {
            continue;
        }
        std::array<const float*, 3> p{};
        for (std::size_t k = 0; k < 3; ++k) {
            const auto v = triangles[t][k];
            if (v < 0 || static_cast<std::size_t>(v) >= point_count) {
                ZYK_THROW(std::out_of_range, "Triangle " << t << " names the point " << v << " of "
                                                         << point_count);
            }
            p[k] = points.data() + 2 * static_cast<std::size_t>(v);
        }
        // Twice the signed area of the triangle. For (0, 0), (1, 0), (0, 1) it is 1 * 1 - 0 * 0 =
        // 1, so the result is 1; swapping the last two points gives -1. A triangle with no area
        // yields 0, the same value as a skipped one.
        const float s = (p[2][1] - p[0][1]) * (p[1][0] - p[0][0]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
        orientation[t] = (s > 0.0F) - (s < 0.0F);
    }
    return orientation;
}

ftk_camera_model ftk_camera_model_create(std::shared_ptr<const lbf::HeadModel> model, int width, int height, float fov,
                                         std::vector<std::int32_t> landmark_vertices)
{
    if (!model) {
        ZYK_THROW(std::invalid_argument, "A camera model needs a head model");
    }
    auto camera = ftk_camera_model_create(model->mesh(), width, height, fov, std::move(landmark_vertices));
    // Moved only after the mesh has been taken through the pointer. This overload alone sets head;
    // a camera made straight from a mesh leaves it null.
    camera.head = std::move(model);
    return camera;
}

ftk_camera_model ftk_camera_model_create(lbf::HeadMesh mesh, int width, int height, float fov,
                                         std::vector<std::int32_t> landmark_vertices)
{
    ftk_camera_model camera;
    camera.width = width;
    camera.height = height;
    camera.fov = fov;
    camera.mesh = std::move(mesh);
    // Checked against camera.mesh, because the parameter mesh has already been moved from.
    for (const auto v : landmark_vertices) {
        if (v < 0 || static_cast<std::size_t>(v) >= camera.mesh.vertex_count()) {
            ZYK_THROW(std::out_of_range, "Landmark vertex " << v << " is not one of the " << camera.mesh.vertex_count()
                                                            << " vertices of the head model");
        }
    }
    camera.landmark_vertices = std::move(landmark_vertices);
    camera.normals = lbf::vertex_normals(camera.mesh.base, camera.mesh.triangles);
    const std::size_t rows = 3 * camera.mesh.vertex_count();
    const std::size_t K = camera.mesh.K;
    // The reordering below reads rows * K values without further checks, so the count must match
    // exactly.
    if (camera.mesh.blendshapes.size() != rows * K) {
        ZYK_THROW(std::invalid_argument, "A head mesh of " << rows << " vertex values and " << K << " blendshapes holds "
                                                           << camera.mesh.blendshapes.size() << " blendshape values");
    }
    camera.blendshape_fields.resize(rows * K);
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t k = 0; k < K; ++k) {
            // Transposes from one row per coordinate to one run per blendshape. With 2 vertices (6
            // rows) and K = 2, the value of row 4 for blendshape 1 moves from index 4 * 2 + 1 = 9
            // to 1 * 6 + 4 = 10.
            camera.blendshape_fields[k * rows + row] = camera.mesh.blendshapes[row * K + k];
        }
    }
    return camera;
}

// Copies rows in list order, so a vertex listed twice appears twice and position in the mesh is
// position in the list, not the model's vertex number.
ftk_face_mesh ftk_build_face_mesh(const ftk_camera_model& camera, std::span<const std::int32_t> vertices)
{
    const auto& source = camera.mesh;
    ftk_face_mesh mesh;
    mesh.columns = source.K;
    mesh.width = camera.width;
    mesh.height = camera.height;
    mesh.fov = camera.fov;
    const auto pixel = ftk_pixel_projection(camera.width, camera.height, camera.fov);
    mesh.projection = pixel.projection;
    mesh.focal = pixel.focal;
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
            // One normal per vertex, hence only on the first of its three coordinate rows.
            if (j == 0 && static_cast<std::size_t>(v) < camera.normals.size()) {
                mesh.normals.push_back(camera.normals[static_cast<std::size_t>(v)]);
            }
            mesh.basis.insert(mesh.basis.end(), source.blendshapes.begin() + static_cast<std::ptrdiff_t>(row * source.K),
                              source.blendshapes.begin() + static_cast<std::ptrdiff_t>((row + 1) * source.K));
        }
    }
    return mesh;
}

namespace {

// Projects vertex_count vertices, taking their numbers from rows, or 0, 1, 2 and so on when rows
// is null. Neither the numbers nor the array sizes are checked here, so callers must pass valid
// ones.
std::vector<float> project(std::span<const float> mean, std::span<const float> basis, std::size_t columns, int width,
                           int height, float fov, const ftk_pose_record& pose, std::span<const float> coefficients,
                           std::size_t vertex_count, const std::int32_t* rows)
{
    const float T = ftk_half_fov_tangent(fov);
    // The same scale as in ftk_pixel_projection, and it must stay so for both routes to agree.
    const float S = static_cast<float>(std::max(width, height)) / (2.0F * T);
    const float F = ftk_focal_constant;
    const auto R = lbf::quaternion_to_matrix(pose.q);
    const float depth = (F / T) / std::exp(pose.log_scale);
    // Stops at the shorter of the two counts: missing coefficients act as 0 and surplus ones are
    // ignored.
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
        // Distance in front of the camera, the negated camera z. The divisions below need it to be
        // non-zero, and positive for a point the camera can see.
        const float D = depth - (R[6] * p[0] + R[7] * p[1] + R[8] * p[2]);
        // For 640 x 480 at 90 degrees, S = 320. With log scale 0 and no rotated z, D equals F, so
        // X = 0 lands at 320 and X = F at 640, the right edge.
        points[2 * k] = static_cast<float>(width) / 2.0F + S * X / D;
        points[2 * k + 1] = static_cast<float>(height) / 2.0F - S * Y / D;
    }
    return points;
}

} // namespace

std::vector<float> ftk_project_mesh_view(const ftk_face_mesh& mesh, const ftk_pose_record& pose,
                                              std::span<const float> coefficients)
{
    // No row list is needed, since the mesh already holds just its own vertices in order.
    return project(mesh.mean, mesh.basis, mesh.columns, mesh.width, mesh.height, mesh.fov, pose, coefficients,
                   mesh.vertex_count(), nullptr);
}

std::vector<float> ftk_face_mesh_select(const ftk_camera_model& camera, const ftk_pose_record& pose,
                                        std::span<const float> coefficients, std::span<const std::int32_t> vertices)
{
    const auto& m = camera.mesh;
    // All indices are checked before any work, because project uses them unchecked to index the
    // full model arrays.
    for (const auto v : vertices) {
        if (v < 0 || static_cast<std::size_t>(v) >= m.vertex_count()) {
            ZYK_THROW(std::out_of_range, "Vertex " << v << " is not one of the " << m.vertex_count()
                                                   << " vertices of the head model");
        }
    }
    return project(m.base_and_mean, m.blendshapes, m.K, camera.width, camera.height, camera.fov, pose, coefficients,
                   vertices.size(), vertices.data());
}

ftk_face_mesh ftk_build_full_mesh_view(const ftk_camera_model& camera)
{
    // The identity list makes vertex v of the resulting mesh vertex v of the model.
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
    // Each buffer is tested on its own, and one of another size is left untouched without an
    // error. A caller can thus pass an empty span for what it does not want.
    if (vertices.size() == 3 * mesh.vertex_count()) {
        std::vector<float> positions;
        mesh.synthesize(coefficients, positions);
        std::copy(positions.begin(), positions.end(), vertices.begin());
    }
    // The size follows the number of texture pairs, not the vertex count.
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

std::vector<std::array<float, 3>> ftk_vertex_normals(const lbf::HeadMesh& mesh)
{
    return lbf::vertex_normals(mesh.base, mesh.triangles);
}

std::vector<float> ftk_model_vertices(const lbf::HeadMesh& mesh, std::span<const float> coefficients)
{
    // Stricter than project, which accepts a shorter or longer coefficient list.
    if (coefficients.size() != mesh.K) {
        ZYK_THROW(std::invalid_argument, coefficients.size() << " shape coefficients for a head model of " << mesh.K
                                                             << " blendshapes");
    }
    std::vector<float> positions;
    mesh.synthesize(coefficients, positions);
    return positions;
}

std::vector<std::array<float, 4>> ftk_model_points_all(const lbf::HeadMesh& mesh, std::span<const float> coefficients)
{
    const auto positions = ftk_model_vertices(mesh, coefficients);
    std::vector<std::array<float, 4>> points(positions.size() / 3);
    for (std::size_t v = 0; v < points.size(); ++v) {
        points[v] = {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2], 1.0F};
    }
    return points;
}

std::vector<std::array<float, 4>> ftk_model_points(const lbf::HeadMesh& mesh, std::span<const std::int32_t> vertices,
                                                   std::span<const float> coefficients)
{
    // Shapes the whole model whatever the list's length, so one call with many vertices costs far
    // less than a call for each.
    const auto all = ftk_model_points_all(mesh, coefficients);
    std::vector<std::array<float, 4>> points;
    points.reserve(vertices.size());
    for (const auto v : vertices) {
        if (v < 0 || static_cast<std::size_t>(v) >= all.size()) {
            ZYK_THROW(std::out_of_range, "Vertex " << v << " is not one of the " << all.size()
                                                   << " vertices of the head model");
        }
        points.push_back(all[static_cast<std::size_t>(v)]);
    }
    return points;
}

const std::map<std::string, std::vector<std::int32_t>>& ftk_landmark_groups()
{
    // Built once on the first call and kept until the program ends, so the returned reference
    // stays valid. The initialisation of a local static is thread-safe.
    static const auto groups = [] {
        const auto range = [](std::int32_t first, std::int32_t last) {
            std::vector<std::int32_t> indices;
            // Both ends are included: 0 to 16 gives 17 indices. The seven ranges are disjoint and
            // cover 0 to 67. Iterating over the map follows the names alphabetically, not the
            // landmark order.
            for (auto i = first; i <= last; ++i) {
                indices.push_back(i);
            }
            return indices;
        };
        return std::map<std::string, std::vector<std::int32_t>>{
            {"contour", range(0, 16)}, {"r_brow", range(17, 21)}, {"l_brow", range(22, 26)}, {"nose", range(27, 35)},
            {"r_eye", range(36, 41)},  {"l_eye", range(42, 47)},  {"mouth", range(48, 67)},
        };
    }();
    return groups;
}
