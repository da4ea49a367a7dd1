/*
 * Fits pose and shape coefficients to observed 2D landmarks, in stages that feed each other. The
 * initial fit takes roll from the eyes, fits the pose, then the contour and the coefficients, and
 * repeats the tracking fit five times. A tracking fit refines the pose first and the coefficients
 * after it. Both use fit_contour, which ties the face outline to the vertices that form the
 * silhouette under the current pose. The latents vector carries the state: entries 0..5 are the
 * pose, with roll at 2 and scale at 5, and the coefficients follow.
 */
#include <zyk/ftk_engine/fitting.hpp>

#include <zyk/utils/error.hpp>

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::size_t contour_first = 0;
constexpr std::size_t contour_last = 16;
constexpr std::size_t right_eye_first = 36;
constexpr std::size_t left_eye_first = 42;
constexpr std::array<std::size_t, 10> lip_landmarks{49, 53, 55, 56, 58, 59, 61, 63, 65, 67};

// Sets first to last inclusive, clipped to the size. With six latents the range 6..5 is empty, so
// no coefficient is freed.
ftk_mask bit_range(std::size_t size, std::size_t first, std::size_t last)
{
    ftk_mask mask(size, false);
    for (std::size_t i = first; i <= last && i < size; ++i) {
        mask[i] = true;
    }
    return mask;
}

// Missing observations read as 0, so a short span is not an error.
float observed_at(std::span<const float> observed, std::size_t i)
{
    return i < observed.size() ? observed[i] : 0.0F;
}

} // namespace

// Replaces the roll by the direction between the mean points of the two eyes. Eyes level with dx =
// 100 give about 0, and dx = dy = 100 gives about -0.785. The vector is padded to six entries and
// a scale of 0 or less becomes 1, which later stages rely on.
std::vector<float> init_roll_from_eyes(std::span<const float> observed, std::vector<float> latents)
{
    float lx = 0.0F, ly = 0.0F, rx = 0.0F, ry = 0.0F;
    for (std::size_t i = 0; i < 6; ++i) {
        lx += observed_at(observed, 2 * (left_eye_first + i));
        ly += observed_at(observed, 2 * (left_eye_first + i) + 1);
        rx += observed_at(observed, 2 * (right_eye_first + i));
        ry += observed_at(observed, 2 * (right_eye_first + i) + 1);
    }
    const float dx = lx / 6.0F - rx / 6.0F;
    const float dy = ly / 6.0F - ry / 6.0F;
    if (latents.size() < 6) {
        latents.resize(6, 0.0F);
    }
    latents[2] = std::atan2(dx, dy) - 1.570798F;
    if (latents[5] <= 0.0F) {
        latents[5] = 1.0F;
    }
    return latents;
}

lbf::Matrix4 ftk_pose_clip_matrix(const ftk_camera_model& camera, const ftk_pose_record& pose)
{
    const auto block = ftk_face_mesh_project(camera, pose);
    // The block holds the two matrices column by column.
    lbf::Matrix4 model_view{};
    lbf::Matrix4 projection{};
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t r = 0; r < 4; ++r) {
            // Turns columns into rows: row 1, column 2 of the model view goes from block[21] to
            // entry 6. The projection in silhouette_vertices reads M row by row.
            model_view[r * 4 + c] = block[12 + c * 4 + r];
            projection[r * 4 + c] = block[28 + c * 4 + r];
        }
    }
    lbf::Matrix4 M{};
    lbf::ftk_transform_points4(M, projection, model_view);
    return M;
}

// Projects the edge vertices under the given pose and returns those on edges where the facing of
// the two adjoining triangles differs.
std::vector<std::int32_t> silhouette_vertices(const ftk_camera_model& camera, const ftk_pose_record& pose,
                                              std::span<const float> coefficients, const ftk_edge_topology& topology)
{
    const lbf::Matrix4 M = ftk_pose_clip_matrix(camera, pose);

    const auto& mesh = camera.mesh;
    const std::size_t V = mesh.vertex_count();
    const std::size_t rows = 3 * V;
    const std::size_t n = std::min(mesh.K, coefficients.size());
    // Checked before the maps below, which read the blendshape values by raw pointer, field i
    // starting at i * rows.
    if (camera.blendshape_fields.size() != rows * mesh.K) {
        ZYK_THROW(std::invalid_argument, "The camera model holds " << camera.blendshape_fields.size()
                                             << " blendshape values for a mesh of " << rows << " x " << mesh.K);
    }
    // Only the vertices of the edges are shaped and projected (the facing of
    // a triangle reads the others as the origin of the picture): a run of
    // such vertices is its base and mean plus each weighted blendshape in
    // turn, a whole run at a time.
    std::vector<float> points(2 * V, 0.0F);
    std::vector<float> shaped;
    const auto listed = [&](std::size_t v) { return v < topology.vertex_flags.size() && topology.vertex_flags[v] >= 1; };
    for (std::size_t first = 0; first < V;) {
        if (!listed(first)) {
            ++first;
            continue;
        }
        std::size_t last = first;
        while (last < V && listed(last)) {
            ++last;
        }
        const auto begin = static_cast<Eigen::Index>(3 * first);
        const auto length = static_cast<Eigen::Index>(3 * (last - first));
        shaped.assign(mesh.base_and_mean.begin() + begin, mesh.base_and_mean.begin() + begin + length);
        Eigen::Map<Eigen::VectorXf> values(shaped.data(), length);
        for (std::size_t i = 0; i < n; ++i) {
            values += coefficients[i]
                      * Eigen::Map<const Eigen::VectorXf>(camera.blendshape_fields.data() + i * rows + 3 * first, length);
        }
        for (std::size_t v = first; v < last; ++v) {
            const float* p = shaped.data() + 3 * (v - first);
            std::array<float, 4> q{};
            for (std::size_t r = 0; r < 4; ++r) {
                q[r] = M[r * 4] * p[0] + M[r * 4 + 1] * p[1] + M[r * 4 + 2] * p[2] + M[r * 4 + 3] * 1.0F;
            }
            // The perspective division is done only for a positive w; otherwise the undivided
            // value is kept, which avoids a division by zero.
            points[2 * v] = q[3] > 0.0F ? q[0] / q[3] : q[0];
            points[2 * v + 1] = q[3] > 0.0F ? q[1] / q[3] : q[1];
        }
        first = last;
    }
    const auto orientation = ftk_triangle_orientation(points, mesh.triangles, topology.face_flags);
    const auto facing = [&](std::int32_t t) {
        // An absent or out-of-range triangle counts as facing 0, so an open border edge is on the
        // silhouette when its one triangle has a nonzero orientation.
        return t >= 0 && static_cast<std::size_t>(t) < orientation.size() ? orientation[static_cast<std::size_t>(t)] : 0;
    };
    std::vector<std::int32_t> result;
    for (std::size_t i = 0; i < topology.edge_faces.size() && i < topology.edge_vertices.size(); ++i) {
        const auto& [first, second] = topology.edge_faces[i];
        if (first != -1 && facing(second) != facing(first)) {
            result.push_back(topology.edge_vertices[i][0]);
            result.push_back(topology.edge_vertices[i][1]);
        }
    }
    // Neighbouring edges share vertices; sorting first lets unique drop the repeats and gives
    // candidates in a fixed ascending order.
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

// Alternates matching and solving: each pass finds the silhouette for the current latents, ties
// the contour landmarks to it, rebuilds the mesh and takes one Gauss-Newton step. At least one
// pass runs, even with iterations at 0. The returned vertices are those matched before the last
// step.
ftk_fit_result fit_contour(const ftk_face_mesh& /*mesh*/, const ftk_camera_model& camera,
                           const ftk_edge_topology& topology, std::span<const float> observed,
                           const ftk_mask& landmark_mask, const ftk_mask& parameter_mask, std::vector<float> latents,
                           float threshold, int iterations, float clamp, float fov, float size)
{
    ftk_fit_result fit{camera.landmark_vertices, std::move(latents)};
    auto& L = fit.latents;
    if (L.size() < 6) {
        L.resize(6, 0.0F);
    }
    int done = 0;
    float error = 0.0F;
    do {
        // Must come before the matching, since a scale of 0 or less would leave no usable distance
        // limit.
        if (L[5] <= 0.0F) {
            L[5] = 1.0F;
        }
        const auto pose = pose_record_from_latents(L);
        const std::span<const float> coefficients = std::span<const float>(L).subspan(6);
        const auto candidates = silhouette_vertices(camera, pose, coefficients, topology);
        const auto points = ftk_face_mesh_select(camera, pose, coefficients, candidates);
        // The reach grows with the face: size 300 and scale 2 allow 30.
        const auto limit = static_cast<float>(static_cast<double>(size) * static_cast<double>(L[5]) / 20.0);
        for (std::size_t k = contour_first; k <= contour_last && k < fit.vertices.size(); ++k) {
            const float x = observed_at(observed, 2 * k);
            const float y = observed_at(observed, 2 * k + 1);
            float best = 1000000.0F;
            std::ptrdiff_t taken = -1;
            for (std::size_t j = 0; j < candidates.size(); ++j) {
                const float dy = y - points[2 * j + 1];
                const float dx = x - points[2 * j];
                const float distance = std::sqrt(dy * dy + dx * dx);
                // The strict comparison gives equal distances to the lower vertex index.
                if (distance < best && distance <= limit) {
                    best = distance;
                    taken = static_cast<std::ptrdiff_t>(j);
                }
            }
            // With no candidate in reach the landmark keeps its vertex from the previous pass, at
            // first the camera model's own.
            if (taken >= 0) {
                fit.vertices[k] = candidates[static_cast<std::size_t>(taken)];
            }
        }
        if (any_set(landmark_mask)) {
            const auto mesh = ftk_build_face_mesh(camera, fit.vertices);
            error = gauss_newton_step(mesh, observed, L, landmark_mask, parameter_mask, clamp, fov, size);
            ++done;
        } else {
            // With an empty mask there is nothing to solve, so the loop ends after a single
            // matching.
            done = iterations;
        }
    } while (threshold < error && done < iterations);
    return fit;
}

// Fits the pose from zero coefficients, puts the caller's coefficients back, then fits these twice
// from the same start, with and without the lips, and mixes the results by how far the mouth is
// open.
ftk_fit_result fit_face_tracking(const ftk_face_mesh& mesh, const ftk_camera_model& camera,
                                 const ftk_edge_topology& topology, std::span<const float> observed,
                                 const std::vector<float>& latents, float threshold, int contour_iterations,
                                 float clamp, float fov, float size)
{
    const std::size_t n = std::max<std::size_t>(latents.size(), 6);
    std::vector<float> L(n, 0.0F);
    std::copy_n(latents.begin(), std::min<std::size_t>(6, latents.size()), L.begin());
    const ftk_mask all_landmarks(2 * camera.landmark_vertices.size(), true);
    // Bits 0..9 free the six pose values and also the first four coefficients.
    const auto pose_mask = bit_range(n, 0, 9);
    L = fit_landmarks(mesh, observed, std::move(L), all_landmarks, pose_mask, threshold, 1, clamp, fov, size);
    auto fit = fit_contour(mesh, camera, topology, observed, all_landmarks, pose_mask, std::move(L), threshold,
                           contour_iterations, clamp, fov, size);
    auto& fitted = fit.latents;
    // Drops what the pose stages put into the coefficients, so the fits below start from the
    // caller's values.
    for (std::size_t k = 6; k < latents.size(); ++k) {
        fitted[k] = latents[k];
    }

    const float mx = observed_at(observed, 2 * 66) - observed_at(observed, 2 * 62);
    const float my = observed_at(observed, 2 * 66 + 1) - observed_at(observed, 2 * 62 + 1);
    // Distance between landmarks 62 and 66 relative to the scale: 15 at scale 0.1 gives 15 / 30 =
    // 0.5.
    float opening = std::sqrt(mx * mx + my * my) / (fitted[5] * 300.0F);
    // The test also turns NaN, as from 0 / 0, into 0, so the mix below stays between A and B.
    opening = opening > 0.0F ? std::min(opening, 1.0F) : 0.0F;

    const auto coefficient_mask = bit_range(n, 6, n - 1);
    const auto A = fit_landmarks_on_vertices(camera, fit.vertices, observed, all_landmarks, coefficient_mask, fitted,
                                             threshold, 1, clamp, fov, size);
    auto without_lips = all_landmarks;
    for (const auto l : lip_landmarks) {
        // A landmark has two mask entries, x and y: 49 clears 98 and 99.
        if (2 * l + 1 < without_lips.size()) {
            without_lips[2 * l] = false;
            without_lips[2 * l + 1] = false;
        }
    }
    const auto B = fit_landmarks_on_vertices(camera, fit.vertices, observed, without_lips, coefficient_mask, fitted,
                                             threshold, 1, clamp, fov, size);
    // A closed mouth (0) takes the fit with lips, a fully open one (1) the fit without; 0.25 takes
    // a quarter of B and three quarters of A.
    for (std::size_t k = 0; k < fitted.size() && k < A.size() && k < B.size(); ++k) {
        fitted[k] = opening * B[k] + (1.0F - opening) * A[k];
    }
    return fit;
}

std::vector<float> fit_face_initial(const ftk_face_mesh& landmark_mesh, const ftk_camera_model& camera,
                                    const ftk_edge_topology& topology, std::span<const float> observed,
                                    std::vector<float> latents, float threshold, int iterations, float clamp, float fov,
                                    float size)
{
    auto L = init_roll_from_eyes(observed, std::move(latents));
    const ftk_mask all_landmarks(2 * camera.landmark_vertices.size(), true);
    const auto pose_mask = bit_range(L.size(), 0, 9);
    L = fit_landmarks(landmark_mesh, observed, std::move(L), all_landmarks, pose_mask, threshold, 10, clamp, fov, size);
    // The tolerance follows the fitted scale. It is read before L is moved into the call.
    const float contour_threshold = 10.0F * L[5];
    auto fit = fit_contour(landmark_mesh, camera, topology, observed, all_landmarks, pose_mask, std::move(L),
                           contour_threshold, iterations, clamp, fov, size);
    const auto coefficient_mask = bit_range(fit.latents.size(), 6, fit.latents.size() - 1);
    // Saved first because the call below moves fit.latents, and the order in which arguments are
    // evaluated is not fixed.
    const float scale = fit.latents[5];
    fit.latents = fit_landmarks_on_vertices(camera, fit.vertices, observed, all_landmarks, coefficient_mask,
                                            std::move(fit.latents), 10.0F * scale, iterations, clamp, fov, size);
    // Each round starts from the vertices and latents of the one before. The mesh is rebuilt
    // because the contour landmarks may have moved to other vertices; it serves the first pose
    // fit, while fit_contour starts again from the camera model's vertices.
    for (int round = 0; round < 5; ++round) {
        const auto mesh = ftk_build_face_mesh(camera, fit.vertices);
        fit = fit_face_tracking(mesh, camera, topology, observed, fit.latents, 10.0F * fit.latents[5], 3, clamp, fov,
                                size);
    }
    return fit.latents;
}
