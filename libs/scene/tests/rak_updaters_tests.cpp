/*
 * Runs the updaters that carry scene state to the GPU each frame, against an engine that records
 * its calls and parameter writes. A typical test creates assets or entities, builds them, runs one
 * updater on a hand-made frame and then compares the recorded calls or the floats written to a
 * block. Assets must be built before an updater can feed them, which the fixture's run does for
 * images and materials, while meshes and morphs are built by the tests. Further tests check the
 * beauty morph table against its generator and the winding of the mesh drawn from it.
 */
#include "skinned_fixtures.hpp"
#include "updater_fixture.hpp"

#include <beauty_morph/beauty_morph_generator.hpp>

#include <zyk/scene/internal/assets/camera_texture.hpp>
#include <zyk/scene/internal/assets/image.hpp>
#include <zyk/scene/internal/assets/material.hpp>
#include <zyk/scene/internal/assets/mesh.hpp>
#include <zyk/scene/internal/assets/morphing.hpp>
#include <zyk/scene/internal/render/scene_updaters.hpp>
#include <zyk/scene/internal/assets/segmentation_masks/segmentation_mask.hpp>
#include <zyk/scene/internal/assets/text_texture.hpp>
#include <zyk/scene/internal/assets/texture.hpp>
#include <zyk/scene/internal/camera.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/scene/internal/render/rak_renderer/beauty_morph_data.hpp>
#include <zyk/scene/internal/render/rak_renderer/rak_updaters.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/face_model_tables.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using ::testing::ElementsAre;
using gapi = zyk::interfaces::render_backend_type;
using zyk::interfaces::image_type;

constexpr std::array<float, 4> upright_device{0, 0, 0, 1};
const std::string updaters_path = "libs/scene/zyk/scene/internal/render/rak_renderer/rak_updaters";

// The reference face positions: a face that has not moved.
std::vector<float> reference_face()
{
    // positions_size counts bytes, hence the division to get the number of floats.
    const auto& face = zyk::builtin_face_geometry().at(1);
    return {face.positions, face.positions + face.positions_size / sizeof(float)};
}

// Adds to the base fixture a way to run a single updater and to read back what the engine
// recorded. Both records keep growing over a test, so tests that count or compare calls after an
// earlier step clear them first.
class rak_updater_test : public updater_test {
protected:
    rak_updater_test()
    {
        // These ids are picked by the fixture, and the tests look writes up by the bare numbers:
        // 50 for the matrices, 51 for the animation and 52 for the globals. Changing one here
        // means changing it in the tests too.
        scene->set_uniform_block_id("zyk_MV_", 50);
        scene->set_uniform_block_id("zyk_ANIM_", 51);
        scene->set_uniform_block_id("zyk_GLOBALS_", 52);
    }

    // Constructs a new updater for each call, so anything remembered between two runs lives in the
    // assets or the scene and not in the updater. The arguments go to its constructor.
    template<typename Updater, typename... Args>
    void run(const zyk::frame_data& frame, Args... args)
    {
        build_images_and_materials();
        // The four device values all differ, so the parameters test can recognise them, in order,
        // in block 1 of the globals.
        Updater(args...).update(*scene, frame, {0.1f, 0.2f, 0.3f, 0.9f}, 0);
    }

    // A texture "t" whose pixels (w x 1 RGBA) wait for an upload.
    std::shared_ptr<zyk::assets::texture> texture_with_pixels(const std::string& name, std::uint32_t width)
    {
        auto texture = std::dynamic_pointer_cast<zyk::assets::texture>(assets->create_image(name, image_type::texture));
        zyk::io::texture_data pixels;
        pixels.width = width;
        pixels.height = 1;
        pixels.channels = 4;
        pixels.format = zyk::pixel_format_code::rgba8;
        // One byte per channel, so a width of 2 gives 8 bytes.
        pixels.pixels.assign(std::size_t{width} * 4, 1);
        texture->set_data(pixels);
        // The images updater goes by this flag and not by the presence of pixels, so a texture
        // filled without it would not be uploaded.
        texture->set_updated(true);
        return texture;
    }

    // The updaters feed what is built: the images and materials a test made
    // are built first, as the scene builds them before a frame.
    void build_images_and_materials()
    {
        for (const auto& [name, image] : assets->get_images()) {
            auto& asset = dynamic_cast<zyk::assets::image&>(*image);
            // An id of -1 marks an image that has not been built. Skipping the others lets run be
            // called repeatedly in a test while texture ids stay the same.
            if (asset.get_texture_id() == -1) {
                asset.build();
            }
        }
        for (const auto& [name, material] : assets->get_materials()) {
            if (!material->is_built()) {
                material->build();
            }
        }
    }

    // A recorded call is one line of text, the engine function's name followed by its arguments,
    // so a function name works as the prefix.
    std::vector<std::string> calls_of(const std::string& prefix) const { return calls_starting(engine->calls, prefix); }

    // The floats written to one block, in the order written.
    std::vector<std::vector<float>> writes_to(std::uint32_t list, std::uint32_t block) const
    {
        // Stays empty when the block was never written, which is why the tests read the first
        // write with at(0): a missing write then throws and is not read out of range.
        std::vector<std::vector<float>> out;
        for (const auto& w : engine->parameter_writes) {
            if (w.params_id == list && w.block == block) {
                out.push_back(w.values);
            }
        }
        return out;
    }
};

TEST_F(rak_updater_test, the_seven_come_in_their_order)
{
    // Updaters are recognised by the channel of their logger, so renaming a channel fails this
    // test just as changing the order does.
    std::vector<std::string> channels;
    for (const auto& updater : zyk::make_rak_updaters(gapi::opengl)) {
        channels.push_back(updater->get_logger().channel());
    }
    EXPECT_THAT(channels, ElementsAre("rak stream image scene_updater.", "rak parameters scene_updater.",
                              "rak faces scene_updater.", "rak animation scene_updater.", "rak matrices scene_updater.",
                              "rak_morphs_updater", "rak_materials_updater"));
}

TEST_F(rak_updater_test, a_texture_uploads_once_per_flag)
{
    auto texture = texture_with_pixels("t", 2);
    // This copy is taken before the first run because uploading empties the texture's own pixels;
    // the second half of the test needs them again.
    const auto pixels = texture->get_data();
    run<zyk::rak_images_updater>(zyk::frame_data{}, gapi::opengl);
    run<zyk::rak_images_updater>(zyk::frame_data{}, gapi::opengl);
    // Two runs but one call: the first clears the flag, so the second finds nothing to do.
    EXPECT_EQ(calls_of("update_texture").size(), 1u);
    EXPECT_FALSE(texture->is_updated());
    EXPECT_TRUE(std::get<zyk::io::texture_data>(texture->get_data()).pixels.empty());

    texture->set_data(pixels);
    texture->set_updated(true);
    run<zyk::rak_images_updater>(zyk::frame_data{}, gapi::wgpu);
    // Calls were not cleared in between, so this is the earlier upload plus the one for wgpu.
    EXPECT_EQ(calls_of("update_texture").size(), 2u);

    // Image data can also be a string of KTX bytes. It is refused only when the flag is set, as
    // the run before the flag shows by not throwing.
    texture->set_data(std::string("KTX bytes"));
    run<zyk::rak_images_updater>(zyk::frame_data{}, gapi::opengl);  // not flagged: not looked at
    texture->set_updated(true);
    EXPECT_LOCATED_THROW(run<zyk::rak_images_updater>(zyk::frame_data{}, gapi::opengl), std::runtime_error,
        updaters_path, "don't support update ktx images.");
}

TEST_F(rak_updater_test, camera_and_text_textures_upload_what_they_hold)
{
    auto camera = std::dynamic_pointer_cast<zyk::assets::camera_texture>(
        assets->create_image("camera", image_type::camera_texture));
    auto text = std::dynamic_pointer_cast<zyk::assets::text_texture>(
        assets->create_image("text", image_type::text_texture));
    run<zyk::rak_images_updater>(zyk::frame_data{}, gapi::opengl);
    // The camera has no frame yet and the text is not flagged, so neither has anything to send.
    EXPECT_TRUE(calls_of("update_texture").empty());

    // The camera is given a view that does not own these bytes, so the array has to outlive both
    // runs below.
    std::array<std::uint8_t, 4> pixel{};
    camera->set_frame_data(zyk::data_t::create_non_owning(pixel.data(), pixel.size()), {1, 1});
    text->set_updated(true);
    // This run uploads the camera and the text; the next uploads the camera alone, which makes
    // three.
    run<zyk::rak_images_updater>(zyk::frame_data{}, gapi::opengl);
    run<zyk::rak_images_updater>(zyk::frame_data{}, gapi::opengl);
    // The camera plane every frame, the text once.
    EXPECT_EQ(calls_of("update_texture").size(), 3u);
    EXPECT_FALSE(text->is_updated());
}

TEST_F(rak_updater_test, a_video_is_served_by_the_back_end)
{
    assets->create_image("video", image_type::video);
    // On OpenGL the video is handed over as a native texture, even before it has a frame.
    run<zyk::rak_images_updater>(zyk::frame_data{}, gapi::opengl);
    EXPECT_EQ(calls_of("set_native_texture").size(), 1u);
    // A video with no frame yet uploads nothing on wgpu.
    run<zyk::rak_images_updater>(zyk::frame_data{}, gapi::wgpu);
    EXPECT_TRUE(calls_of("update_texture").empty());
    // The value 7 matches neither back end, and with a video in the scene it must throw instead of
    // being skipped.
    EXPECT_LOCATED_THROW(run<zyk::rak_images_updater>(zyk::frame_data{}, static_cast<gapi>(7)), std::runtime_error,
        updaters_path, "unsupported gapi.");
}

TEST_F(rak_updater_test, parameters_go_as_floats_and_the_globals_follow)
{
    auto material = assets->create_material("m");
    // Gives the parameter back so its value can be set after it has joined the material. The order
    // of adding decides the block number: i is 0, s is 1, v3 is 2 and r is 3.
    const auto add = [&](const char* name) {
        auto p = zyk::interfaces::parameter::create(name);
        material->add_parameter(p);
        return p;
    };
    add("i")->set_integer(3);
    add("s")->set_string("text");
    add("v3")->set_vector3({1, 2, 3});
    add("r")->set_real(0.5f);
    // Built here and not left to run, because the block id is asked for on the next line and
    // exists only once the material is built.
    build_images_and_materials();
    const auto list = std::dynamic_pointer_cast<zyk::assets::material>(material)->get_parameters_block_id();
    run<zyk::rak_parameters_updater>(zyk::frame_data{});

    // Integers and vectors alike are sent as 16 floats with the unused tail at zero, so the
    // integer 3 becomes 3.0 followed by fifteen zeros.
    std::vector<float> integer(16, 0.0f);
    integer[0] = 3.0f;
    EXPECT_THAT(writes_to(list, 0), ElementsAre(integer));
    EXPECT_TRUE(writes_to(list, 1).empty());  // strings send nothing
    std::vector<float> vec3(16, 0.0f);
    vec3[0] = 1;
    vec3[1] = 2;
    vec3[2] = 3;
    // The string before it sent nothing but still holds number 1, so the vector stays at 2 and is
    // not moved up.
    EXPECT_THAT(writes_to(list, 2), ElementsAre(vec3));
    EXPECT_EQ(writes_to(list, 3).at(0).at(0), 0.5f);
    // Block 0 of the globals holds the width, the height and their reciprocals, which spares
    // shaders a division.
    EXPECT_THAT(writes_to(52, 0), ElementsAre(std::vector<float>{720, 1280, 1.0f / 720, 1.0f / 1280}));
    EXPECT_THAT(writes_to(52, 1), ElementsAre(std::vector<float>{0.1f, 0.2f, 0.3f, 0.9f}));

    // A parameter added after the build does not reach the block.
    add("later")->set_real(2.0f);
    run<zyk::rak_parameters_updater>(zyk::frame_data{});
    EXPECT_TRUE(writes_to(list, 4).empty());
    // The unchanged parameter was written again on the second run, so values are sent on each run
    // without a check for changes.
    EXPECT_EQ(writes_to(list, 3).size(), 2u);
}

TEST_F(rak_updater_test, face_vertices_go_to_the_face_mesh_of_a_tracked_slot)
{
    // Three slots for three outcomes, as the frame below lists two faces: slot 0 is tracked, slot
    // 1 has an empty face and slot 4 lies past the end of the list.
    auto present = add_tracker("present", 0);
    auto absent = add_tracker("absent", 1);
    auto beyond = add_tracker("beyond", 4);
    for (std::uint32_t i : {0u, 1u, 4u}) {
        auto mesh = assets->create_mesh("face mesh " + std::to_string(i));
        assets->upload_mesh_data(mesh, "$builtin$meshes/face");
        std::dynamic_pointer_cast<zyk::assets::mesh>(mesh)->build();
        // The face asset is found by its slot number and not by the name of the tracker.
        assets->find_face("face" + std::to_string(i))->set_face_mesh(mesh);
    }
    const auto present_mesh = std::dynamic_pointer_cast<zyk::assets::mesh>(assets->find_mesh("face mesh 0"));

    zyk::frame_data frame;
    auto face = present_face(1, 1000);
    // The vertices have to be supplied by hand: they are what the updater copies into the mesh's
    // vertex buffer.
    face.vertices = reference_face();
    add_result(frame, {face, zyk::face_data{}});
    run<zyk::rak_faces_updater>(frame);
    EXPECT_THAT(calls_of("update_vertex_buffer"),
        ElementsAre("update_vertex_buffer " + std::to_string(present_mesh->get_mesh_id())));
}

TEST_F(rak_updater_test, matrices_go_per_entity_and_wgpu_gets_depth_from_zero)
{
    auto a = add_entity("a");
    auto b = add_entity("b", a.get());
    // The index chooses the block an entity's matrix goes to, so b is looked up in block 1 of list
    // 50.
    a->set_index(0);
    b->set_index(1);
    a->get_transformation()->set_translation({1, 0, 0});
    // The matrices updater is run alone below, so the world matrices must be worked out first or b
    // would not pick up the move of its parent.
    zyk::xform_updater{}.update(*scene, zyk::frame_data{}, upright_device, 0);

    zyk::math::mat4 p{};
    // An OpenGL projection, whose depth runs from -1 to 1. With these planes p[10] is -1001/999,
    // about -1.002, and p[14] is -2000/999, about -2.002.
    const float near = 1;
    const float far = 1000;
    p[0] = 1;
    p[5] = 1;
    p[10] = -(far + near) / (far - near);
    p[11] = -1;
    p[14] = -2 * far * near / (far - near);
    scene->get_main_camera()->set_projection(p);

    run<zyk::rak_mvp_updater>(zyk::frame_data{}, gapi::opengl);
    // Element 12 is the translation along x. The entity b was never moved itself, so the 1 comes
    // from its parent a.
    EXPECT_EQ(writes_to(50, 1).at(0).at(12), 1.0f);
    EXPECT_EQ(writes_to(52, 2).at(0), std::vector<float>(p.begin(), p.end()));

    // Without this, at(0) below would still give the OpenGL projection from the first run.
    engine->parameter_writes.clear();
    run<zyk::rak_mvp_updater>(zyk::frame_data{}, gapi::wgpu);
    const auto remapped = writes_to(52, 2).at(0);
    // Depth becomes half the sum of the old depth and w. For element 10 that is (-1.002 - 1) / 2,
    // about -1.001, and for element 14 it is (-2.002 + 0) / 2, the same number because the near
    // plane is at 1. Element 11 feeds w and stays as it was.
    EXPECT_NEAR(remapped[10], 1000.0f / (1.0f - 1000.0f), 1e-4f);
    EXPECT_NEAR(remapped[14], 1000.0f / (1.0f - 1000.0f), 1e-3f);
    EXPECT_EQ(remapped[11], -1.0f);
}

// Sets up a tracker on slot 0 with a beauty morph below it and a built warp mesh, ready for
// run_frame. A test that adds another morph has to call build_morph itself, since run builds only
// images and materials.
class morph_test : public rak_updater_test {
protected:
    void SetUp() override
    {
        tracker = add_tracker("tracker", 0);
        beauty = add_morph_entity("beauty", tracker.get(), zyk::interfaces::morphing_type::beauty);
        auto warp = assets->create_mesh("warp");
        assets->upload_mesh_data(warp, "$builtin$meshes/beauty");
        warp_mesh = std::dynamic_pointer_cast<zyk::assets::mesh>(warp);
        warp_mesh->build();
        assets->find_morph("beauty")->set_warp_mesh(warp);
        build_morph("beauty");
        // Full weight is the starting point for the tests; the warp test lowers it later to reach
        // the other shapes.
        beauty->get_face_morphing()->as_beauty_morphing()->set_face_weight(1.0f);
    }

    void build_morph(const std::string& name)
    {
        std::dynamic_pointer_cast<zyk::assets::morphing>(assets->find_morph(name))->build();
    }

    // Runs visibility, world matrices and the morphs on a frame whose face 0
    // has `vertices` (absent when `present` is false).
    void run_frame(std::vector<float> vertices, bool present = true)
    {
        zyk::frame_data frame;
        // An absent face is a default face_data that may still be given vertices, so the absence
        // test shows that presence counts and not the vertex list.
        auto face = present ? present_face(1, 1000) : zyk::face_data{};
        face.vertices = std::move(vertices);
        add_result(frame, {face});
        zyk::entities_visibility{}.update(*scene, frame, upright_device, 0);
        // Tests move the morph through its transformation, so the world matrices have to be
        // refreshed before the morphs look at the distance.
        zyk::xform_updater{}.update(*scene, frame, upright_device, 0);
        run<zyk::rak_morphs_updater>(frame);
    }

    std::shared_ptr<zyk::entity> tracker;
    std::shared_ptr<zyk::entity> beauty;
    std::shared_ptr<zyk::assets::mesh> warp_mesh;
};

TEST_F(morph_test, the_beauty_warp_blends_near_and_far_shapes)
{
    // The first two depths give the near shape and the last two the far one. The outer values,
    // -500 and -900, show that the result is held at the ends and does not run on past them.
    const struct {
        float z;
        std::size_t displacement;  // which one the full face weight selects
    } cases[] = {{-613.0f, 1}, {-500.0f, 1}, {-713.0f, 3}, {-900.0f, 3}};
    for (const auto& c : cases) {
        beauty->get_transformation()->set_translation({0, 0, c.z});
        // Each case expects exactly one upload, so the calls of the case before have to go.
        engine->calls.clear();
        run_frame(reference_face());
        EXPECT_THAT(calls_of("update_vertex_buffer"),
            ElementsAre("update_vertex_buffer " + std::to_string(warp_mesh->get_mesh_id())));
        const auto& out = zyk::rak_morphs_updater::beauty_output();
        // That is 5058 floats. The check is an ASSERT because the lines below index into the
        // output.
        ASSERT_EQ(out.size() * sizeof(float), 20232u);
        // An unmoved face puts record 0 at its base.
        const float* record = zyk::beauty_morph_data::records;
        EXPECT_EQ((std::array{out[0], out[1], out[2]}), (std::array{record[0], record[1], record[2]})) << c.z;
        // Displacements follow the three floats of the base, three floats each. Number 1 starts at
        // float 6 of the record, so x becomes -14.791 + 1.0828 = -13.7082 and y becomes -103.3195
        // + 6.7369 = -96.5826. Number 3 starts at float 12 and moves x only, by 1.4094.
        const float* d = record + 3 + c.displacement * 3;
        EXPECT_FLOAT_EQ(out[3], record[0] + d[0]) << c.z;
        EXPECT_FLOAT_EQ(out[4], record[1] + d[1]) << c.z;
    }

    // Half the face weight selects the first shape of the distance, none
    // selects no face shape.
    beauty->get_transformation()->set_translation({0, 0, -600.0f});
    beauty->get_face_morphing()->as_beauty_morphing()->set_face_weight(0.5f);
    run_frame(reference_face());
    const auto& out = zyk::rak_morphs_updater::beauty_output();
    EXPECT_FLOAT_EQ(out[3], zyk::beauty_morph_data::records[0] + zyk::beauty_morph_data::records[3]);
    beauty->get_face_morphing()->as_beauty_morphing()->set_face_weight(0.0f);
    run_frame(reference_face());
    // The reference taken above still refers to the updater's output, which the last run has
    // overwritten, so this compares new values: the displaced x equals the base x.
    EXPECT_EQ(out[3], out[0]);
}

TEST_F(morph_test, an_absent_face_or_a_short_vertex_list_is_left_alone)
{
    run_frame(reference_face(), /*present=*/false);
    EXPECT_TRUE(calls_of("update_vertex_buffer").empty());
    run_frame({});
    // A hundred floats cover 33 vertices, while the first entry of the vertex map already asks for
    // vertex 2125. Such a list has to be turned down before it is indexed.
    run_frame(std::vector<float>(100, 0.0f));
    EXPECT_TRUE(calls_of("update_vertex_buffer").empty());
}

TEST_F(morph_test, a_mesh_morph_sends_its_weight)
{
    auto mesh_morph = add_morph_entity("mesh morph", tracker.get(), zyk::interfaces::morphing_type::mesh);
    mesh_morph->get_face_morphing()->set_weight(0.25f);
    // The parameters block id is asked for next, so the morph must be built by then.
    build_morph("mesh morph");
    const auto list = std::dynamic_pointer_cast<zyk::assets::morphing>(assets->find_morph("mesh morph"))
                          ->get_parameters_block_id();
    run_frame(reference_face());
    // The weight travels in the first of four floats, the rest being zero. The beauty morph from
    // the set-up is in the scene as well, so the write is looked up by this morph's own list.
    EXPECT_THAT(writes_to(list, 0), ElementsAre(std::vector<float>{0.25f, 0, 0, 0}));
}

TEST_F(rak_updater_test, materials_bind_the_texture_of_each_sampler)
{
    auto material = std::dynamic_pointer_cast<zyk::assets::material>(assets->create_material("m"));
    const auto a = assets->create_image("a", image_type::texture);
    const auto b = assets->create_image("b", image_type::texture);
    // The order of adding gives the sampler index: "first" is bound at 0 and "second" at 1.
    material->add_image("first", a);
    material->add_image("second", b);
    run<zyk::rak_materials_updater>(zyk::frame_data{});
    // Read after the run, because it is the run that builds the material and its textures.
    const auto id = std::to_string(material->get_program_id());
    const auto texture_of = [](const auto& image) {
        return std::to_string(dynamic_cast<zyk::assets::image&>(*image).get_texture_id());
    };
    EXPECT_THAT(calls_of("set_shader_texture"), ElementsAre("set_shader_texture " + id + " 0 " + texture_of(a),
                                                    "set_shader_texture " + id + " 1 " + texture_of(b)));
}

// What a script made after set-up has no GPU resources until the scene
// builds it: the updaters pass over it rather than hand the engine invalid
// ids.
TEST_F(rak_updater_test, assets_not_built_yet_are_passed_over)
{
    auto texture = texture_with_pixels("t", 1);
    const auto mask = assets->create_segmentation_mask("mask", zyk::interfaces::segmentation_mask_type::hair);
    auto material = std::dynamic_pointer_cast<zyk::assets::material>(assets->create_material("m"));
    material->add_image("first", texture);
    material->add_parameter(zyk::interfaces::parameter::create("p"));
    auto tracker = add_tracker("tracker", 0);
    auto mesh = std::dynamic_pointer_cast<zyk::assets::mesh>(assets->create_mesh("face mesh"));
    assets->upload_mesh_data(mesh, "$builtin$meshes/face");
    tracker->get_face_tracker()->get_face()->set_face_mesh(mesh);
    zyk::frame_data frame;
    add_result(frame, {present_face(1, 1000)});

    // Calls the updaters directly and not through run, which would build the images and the
    // material and defeat the test.
    for (auto& updater : zyk::make_rak_updaters(gapi::opengl)) {
        updater->update(*scene, frame, upright_device, 0);
    }
    // The mask writes its uniforms through a call of its own, outside the updaters, so that path
    // is tried unbuilt too.
    dynamic_cast<zyk::assets::segmentation_mask&>(*mask).write_uniforms({}, 0, false);
    EXPECT_THAT(calls_of("update_texture"), ::testing::IsEmpty());
    EXPECT_THAT(calls_of("set_shader_texture"), ::testing::IsEmpty());
    EXPECT_THAT(calls_of("update_vertex_buffer"), ::testing::IsEmpty());
    // Writes as such are allowed, since the globals do not depend on these assets. What must not
    // happen is a write to an invalid list.
    for (const auto& w : engine->parameter_writes) {
        EXPECT_NE(w.params_id, zyk::invalid_id);
    }
}

TEST_F(rak_updater_test, the_camera_material_draws_the_program_of_each_frames_format)
{
    auto material = std::dynamic_pointer_cast<zyk::assets::material>(
        assets->create_material("$builtin$materials/camera"));
    assets->upload_material_data(material, "$builtin$materials/camera");
    material->add_image("tex_rgb", assets->create_image("rgb", image_type::texture));
    material->build();

    // One source built twice: the YUV program, then the RGBA one.
    ASSERT_EQ(engine->shaders.size(), 2u);
    EXPECT_TRUE(engine->shaders[0].defines.empty());
    // The define is what separates the two builds, and the program ids below come in the same
    // order as the shaders.
    EXPECT_THAT(engine->shaders[1].defines, ElementsAre(zyk::asset_manager::camera_rgba_define));
    const auto ids = material->get_program_ids();
    ASSERT_EQ(ids.size(), 2u);
    const std::uint32_t yuv_program = ids[0];
    const std::uint32_t rgba_program = ids[1];
    EXPECT_NE(yuv_program, rgba_program);

    // The frames are given pointers into these two buffers, so both have to outlive the frames
    // made from them. The chroma plane has half as many bytes as the luma plane.
    std::vector<std::uint8_t> luma(480 * 640, 7);
    std::vector<std::uint8_t> chroma(480 * 640 / 2, 9);
    const auto yuv_frame = [&] {
        zyk::frame_data frame;
        frame.add_full_img(zyk::full_image_t(zyk::yuv_image_t(zyk::image_format(480, 640),
            zyk::color_plane_weak(luma.data()), zyk::color_plane_weak(chroma.data()))));
        return frame;
    };
    const auto rgb_frame = [] {
        zyk::frame_data frame;
        add_picture(frame);
        return frame;
    };
    // This is images_updater, not rak_images_updater: it picks the program from the format of the
    // frame's picture. Going back to YUV at the end shows that the switch works in both
    // directions.
    run<zyk::images_updater>(yuv_frame());
    EXPECT_EQ(material->get_program_id(), yuv_program);
    run<zyk::images_updater>(rgb_frame());
    EXPECT_EQ(material->get_program_id(), rgba_program);
    run<zyk::images_updater>(yuv_frame());
    EXPECT_EQ(material->get_program_id(), yuv_program);

    // Whichever draws, both programs sample the same textures.
    engine->calls.clear();
    // One sampler gives two bindings, one for each program. Binding only the program in use would
    // leave the other without its texture when the format changes.
    run<zyk::rak_materials_updater>(zyk::frame_data{});
    const std::string texture = std::to_string(static_cast<std::uint32_t>(
        std::dynamic_pointer_cast<zyk::assets::image>(assets->find_image("rgb"))->get_texture_id()));
    EXPECT_THAT(calls_of("set_shader_texture"),
        ElementsAre("set_shader_texture " + std::to_string(yuv_program) + " 0 " + texture,
            "set_shader_texture " + std::to_string(rgba_program) + " 0 " + texture));
}

TEST(beauty_morph_data, matches_its_generator)
{
    const std::string path =
        std::string(ZYK_SOURCE_DIR) + "/libs/scene/zyk/scene/internal/render/rak_renderer/beauty_morph_data.cpp";
    // Opened as binary so that the text is compared byte for byte, with no conversion of line
    // endings.
    std::ifstream file(path, std::ios::binary);
    // Stops here if the source cannot be opened; otherwise the comparison would run against empty
    // text and suggest generating it again.
    ASSERT_TRUE(file) << "the beauty morph source is missing";
    std::stringstream committed;
    committed << file.rdbuf();
    const auto generated = zyk::tools::generate_beauty_morph(reference_face(), zyk::landmark_to_head_vertex);
    // Compared inside EXPECT_TRUE so that a mismatch prints the hint below and not two complete
    // sources.
    EXPECT_TRUE(zyk::tools::beauty_morph_source(generated) == committed.str())
        << "run zyk_beauty_morph_generator to write the beauty morph source again";

    // The first record: floats 0 to 2 are the base, and floats 3 to 14 are the displacements 0 to
    // 3 that the warp test selects from.
    const std::vector<float> first(zyk::beauty_morph_data::records, zyk::beauty_morph_data::records + 21);
    EXPECT_EQ(first, (std::vector<float>{-14.791f, -103.3195f, 79.3642f, 0.6993f, 4.9378f, 0, 1.0828f, 6.7369f, 0,
                         0.6993f, 0, 0, 1.4094f, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_THAT(std::vector<std::uint16_t>(zyk::beauty_morph_data::vertex_map, zyk::beauty_morph_data::vertex_map + 8),
        ElementsAre(2125, 2441, 2188, 3158, 3212, 3139, 1877, 2046));
    // Entries are vertex numbers into the face positions and get multiplied by 3 to reach x, so
    // one past the bound would read outside the face.
    for (const auto v : zyk::beauty_morph_data::vertex_map) {
        EXPECT_LT(v, 3308u);
    }

    // The first record's vertex is the chin vertex at the record's base (the
    // face positions are kept in hundredths), the lowest part of the face.
    const auto face = reference_face();
    const std::size_t chin = zyk::beauty_morph_data::vertex_map[0];
    for (std::size_t c = 0; c < 3; ++c) {
        // Rounding to hundredths can move a coordinate by up to 0.005, which the tolerance just
        // covers.
        EXPECT_NEAR(face[3 * chin + c], zyk::beauty_morph_data::records[c], 0.006) << c;
    }
    EXPECT_LT(face[3 * chin + 1], face[3 * zyk::landmark_to_head_vertex[57] + 1]); // below the lower lip
    EXPECT_GT(face[3 * chin + 2], face[3 * zyk::landmark_to_head_vertex[0] + 2]); // in front of the jaw's end
}

// The morph's shells are drawn with back faces culled: over the table's
// starting places, seen from the front of the face (+z), every triangle of
// the warp mesh's tube and of its fan turns counter-clockwise and covers some
// area, or the warp field gets holes where its triangles are dropped.
TEST(beauty_morph_data, the_warp_meshs_tube_faces_the_camera_without_holes)
{
    const auto mesh = zyk::asset_manager::make_beauty_mesh(false);
    std::vector<std::uint16_t> indices(mesh.indices.bytes.size() / 2);
    // The mesh keeps its indices as raw bytes, two for each index. Copying them avoids reading the
    // byte storage through a pointer of another type.
    std::memcpy(indices.data(), mesh.indices.bytes.data(), mesh.indices.bytes.size());
    const auto at = [](std::uint16_t v) {
        // Uses only x and y of a record's base, which is the view along z. The index is widened
        // before the multiplication into the table.
        const float* record = &zyk::beauty_morph_data::records[std::size_t{v} * zyk::beauty_morph_data::record_size];
        return std::array{record[0], record[1]};
    };
    double covered = 0;
    // The four fixed triangles over the first ten vertices come first.
    for (std::size_t t = 12; t < indices.size(); t += 3) {
        const auto a = at(indices[t]);
        const auto b = at(indices[t + 1]);
        const auto c = at(indices[t + 2]);
        // Signed area: the corners (0, 0), (1, 0), (0, 1) give +0.5, and swapping the last two
        // gives -0.5. One threshold above zero thus catches both triangles turned the wrong way
        // and slivers that cover next to nothing.
        const float area = 0.5f * ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
        EXPECT_GT(area, 0.1f) << "triangle " << t / 3 << " (" << indices[t] << ", " << indices[t + 1] << ", "
                              << indices[t + 2] << ")";
        covered += area;
    }
    // More than half the ellipse that reaches 0.9 of the way from the nose
    // tip to the edges of the face (161 x 221 units).
    EXPECT_GT(covered, 0.5 * (3.14159 / 4) * (0.9 * 161) * (0.9 * 221));
}

} // namespace

namespace {

// A three-bone mesh with one animation, on the full-screen triangle, drawn
// by a material whose second sampler is the bones texture.
class animation_test : public rak_updater_test {
protected:
    // Builds the mesh, the material and the entity that joins them. The physics flag only decides
    // whether the mesh gets a skeleton; an empty one stands for no simulation. Mesh data and
    // skinning are set before build, so the animation texture can be made along with the mesh.
    std::shared_ptr<zyk::entity> make_entity(bool with_physics)
    {
        mesh = std::make_shared<zyk::assets::mesh>("chain", engine);
        mesh->set_mesh_data(std::make_unique<zyk::mesh_data>(zyk::asset_manager::make_full_screen_triangle(false)));
        std::vector<zyk::skinned_animation> animations{fixtures::chain_pose()};
        mesh->set_skinning(3, std::move(animations), with_physics ? fixtures::chain_skeleton() : zyk::skeleton{});
        mesh->build();
        material = std::dynamic_pointer_cast<zyk::assets::material>(assets->create_material("skin"));
        material->add_image("diffuse", assets->create_image("d", image_type::texture));
        // Added second, so it is sampler 1, the number bones_binding expects. The image given here
        // only fills the place: the animation updater binds the mesh's own animation texture
        // there.
        material->add_image("zyk_BONES", assets->create_image("b", image_type::texture));

        auto e = add_entity("skinned");
        // Chooses the block in list 51 where both tests look for the animation's values.
        e->set_index(3);
        auto instance = zyk::interfaces::mesh_instance::create();
        instance->set_mesh(mesh);
        instance->set_sub_geometry_material("built_in_triangle", material);
        e->add_component(as_component(instance));
        return e;
    }

    // The call expected when the bones are bound. It needs the material's program id, so it is
    // asked for only after a run has built the material.
    std::string bones_binding() const
    {
        return "set_shader_texture " + std::to_string(material->get_program_id()) + " 1 " +
               std::to_string(mesh->get_animation_texture_id("pose"));
    }

    std::shared_ptr<zyk::assets::mesh> mesh;
    std::shared_ptr<zyk::assets::material> material;
};

TEST_F(animation_test, simulated_bones_are_uploaded_and_bound)
{
    auto e = make_entity(true);
    ASSERT_NE(e->get_mesh_instance()->get_physics_simulator(), nullptr);
    // Setting up the entity has already made engine calls, and only those of the animation updater
    // should be counted.
    engine->calls.clear();
    run<zyk::rak_animation_updater>(zyk::frame_data{});
    // Simulated bones change from frame to frame, so the texture is uploaded here, unlike for the
    // selected animation in the next test.
    EXPECT_THAT(calls_of("update_texture"),
        ElementsAre("update_texture " + std::to_string(mesh->get_animation_texture_id("pose"))));
    EXPECT_THAT(calls_of("set_shader_texture"), ElementsAre(bones_binding()));
    EXPECT_THAT(writes_to(51, 3), ElementsAre(std::vector<float>{0, 1, 3, 0}));
}

TEST_F(animation_test, a_selected_animation_sends_its_frame)
{
    auto e = make_entity(false);
    run<zyk::rak_animation_updater>(zyk::frame_data{});
    // With neither a simulation nor a selected animation the updater sends nothing, not even
    // zeros.
    EXPECT_TRUE(engine->parameter_writes.empty());  // nothing selected yet

    e->get_mesh_instance()->animation_change("pose", zyk::interfaces::animation_mode::loop);
    engine->calls.clear();
    run<zyk::rak_animation_updater>(zyk::frame_data{});
    // The poses are already in the texture, so playing the animation needs only the binding and
    // the values in the block.
    EXPECT_TRUE(calls_of("update_texture").empty());
    EXPECT_THAT(calls_of("set_shader_texture"), ElementsAre(bones_binding()));
    EXPECT_THAT(writes_to(51, 3), ElementsAre(std::vector<float>{0, 1, 3, 0}));
}

} // namespace

namespace {

TEST_F(rak_updater_test, a_mask_is_uploaded_or_served_by_its_gpu_texture)
{
    auto hair = std::dynamic_pointer_cast<zyk::assets::segmentation_mask>(
        assets->create_segmentation_mask("hair", zyk::interfaces::segmentation_mask_type::hair));
    // Built by hand because its texture id is needed before the first run.
    hair->build();
    const auto id = std::to_string(hair->get_texture_id());
    engine->calls.clear();
    // The frame is empty, yet the mask uploads its own pixels, which gives its texture contents
    // before any result arrives.
    run<zyk::rak_images_updater>(zyk::frame_data{}, gapi::opengl);
    EXPECT_THAT(calls_of("update_texture"), ElementsAre("update_texture " + id));

    zyk::frame_data frame;
    auto picture = zyk::allocate_unique<zyk::full_image_t>();
    // A 720 by 1280 picture centred on the origin, which puts its corner at minus half of each
    // side. The same size is passed to the mask's update below.
    picture->frame_rect = {-360, -640, 720, 1280};
    frame.add_event(std::move(picture));
    auto gpu = zyk::allocate_unique<zyk::hair_mask_gpu_event>();
    gpu->width = 16;
    gpu->height = 32;
    gpu->mask = 42;
    frame.add_event(std::move(gpu));
    // The mask takes the GPU event from the frame here; the updater then acts on what the mask
    // holds, so this has to come first.
    hair->update(frame, {720, 1280});
    engine->calls.clear();
    run<zyk::rak_images_updater>(frame, gapi::opengl);
    // The event's texture, 42, is attached to the mask's existing id, and the upload of pixels
    // falls away.
    EXPECT_THAT(calls_of("set_native_texture"), ElementsAre("set_native_texture " + id + " 42"));
    EXPECT_TRUE(calls_of("update_texture").empty());
}

} // namespace
