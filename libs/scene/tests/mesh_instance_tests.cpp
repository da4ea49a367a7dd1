/*
 * Checks how a mesh instance plays animations, keeps materials, and drives bone physics for its
 * mesh. The animation tests pass explicit times in nanoseconds to `update_animation`, which picks
 * the frame from the current offset and then, in the advancing modes, moves the offset by the time
 * since the last update. The physics tests set a manual clock before creating the instance,
 * because physics time is measured from its creation. Simulated bone matrices are written back
 * into the mesh's own animation records.
 */
#include <zyk/testing/located.hpp>
#include <zyk/testing/manual_clock.hpp>
#include "skinned_fixtures.hpp"

#include <zyk/scene/internal/assets/material.hpp>
#include <zyk/scene/internal/components/mesh_instance.hpp>
#include <zyk/scene/internal/physics_simulator.hpp>

namespace {

using zyk::interfaces::animation_mode;
using zyk::components::mesh_instance;

// Nanoseconds in one millisecond; the component takes its times as integer nanoseconds.
constexpr std::int64_t ms = 1'000'000;

// One bone, animations "run" (10 frames, 0.1 s apart, duration value
// 999 999 999 ns) and "walk"; sub-geometries "body" and "eyes".
std::shared_ptr<zyk::assets::mesh> animated_mesh(std::vector<std::string> sub_geometries = {"body", "eyes"})
{
    auto mesh = std::make_shared<zyk::assets::mesh>("animated", nullptr);
    // Each record lists name, duration value, frame step in nanoseconds and matrices. With one
    // bone a matrix is a frame, so "run" has 10. Its duration value is one short of a second and
    // the instance reports a full 1 000 000 000 ns.
    std::vector<zyk::skinned_animation> animations{
        {"run", 999'999'999, 100'000'000, std::vector<zyk::bone_matrix>(10)},
        {"walk", 0, 1, std::vector<zyk::bone_matrix>(2)},
    };
    // A bone count with an empty skeleton: the mesh can be animated, but setting it creates no
    // physics simulator.
    mesh->set_skinning(1, std::move(animations), {});
    auto data = std::make_unique<zyk::mesh_data>();
    data->sub_geometries = std::move(sub_geometries);
    mesh->set_mesh_data(std::move(data));
    return mesh;
}

// Starts each test with the animated mesh set but nothing selected or playing; a test calls
// `animation_change` and then `animation_play`.
class mesh_instance_animation : public ::testing::Test {
protected:
    void SetUp() override { instance->set_mesh(animated_mesh()); }

    float frame() const { return instance->get_animation_state().frame; }

    std::shared_ptr<mesh_instance> instance = std::make_shared<mesh_instance>();
};

TEST(mesh_instance_component, new_instance)
{
    const auto instance = std::make_shared<mesh_instance>();
    EXPECT_EQ(instance->get_component_type(), zyk::interfaces::component_type::mesh_instance);
    EXPECT_EQ(instance->as_mesh_instance().get(), static_cast<zyk::interfaces::mesh_instance*>(instance.get()));
    EXPECT_FALSE(instance->is_visible());
    EXPECT_EQ(instance->get_mesh(), nullptr);
    EXPECT_TRUE(instance->get_animation_state().paused);
    EXPECT_EQ(instance->get_animation_mode(), animation_mode::off);
    EXPECT_EQ(instance->get_animation(), "");
    EXPECT_EQ(instance->get_animation_duration_ns(), 0);
    EXPECT_EQ(instance->get_animation_time_offset_ns(), 0);
    // -1 means that no update has set a position yet, so the next update advances by 0.
    EXPECT_EQ(instance->get_animation_pos_ns(), -1);
    EXPECT_FALSE(instance->is_animation_playing());
    // A new instance counts as finished because its mode is `off`.
    EXPECT_TRUE(instance->is_animation_finished());
    EXPECT_EQ(instance->get_physics_simulator(), nullptr);

    // Nothing is selected: seeking has no duration to divide by.
    instance->animation_seek(5 * ms);
    EXPECT_EQ(instance->get_animation_time_offset_ns(), 0);
}

TEST_F(mesh_instance_animation, loop)
{
    instance->animation_change("run", animation_mode::loop);
    EXPECT_EQ(instance->get_animation_duration_ns(), 1'000'000'000);
    EXPECT_EQ(instance->get_animation_state().frame_count, 10.0f);
    EXPECT_FALSE(instance->is_animation_playing());  // still paused

    instance->animation_play();
    // The frame is taken from the offset before it advances, so the picture lags one update
    // behind. At 250 ms the offset is still 0, giving frame 0, and then becomes 250 ms; at 500 ms
    // that gives frame 2.5 and the offset becomes 500 ms.
    const std::pair<std::int64_t, float> updates[] = {{0, 0.0f}, {250 * ms, 0.0f}, {500 * ms, 2.5f}};
    for (const auto& [t, expected] : updates) {
        instance->update_animation(t);
        EXPECT_EQ(frame(), expected) << t;
    }
    EXPECT_EQ(instance->get_animation_time_offset_ns(), 500 * ms);
    EXPECT_EQ(instance->get_animation_pos_ns(), 500 * ms);

    // The offset is stored unreduced and wrapped when the frame is computed: 1250 ms modulo 1000
    // ms is 250 ms, which is frame 2.5.
    instance->set_animation_time_offset_ns(1250 * ms);
    instance->update_animation(600 * ms);
    EXPECT_EQ(frame(), 2.5f);
    EXPECT_FALSE(instance->is_animation_finished());
}

TEST_F(mesh_instance_animation, once_ends_on_the_last_frame)
{
    instance->animation_change("run", animation_mode::once);
    instance->animation_play();
    instance->set_animation_time_offset_ns(500 * ms);
    instance->update_animation(0);
    EXPECT_EQ(frame(), 5.0f);

    // 1100 ms is past the end, so the frame is held at 9, the last one, instead of wrapping to 1,
    // and the mode switches to `off`.
    instance->set_animation_time_offset_ns(1100 * ms);
    instance->update_animation(10 * ms);
    EXPECT_EQ(frame(), 9.0f);
    EXPECT_EQ(instance->get_animation_mode(), animation_mode::off);
    EXPECT_FALSE(instance->is_animation_playing());
    EXPECT_TRUE(instance->is_animation_finished());

    // The mode is `off` by now, so `animation_play` alone does not start the animation again.
    instance->animation_play();
    EXPECT_FALSE(instance->is_animation_playing());
}

TEST_F(mesh_instance_animation, once_reversed_runs_from_the_last_frame_to_the_first)
{
    instance->animation_change("run", animation_mode::once_reversed);
    instance->animation_play();
    // The frame is 9 minus offset / 100 ms, again with the offset left by the previous update. At
    // 600 ms the offset is 300 ms and the frame 6; at 900 ms it is 600 ms and the frame 3.
    const std::pair<std::int64_t, float> updates[] = {{0, 9.0f}, {300 * ms, 9.0f}, {600 * ms, 6.0f}, {900 * ms, 3.0f}};
    for (const auto& [t, expected] : updates) {
        instance->update_animation(t);
        EXPECT_EQ(frame(), expected) << t;
    }
    // This update still uses offset 900 ms, which is frame 0, and moves the offset to 1200 ms. It
    // takes one more update to see the overrun and end the animation.
    instance->update_animation(1200 * ms);
    instance->update_animation(1300 * ms);  // the offset is now past the duration
    EXPECT_EQ(frame(), 0.0f);
    EXPECT_EQ(instance->get_animation_mode(), animation_mode::off);
}

TEST_F(mesh_instance_animation, fixed_follows_the_offset_without_advancing_or_clamping)
{
    instance->animation_change("run", animation_mode::fixed);
    instance->animation_play();
    instance->set_animation_time_offset_ns(350 * ms);
    instance->update_animation(0);
    // 400 ms pass between the two updates, yet the offset stays where the caller put it.
    instance->update_animation(400 * ms);
    EXPECT_EQ(frame(), 3.5f);
    EXPECT_EQ(instance->get_animation_time_offset_ns(), 350 * ms);

    instance->set_animation_time_offset_ns(1500 * ms);
    instance->update_animation(500 * ms);
    // 1500 ms gives frame 15 although the last frame is 9, so in this mode the caller has to keep
    // the offset in range.
    EXPECT_EQ(frame(), 15.0f);
}

TEST_F(mesh_instance_animation, seek_reduces_by_the_duration_and_time_offset_does_not)
{
    instance->animation_change("run", animation_mode::loop);
    instance->animation_seek(2500 * ms);
    // 2500 ms modulo the duration of 1000 ms leaves 500 ms.
    EXPECT_EQ(instance->get_animation_time_offset_ns(), 500 * ms);
    instance->set_animation_time_offset_ns(2500 * ms);
    EXPECT_EQ(instance->get_animation_time_offset_ns(), 2500 * ms);
}

TEST_F(mesh_instance_animation, pause_then_play_continues_where_it_stood)
{
    instance->animation_change("run", animation_mode::loop);
    instance->animation_play();
    instance->update_animation(0);
    instance->update_animation(100 * ms);
    instance->animation_pause();
    EXPECT_FALSE(instance->is_animation_playing());
    // While paused, an update changes neither position nor offset, so the position stays at 100
    // ms.
    instance->update_animation(500 * ms);
    EXPECT_EQ(instance->get_animation_pos_ns(), 100 * ms);

    instance->animation_play();
    // Play resets the position to -1. Otherwise the next update would count the whole pause, from
    // 100 ms to 900 ms, as playing time.
    EXPECT_EQ(instance->get_animation_pos_ns(), -1);
    instance->update_animation(900 * ms);  // advances by 0
    EXPECT_EQ(instance->get_animation_time_offset_ns(), 100 * ms);
    instance->update_animation(1000 * ms);
    // Frame 1 comes from the offset of 100 ms reached before the pause; after that the offset
    // moves on to 200 ms.
    EXPECT_EQ(frame(), 1.0f);
    EXPECT_EQ(instance->get_animation_time_offset_ns(), 200 * ms);
}

TEST_F(mesh_instance_animation, unknown_names_are_ignored_and_unknown_modes_refused)
{
    instance->animation_change("run", animation_mode::loop);
    // Names are case-sensitive. An unknown name leaves the mode alone as well, so `once` is not
    // taken over.
    instance->animation_change("Run", animation_mode::once);
    EXPECT_EQ(instance->get_animation(), "run");
    EXPECT_EQ(instance->get_animation_mode(), animation_mode::loop);

    // The mode is stored without a check, and the error appears at the first update that has to
    // act on it.
    instance->animation_change("walk", static_cast<animation_mode>(7));
    EXPECT_EQ(instance->get_animation_state().index, 1);
    instance->animation_play();
    EXPECT_LOCATED_THROW(instance->update_animation(5), std::logic_error,
        "libs/scene/zyk/scene/internal/components/mesh_instance", "Unsupported animation mode");
    // The position is stored before the mode is examined, so it holds 5 even though the update
    // threw.
    EXPECT_EQ(instance->get_animation_pos_ns(), 5);
}

// The tests compare just the pointer, so the material needs no real content.
std::shared_ptr<zyk::assets::material> material_stub()
{
    return std::make_shared<zyk::assets::material>("stub", nullptr, "", "");
}

TEST(mesh_instance_component, mesh_change_rules_for_materials)
{
    const auto instance = std::make_shared<mesh_instance>();
    const auto mesh = animated_mesh();
    const auto skin = material_stub();
    instance->set_mesh(mesh);
    instance->set_sub_geometry_material("body", skin);
    instance->set_sub_geometry_material("hat", skin);  // names the mesh lacks are kept
    // Setting the mesh that is already set is no change and keeps the materials, including the one
    // for the unknown name "hat".
    instance->set_mesh(mesh);
    EXPECT_EQ(instance->get_sub_geometry_material("body"), skin);
    EXPECT_EQ(instance->get_sub_geometry_material("hat"), skin);

    // A different mesh object drops the earlier assignments, and new ones can be made for it
    // afterwards.
    instance->set_mesh(animated_mesh({"head"}));
    EXPECT_EQ(instance->get_sub_geometry_material("body"), nullptr);
    EXPECT_EQ(instance->get_sub_geometry_material("hat"), nullptr);
    instance->set_sub_geometry_material("head", skin);
    EXPECT_EQ(instance->get_sub_geometry_material("head"), skin);
}

TEST(mesh_instance_component, meshes_with_bones_bring_a_new_simulator)
{
    const auto instance = std::make_shared<mesh_instance>();
    instance->set_mesh(fixtures::chain_mesh("a"));
    // Holding this pointer keeps the first simulator alive, so the second cannot reuse its address
    // and the comparison below means something.
    const auto first = instance->get_physics_simulator();
    ASSERT_NE(first, nullptr);
    instance->set_mesh(fixtures::chain_mesh("b"));
    const auto second = instance->get_physics_simulator();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    instance->set_mesh(animated_mesh());  // no bones: the simulator stays
    EXPECT_EQ(instance->get_physics_simulator(), second);
}

TEST(mesh_instance_component, mesh_with_too_few_bone_matrices_is_refused)
{
    const auto instance = std::make_shared<mesh_instance>();
    const auto good = fixtures::chain_mesh();
    instance->set_mesh(good);

    auto bad = std::make_shared<zyk::assets::mesh>("bad", nullptr);
    auto pose = fixtures::chain_pose();
    // The mesh is declared with 3 bones, so a single matrix does not fill even one frame.
    pose.matrices.resize(1);
    bad->set_skinning(3, {pose}, fixtures::chain_skeleton());
    EXPECT_THROW(instance->set_mesh(bad), std::invalid_argument);
    // The bad mesh is rejected before it replaces the current one, so the instance still has the
    // good mesh.
    EXPECT_EQ(instance->get_mesh(), good);
}

TEST(mesh_instance_component, physics_replaces_the_first_animation_record)
{
    // The clock must be set before the instance is created, since physics time counts from that
    // moment; `later` is then 2 s after creation.
    zyk::testing::manual_clock clock(std::chrono::seconds(100));
    const auto instance = std::make_shared<mesh_instance>();
    const auto mesh = fixtures::chain_mesh();
    instance->set_mesh(mesh);
    // `auto` without a reference makes a copy, which is needed because `update_physics` overwrites
    // the matrices of this record.
    const auto before = mesh->get_animation_records()[0].matrices;
    const std::array<float, 4> no_rotation{0, 0, 0, 1};
    // Well after creation, so that the simulator runs its full eight steps.
    const std::int64_t later = 102'000 * ms;
    instance->update_physics(zyk::math::identity(), no_rotation, later);
    const auto& after = mesh->get_animation_records()[0].matrices;
    ASSERT_EQ(after.size(), 3u);
    EXPECT_NE(after, before);  // the chain has started to fall
    // The simulated pose replaces the first record, so the instance has to show frame 0 of it.
    EXPECT_EQ(instance->get_animation_state().frame, 0.0f);

    // Bones but no animation record: nothing to write into.
    auto bare = std::make_shared<zyk::assets::mesh>("bare", nullptr);
    // Three bones and a skeleton are enough for a simulator, even without an animation record. The
    // update must then leave the list empty instead of writing to a first element.
    bare->set_skinning(3, {}, fixtures::chain_skeleton());
    instance->set_mesh(bare);
    ASSERT_NE(instance->get_physics_simulator(), nullptr);
    instance->update_physics(zyk::math::identity(), no_rotation, later);
    EXPECT_TRUE(bare->get_animation_records().empty());
}

TEST(mesh_instance_component, physics_time_counts_from_the_creation_of_the_instance)
{
    // The instance is created at `created` on the monotonic clock.
    const std::int64_t created = 100'000 * ms;
    zyk::testing::manual_clock clock{std::chrono::nanoseconds(created)};
    const auto instance = std::make_shared<mesh_instance>();
    instance->set_mesh(fixtures::chain_mesh());
    // The getter returns an interface, and the cast reaches the concrete class that has the step
    // counter.
    const auto sim = std::dynamic_pointer_cast<zyk::physics_simulator>(instance->get_physics_simulator());
    ASSERT_NE(sim, nullptr);

    // 60 fixed steps per second counted from the creation, not from the
    // previous frame (1 / (1/60) is just below 60 in float).
    const std::array<float, 4> no_rotation{0, 0, 0, 1};
    // One second gives just under 60 steps, truncated to 59, and two seconds give 119. Counting
    // from the previous frame would add 59 and 59 to 118, which falls below the lower bound.
    const std::pair<std::int64_t, std::uint64_t> frames[] = {{0, 0}, {1000 * ms, 59}, {2000 * ms, 119}};
    for (const auto& [after, steps] : frames) {
        // Times are passed on the clock's own scale, so the creation time is added here and the
        // instance takes it off again.
        instance->update_physics(zyk::math::identity(), no_rotation, created + after);
        // One extra step is allowed, so the test does not depend on which side of a step boundary
        // the float division lands.
        EXPECT_GE(sim->get_steps_taken(), steps) << after;
        EXPECT_LE(sim->get_steps_taken(), steps + 1) << after;
    }
}

} // namespace
