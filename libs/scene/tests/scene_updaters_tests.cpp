/*
 * Runs the scene updaters one at a time on hand-made frame data and checks what each leaves behind
 * in transformations, the camera, visibility flags, material parameters, trackers or engine
 * writes. An updater reads its input from the frame and its targets from the scene, so a test
 * fills the scene first, then the frame, then calls update on a temporary updater. Poses must be
 * extracted before world matrices are computed, and one test runs those two in sequence. The
 * camera picture tests share a fixture that adds the picture planes and the camera material.
 */
#include "updater_fixture.hpp"

#include <zyk/scene/internal/assets/camera_texture.hpp>
#include <zyk/scene/internal/assets/material.hpp>
#include <zyk/scene/internal/assets/mesh.hpp>
#include <zyk/scene/internal/camera.hpp>
#include <zyk/scene/internal/render/scene_updaters.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/kinds.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using zyk::interfaces::camera_texture_format;
using zyk::interfaces::image_type;
using zyk::math::mat4;

// The identity as a quaternion with its scalar part last.
constexpr std::array<float, 4> no_rotation{0, 0, 0, 1};

// Returns a copy, so a matrix taken before an update can be compared with the one after it.
mat4 local_of(const std::shared_ptr<zyk::entity>& e)
{
    return e->get_transformation()->get_local_matrix();
}

TEST_F(updater_test, the_base_engine_appends_the_generic_updaters_before_its_own)
{
    // Does nothing on update; only its place in the list matters here.
    struct own : zyk::scene_updater {
        own() : scene_updater("own") {}
        void update(zyk::scene&, const zyk::frame_data&, const std::array<float, 4>&, std::uint64_t) override {}
    };
    engine->generic_updaters = true;
    engine->pending_updaters.push_back(std::make_unique<own>());
    engine->create_updaters(*scene);

    std::vector<std::string> channels;
    // The name given to the base constructor is also the updater's log channel, which identifies
    // it without knowing its type.
    for (const auto& updater : recording_render_engine::updaters_of(*scene)) {
        channels.push_back(updater->get_logger().channel());
    }
    // The order carries meaning: xform_extractor writes the face poses that xform_updater then
    // chains into world matrices, so swapping them would leave world matrices a frame behind.
    EXPECT_EQ(channels, (std::vector<std::string>{"xform_extractor", "entities_visibility", "xform_updater",
                            "mesh_animation", "images_updater", "action_units_updater", "triggers_updater", "own"}));
}

TEST_F(updater_test, face_poses_go_to_the_trackers_and_the_camera)
{
    // The three trackers cover the cases of a face index: 0 has a present face, 1 has a result
    // without a face, and 5 lies past the two results in the frame.
    auto on_present = add_tracker("present", 0);
    auto on_absent = add_tracker("absent", 1);
    auto beyond = add_tracker("beyond", 5);
    // A placement of its own makes it visible whether the updater has touched this tracker.
    beyond->get_transformation()->set_translation({1, 2, 3});
    const mat4 beyond_before = local_of(beyond);
    auto camera = scene->get_main_camera();
    // The 20 and 5 act as margins around the face's depth range of 10 to 1000: 10 - 20 = -10 is
    // raised to 1, and 1000 + 5 gives 1005. The field of view and frame size are there to be
    // overwritten.
    camera->set_parameters({zyk::interfaces::projection_type::perspective, 20.0f, 5.0f, 55, 640, 480});

    zyk::frame_data frame;
    add_picture(frame);
    add_result(frame, {present_face(10, 1000, 2.0f), zyk::face_data{}});
    zyk::xform_extractor{}.update(*scene, frame, no_rotation, 0);

    // near - zNear is below 1, so near' = 1; far' = 1000 + 5.
    const float near2 = 1.0f;
    const float far2 = 1005.0f;
    const mat4& p = camera->get_projection();
    // A column-major perspective matrix: these two entries come to -1006/1004 and -2010/1004, and
    // the -1 and 0 below make w equal to -z.
    EXPECT_FLOAT_EQ(p[10], -(near2 + far2) / (far2 - near2));
    EXPECT_FLOAT_EQ(p[14], -(2 * far2 * near2) / (far2 - near2));
    EXPECT_EQ(p[11], -1.0f);
    EXPECT_EQ(p[15], 0.0f);
    // The face's vertical scale of 2 gives 2 * atan(1/2), about 0.927 radians. The camera keeps
    // degrees, so its 55 becomes about 53.13.
    const float fovy = 2 * std::atan(1.0f / 2.0f);
    EXPECT_FLOAT_EQ(camera->get_parameters().fov, fovy * 57.29578f);
    // The aspect and frame size come from the picture, not from the 640 x 480 set above.
    EXPECT_FLOAT_EQ(camera->get_aspect(), 720.0f / 1280.0f);
    EXPECT_EQ(camera->get_parameters().frame_width, 720);
    EXPECT_EQ(camera->get_parameters().frame_height, 1280);
    // The near margin itself is left alone. Storing the adjusted near value there would change the
    // margin used for the next frame.
    EXPECT_EQ(camera->get_parameters().z_near, 20.0f);

    // The present face's model view is the identity, so its entity gets the
    // split-off rotation part: two unit columns, then (0, 0, 1, 0).
    const mat4 m = local_of(on_present);
    // With column-major storage, elements 0 to 2 and 4 to 6 are the first two columns, whose
    // lengths must be 1.
    EXPECT_NEAR(std::hypot(m[0], m[1], m[2]), 1.0f, 1e-5f);
    EXPECT_NEAR(std::hypot(m[4], m[5], m[6]), 1.0f, 1e-5f);
    EXPECT_EQ((std::array{m[8], m[9], m[10], m[11]}), (std::array{0.0f, 0.0f, 1.0f, 0.0f}));
    // With some face present in the frame, a tracker whose own face is absent gets mat4{}, while
    // one whose index has no result keeps its matrix.
    EXPECT_EQ(local_of(on_absent), mat4{});
    EXPECT_EQ(local_of(beyond), beyond_before);

    // A frame without a present face changes nothing.
    on_present->get_transformation()->set_local_matrix(zyk::math::identity());
    const mat4 projection_before = camera->get_projection();
    zyk::frame_data empty;
    add_picture(empty);
    add_result(empty, {zyk::face_data{}, zyk::face_data{}});
    zyk::xform_extractor{}.update(*scene, empty, no_rotation, 0);
    EXPECT_EQ(camera->get_projection(), projection_before);
    EXPECT_EQ(local_of(on_present), zyk::math::identity());
    EXPECT_EQ(local_of(on_absent), mat4{});
}

// A tracker entity without a transformation of its own has the one every
// entity is made with, still marked for rebuilding from its translation,
// rotation and scale: the transform updater must not rebuild it over the
// pose in the first frame (a picture is drawn after one update).
TEST_F(updater_test, a_tracker_without_a_transformation_of_its_own_carries_the_pose_from_the_first_frame)
{
    auto head = add_tracker("head", 0);
    auto badge = add_entity("badge", head.get());
    badge->get_transformation()->set_translation({110, 0, 0});
    // Without this state the test would prove nothing, since a clean transformation would not be
    // rebuilt anyway.
    ASSERT_TRUE(head->get_transformation()->is_dirty());

    zyk::frame_data frame;
    add_picture(frame);
    auto face = present_face(10, 1000);
    face.camera_pos.model_view = zyk::math::translation({5, -3, -250});
    add_result(frame, {face});
    // The extractor runs first, so the updater finds the pose already in place as the local
    // matrix.
    zyk::xform_extractor{}.update(*scene, frame, no_rotation, 0);
    zyk::xform_updater{}.update(*scene, frame, no_rotation, 0);

    const mat4 pose = local_of(head);
    // Element 14 is the z translation in column-major order.
    EXPECT_FLOAT_EQ(pose[14], -250.0f);
    // Nothing above the tracker moves it, so its world matrix is the pose itself.
    EXPECT_EQ(head->get_transformation()->get_world_matrix(), pose);
    // The parent's matrix stands on the left: the badge is shifted by 110 in the head's space and
    // then carried along by the pose.
    EXPECT_EQ(badge->get_transformation()->get_world_matrix(),
        zyk::math::multiply(pose, zyk::math::translation({110, 0, 0})));

    // Setting the translation places the entity by its own values again.
    head->get_transformation()->set_translation({1, 2, 3});
    zyk::xform_updater{}.update(*scene, frame, no_rotation, 0);
    EXPECT_EQ(head->get_transformation()->get_world_matrix(), zyk::math::translation({1, 2, 3}));
}

TEST_F(updater_test, visibility_follows_the_nearest_tracker_above)
{
    auto outer = add_tracker("outer", 0);
    auto outer_mesh = add_mesh_entity("outer mesh", outer.get());
    auto outer_morph = add_morph_entity("outer morph", outer.get(), zyk::interfaces::morphing_type::mesh);
    // Nested below a tracker with a present face, but its own face 1 is absent. The nearer tracker
    // must win for everything under it.
    auto inner = add_tracker("inner", 1, outer.get());
    auto inner_mesh = add_mesh_entity("inner mesh", inner.get());
    // Sits below a plain entity, so the tracker's state has to pass down through more than one
    // level.
    auto deep_mesh = add_mesh_entity("deep mesh", inner_mesh.get());
    // The frame holds two results, so index 7 has none; its subtree is treated like that of an
    // absent face.
    auto beyond = add_tracker("beyond", 7);
    auto beyond_mesh = add_mesh_entity("beyond mesh", beyond.get());
    outer->add_component(as_component(zyk::interfaces::mesh_instance::create()));

    zyk::frame_data frame;
    add_result(frame, {present_face(1, 100), zyk::face_data{}});
    zyk::entities_visibility{}.update(*scene, frame, no_rotation, 0);

    EXPECT_TRUE(outer_mesh->get_mesh_instance()->is_visible());
    EXPECT_TRUE(outer_morph->get_face_morphing()->is_enabled());
    EXPECT_FALSE(inner_mesh->get_mesh_instance()->is_visible());
    EXPECT_FALSE(deep_mesh->get_mesh_instance()->is_visible());
    EXPECT_FALSE(beyond_mesh->get_mesh_instance()->is_visible());
    // The tracker's own mesh instance is not its subtree.
    EXPECT_FALSE(outer->get_mesh_instance()->is_visible());
    EXPECT_TRUE(outer->get_face_tracker()->has_face());
    EXPECT_FALSE(inner->get_face_tracker()->has_face());
    EXPECT_FALSE(beyond->get_face_tracker()->has_face());

    // Without a tracking result nothing changes.
    zyk::entities_visibility{}.update(*scene, zyk::frame_data{}, no_rotation, 0);
    EXPECT_TRUE(outer_mesh->get_mesh_instance()->is_visible());
}

TEST_F(updater_test, world_matrices_chain_parents_before_children)
{
    auto parent = add_entity("parent");
    auto child = add_entity("child", parent.get());
    parent->get_transformation()->set_translation({1, 0, 0});
    child->get_transformation()->set_translation({0, 2, 0});
    zyk::xform_updater{}.update(*scene, zyk::frame_data{}, no_rotation, 0);
    // The child's (0, 2, 0) is added to the parent's (1, 0, 0). Had the child been computed before
    // its parent, it would not have included the parent's new offset.
    EXPECT_EQ(zyk::math::get_translation(child->get_transformation()->get_world_matrix()), (zyk::math::float3{1, 2, 0}));
    EXPECT_EQ(zyk::math::get_translation(parent->get_transformation()->get_world_matrix()), (zyk::math::float3{1, 0, 0}));
}

// Adds the three planes a camera picture can fill, registered with the asset manager, and the
// camera material whose parameters tell how to read them.
struct camera_fixture : updater_test {
    std::shared_ptr<zyk::assets::camera_texture> plane(const std::string& name, camera_texture_format format)
    {
        // The cast is needed because create_image hands out a more general type; it yields a
        // camera texture only when asked for image_type::camera_texture.
        auto t = std::dynamic_pointer_cast<zyk::assets::camera_texture>(assets->create_image(name, image_type::camera_texture));
        t->set_format(format);
        return t;
    }

    void SetUp() override
    {
        y = plane("y", camera_texture_format::y);
        uv = plane("uv", camera_texture_format::uv);
        rgba = plane("rgba", camera_texture_format::rgba);
        assets->set_camera_texture_y(y);
        assets->set_camera_texture_uv(uv);
        assets->set_camera_texture_rgba(rgba);
        material = assets->create_material("$builtin$materials/camera");
        assets->upload_material_data(material, "$builtin$materials/camera");
    }

    // The name must be one that the camera material defines, since the result is dereferenced at
    // once.
    zyk::interfaces::vec4 parameter(const char* name) { return material->find_parameter(name)->get_vector4(); }

    std::shared_ptr<zyk::assets::camera_texture> y, uv, rgba;
    std::shared_ptr<zyk::interfaces::material> material;
};

TEST_F(camera_fixture, a_packed_picture_fills_the_rgba_plane)
{
    zyk::frame_data frame;
    // Two pixels of three bytes. Red and blue trade places and an opaque alpha is added, so 10,
    // 20, 30 becomes 30, 20, 10, 255.
    std::vector<std::uint8_t> bgr{10, 20, 30, 40, 50, 60};
    frame.add_full_img(zyk::full_image_t(zyk::bpc8_image_t(zyk::image_format(2, 1),
        zyk::color_plane_vector(std::move(bgr)), zyk::interfaces::pixel_format::bgr)));
    zyk::images_updater{}.update(*scene, frame, no_rotation, 0);

    EXPECT_EQ(rgba->get_frame_size(), (zyk::size{2, 1}));
    const auto& bytes = rgba->get_frame_data();
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.data(), bytes.data() + bytes.size()),
        (std::vector<std::uint8_t>{30, 20, 10, 255, 60, 50, 40, 255}));
    // The planes this picture does not use are 1 x 1 in size.
    EXPECT_EQ(y->get_frame_size(), (zyk::size{1, 1}));
    EXPECT_EQ(uv->get_frame_size(), (zyk::size{1, 1}));
    // The first component is 1 when the picture lies in the rgba plane and 0 when it lies in y and
    // uv.
    EXPECT_EQ(parameter("zyk_rgba_camera"), (zyk::interfaces::vec4{1, 0, 0, 0}));
}

TEST_F(camera_fixture, an_rgba_picture_is_handed_to_the_rgba_plane_without_a_copy)
{
    zyk::frame_data frame;
    std::vector<std::uint8_t> rgba_bytes{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255};
    // Moving a vector keeps its buffer, so this address still identifies the pixels after the
    // move. Finding it in the plane shows that nothing was copied.
    const auto* source = rgba_bytes.data();
    frame.add_full_img(zyk::full_image_t(zyk::bpc8_image_t(zyk::image_format(3, 1),
        zyk::color_plane_vector(std::move(rgba_bytes)), zyk::interfaces::pixel_format::rgba)));
    zyk::images_updater{}.update(*scene, frame, no_rotation, 0);

    EXPECT_EQ(rgba->get_frame_size(), (zyk::size{3, 1}));
    EXPECT_EQ(rgba->get_frame_data().data(), source);
    EXPECT_EQ(rgba->get_frame_data().size(), 12u);
    EXPECT_EQ(parameter("zyk_rgba_camera"), (zyk::interfaces::vec4{1, 0, 0, 0}));
}

TEST_F(camera_fixture, a_two_plane_picture_fills_y_and_uv)
{
    zyk::frame_data frame;
    std::vector<std::uint8_t> luma(480 * 640, 7);
    // One two-byte pair for each 2 x 2 block of luma: 240 x 320 x 2 = 480 x 640 / 2 bytes.
    std::vector<std::uint8_t> chroma(480 * 640 / 2, 9);
    frame.add_full_img(zyk::full_image_t(zyk::yuv_image_t(zyk::image_format(480, 640),
        zyk::color_plane_weak(luma.data()), zyk::color_plane_weak(chroma.data()))));
    zyk::images_updater{}.update(*scene, frame, no_rotation, 0);

    EXPECT_EQ(y->get_frame_size(), (zyk::size{480, 640}));
    // The plane points straight at the test's own vector, which therefore has to be alive while
    // the plane is read.
    EXPECT_EQ(y->get_frame_data().data(), luma.data());
    EXPECT_EQ(uv->get_frame_size(), (zyk::size{240, 320}));
    EXPECT_EQ(uv->get_frame_data().size(), chroma.size());
    EXPECT_EQ(rgba->get_frame_size(), (zyk::size{1, 1}));
    EXPECT_EQ(parameter("zyk_rgba_camera"), (zyk::interfaces::vec4{0, 0, 0, 0}));
    // (640 * 720 div 1280) / 480
    EXPECT_EQ(parameter("zyk_camera_scale"), (zyk::interfaces::vec4{0.75f, 1, 0, 0}));
}

TEST_F(camera_fixture, orientation_rows_follow_turn_and_mirroring)
{
    using o = zyk::camera_orientation;
    // Each expected value holds two rows of two. Mirroring changes the sign of the first row: at
    // 90 degrees {0, -1, -1, 0} becomes {0, 1, -1, 0}.
    const struct {
        o turn;
        bool mirrored;
        zyk::interfaces::vec4 expected;
    } cases[] = {
        {o::deg_0, false, {1, 0, 0, -1}},
        {o::deg_90, false, {0, -1, -1, 0}},
        {o::deg_270, false, {0, 1, 1, 0}},
        {o::deg_90, true, {0, 1, -1, 0}},
        {o::deg_180, true, {1, 0, 0, 1}},
        {o::deg_270, true, {0, -1, 1, 0}},
    };
    for (const auto& c : cases) {
        zyk::frame_data frame;
        add_picture(frame, 640, 480, c.turn, c.mirrored);
        zyk::images_updater{}.update(*scene, frame, no_rotation, 0);
        // The message names the turn and the mirroring, as the line number is the same for all
        // cases.
        EXPECT_EQ(parameter("zyk_camera_orientation"), c.expected)
            << static_cast<int>(c.turn) << " " << c.mirrored;
    }
}

TEST_F(updater_test, images_need_a_camera_picture)
{
    // A missing picture is an error here, whereas the visibility updater accepts an empty frame.
    EXPECT_THROW(zyk::images_updater{}.update(*scene, zyk::frame_data{}, no_rotation, 0), std::runtime_error);
}

TEST_F(updater_test, action_units_go_four_to_a_block_with_the_last_padded)
{
    zyk::frame_data frame;
    zyk::action_unit first;
    // Eleven values fill two blocks of four and leave three for the last, which is padded with a
    // 0.
    for (int i = 1; i <= 11; ++i) {
        first.values.push_back(static_cast<float>(i));
    }
    zyk::action_unit second;
    // Belongs to a second face; 99 must not turn up in any write, as only the first face's values
    // are sent.
    second.values = {99};
    frame.add_action_units_data({first, second});
    zyk::action_units_updater{}.update(*scene, frame, no_rotation, 0);

    ASSERT_EQ(engine->parameter_writes.size(), 3u);
    // The scene's id is signed, with -1 for a block not yet registered, while the recorded writes
    // are compared as unsigned.
    const auto id = static_cast<std::uint32_t>(scene->get_action_units_block().get_id());
    const std::vector<std::vector<float>> expected{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 0}};
    for (std::uint32_t g = 0; g < 3; ++g) {
        EXPECT_EQ(engine->parameter_writes[g].params_id, id);
        EXPECT_EQ(engine->parameter_writes[g].block, g);
        EXPECT_EQ(engine->parameter_writes[g].values, expected[g]);
    }

    engine->parameter_writes.clear();
    zyk::frame_data no_faces;
    // The data is there but lists no face, so nothing is written and the block keeps what it held.
    no_faces.add_action_units_data({});
    zyk::action_units_updater{}.update(*scene, no_faces, no_rotation, 0);
    EXPECT_TRUE(engine->parameter_writes.empty());
}

TEST_F(updater_test, only_the_first_tracker_gets_the_triggers)
{
    auto first = add_tracker("first", 0);
    // Follows the same face as the first tracker, so the face index cannot be what keeps the
    // triggers from it.
    auto second = add_tracker("second", 0);
    zyk::frame_data frame;
    frame.add_event(zyk::allocate_unique<zyk::smile_event>(true));
    frame.add_event(zyk::allocate_unique<zyk::brows_shifted_event>(true));
    frame.add_event(zyk::allocate_unique<zyk::mouth_open_event>(false));
    zyk::triggers_updater{}.update(*scene, frame, no_rotation, 0);

    auto& tracker = *first->get_face_tracker();
    EXPECT_TRUE(tracker.is_smiling());
    // The shifted-brows event sets the disgust flag, not the raised-eyebrows one checked below.
    EXPECT_TRUE(tracker.is_disgust());
    EXPECT_FALSE(tracker.is_mouth_open());
    EXPECT_FALSE(tracker.is_eyebrows_up());
    // With no eye event in the frame, both eyes count as open.
    EXPECT_EQ(tracker.get_eyes_status(), (zyk::interfaces::eyes_status{true, true}));
    EXPECT_FALSE(second->get_face_tracker()->is_smiling());

    zyk::frame_data eyes;
    auto state = zyk::allocate_unique<zyk::eye_state>();
    state->first_open = false;
    eyes.add_event(std::move(state));
    zyk::triggers_updater{}.update(*scene, eyes, no_rotation, 0);
    EXPECT_EQ(tracker.get_eyes_status(), (zyk::interfaces::eyes_status{false, true}));
    // Triggers do not last: a frame without a smile event clears the smile of the frame before.
    EXPECT_FALSE(tracker.is_smiling());
}

} // namespace

#include "skinned_fixtures.hpp"

namespace {

TEST_F(updater_test, mesh_animation_plays_or_simulates)
{
    const auto add_skinned = [&](const std::string& name, bool with_physics) {
        auto mesh = std::make_shared<zyk::assets::mesh>(name, engine);
        std::vector<zyk::skinned_animation> animations{fixtures::chain_pose()};
        // Only the skeleton differs between the two meshes: the chain gives the instance a physics
        // simulator, the empty one does not.
        mesh->set_skinning(3, std::move(animations), with_physics ? fixtures::chain_skeleton() : zyk::skeleton{});
        auto e = add_entity(name);
        auto instance = zyk::interfaces::mesh_instance::create();
        instance->set_mesh(mesh);
        instance->animation_change("pose", zyk::interfaces::animation_mode::loop);
        instance->animation_play();
        e->add_component(as_component(instance));
        return e;
    };
    auto played = add_skinned("played", false);
    auto simulated = add_skinned("simulated", true);
    // Makes sure there is a simulator, since the last check below relies on it.
    ASSERT_NE(simulated->get_mesh_instance()->get_physics_simulator(), nullptr);

    zyk::mesh_animation{}.update(*scene, zyk::frame_data{}, no_rotation, 5'000'000);
    // The played instance takes over the time passed to update, 5 ms in nanoseconds.
    EXPECT_EQ(played->get_mesh_instance()->get_animation_state().last_update_time, 5'000'000);
    // The simulated instance steps its physics instead of its animation.
    EXPECT_EQ(simulated->get_mesh_instance()->get_animation_state().last_update_time, -1);
}

} // namespace
