#include <zyk/testing/located.hpp>
#include "skinned_fixtures.hpp"

#include <zyk/scene/internal/physics_simulator.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using zyk::math::float3;
using zyk::physics_simulator;

constexpr std::array<float, 4> no_rotation{0, 0, 0, 1};
constexpr float step_unit = 0.0002777778f;  // one step's fall under gravity 1

physics_simulator make_chain()
{
    const auto pose = fixtures::chain_pose();
    return physics_simulator(3, &pose, fixtures::chain_skeleton());
}

void expect_near(float3 actual, float3 expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Runs the simulation at 60 frames per second from `first_frame` on.
void run_frames(physics_simulator& sim, int first_frame, int count)
{
    for (int f = first_frame; f < first_frame + count; ++f) {
        sim.step(zyk::math::identity(), no_rotation, static_cast<float>(f) / 60.0f, false);
    }
}

TEST(physics_simulator, chain_of_three_bones_has_four_particles_and_three_hard_constraints)
{
    const auto sim = make_chain();
    EXPECT_EQ(sim.get_particle_names(), (std::vector<std::string>{"R", "A", "B", "~R"}));
    const auto& rest = sim.get_rest_positions();
    ASSERT_EQ(rest.size(), 4u);
    expect_near(rest[0], {1, 0, 0}, 0);    // R's particle at A's head
    expect_near(rest[1], {2, 0, 0}, 0);    // A's particle at B's head
    expect_near(rest[2], {2.5f, 0, 0}, 0); // the leaf half a bone beyond its head
    expect_near(rest[3], {0, 0, 0}, 0);    // the pinned extra particle at R's head
    EXPECT_EQ(sim.get_inv_masses(), (std::vector<float>{1, 1, 1, 0}));

    const auto& hard = sim.get_hard_constraints();
    ASSERT_EQ(hard.size(), 3u);
    const std::pair<int, int> pairs[] = {{3, 0}, {0, 1}, {1, 2}};
    const float lengths[] = {1.0f, 1.0f, 0.5f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(hard[i].first, pairs[i].first) << i;
        EXPECT_EQ(hard[i].second, pairs[i].second) << i;
        EXPECT_FLOAT_EQ(hard[i].rest_length, lengths[i]) << i;
    }
    EXPECT_TRUE(sim.get_soft_constraints().empty());
    EXPECT_TRUE(sim.is_reset_pending());
}

TEST(physics_simulator, configuration_by_particle_name)
{
    auto sim = make_chain();
    sim.set_inv_mass("~R", 1);
    sim.set_inv_mass("nobody", 7);
    EXPECT_EQ(sim.get_inv_masses(), (std::vector<float>{1, 1, 1, 1}));

    sim.set_constraint("A", "B", 0.5f);
    ASSERT_EQ(sim.get_soft_constraints().size(), 1u);
    const auto soft = sim.get_soft_constraints()[0];
    EXPECT_EQ(soft.stiffness, 0.5f);
    EXPECT_FLOAT_EQ(soft.rest_length, 0.5f);
    EXPECT_EQ(soft.first, 2);  // "to" first
    EXPECT_EQ(soft.second, 1);

    // A stiffness of 1 or more (or not a number) makes a hard constraint;
    // the value is never a length.
    sim.set_constraint("A", "B", 3.0f);
    sim.set_constraint("R", "B", std::numeric_limits<float>::quiet_NaN());
    sim.set_constraint("A", "nobody", 0.5f);
    ASSERT_EQ(sim.get_hard_constraints().size(), 5u);
    EXPECT_FLOAT_EQ(sim.get_hard_constraints()[3].rest_length, 0.5f);
    EXPECT_FLOAT_EQ(sim.get_hard_constraints()[4].rest_length, 1.5f);
    EXPECT_EQ(sim.get_soft_constraints().size(), 1u);
}

TEST(physics_simulator, sphere_colliders_grow_by_index_and_refuse_negative_and_huge_indices)
{
    auto sim = make_chain();
    sim.set_sphere_collider(2, {1, 2, 3}, 0.5f);
    const auto& colliders = sim.get_sphere_colliders();
    ASSERT_EQ(colliders.size(), 3u);
    EXPECT_EQ(colliders[0].radius, 0.0f);
    EXPECT_EQ(colliders[1].radius, 0.0f);
    EXPECT_EQ(colliders[2].radius, 0.5f);
    EXPECT_EQ(colliders[2].centre, (float3{1, 2, 3}));

    EXPECT_LOCATED_THROW(sim.set_sphere_collider(-1, {0, 0, 0}, 1), std::invalid_argument,
        "libs/scene/zyk/scene/internal/physics_simulator", "Negative sphere collider index: -1");
    // The list is dense: an index from a script must not allocate gigabytes.
    EXPECT_LOCATED_THROW(sim.set_sphere_collider(2147483647, {0, 0, 0}, 1), std::invalid_argument,
        "libs/scene/zyk/scene/internal/physics_simulator", "Sphere collider index too large: 2147483647");
    sim.set_sphere_collider(zyk::physics_simulator::max_sphere_colliders - 1, {0, 0, 0}, 1);
    EXPECT_EQ(sim.get_sphere_colliders().size(), std::size_t{zyk::physics_simulator::max_sphere_colliders});
}

TEST(physics_simulator, reset_drops_soft_constraints_and_colliders_and_reseeds)
{
    auto sim = make_chain();
    sim.set_constraint("A", "B", 0.5f);
    sim.set_constraint("R", "B", 2.0f);
    sim.set_sphere_collider(0, {0, -5, 0}, 1);
    run_frames(sim, 0, 120);
    ASSERT_LT(sim.get_positions()[2].y, -0.5f);

    sim.reset();
    EXPECT_TRUE(sim.get_soft_constraints().empty());
    EXPECT_TRUE(sim.get_sphere_colliders().empty());
    EXPECT_EQ(sim.get_hard_constraints().size(), 4u);
    EXPECT_EQ(sim.get_steps_taken(), 0u);

    sim.step(zyk::math::identity(), no_rotation, 0, false);
    // Back at rest, moved by one step of gravity at most.
    for (std::size_t i = 0; i < 4; ++i) {
        expect_near(sim.get_positions()[i], sim.get_rest_positions()[i], 2 * step_unit);
    }
}

TEST(physics_simulator, hanging_chain_comes_to_rest)
{
    auto sim = make_chain();
    run_frames(sim, 0, 60 * 60);
    const auto& p = sim.get_positions();
    expect_near(p[3], {0, 0, 0}, 0);
    expect_near(p[0], {0, -1, 0}, 0.01f);
    expect_near(p[1], {0, -2, 0}, 0.01f);
    expect_near(p[2], {0, -2.5f, 0}, 0.01f);

    // The leaf bone now points down: its skinning matrix turns +x into -y.
    const auto& result = sim.step(zyk::math::identity(), no_rotation, 3601.0f / 60.0f, false);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_NEAR(result[2][0], 0.0f, 0.01f);   // row 0, column 0
    EXPECT_NEAR(result[2][4], -1.0f, 0.01f);  // row 1, column 0
    EXPECT_NEAR(result[2][7], -2.0f, 0.01f);  // B's head stays at A's particle
}

TEST(physics_simulator, without_damping_the_chain_keeps_swinging)
{
    auto damped = make_chain();
    auto undamped = make_chain();
    undamped.set_damping(1.0f);
    run_frames(damped, 0, 60 * 60);
    run_frames(undamped, 0, 60 * 60);

    const auto swing = [](physics_simulator& sim) {
        float low = 1e9f;
        float high = -1e9f;
        for (int f = 3600; f < 3600 + 120; ++f) {
            sim.step(zyk::math::identity(), no_rotation, static_cast<float>(f) / 60.0f, false);
            low = std::min(low, sim.get_positions()[2].x);
            high = std::max(high, sim.get_positions()[2].x);
        }
        return high - low;
    };
    EXPECT_LT(swing(damped), 1e-3f);
    EXPECT_GT(swing(undamped), 0.5f);
}

TEST(physics_simulator, fixed_steps_per_elapsed_time)
{
    // With the root unpinned and no damping every particle falls freely:
    // after n steps from rest it has fallen n (n + 1) / 2 step units.
    auto sim = make_chain();
    sim.set_inv_mass("~R", 1);
    sim.set_damping(1.0f);
    const auto fallen = [&] { return -sim.get_positions()[3].y / step_unit; };

    struct row {
        float seconds;
        float total_steps;
        std::uint64_t steps_taken;
    };
    const row rows[] = {
        {0.0f, 1, 0},    // at least one step per call
        {1.0f, 9, 59},   // eight more at the most; 1 / (1/60) is just below 60 in float
        {0.5f, 10, 29},  // time behind the count: one step
    };
    for (const auto& r : rows) {
        sim.step(zyk::math::identity(), no_rotation, r.seconds, false);
        EXPECT_NEAR(fallen(), r.total_steps * (r.total_steps + 1) / 2, 0.01f) << r.seconds;
        EXPECT_EQ(sim.get_steps_taken(), r.steps_taken) << r.seconds;
    }
}

TEST(physics_simulator, soft_constraints_pull_by_their_stiffness)
{
    // The root's head holds the leaf at its rest distance of 2.5 while the
    // chain sags: fully with a hard constraint, partly with a soft one, the
    // more the stiffer it is.
    const float stiffnesses[] = {0.25f, 0.75f, 1.0f};
    std::vector<float> stretch;
    for (int variant = -1; variant < 3; ++variant) {
        auto sim = make_chain();
        if (variant >= 0) {
            sim.set_constraint("~R", "B", stiffnesses[variant]);
        }
        run_frames(sim, 0, 30);
        stretch.push_back(2.5f - zyk::math::length(sim.get_positions()[2]));
    }
    // No constraint, stiffness 0.25, stiffness 0.75, hard.
    EXPECT_GT(stretch[0], 5e-3f);
    EXPECT_LT(stretch[1], 0.5f * stretch[0]);
    EXPECT_GT(stretch[1], 2.0f * stretch[2]);
    EXPECT_GT(stretch[2], 1e-4f);
    EXPECT_NEAR(stretch[3], 0.0f, 1e-5f);
}

TEST(physics_simulator, gravity_is_taken_in_the_frame_of_the_inverse_rotation)
{
    // A free chain falls as one piece; with the rotation a quarter turn about
    // z, gravity (0, -1, 0) turns back a quarter to (-1, 0, 0).
    auto sim = make_chain();
    sim.set_inv_mass("~R", 1);
    const float s = std::sqrt(0.5f);
    sim.step(zyk::math::identity(), {0, 0, s, s}, 0, false);
    for (std::size_t i = 0; i < 4; ++i) {
        expect_near(sim.get_positions()[i], sim.get_rest_positions()[i] + float3{-step_unit, 0, 0}, 1e-6f);
    }
}

TEST(physics_simulator, model_matrix_with_zero_last_element_keeps_reset_pending)
{
    auto sim = make_chain();
    auto moved = zyk::math::translation({5, 0, 0});
    auto broken = moved;
    broken[15] = 0;

    sim.step(broken, no_rotation, 0, false);
    EXPECT_TRUE(sim.is_reset_pending());
    expect_near(sim.get_positions()[3], {0, 0, 0}, 0);

    sim.step(moved, no_rotation, 0, false);
    EXPECT_FALSE(sim.is_reset_pending());
    expect_near(sim.get_positions()[3], {5, 0, 0}, 0);
    expect_near(sim.get_positions()[1], {7, 0, 0}, 2 * step_unit);
}

TEST(physics_simulator, sphere_collider_pushes_particles_to_its_surface)
{
    auto sim = make_chain();
    sim.set_sphere_collider(0, {0.3f, -2, 0}, 0.75f);
    run_frames(sim, 0, 600);
    for (const auto& p : sim.get_positions()) {
        const float3 e = p - float3{0.3f, -2, 0};
        EXPECT_GE(zyk::math::dot(e, e), 0.75f * 0.75f - 1e-4f);
    }
    // Without the sphere A's particle would hang at (0, -2, 0).
    EXPECT_GT(zyk::math::length(sim.get_positions()[1] - float3{0, -2, 0}), 0.5f);
}

TEST(physics_simulator, sphere_centres_follow_the_model_matrix)
{
    // The centre is given in model space: with the model moved by 10 along x
    // the sphere sits just above R's particle, at (11, 0.25, 0) in world space.
    auto sim = make_chain();
    sim.set_sphere_collider(0, {1, 0.25f, 0}, 0.5f);
    sim.step(zyk::math::translation({10, 0, 0}), no_rotation, 0, false);
    const float3 r = sim.get_positions()[0];
    EXPECT_LT(r.y, -0.2f);  // pushed down to the sphere's bottom at y = -0.25
    EXPECT_GE(zyk::math::length(r - float3{11, 0.25f, 0}), 0.5f - 1e-5f);
}

TEST(physics_simulator, skinning_matrices_apply_the_bone_matrix_first)
{
    // Without gravity the chain stays in its rest pose, so each result is the
    // bone's posed world matrix times its bone matrix (here a scale by 2).
    auto skeleton = fixtures::chain_skeleton();
    skeleton.matrices[2] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    const auto pose = fixtures::chain_pose();
    physics_simulator sim(3, &pose, skeleton);
    sim.set_gravity({0, 0, 0});
    const auto& result = sim.step(zyk::math::identity(), no_rotation, 0, false);
    const zyk::bone_matrix expected{2, 0, 0, 2, 0, 2, 0, 0, 0, 0, 2, 0};  // scaled, then moved to B's head
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(result[2][k], expected[k], 1e-5f) << k;
    }
}

TEST(physics_simulator, degenerate_geometry_leaves_particles_and_bones_alone)
{
    // Without an animation every bone and particle sits at the origin, which
    // is also a sphere's centre: constraints between coinciding particles,
    // particles at the centre and bones of no length are skipped, not turned
    // into NaN.
    physics_simulator sim(3, nullptr, fixtures::chain_skeleton());
    sim.set_gravity({0, 0, 0});
    sim.set_sphere_collider(0, {0, 0, 0}, 0.5f);
    for (int f = 0; f < 3; ++f) {
        const auto& result = sim.step(zyk::math::identity(), no_rotation, static_cast<float>(f) / 60.0f, false);
        for (const auto& m : result) {
            EXPECT_TRUE(std::all_of(m.begin(), m.end(), [](float v) { return std::isfinite(v); })) << f;
        }
        EXPECT_EQ(sim.get_positions(), std::vector<float3>(4)) << f;
    }
}

TEST(physics_simulator, refuses_skinning_it_cannot_read)
{
    const std::string path = "libs/scene/zyk/scene/internal/physics_simulator";
    auto short_pose = fixtures::chain_pose("short");
    short_pose.matrices.pop_back();
    EXPECT_LOCATED_THROW(physics_simulator(3, &short_pose, fixtures::chain_skeleton()), std::invalid_argument, path,
        "Bone animation `short` holds 2 bone matrices, the skeleton needs 3");

    auto bad_parent = fixtures::chain_skeleton();
    bad_parent.parents[2] = 9;
    EXPECT_LOCATED_THROW(physics_simulator(3, nullptr, bad_parent), std::invalid_argument, path,
        "Bone 2 has the parent index 9 outside the skeleton");

    EXPECT_LOCATED_THROW(physics_simulator(4, nullptr, fixtures::chain_skeleton()), std::invalid_argument, path,
        "Skeleton of 3 parents, 3 matrices and 3 names does not match the bone count 4");

    // Without an animation every bone rests in the identity pose.
    const physics_simulator no_pose(3, nullptr, fixtures::chain_skeleton());
    for (const auto& p : no_pose.get_rest_positions()) {
        EXPECT_EQ(p, (float3{0, 0, 0}));
    }
}

} // namespace
