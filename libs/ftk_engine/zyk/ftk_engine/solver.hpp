#pragma once

// Gauss-Newton fitting of the head model's pose and shape coefficients to 2D
// landmarks. Latents: 0 pitch, 1 yaw, 2 roll (radians), 3 tx, 4 ty, 5 scale,
// 6 on the shape coefficients. Masks select landmark coordinates (bit 2k is
// landmark k's x, 2k + 1 its y) and latents; a mask of size 0 selects all.

#include <zyk/ftk_engine/face_mesh.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

using ftk_mask = std::vector<bool>;

// A dense column-major float matrix.
struct ftk_matrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<float> values;

    ftk_matrix() = default;
    ftk_matrix(std::size_t r, std::size_t c) : rows(r), cols(c), values(r * c, 0.0F) {}
    [[nodiscard]] float& operator()(std::size_t r, std::size_t c) { return values[c * rows + r]; }
    [[nodiscard]] float operator()(std::size_t r, std::size_t c) const { return values[c * rows + r]; }
};

// Pitch, yaw, roll, tx, ty, scale.
using ftk_solver_pose = std::array<float, 6>;

[[nodiscard]] bool any_set(const ftk_mask& mask);

[[nodiscard]] ftk_matrix select_submatrix(const ftk_matrix& matrix, const ftk_mask& rows, const ftk_mask& cols);

// The pose record of latents: quaternion Qz(roll) Qy(yaw) Qx(pitch), tx, ty
// and the log of the scale.
[[nodiscard]] ftk_pose_record pose_record_from_latents(std::span<const float> latents);

// Twice the derivative of one landmark's image point (x, then y) by pitch,
// yaw, roll, tx, ty, scale and the coefficients. `basis` holds the point's
// n x 3 block (entry (i, j) at 3 i + j).
[[nodiscard]] ftk_matrix point_jacobian(const ftk_solver_pose& pose, std::span<const float> coefficients,
                                        std::span<const float> basis, const std::array<float, 3>& mean, float fov,
                                        float size);

// Two rows per mesh vertex, 6 + n columns.
[[nodiscard]] ftk_matrix landmark_jacobian(const ftk_face_mesh& mesh, const ftk_solver_pose& pose,
                                           std::span<const float> coefficients, float fov, float size);

// projected - observed for every observed coordinate, then the masked ones.
[[nodiscard]] std::vector<float> landmark_residuals(std::span<const float> projected, std::span<const float> observed,
                                                    const ftk_mask& landmark_mask);

// The pseudo-inverse by complete orthogonal decomposition.
[[nodiscard]] ftk_matrix pseudo_inverse(const ftk_matrix& matrix);

// Gauss-Newton updates of the masked latents until the mean absolute
// residual before an update is at most `threshold` or `max_iterations`
// updates were made; coefficients are clamped to +-clamp.
[[nodiscard]] std::vector<float> fit_landmarks(const ftk_face_mesh& mesh, std::span<const float> observed,
                                               std::vector<float> latents, const ftk_mask& landmark_mask,
                                               const ftk_mask& parameter_mask, float threshold, int max_iterations,
                                               float clamp, float fov, float size);

[[nodiscard]] std::vector<float> fit_landmarks_on_vertices(const ftk_camera_model& camera,
                                                           std::span<const std::int32_t> vertices,
                                                           std::span<const float> observed,
                                                           const ftk_mask& landmark_mask,
                                                           const ftk_mask& parameter_mask, std::vector<float> latents,
                                                           float threshold, int max_iterations, float clamp, float fov,
                                                           float size);

// One update of the masked latents (the solver's step); returns the mean
// absolute residual before it.
float gauss_newton_step(const ftk_face_mesh& mesh, std::span<const float> observed, std::vector<float>& latents,
                        const ftk_mask& landmark_mask, const ftk_mask& parameter_mask, float clamp, float fov,
                        float size);
