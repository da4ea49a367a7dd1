/*
 * Fits pose and shape coefficients so that the projected mesh vertices meet the observed
 * landmarks. Each step builds the Jacobian of the image points, cuts it down to the selected
 * coordinates and latents, inverts it through Eigen and subtracts the resulting correction. The
 * loop around it repeats until the error is small enough or the iterations run out. Jacobian rows,
 * residuals and landmark mask share one order, x then y per vertex, and the correction relies on
 * it.
 */
#include <zyk/ftk_engine/solver.hpp>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace {

using MatrixF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic>;

// An empty mask selects everything, whereas an index past the end of a non-empty mask is not
// selected.
bool selected(const ftk_mask& mask, std::size_t i)
{
    return mask.empty() || (i < mask.size() && mask[i]);
}

MatrixF to_eigen(const ftk_matrix& m)
{
    MatrixF out(static_cast<Eigen::Index>(m.rows), static_cast<Eigen::Index>(m.cols));
    // Both matrix types are column-major, so a flat copy keeps every element in place.
    std::copy(m.values.begin(), m.values.end(), out.data());
    return out;
}

ftk_matrix from_eigen(const MatrixF& m)
{
    ftk_matrix out(static_cast<std::size_t>(m.rows()), static_cast<std::size_t>(m.cols()));
    std::copy(m.data(), m.data() + m.size(), out.values.begin());
    return out;
}

ftk_solver_pose pose_of(const std::vector<float>& latents)
{
    ftk_solver_pose pose{};
    for (std::size_t i = 0; i < 6 && i < latents.size(); ++i) {
        pose[i] = latents[i];
    }
    return pose;
}

// A view into the latents, not a copy: it must not outlive them or a change of their size.
std::span<const float> coefficients_of(const std::vector<float>& latents)
{
    return latents.size() > 6 ? std::span<const float>(latents).subspan(6) : std::span<const float>{};
}

} // namespace

// False for an empty mask, unlike selected(), which reads an empty mask as everything.
bool any_set(const ftk_mask& mask)
{
    return std::find(mask.begin(), mask.end(), true) != mask.end();
}

// Keeps the original order of the chosen rows and columns. gauss_newton_step depends on that to
// match inverse rows to latents.
ftk_matrix select_submatrix(const ftk_matrix& matrix, const ftk_mask& rows, const ftk_mask& cols)
{
    std::vector<std::size_t> r;
    std::vector<std::size_t> c;
    for (std::size_t i = 0; i < matrix.rows; ++i) {
        if (selected(rows, i)) {
            r.push_back(i);
        }
    }
    for (std::size_t j = 0; j < matrix.cols; ++j) {
        if (selected(cols, j)) {
            c.push_back(j);
        }
    }
    ftk_matrix out(r.size(), c.size());
    for (std::size_t j = 0; j < c.size(); ++j) {
        for (std::size_t i = 0; i < r.size(); ++i) {
            out(i, j) = matrix(r[i], c[j]);
        }
    }
    return out;
}

ftk_pose_record pose_record_from_latents(std::span<const float> latents)
{
    const auto at = [&](std::size_t i) { return i < latents.size() ? latents[i] : 0.0F; };
    ftk_pose_record pose;
    pose.q = lbf::quaternion_multiply(lbf::quaternion_multiply(lbf::quaternion_z(at(2)), lbf::quaternion_y(at(1))),
                                      lbf::quaternion_x(at(0)));
    pose.tx = at(3);
    pose.ty = at(4);
    // Needs a scale above 0; gauss_newton_step ensures that before it calls here.
    pose.log_scale = std::log(at(5));
    return pose;
}

// Differentiates a perspective quotient: X and Y are the rotated and shifted point, D its depth,
// and each column applies the quotient rule to X / D and Y / D.
ftk_matrix point_jacobian(const ftk_solver_pose& pose, std::span<const float> coefficients, std::span<const float> basis,
                          const std::array<float, 3>& mean, float fov, float size)
{
    const std::size_t n = basis.size() / 3;
    const float F = ftk_focal_constant;
    const float T = ftk_half_fov_tangent(fov);
    const float k0 = 1.0F / T;
    const float b = size;
    const float sa = std::sin(pose[0]), ca = std::cos(pose[0]);
    const float sb = std::sin(pose[1]), cb = std::cos(pose[1]);
    const float sg = std::sin(pose[2]), cg = std::cos(pose[2]);
    const float tx = pose[3];
    const float ty = pose[4];
    const float s = pose[5];

    // The point is the mean plus the weighted basis; coefficients that were not passed count as 0.
    std::array<float, 3> p = mean;
    for (std::size_t i = 0; i < n && i < coefficients.size(); ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            p[j] += basis[3 * i + j] * coefficients[i];
        }
    }
    using V = std::array<float, 3>;
    const auto dot = [](const V& a, const V& c) { return a[0] * c[0] + a[1] * c[1] + a[2] * c[2]; };
    // Rows of the rotation Rz(roll) Ry(yaw) Rx(pitch). The order must agree with the quaternion
    // product in pose_record_from_latents, or the derivatives would not fit the projection.
    const V r1{cg * cb, cg * sb * sa - sg * ca, cg * sb * ca + sg * sa};
    const V r2{sg * cb, sg * sb * sa + cg * ca, sg * sb * ca - cg * sa};
    const V r3{-sb, cb * sa, cb * ca};
    // Partials of the rows by pitch, yaw and roll.
    const std::array<V, 3> d1{V{0, cg * sb * ca + sg * sa, -cg * sb * sa + sg * ca}, V{-cg * sb, cg * cb * sa, cg * cb * ca},
                              V{-sg * cb, -sg * sb * sa - cg * ca, -sg * sb * ca + cg * sa}};
    const std::array<V, 3> d2{V{0, sg * sb * ca - cg * sa, -sg * sb * sa - cg * ca}, V{-sg * sb, sg * cb * sa, sg * cb * ca},
                              V{cg * cb, cg * sb * sa - sg * ca, cg * sb * ca + sg * sa}};
    const std::array<V, 3> d3{V{0, cb * ca, -cb * sa}, V{-cb, -sb * sa, -sb * ca}, V{0, 0, 0}};

    const float X = F * tx + dot(r1, p);
    const float Y = F * ty + dot(r2, p);
    // Scale acts through depth: doubling s halves the first term and brings the point closer.
    const float D = F / (T * s) - dot(r3, p);
    const float D2 = D * D;
    ftk_matrix J(2, 6 + n);
    // Takes the derivatives of X, Y and D for one latent. The minus in the second row is there
    // because image y runs against Y.
    const auto put = [&](std::size_t column, float dX, float dY, float dD) {
        J(0, column) = b * k0 * (dX * D - X * dD) / D2;
        J(1, column) = -b * k0 * (dY * D - Y * dD) / D2;
    };
    for (std::size_t a = 0; a < 3; ++a) {
        put(a, dot(d1[a], p), dot(d2[a], p), -dot(d3[a], p));
    }
    put(3, F, 0.0F, 0.0F);
    put(4, 0.0F, F, 0.0F);
    // Scale changes only D, with derivative -F / (T * s * s), so the quotient rule leaves a single
    // term and its sign turns positive.
    J(0, 5) = b * k0 * X * F / (T * s * s * D2);
    J(1, 5) = -b * k0 * Y * F / (T * s * s * D2);
    for (std::size_t i = 0; i < n; ++i) {
        const V column{basis[3 * i], basis[3 * i + 1], basis[3 * i + 2]};
        // A coefficient moves the point along its basis vector, so the derivative is that vector
        // rotated.
        put(6 + i, dot(r1, column), dot(r2, column), -dot(r3, column));
    }
    return J;
}

ftk_matrix landmark_jacobian(const ftk_face_mesh& mesh, const ftk_solver_pose& pose, std::span<const float> coefficients,
                             float fov, float size)
{
    const std::size_t n = mesh.columns;
    const std::size_t count = mesh.vertex_count();
    ftk_matrix J(2 * count, 6 + n);
    std::vector<float> block(3 * n);
    for (std::size_t k = 0; k < count; ++k) {
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < 3; ++j) {
                // Transposes the basis, which the mesh stores by coordinate, into the
                // by-coefficient layout of point_jacobian. With n = 2, the y of vertex 1 for
                // coefficient 0 moves from index 8 to block[1].
                block[3 * i + j] = mesh.basis[(3 * k + j) * n + i];
            }
        }
        const std::array<float, 3> mean{mesh.mean[3 * k], mesh.mean[3 * k + 1], mesh.mean[3 * k + 2]};
        const auto rows = point_jacobian(pose, coefficients, block, mean, fov, size);
        for (std::size_t c = 0; c < rows.cols; ++c) {
            J(2 * k, c) = rows(0, c);
            J(2 * k + 1, c) = rows(1, c);
        }
    }
    return J;
}

// Filters with the same mask and order as the Jacobian rows, so residual j belongs to column j of
// the pseudo-inverse. Coordinates present in only one of the inputs are dropped.
std::vector<float> landmark_residuals(std::span<const float> projected, std::span<const float> observed,
                                      const ftk_mask& landmark_mask)
{
    std::vector<float> residuals;
    const std::size_t count = std::min(projected.size(), observed.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (selected(landmark_mask, i)) {
            residuals.push_back(projected[i] - observed[i]);
        }
    }
    return residuals;
}

ftk_matrix pseudo_inverse(const ftk_matrix& matrix)
{
    if (matrix.rows == 0 || matrix.cols == 0) {
        return ftk_matrix(matrix.cols, matrix.rows);
    }
    const MatrixF m = to_eigen(matrix);
    const Eigen::CompleteOrthogonalDecomposition<MatrixF> decomposition(m);
    const MatrixF identity = MatrixF::Identity(m.rows(), m.rows());
    // Solving against the identity yields the pseudo-inverse itself. For a rank-deficient matrix
    // it gives the least-squares solution of smallest norm, so latents without influence do not
    // break the step.
    return from_eigen(decomposition.solve(identity));
}

float gauss_newton_step(const ftk_face_mesh& mesh, std::span<const float> observed, std::vector<float>& latents,
                        const ftk_mask& landmark_mask, const ftk_mask& parameter_mask, float clamp, float fov,
                        float size)
{
    // The Jacobian divides by the scale and the pose record takes its logarithm, so a scale of 0
    // or less is replaced before either is computed.
    if (latents.size() > 5 && latents[5] <= 0.0F) {
        latents[5] = 1.0F;
    }
    const auto pose = pose_of(latents);
    const auto coefficients = coefficients_of(latents);
    const auto J = select_submatrix(landmark_jacobian(mesh, pose, coefficients, fov, size), landmark_mask, parameter_mask);
    const auto P = pseudo_inverse(J);
    // Projected from the latents before the update, the same point at which the Jacobian was
    // taken.
    const auto projected = ftk_project_mesh_view(mesh, pose_record_from_latents(latents), coefficients);
    const auto r = landmark_residuals(projected, observed, landmark_mask);
    float total = 0.0F;
    for (const auto v : r) {
        total += std::abs(v);
    }
    const float error = total / static_cast<float>(r.size());

    const std::size_t parameters = 6 + mesh.columns;
    // Counts selected latents only, as the pseudo-inverse has one row for each. If latents 3, 4
    // and 6 are selected, they use rows 0, 1 and 2.
    std::size_t v = 0;
    for (std::size_t i = 0; i < parameters && i < latents.size(); ++i) {
        if (!selected(parameter_mask, i)) {
            continue;
        }
        if (v < P.rows) {
            float step = 0.0F;
            for (std::size_t j = 0; j < P.cols && j < r.size(); ++j) {
                step += P(v, j) * r[j];
            }
            // Subtracted because the residual is projected minus observed.
            latents[i] -= step;
        }
        ++v;
        // Limits shape coefficients only; the six pose values stay free. With a clamp of 3, -4.2
        // becomes -3.
        if (i > 5 && std::abs(latents[i]) > clamp) {
            latents[i] = std::copysign(clamp, latents[i]);
        }
    }
    return error;
}

std::vector<float> fit_landmarks(const ftk_face_mesh& mesh, std::span<const float> observed, std::vector<float> latents,
                                 const ftk_mask& landmark_mask, const ftk_mask& parameter_mask, float threshold,
                                 int max_iterations, float clamp, float fov, float size)
{
    if (!any_set(landmark_mask)) {
        return latents;
    }
    int iterations = 0;
    float error = 0.0F;
    // At least one update is made, whatever max_iterations says. The error belongs to the state
    // before the update: with threshold 1 and errors 5, 2 and 0.8, three updates are made and the
    // result of the last is not measured.
    do {
        error = gauss_newton_step(mesh, observed, latents, landmark_mask, parameter_mask, clamp, fov, size);
        ++iterations;
    } while (error > threshold && iterations < max_iterations);
    return latents;
}

std::vector<float> fit_landmarks_on_vertices(const ftk_camera_model& camera, std::span<const std::int32_t> vertices,
                                             std::span<const float> observed, const ftk_mask& landmark_mask,
                                             const ftk_mask& parameter_mask, std::vector<float> latents,
                                             float threshold, int max_iterations, float clamp, float fov, float size)
{
    // The mesh depends only on the camera model and the vertex list, so it is built once and
    // reused in every iteration.
    const auto mesh = ftk_build_face_mesh(camera, vertices);
    return fit_landmarks(mesh, observed, std::move(latents), landmark_mask, parameter_mask, threshold, max_iterations,
                         clamp, fov, size);
}
