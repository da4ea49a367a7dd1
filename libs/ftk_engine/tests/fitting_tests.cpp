/*
 * Checks the landmark solver against observations projected from known latents, so the right
 * answer is known in advance. A latent vector holds six pose values followed by 30 coefficients,
 * and the helpers turn it into 136 interleaved x and y coordinates on the synthetic camera's mesh.
 * From there the tests go through the single stages, namely roll from the eyes, edge lists and
 * contour matching, and then the tracking and initial fits built from them. The tracking test
 * repeats the stages by hand and compares exactly, so it depends on their order.
 */
#include <zyk/ftk_engine/fitting.hpp>

#include "synthetic_models.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

using lbf::testing::synthetic_camera;
using lbf::testing::synthetic_fov;
using lbf::testing::synthetic_frame_size;

// Built from the synthetic mesh on first use and then shared by reference, because the topology
// depends on the mesh alone and not on pose or coefficients.
const ftk_edge_topology& topology()
{
    static const auto value = lbf::testing::mesh_edge_topology(synthetic_camera().mesh);
    return value;
}

// Sets two coefficients (entries 6 and 8) besides yaw and scale, so that a fit has some shape to
// recover and not just a pose.
std::vector<float> latents_of(float yaw, float scale)
{
    std::vector<float> latents(36, 0.0F);
    latents[1] = yaw;
    latents[5] = scale;
    latents[6] = 0.3F;
    latents[8] = -0.2F;
    return latents;
}

// Projects through the same mesh and pose conversion that the tests hand to the solver, so the
// true latents reproduce the result exactly. The subspan skips the six pose values and leaves 30
// coefficients.
std::vector<float> observe(const std::vector<float>& latents)
{
    const auto mesh = ftk_build_face_mesh(synthetic_camera(), synthetic_camera().landmark_vertices);
    return ftk_project_mesh_view(mesh, pose_record_from_latents(latents), std::span<const float>(latents).subspan(6));
}

// Averages over coordinates, not points: a landmark off by 3 in x and 0 in y contributes 1.5. The
// observation must not be empty, as its size is the divisor.
float mean_error(const std::vector<float>& latents, const std::vector<float>& observed)
{
    const auto projected = observe(latents);
    float sum = 0.0F;
    for (std::size_t i = 0; i < observed.size(); ++i) {
        sum += std::abs(projected[i] - observed[i]);
    }
    return sum / static_cast<float>(observed.size());
}

} // namespace

// The roll is atan2(dx, dy) - 1.570798, taken between the two groups of six eye points. Level eyes
// have dx = 60 and dy = 0, which gives a quarter turn before the subtraction.
TEST(Fitting, RollFromTheEyeLine)
{
    std::vector<float> observed(136, 0.0F);
    for (std::size_t i = 36; i < 42; ++i) {
        observed[2 * i] = 100.0F;
        observed[2 * i + 1] = 200.0F;
    }
    for (std::size_t i = 42; i < 48; ++i) {
        observed[2 * i] = 160.0F;
        observed[2 * i + 1] = 200.0F;
    }
    std::vector<float> latents(36, 0.0F);
    latents[5] = -1.0F;
    const auto level = init_roll_from_eyes(observed, latents);
    // The two constants differ slightly, so level eyes give about -1.6e-6 and not zero. The exact
    // comparison keeps that remainder; replacing either constant with a more precise one would
    // fail here.
    EXPECT_EQ(level[2], 1.5707964F - 1.570798F);
    EXPECT_NE(level[2], 0.0F);
    // The scale went in as -1 and comes back as 1.
    EXPECT_EQ(level[5], 1.0F);

    // The left eye below the right one (y grows downwards): dy > 0.
    for (std::size_t i = 42; i < 48; ++i) {
        observed[2 * i + 1] = 260.0F;
    }
    // With dx = dy = 60 the angle is 0.7854 - 1.5708, about -0.7854.
    EXPECT_NEAR(init_roll_from_eyes(observed, latents)[2], std::atan2(60.0F, 60.0F) - 1.570798F, 1e-6F);
}

TEST(Fitting, IntPairFiles)
{
    const auto folder = std::filesystem::temp_directory_path() / ("zyk_ftk_pairs_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the path goes to the reader.
    const auto write = [&](const std::string& name, std::vector<std::int32_t> values) {
        const auto path = (folder / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
        return path;
    };
    using Pairs = std::vector<std::pair<std::int32_t, std::int32_t>>;
    EXPECT_EQ(read_int_pairs(write("four", {1, -1, 7, 70000}).c_str()), (Pairs{{1, -1}, {7, 70000}}));
    // A lone value counts as an empty list, and so does a null path, whereas three values or a
    // missing file throw.
    EXPECT_TRUE(read_int_pairs(write("one", {5}).c_str()).empty());
    EXPECT_TRUE(read_int_pairs(nullptr).empty());
    try {
        (void)read_int_pairs(write("three", {1, 2, 3}).c_str());
        ADD_FAILURE() << "three values read as pairs";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("The total number of matrix elements is not divisible by the new number of rows"));
    }
    EXPECT_THROW((void)read_int_pairs((folder / "missing").string().c_str()), std::runtime_error);
    std::filesystem::remove_all(folder);

    // Edge lists naming triangles or vertices outside the mesh are refused.
    EXPECT_THROW((void)ftk_edge_topology_from_pairs({{0, 9}}, {{0, 1}}, 5, 5), std::runtime_error);
    // Vertex 5 is the culprit here, as valid indices run from 0 to 4. The -1 among the triangles
    // is allowed, as the next call shows.
    EXPECT_THROW((void)ftk_edge_topology_from_pairs({{-1, 2}}, {{0, 5}}, 5, 5), std::runtime_error);
    const auto small = ftk_edge_topology_from_pairs({{-1, 2}, {1, 3}}, {{0, 4}, {1, 2}}, 5, 5);
    // Flags are 1 for an index named in some pair and -1 otherwise. The pairs name triangles 1, 2
    // and 3, so 0 and 4 stay at -1, and the -1 entry marks nothing.
    EXPECT_EQ(small.face_flags, (std::vector<std::int32_t>{-1, 1, 1, 1, -1}));
    EXPECT_EQ(small.vertex_flags, (std::vector<std::int32_t>{1, 1, 1, -1, 1}));
}

TEST(Fitting, ContourLandmarksMoveToTheSilhouette)
{
    const auto latents = latents_of(0.5F, 1.0F);
    const auto pose = pose_record_from_latents(latents);
    const std::span<const float> coefficients = std::span<const float>(latents).subspan(6);
    const auto candidates = silhouette_vertices(synthetic_camera(), pose, coefficients, topology());
    ASSERT_FALSE(candidates.empty());
    EXPECT_TRUE(std::is_sorted(candidates.begin(), candidates.end()));
    // On a sorted list, no equal neighbours means no duplicates at all.
    EXPECT_EQ(std::adjacent_find(candidates.begin(), candidates.end()), candidates.end());
    const auto points = ftk_face_mesh_select(synthetic_camera(), pose, coefficients, candidates);

    // Landmark 0 exactly on the first candidate, landmark 1 far from all.
    std::vector<float> observed = observe(latents);
    // Points are stored as x, y per candidate in the order of the list, so the first two floats
    // belong to candidates[0].
    observed[0] = points[0];
    observed[1] = points[1];
    observed[2] = -5000.0F;
    observed[3] = -5000.0F;
    const auto mesh = ftk_build_face_mesh(synthetic_camera(), synthetic_camera().landmark_vertices);
    // Without landmarks to fit, only the correspondence is made.
    const auto fit = fit_contour(mesh, synthetic_camera(), topology(), observed, ftk_mask(136, false), ftk_mask(36, true), latents,
                                 1.0F, 3, 15.0F, synthetic_fov, synthetic_frame_size);
    EXPECT_EQ(fit.vertices[0], candidates[0]);
    EXPECT_EQ(fit.vertices[1], synthetic_camera().landmark_vertices[1]);
    EXPECT_EQ(fit.vertices[30], synthetic_camera().landmark_vertices[30]); // not a contour landmark
    // With the landmark mask all false nothing may pull on the latents, although the second mask
    // frees all 36 of them; hence the exact comparison.
    EXPECT_EQ(fit.latents, latents);
}

// Tests the two ends of the blend: a closed mouth has to give the fit on all landmarks, a wide
// open one the fit without the lip points. Gaps in between are not covered.
TEST(Fitting, MouthOpeningBlendsTheLipFreeFit)
{
    const auto truth = latents_of(0.2F, 1.1F);
    auto start = truth;
    start[6] = 0.0F;
    start[8] = 0.1F;
    const auto mesh = ftk_build_face_mesh(synthetic_camera(), synthetic_camera().landmark_vertices);

    // The steps before the coefficient fits, done by hand.
    const auto blend_parts = [&](const std::vector<float>& observed) {
        std::vector<float> L(36, 0.0F);
        std::copy_n(start.begin(), 6, L.begin());
        // Frees the six pose values and the first four coefficients, so some shape can give way
        // while the pose settles.
        ftk_mask pose_mask(36, false);
        std::fill_n(pose_mask.begin(), 10, true);
        const ftk_mask all(136, true);
        L = fit_landmarks(mesh, observed, L, all, pose_mask, 1.0F, 1, 15.0F, synthetic_fov, synthetic_frame_size);
        auto fit = fit_contour(mesh, synthetic_camera(), topology(), observed, all, pose_mask, L, 1.0F, 3, 15.0F, synthetic_fov, synthetic_frame_size);
        // Keeps the fitted pose but puts back the starting coefficients, discarding what the pose
        // fit did to the first four. Without this the two coefficient fits below would start
        // elsewhere and the exact comparisons would fail.
        std::copy(start.begin() + 6, start.end(), fit.latents.begin() + 6);
        ftk_mask coefficients(36, true);
        std::fill_n(coefficients.begin(), 6, false);
        auto lip_free = all;
        // Masks both coordinates of ten lip landmarks, 20 of the 136 entries.
        for (const int l : {49, 53, 55, 56, 58, 59, 61, 63, 65, 67}) {
            lip_free[static_cast<std::size_t>(2 * l)] = lip_free[static_cast<std::size_t>(2 * l + 1)] = false;
        }
        return std::pair{fit_landmarks_on_vertices(synthetic_camera(), fit.vertices, observed, all, coefficients, fit.latents, 1.0F,
                                                   1, 15.0F, synthetic_fov, synthetic_frame_size),
                         fit_landmarks_on_vertices(synthetic_camera(), fit.vertices, observed, lip_free, coefficients, fit.latents,
                                                   1.0F, 1, 15.0F, synthetic_fov, synthetic_frame_size)};
    };

    auto closed = observe(truth);
    // Landmarks 62 and 66 decide the opening; making them coincide gives a gap of exactly zero.
    closed[2 * 66] = closed[2 * 62];
    closed[2 * 66 + 1] = closed[2 * 62 + 1];
    const auto closed_fit = fit_face_tracking(mesh, synthetic_camera(), topology(), closed, start, 1.0F, 3, 15.0F, synthetic_fov, synthetic_frame_size);
    EXPECT_EQ(closed_fit.latents, blend_parts(closed).first);

    auto open = observe(truth);
    open[2 * 66 + 1] = open[2 * 62 + 1] + 1000.0F;
    const auto open_fit = fit_face_tracking(mesh, synthetic_camera(), topology(), open, start, 1.0F, 3, 15.0F, synthetic_fov, synthetic_frame_size);
    const auto [a, b] = blend_parts(open);
    EXPECT_EQ(open_fit.latents, b);
    // Guards the check above: if both fits agreed, matching b would not show which one was chosen.
    EXPECT_NE(a, b);
}

TEST(Fitting, InitialFitComesCloseToTheLandmarks)
{
    const auto truth = latents_of(0.3F, 1.2F);
    const auto observed = observe(truth);
    const auto mesh = ftk_build_face_mesh(synthetic_camera(), synthetic_camera().landmark_vertices);
    std::vector<float> start(36, 0.0F);
    const auto fitted = fit_face_initial(mesh, synthetic_camera(), topology(), observed, start, 3.0F, 3, 15.0F, synthetic_fov, synthetic_frame_size);
    // The fit itself started from a scale of 0. The 1 is set only afterwards, so that the baseline
    // error is measured on a neutral face of unit scale.
    start[5] = 1.0F;
    EXPECT_GT(mean_error(start, observed), 10.0F);
    EXPECT_LT(mean_error(fitted, observed), 3.0F);
    EXPECT_NEAR(fitted[1], 0.3F, 0.1F);
}
