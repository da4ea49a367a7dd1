/*
 * Tests the landmark fit on observations it makes itself: a known vector of 36 latents is
 * projected through the synthetic head mesh, and the fit has to find it again from a neutral
 * start. The fitting tests share one layout, six pose entries first and thirty shape coefficients
 * from index 6, with landmarks stored as x, y pairs. The other checks cover what the fit rests on:
 * the scale of the Jacobian, the landmark and latent masks, the clamp, and the submatrix and
 * pseudo-inverse helpers.
 */
#include <zyk/ftk_engine/face_mesh.hpp>
#include <zyk/ftk_engine/solver.hpp>

#include "synthetic_models.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using lbf::testing::synthetic_camera;
using lbf::testing::synthetic_fov;
using lbf::testing::synthetic_frame_size;

const ftk_face_mesh& mesh()
{
    // Built on the first call and kept for the rest of the process, so the returned reference
    // stays valid across tests.
    static const auto value = ftk_build_face_mesh(synthetic_camera(), synthetic_camera().landmark_vertices);
    return value;
}

std::vector<float> true_latents()
{
    std::vector<float> latents(36, 0.0F);
    latents[0] = 0.1F;
    latents[1] = -0.2F;
    latents[2] = 0.3F;
    latents[3] = 0.05F;
    latents[4] = -0.03F;
    // Index 5 is the scale of the pose. It has to be non-zero here for the projection to have any
    // extent.
    latents[5] = 1.2F;
    latents[6] = 0.4F;
    latents[9] = -0.3F;
    return latents;
}

std::vector<float> project(const std::vector<float>& latents)
{
    return ftk_project_mesh_view(mesh(), pose_record_from_latents(latents),
                                      std::span<const float>(latents).subspan(6));
}

float mean_landmark_error(const std::vector<float>& latents, const std::vector<float>& observed)
{
    const auto r = landmark_residuals(project(latents), observed, {});
    float sum = 0.0F;
    for (const auto v : r) {
        // Averages over single x and y components, not over distances: a landmark off by (3, 4)
        // contributes 3.5 on average, not 5.
        sum += std::abs(v);
    }
    return sum / static_cast<float>(r.size());
}

ftk_mask bits(std::size_t size, std::size_t first, std::size_t last)
{
    ftk_mask mask(size, false);
    // Both ends are inclusive and the range is cut at size, so bits(36, 4, 4) sets exactly one
    // entry.
    for (std::size_t i = first; i <= last && i < size; ++i) {
        mask[i] = true;
    }
    return mask;
}

} // namespace

TEST(Solver, JacobianIsTwiceTheDerivativeOfTheProjection)
{
    const auto latents = true_latents();
    ftk_solver_pose pose{};
    std::copy_n(latents.begin(), 6, pose.begin());
    const auto J = landmark_jacobian(mesh(), pose, std::span<const float>(latents).subspan(6), synthetic_fov, synthetic_frame_size);
    ASSERT_EQ(J.rows, 136U);
    ASSERT_EQ(J.cols, 36U);
    for (std::size_t q = 0; q < 36; ++q) {
        // Central differences need a step small enough for the curve and large enough for float
        // rounding. The pose entries get the finer step, the shape coefficients the coarser one.
        const float h = q < 6 ? 1e-3F : 1e-2F;
        auto plus = latents;
        auto minus = latents;
        plus[q] += h;
        minus[q] -= h;
        const auto a = project(plus);
        const auto b = project(minus);
        // A stride of 7 is odd, so the 20 sampled rows alternate between x and y components.
        for (std::size_t row = 0; row < 136; row += 7) {
            const float numeric = (a[row] - b[row]) / (2 * h);
            // The Jacobian carries a factor of 2, hence the halving. The absolute 0.05 keeps the
            // tolerance usable where the derivative is close to zero.
            EXPECT_NEAR(J(row, q) / 2, numeric, 0.02F * std::abs(numeric) + 0.05F) << "row " << row << " latent " << q;
        }
    }
}

TEST(Solver, FitRecoversAPoseAndShape)
{
    const auto observed = project(true_latents());
    std::vector<float> start(36, 0.0F);
    start[5] = 1.0F;
    const ftk_mask all_landmarks(136, true);
    const auto fitted = fit_landmarks(mesh(), observed, start, all_landmarks, ftk_mask(36, true), 0.01F, 30, 3.0F, synthetic_fov,
                                      synthetic_frame_size);
    // Shows that the start is really far off, so the small error after the fit can't come for
    // free.
    EXPECT_GT(mean_landmark_error(start, observed), 5.0F);
    EXPECT_LT(mean_landmark_error(fitted, observed), 0.05F);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(fitted[i], true_latents()[i], 2e-3F) << i;
    }

    // Landmarks cleared in the mask neither pull nor count: a wild landmark 0
    // outside the mask changes nothing.
    auto wild = observed;
    wild[0] += 400.0F;
    wild[1] -= 300.0F;
    auto masked = all_landmarks;
    masked[0] = masked[1] = false;
    // The threshold of 0 and the exact comparison below mean that a masked landmark may not
    // influence the result even by rounding.
    const auto a = fit_landmarks(mesh(), observed, start, masked, ftk_mask(36, true), 0.0F, 3, 3.0F, synthetic_fov, synthetic_frame_size);
    const auto b = fit_landmarks(mesh(), wild, start, masked, ftk_mask(36, true), 0.0F, 3, 3.0F, synthetic_fov, synthetic_frame_size);
    EXPECT_EQ(a, b);
}

TEST(Solver, MasksIterationsAndClamping)
{
    const auto observed = project(true_latents());
    const ftk_mask all_landmarks(136, true);

    // No landmark selected: unchanged, even a scale of -2.
    std::vector<float> start(36, 0.0F);
    start[5] = -2.0F;
    EXPECT_EQ(fit_landmarks(mesh(), observed, start, ftk_mask(136, false), ftk_mask(36, true), 0.0F, 5, 3.0F, synthetic_fov,
                            synthetic_frame_size),
              start);
    // No latent selected: only the scale is mended to 1.
    auto expected = start;
    expected[5] = 1.0F;
    EXPECT_EQ(fit_landmarks(mesh(), observed, start, all_landmarks, ftk_mask(36, false), 0.0F, 5, 3.0F, synthetic_fov, synthetic_frame_size),
              expected);

    // One iteration makes exactly one update, whatever the threshold.
    auto once = expected;
    (void)gauss_newton_step(mesh(), observed, once, all_landmarks, ftk_mask(36, true), 3.0F, synthetic_fov, synthetic_frame_size);
    EXPECT_EQ(fit_landmarks(mesh(), observed, start, all_landmarks, ftk_mask(36, true), 1e9F, 1, 3.0F, synthetic_fov, synthetic_frame_size),
              once);
    // Without this, a step that changed nothing would let the comparison above pass trivially.
    EXPECT_NE(once, expected);

    // Coefficients far from the start end at exactly +-clamp; the pose is free.
    std::vector<float> pulled = true_latents();
    pulled[6] = 3.0F;
    pulled[7] = -3.0F;
    // A pose entry beyond the clamp of 0.5 that is used below. The fit has to follow it past that
    // limit while coefficients 6 and 7 stop there.
    pulled[3] = 0.9F;
    const auto target = project(pulled);
    const auto clamped = fit_landmarks(mesh(), target, expected, all_landmarks, ftk_mask(36, true), 0.0F, 20, 0.5F, synthetic_fov,
                                       synthetic_frame_size);
    EXPECT_EQ(clamped[6], 0.5F);
    EXPECT_EQ(clamped[7], -0.5F);
    EXPECT_GT(clamped[3], 0.5F);
    for (std::size_t i = 6; i < 36; ++i) {
        EXPECT_LE(std::abs(clamped[i]), 0.5F) << i;
    }

    EXPECT_FALSE(any_set({}));
    EXPECT_TRUE(any_set(bits(36, 4, 4)));
}

TEST(Solver, SubmatrixAndPseudoInverse)
{
    ftk_matrix m(3, 3);
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            m(r, c) = static_cast<float>(10 * r + c);
        }
    }
    // Keeps rows 0 and 2 and columns 1 and 2, so sub(0, 0) is m(0, 1) = 1 and sub(1, 1) is m(2, 2)
    // = 22. Empty masks, as tried below, select everything.
    const auto sub = select_submatrix(m, {true, false, true}, {false, true, true});
    ASSERT_EQ(sub.rows, 2U);
    ASSERT_EQ(sub.cols, 2U);
    EXPECT_EQ(sub(0, 0), 1.0F);
    EXPECT_EQ(sub(1, 1), 22.0F);
    EXPECT_EQ(select_submatrix(m, {}, {}).values, m.values);

    // A rank-deficient block: no response along the null space.
    ftk_matrix deficient(2, 2);
    deficient(0, 0) = 1.0F;
    deficient(0, 1) = 1.0F;
    deficient(1, 0) = 1.0F;
    deficient(1, 1) = 1.0F;
    // The matrix of ones has no ordinary inverse. Its one non-zero eigenvalue is 2, along (1, 1),
    // and inverting just that part gives 1/2 * 1/2 = 0.25 in all four places.
    const auto p = pseudo_inverse(deficient);
    for (const auto v : p.values) {
        EXPECT_NEAR(v, 0.25F, 1e-6F);
    }
    // The pseudo-inverse has the transposed shape, so a 3 x 0 input gives zero rows and must not
    // fail.
    EXPECT_EQ(pseudo_inverse(ftk_matrix(3, 0)).rows, 0U);
}
