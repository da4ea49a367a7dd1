/*
 * Exercises the asset manager from outside: create or find assets by name, upload data from
 * built-in generators or from files, then build everything and read the calls the engine recorded.
 * Log lines are compared as well, since they show whether a call made something new or returned
 * what was there. Tests that read files first set up a temporary folder and a resource manager,
 * and must do so before the upload. The generators of built-in meshes are static, so some tests
 * call them directly and check the bytes they return.
 */
#include "asset_fixture.hpp"
#include <zyk/testing/located.hpp>

#include <zyk/scene/interfaces/face.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/mesh.hpp>
#include <zyk/scene/interfaces/morphing.hpp>
#include <zyk/scene/interfaces/render_target.hpp>
#include <zyk/scene/internal/assets/audio_track.hpp>
#include <zyk/scene/internal/assets/camera_texture.hpp>
#include <zyk/scene/internal/assets/material.hpp>
#include <zyk/scene/internal/assets/mesh.hpp>
#include <zyk/scene/internal/assets/render_target.hpp>
#include <zyk/scene/internal/assets/segmentation_masks/segmentation_mask.hpp>
#include <zyk/scene/internal/assets/video.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using zyk::interfaces::image_type;
using zyk::interfaces::segmentation_mask_type;
using zyk::severity_level;

constexpr const char* asset_manager_path = "libs/scene/zyk/scene/internal/asset_manager";

// Fields go in the order severity, channel, message, so a whole record can be compared at once.
log_capture::record info(const std::string& message)
{
    return {severity_level::info, "asset_manager", message};
}

// The second call must return the first object and add no line; the exact list of one record
// proves both halves.
TEST_F(asset_manager_test, mesh_of_a_name_is_made_and_logged_once)
{
    const auto first = assets.create_mesh("m");
    const auto second = assets.create_mesh("m");
    EXPECT_EQ(first, second);
    EXPECT_EQ(assets.find_mesh("m"), first);
    EXPECT_THAT(info_lines(), ElementsAre(info("mesh `m` created")));
}

TEST_F(asset_manager_test, images_of_every_kind_share_one_registry)
{
    // The words beside each type are the ones the creation message uses, so a wrong mapping from
    // type to text fails here.
    const std::pair<image_type, std::string> kinds[] = {
        {image_type::attachment, "attachment"},
        {image_type::cubemap, "cubemap"},
        {image_type::texture, "texture"},
        {image_type::camera_texture, "camera texture"},
        {image_type::video, "video"},
        {image_type::weighted_lut, "weighted lut"},
        {image_type::text_texture, "text texture"},
    };
    for (const auto& [type, words] : kinds) {
        const auto name = "image " + words;
        const auto image = assets.create_image(name, type);
        EXPECT_EQ(image->get_type(), type);
        EXPECT_EQ(image->get_name(), name);
        EXPECT_EQ(assets.find_image(name), image);
        // Lines pile up over the loop, so the newest one is compared, not the whole list.
        EXPECT_EQ(info_lines().back(), info(words + " `" + name + "` created"));
    }
    // The manager passes its own player on to a video it creates, so the address must be that of
    // the fixture's player.
    auto video = std::dynamic_pointer_cast<zyk::assets::video>(assets.find_image("image video"));
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->get_player(), &videos);

    // A taken name returns the image registered first, whatever was asked.
    const auto texture = assets.create_image("t", image_type::texture);
    // Cleared so that a line logged by the repeated creation below would be the only one in the
    // list.
    logs.clear();
    EXPECT_EQ(assets.create_image("t", image_type::cubemap), texture);
    EXPECT_TRUE(info_lines().empty());

    // A mask under a taken name is refused (it would never be built or
    // fed); nothing is logged as created and the registry keeps the texture.
    EXPECT_LOCATED_THROW((void)assets.create_segmentation_mask("t", segmentation_mask_type::hair), std::runtime_error,
        asset_manager_path, "Segmentation mask `t` not created: an image of that name exists.");
    EXPECT_EQ(assets.find_image("t"), texture);
    EXPECT_TRUE(info_lines().empty());
    // The second refusal is of a mask under the name of another mask, which shows that masks and
    // images take names from the same registry. The type asked for makes no difference: skin is
    // refused though the first was hair.
    const auto mask = assets.create_segmentation_mask("m", segmentation_mask_type::hair);
    EXPECT_LOCATED_THROW((void)assets.create_segmentation_mask("m", segmentation_mask_type::skin), std::runtime_error,
        asset_manager_path, "Segmentation mask `m` not created: an image of that name exists.");
    EXPECT_EQ(assets.find_image("m"), mask);
}

TEST_F(asset_manager_test, refused_image_and_mask_types)
{
    // The values are cast from int because no accepted image type has them; each one must throw.
    for (const int type : {2, 8, -1}) {
        EXPECT_LOCATED_THROW((void)assets.create_image("x", static_cast<image_type>(type)), std::runtime_error,
            asset_manager_path, "invalid image type.");
    }
    EXPECT_LOCATED_THROW(
        (void)assets.create_segmentation_mask("x", static_cast<segmentation_mask_type>(10)), std::runtime_error,
        asset_manager_path, "Unknown segmentation mask type.");
    // A refused type leaves nothing behind: the name stays free and no creation is logged.
    EXPECT_EQ(assets.find_image("x"), nullptr);
    EXPECT_TRUE(info_lines().empty());
}

// Unlike meshes and images, render targets may share a name. Both objects are kept, a search gives
// the first, and the build makes a pass for each of the two.
TEST_F(asset_manager_test, render_targets_repeat_names_and_take_the_surface_size)
{
    const auto first = assets.create_render_target("rt");
    const auto second = assets.create_render_target("rt");
    EXPECT_NE(first, second);
    EXPECT_EQ(assets.find_render_target("rt"), first);
    EXPECT_EQ(assets.find_render_target("other"), nullptr);
    EXPECT_THAT(info_lines(), ElementsAre(info("render target `rt` loaded"), info("render target `rt` loaded")));

    // Nothing has set a size, so the target reports the 720 x 1280 of the fixture's surface, at
    // scale 1 and with one sample.
    auto& target = dynamic_cast<zyk::assets::render_target&>(*first);
    EXPECT_EQ(target.get_scale(), 1.0f);
    EXPECT_EQ(target.get_current_size(), (zyk::assets::render_target::extent{720, 1280}));
    EXPECT_EQ(target.get_base_size(), (zyk::assets::render_target::extent{720, 1280}));
    EXPECT_EQ(target.get_samples_count(), 1);

    assets.build_assets();
    EXPECT_THAT(engine.calls, ElementsAre("pass rt", "pass rt"));
}

// Two policies side by side: a repeated audio track name makes a new track, and a search gives the
// first, while a repeated face or morph name returns the existing object.
TEST_F(asset_manager_test, audio_tracks_faces_and_morphs)
{
    const auto a1 = assets.create_audio_track("a");
    const auto a2 = assets.create_audio_track("a");
    EXPECT_NE(a1, a2);
    EXPECT_EQ(assets.find_audio_track("a"), a1);
    const auto& track = dynamic_cast<zyk::assets::audio_track&>(*a1);
    EXPECT_EQ(track.get_audio_manager(), &audio);
    // That it tells this manager when it starts playing shows in
    // audio_track_test.load_makes_a_unit_for_the_range_the_positions_give_then.

    EXPECT_EQ(assets.find_face("f"), nullptr);
    EXPECT_EQ(assets.find_face("f"), nullptr);  // a find creates nothing
    const auto face = assets.create_face("f");
    EXPECT_EQ(assets.create_face("f"), face);
    EXPECT_EQ(assets.find_face("f"), face);
    EXPECT_EQ(assets.find_morph("slim"), nullptr);
    const auto morph = assets.create_morph("slim");
    EXPECT_EQ(assets.create_morph("slim"), morph);
    EXPECT_TRUE(info_lines().empty());  // none of these log
}

TEST_F(asset_manager_test, camera_material_is_recognised_by_its_exact_name)
{
    EXPECT_EQ(assets.get_camera_material(), nullptr);
    // One letter longer than the real name, so a match by prefix would wrongly take it for the
    // camera material.
    assets.create_material("$builtin$materials/camerax");
    EXPECT_EQ(assets.get_camera_material(), nullptr);
    const auto camera = assets.create_material("$builtin$materials/camera");
    EXPECT_EQ(assets.get_camera_material(), camera.get());
    // Creating it again returns the same object and logs nothing, which is why the list below has
    // two lines and not three.
    EXPECT_EQ(assets.create_material("$builtin$materials/camera"), camera);
    EXPECT_THAT(info_lines(), ElementsAre(info("material `$builtin$materials/camerax` created"),
                                  info("material `$builtin$materials/camera` created")));
}

TEST_F(asset_manager_test, mesh_files_other_than_ksm2_are_not_implemented)
{
    const auto mesh = assets.create_mesh("m");
    // An extension in capitals, another extension, none at all, the extension on a folder and not
    // on the file, and a bare `.ksm2`, which std::filesystem::path also takes for a name without
    // an extension. Each gives a logic_error, not the runtime_error of a bad file.
    for (const char* name : {"model.KSM2", "model.obj", "model", "folder.ksm2/model", ".ksm2"}) {
        EXPECT_LOCATED_THROW(assets.upload_mesh_data(mesh, name), std::logic_error, asset_manager_path,
            "Not implemented");
    }
}

TEST_F(asset_manager_test, builtin_meshes_come_from_their_generators)
{
    // No resource manager exists: a file read would fail.
    const auto mesh = assets.create_mesh("tri");
    // Drops the line about the creation, so that the list checked below holds the upload's line
    // alone.
    logs.clear();
    assets.upload_mesh_data(mesh, "$builtin$meshes/fs_tri");
    EXPECT_THAT(mesh->get_sub_geometries(), ElementsAre("built_in_triangle"));
    const auto* data = dynamic_cast<zyk::assets::mesh&>(*mesh).get_mesh_data();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->vertices.vertex_count, 3u);
    // Eight bytes are two floats, x and y. The three vertices are drawn in order, hence no index
    // bytes.
    EXPECT_EQ(data->vertices.static_layout.stride, 8u);
    EXPECT_TRUE(data->indices.bytes.empty());
    EXPECT_THAT(info_lines(), ElementsAre(info("$builtin$meshes/fs_tri loaded.")));

    // An extension is dropped from the key.
    assets.upload_mesh_data(mesh, "$builtin$meshes/beauty.ksm2");
    EXPECT_THAT(mesh->get_sub_geometries(), ElementsAre("beauty"));

    // The message quotes the key after `$builtin$` has been taken off, so `$builtin$x` is reported
    // as `x`.
    EXPECT_LOCATED_THROW(assets.upload_mesh_data(mesh, "$builtin$x"), std::runtime_error, asset_manager_path,
        "Unknown built-in mesh `x`");
    EXPECT_LOCATED_THROW(assets.upload_mesh_data(mesh, "$builtin$meshes/beauty."), std::runtime_error,
        asset_manager_path, "Unknown built-in mesh `meshes/beauty.`");  // nothing after the dot: kept
    EXPECT_THAT(mesh->get_sub_geometries(), ElementsAre("beauty"));  // unchanged by the failures
}

TEST_F(asset_manager_test, builtin_full_screen_triangle_and_beauty_mesh)
{
    const auto tri = zyk::asset_manager::make_full_screen_triangle(true);
    // Three vertices of two 4-byte floats make 24 bytes.
    ASSERT_EQ(tri.vertices.bytes.size(), 24u);
    float xy[6];
    std::memcpy(xy, tri.vertices.bytes.data(), sizeof(xy));
    // The corners (-1,-1), (3,-1) and (-1,3) cover the whole clip square: its far corner (1,1)
    // lies exactly on the long edge, where x + y = 2.
    EXPECT_THAT(xy, ElementsAre(-1, -1, 3, -1, -1, 3));
    EXPECT_EQ(tri.vertices.static_layout.attributes[0].name, "attrib_pos");

    const auto beauty = zyk::asset_manager::make_beauty_mesh(false);
    // This mesh has no static vertex data; its vertices are described by the dynamic layout alone,
    // at 24 bytes each.
    EXPECT_TRUE(beauty.vertices.bytes.empty());
    EXPECT_EQ(beauty.vertices.vertex_count, 843u);
    EXPECT_EQ(beauty.vertices.dynamic_layout.stride, 24u);
    // 4860 indices of 16 bits take 9720 bytes and form 1620 triangles. The size is asserted
    // because the copy below reads that many bytes.
    ASSERT_EQ(beauty.indices.bytes.size(), 4860u * 2);
    std::vector<std::uint16_t> indices(4860);
    std::memcpy(indices.data(), beauty.indices.bytes.data(), beauty.indices.bytes.size());
    EXPECT_THAT(std::vector<std::uint16_t>(indices.begin(), indices.begin() + 12),
        ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 9));
    std::vector<bool> used(843, false);
    for (std::size_t t = 0; t < indices.size(); t += 3) {
        // Three different corners in each triangle, so none collapses to a line or a point.
        EXPECT_TRUE(indices[t] != indices[t + 1] && indices[t + 1] != indices[t + 2] && indices[t] != indices[t + 2]);
        for (int k = 0; k < 3; ++k) {
            // An assertion and not an expectation: the index is used on the next line to write
            // into an array of 843 flags.
            ASSERT_LT(indices[t + k], 843);
            used[indices[t + k]] = true;
        }
    }
    // Each of the 843 vertices belongs to at least one triangle; a gap in the table would leave a
    // flag unset.
    EXPECT_EQ(std::count(used.begin(), used.end(), true), 843);
    EXPECT_EQ(beauty.indices.draw_ranges, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 4860}}));
}

TEST_F(asset_manager_test, builtin_materials_fill_shaders_parameters_and_state)
{
    const auto camera = assets.create_material("$builtin$materials/camera");
    assets.upload_material_data(camera, "$builtin$materials/camera");
    const auto& m = dynamic_cast<zyk::assets::material&>(*camera);
    EXPECT_THAT(m.get_vertex_source(), HasSubstr("attrib_pos"));
    EXPECT_THAT(m.get_fragment_source(), HasSubstr("tex_uv"));
    // The sources are built in, so there is no file name to report.
    EXPECT_EQ(m.get_vertex_file_name(), "");
    std::vector<std::string> names;
    for (const auto& p : camera->get_parameters()) {
        names.push_back(p->get_name());
        // The three camera parameters all start from the same vector.
        EXPECT_EQ(p->get_vector4(), (zyk::interfaces::vec4{1, 0, 0, 1}));
    }
    EXPECT_THAT(names, ElementsAre("zyk_camera_orientation", "zyk_camera_scale", "zyk_rgba_camera"));
    EXPECT_EQ(camera->get_state(), (zyk::interfaces::state{zyk::interfaces::blending_mode::off, false, false, true, true}));
    EXPECT_EQ(info_lines().back(), info("material `$builtin$materials/camera` loaded"));

    const auto retouch = assets.create_material("r");
    assets.upload_material_data(retouch, "$builtin$materials/retouch");
    ASSERT_EQ(retouch->get_parameters().size(), 6u);
    EXPECT_EQ(retouch->get_parameters()[2]->get_name(), "skinSoftIntensity");
    EXPECT_EQ(retouch->get_parameters()[2]->get_vector4(), (zyk::interfaces::vec4{0.7f, 0, 0, 1}));

    // A second upload gives the same parameters, with their built-in values
    // back, and keeps the objects that others may hold.
    const auto soft = retouch->get_parameters()[2];
    // Overwritten with zeros so that the built-in 0.7 can come back only through the second
    // upload.
    soft->set_vector4({0, 0, 0, 0});
    assets.upload_material_data(retouch, "$builtin$materials/retouch");
    assets.upload_material_data(camera, "$builtin$materials/camera");
    ASSERT_EQ(retouch->get_parameters().size(), 6u);
    // The same pointer as before: the upload resets the value in the existing parameter and does
    // not put a new one in its place.
    EXPECT_EQ(retouch->get_parameters()[2], soft);
    EXPECT_EQ(soft->get_vector4(), (zyk::interfaces::vec4{0.7f, 0, 0, 1}));
    EXPECT_EQ(camera->get_parameters().size(), 3u);

    const auto copy = assets.create_material("c");
    assets.upload_material_data(copy, "$builtin$materials/copy_pixels");
    EXPECT_TRUE(copy->get_parameters().empty());
    EXPECT_EQ(dynamic_cast<zyk::assets::material&>(*copy).get_fragment_source(), zyk::copy_pixels_shader_sources().second);

    // An unknown built-in material gives std::out_of_range, whereas an unknown built-in mesh gives
    // a runtime_error with its own message.
    EXPECT_THROW(assets.upload_material_data(copy, "$builtin$materials/none"), std::out_of_range);
}

TEST_F(asset_manager_test, material_shaders_are_read_fragment_first)
{
    temp_folder folder;
    // The asset manager is not handed this object; its existence is enough for uploads to find
    // files. It has to live until the last upload of the test.
    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_base_url("file://" + folder.str());
    // The material's own name differs from the path given to the upload. File names are made from
    // the path plus `.frag` or `.vert`, and the log line quotes the path too.
    const auto material = assets.create_material("skin");

    // Both missing: the fragment shader is the one reported.
    EXPECT_THAT(zyk::testing::message_of<std::runtime_error>([&] { assets.upload_material_data(material, "shaders/skin"); }),
        HasSubstr("shaders/skin.frag"));
    folder.write("shaders/skin.frag", "fragment text");
    EXPECT_THAT(zyk::testing::message_of<std::runtime_error>([&] { assets.upload_material_data(material, "shaders/skin"); }),
        HasSubstr("shaders/skin.vert"));
    // Drops the lines of the creation and the two failed attempts, so one successful upload must
    // account for the whole list.
    logs.clear();

    folder.write("shaders/skin.vert", "vertex text");
    assets.upload_material_data(material, "shaders/skin");
    const auto& m = dynamic_cast<zyk::assets::material&>(*material);
    EXPECT_EQ(m.get_vertex_source(), "vertex text");
    EXPECT_EQ(m.get_fragment_source(), "fragment text");
    EXPECT_EQ(m.get_vertex_file_name(), "shaders/skin.vert");
    EXPECT_EQ(m.get_fragment_file_name(), "shaders/skin.frag");
    EXPECT_THAT(info_lines(), ElementsAre(info("material `shaders/skin` loaded")));
}

// A ksm2 file of one triangle, one sub-geometry, one bone and one animation
// of two frames, with a skeleton.
std::string small_ksm2()
{
    std::string bytes;
    const auto put = [&](const auto& value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof(value)); };
    // A text is its length as 32 bits and then its characters, without a terminating zero.
    const auto text = [&](const std::string& s) {
        put(static_cast<std::uint32_t>(s.size()));
        bytes += s;
    };
    // Three vertices, three indices, one draw range, one bone, one sub-geometry name and one
    // animation.
    for (const std::uint32_t count : {3u, 3u, 1u, 1u, 1u, 1u}) {
        put(count);
    }
    bytes.append(3 * 32, '\0');  // every vertex moved by bone 0
    for (const std::uint16_t index : {0, 1, 2}) {
        put(index);
    }
    // The range begins at index 0 and takes 3 indices; the test of the loaded mesh expects it as
    // {0, 3}, without the third number.
    for (const std::uint32_t v : {0u, 3u, 77u}) {
        put(v);
    }
    text("body");
    text("wave");
    put(std::uint64_t{999});
    put(std::uint64_t{500});
    // The frame count, which sets how many matrices follow: 2 frames x 1 bone x 48 bytes = 96
    // bytes.
    put(std::uint32_t{2});
    bytes.append(2 * 48, '\0');
    // The bone's record is this byte, 64 bytes and the name. The name ends the file, so a file cut
    // short loses part of it.
    put(std::uint8_t{0});
    bytes.append(64, '\0');
    text("spine");
    return bytes;
}

TEST_F(asset_manager_test, ksm2_files_are_read_through_the_resource_manager)
{
    temp_folder folder;
    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_base_url("file://" + folder.str());
    const auto file = small_ksm2();
    folder.write("fox.ksm2", file);
    // Three bytes less leaves `sp` of `spine`, while the length before it still promises five
    // characters.
    folder.write("short.ksm2", file.substr(0, file.size() - 3));

    const auto mesh = assets.create_mesh("fox");
    assets.upload_mesh_data(mesh, "fox.ksm2");
    auto& fox = dynamic_cast<zyk::assets::mesh&>(*mesh);
    EXPECT_THAT(fox.get_sub_geometries(), ElementsAre("body"));
    EXPECT_THAT(fox.get_animations(), ElementsAre("wave"));
    EXPECT_EQ(fox.get_bone_count(), 1u);
    EXPECT_THAT(fox.get_bones().names, ElementsAre("spine"));
    ASSERT_NE(fox.get_mesh_data(), nullptr);
    // The 32 bytes per vertex that the file was written with.
    EXPECT_EQ(fox.get_mesh_data()->vertices.static_layout.stride, 32u);
    EXPECT_EQ(fox.get_mesh_data()->indices.draw_ranges, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 3}}));
    EXPECT_EQ(info_lines().back(), info("fox.ksm2 loaded."));

    // The name in the message is the one passed to the upload, not the full path of the file in
    // the temporary folder.
    EXPECT_THAT(zyk::testing::message_of<std::runtime_error>([&] { assets.upload_mesh_data(mesh, "short.ksm2"); }),
        "Bad skinned mesh file: short.ksm2");
    EXPECT_THAT(fox.get_animations(), ElementsAre("wave"));  // the mesh keeps what it had
}

TEST_F(asset_manager_test, build_assets_goes_kind_by_kind)
{
    // With no assets registered, a build is allowed and asks nothing of the engine.
    EXPECT_NO_THROW(assets.build_assets());
    EXPECT_TRUE(engine.calls.empty());

    assets.create_render_target("rt");
    assets.create_material("mat");
    assets.create_image("tex", image_type::texture);
    assets.create_segmentation_mask("mask", segmentation_mask_type::background);
    assets.create_morph("slim");
    const auto face = assets.create_face("face");
    const auto mesh = assets.create_mesh("head");
    // Empty mesh data, set directly, gives the engine a mesh to record without reading a file.
    dynamic_cast<zyk::assets::mesh&>(*mesh).set_mesh_data(std::make_unique<zyk::mesh_data>());
    // Without a mesh the face would make the build throw.
    face->set_face_mesh(mesh);
    assets.build_assets();

    // A recorded call is a kind, a space and a name: `texture mask` becomes `texture`.
    const auto kind_of = [](const std::string& call) { return call.substr(0, call.find(' ')); };
    std::vector<std::string> kinds;
    for (const auto& call : engine.calls) {
        // A mask registers its parameter list right after its texture.
        if (call == "parameters mask") {
            // The two textures may be built in either order. If the mask came first, this call
            // would split them into texture, parameters, texture, and the expected list would
            // depend on that order.
            continue;
        }
        // Runs of one kind shrink to a single entry, but a kind that returns later is listed
        // again. That is how `parameters` can appear twice, before the morph and before the
        // shader.
        if (kinds.empty() || kinds.back() != kind_of(call)) {
            kinds.push_back(kind_of(call));
        }
    }
    // The morph and the material each register a parameter block first.
    EXPECT_THAT(kinds, ElementsAre("mesh", "face", "parameters", "morph", "texture", "parameters", "shader", "pass"));
    EXPECT_THAT(calls_starting(engine.calls, "texture "), UnorderedElementsAre("texture tex", "texture mask"));
    // The morph is built before the material, so its block is the first. Its one member is named
    // after the morph, with `_weight` added.
    EXPECT_EQ(engine.blocks[0].name, "slim");
    EXPECT_EQ(engine.blocks[0].members, (std::vector<zyk::uniform_block_member>{{"slim_weight", zyk::parameter::type::vec4}}));
    const auto mask_texture = std::find(engine.calls.begin(), engine.calls.end(), "texture mask");
    ASSERT_NE(mask_texture, engine.calls.end());
    EXPECT_EQ(*std::next(mask_texture), "parameters mask");
    // The material's block is the last one registered, after those of the morph and the mask.
    EXPECT_EQ(engine.blocks.back().name, "material parameters_block");
}

TEST_F(asset_manager_test, a_mesh_hands_its_own_bytes_to_the_engine)
{
    const auto mesh = assets.create_mesh("tri");
    assets.upload_mesh_data(mesh, "$builtin$meshes/fs_tri");
    const auto beauty = assets.create_mesh("beauty");
    assets.upload_mesh_data(beauty, "$builtin$meshes/beauty");
    assets.build_assets();

    ASSERT_EQ(engine.meshes.size(), 2u);
    // Finds a recorded mesh by its name, so the test does not depend on the order in which the two
    // were built; null if the engine was not given it.
    const auto recorded_as = [&](const std::string& name) {
        const auto found = std::find_if(engine.meshes.begin(), engine.meshes.end(),
            [&](const recorded_mesh& m) { return m.name == name; });
        return found == engine.meshes.end() ? nullptr : &*found;
    };
    for (const auto& asset : {mesh, beauty}) {
        const auto* recorded = recorded_as(asset->get_name());
        ASSERT_NE(recorded, nullptr);
        const auto* data = dynamic_cast<zyk::assets::mesh&>(*asset).get_mesh_data();
        ASSERT_NE(data, nullptr);
        // Views of the asset's own bytes, not copies.
        EXPECT_EQ(recorded->vertex_bytes, data->vertices.bytes);
        EXPECT_EQ(recorded->index_bytes, data->indices.bytes);
        // The address of an empty vector's data says nothing, so it is left out. The triangle has
        // no indices and the beauty mesh no vertex bytes, but between them both pointer checks
        // run.
        if (!data->indices.bytes.empty()) {
            EXPECT_EQ(recorded->index_view, data->indices.bytes.data());
        }
        if (!data->vertices.bytes.empty()) {
            EXPECT_EQ(recorded->vertex_view, data->vertices.bytes.data());
        }
    }
    EXPECT_EQ(recorded_as("tri")->vertex_bytes.size(), 24u);
    EXPECT_EQ(recorded_as("beauty")->index_bytes.size(), 4860u * 2);
}

// Creating such a face succeeds; the missing mesh is noticed at build time, and the error comes
// from the face, not from the manager.
TEST_F(asset_manager_test, a_face_without_its_mesh_fails_to_build)
{
    assets.create_face("face");
    EXPECT_LOCATED_THROW(assets.build_assets(), std::runtime_error, "libs/scene/zyk/scene/internal/assets/face",
        "face mesh was not assigned to face.");
}

TEST_F(asset_manager_test, media_play_callback_is_optional)
{
    assets.notify_media_play("a.ogg", true, 0, 10);  // nothing set: nothing happens
    std::vector<std::string> played;
    // The arguments are joined into one string, so a swapped start and end or a wrong loop flag
    // shows in a single comparison.
    assets.media_play_callback = [&](const std::string& file, bool looped, std::int64_t start, std::int64_t end) {
        played.push_back(file + (looped ? " loop " : " once ") + std::to_string(start) + "-" + std::to_string(end));
    };
    assets.notify_media_play("b.ogg", false, 5, 1500);
    EXPECT_THAT(played, ElementsAre("b.ogg once 5-1500"));
}

TEST_F(asset_manager_test, camera_textures_are_stored_and_replaced)
{
    EXPECT_EQ(assets.get_camera_texture_y(), nullptr);
    const auto y = std::dynamic_pointer_cast<zyk::assets::camera_texture>(
        assets.create_image("y", image_type::camera_texture));
    // The manager keeps no camera texture until it is given one: creating an image of that type
    // does not set it.
    assets.set_camera_texture_y(y);
    EXPECT_EQ(assets.get_camera_texture_y(), y);
    // Null is accepted and takes the texture away again.
    assets.set_camera_texture_y(nullptr);
    EXPECT_EQ(assets.get_camera_texture_y(), nullptr);
    // Setting the y texture has left the other two untouched.
    EXPECT_EQ(assets.get_camera_texture_uv(), nullptr);
    EXPECT_EQ(assets.get_camera_texture_rgba(), nullptr);
}

} // namespace

namespace {

// Needs no fixture, since the generators are static and use neither an engine nor a resource
// manager.
TEST(builtin_face_meshes, face_surface_and_wireframe_share_the_reference_vertices)
{
    const auto face = zyk::asset_manager::make_face_mesh(true);
    EXPECT_EQ(face.vertices.vertex_count, 3308u);
    EXPECT_EQ(face.vertices.static_layout.stride, 20u);
    // 3308 vertices x 20 bytes = 66160. A vertex is 12 bytes of position, 4 of texture coordinate
    // and 4 of mask.
    ASSERT_EQ(face.vertices.bytes.size(), 66160u);
    EXPECT_EQ(face.vertices.dynamic_layout.stride, 12u);
    EXPECT_EQ(face.vertices.dynamic_layout.attributes[0].name, "attrib_pos");
    // Two bytes an index; 19434 indices are 6478 triangles.
    EXPECT_EQ(face.indices.bytes.size(), 19434u * 2);
    EXPECT_EQ(face.indices.draw_ranges, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 19434}}));
    EXPECT_THAT(face.sub_geometries, ElementsAre("retouch"));
    // With false, the dynamic layout has no attributes, so `attrib_pos` is not in it.
    EXPECT_TRUE(zyk::asset_manager::make_face_mesh(false).vertices.dynamic_layout.attributes.empty());

    // Vertex 0: position, texture coordinate and mask.
    float position[3];
    std::uint16_t uv[2];
    std::memcpy(position, face.vertices.bytes.data(), sizeof(position));
    // The coordinate starts right after the three floats of the position.
    std::memcpy(uv, face.vertices.bytes.data() + 12, sizeof(uv));
    EXPECT_THAT(position, ElementsAre(80.5f, 27.36f, -19.63f));
    EXPECT_THAT(uv, ElementsAre(65535, 24209));

    // The mask marks skin, teeth and eyes on fixed numbers of vertices.
    int marked[4] = {0, 0, 0, 0};
    for (std::size_t v = 0; v < 3308; ++v) {
        // The mask is the last 4 bytes of the 20: for vertex 1 it starts at byte 36.
        const auto* mask = face.vertices.bytes.data() + v * 20 + 16;
        for (int c = 0; c < 3; ++c) {
            marked[c] += mask[c] != 0 ? 1 : 0;
        }
        // The fourth byte is counted by another rule: it must be exactly 255, and the total of
        // 3308 means that it is so on every vertex.
        marked[3] += mask[3] == 255 ? 1 : 0;
    }
    EXPECT_THAT(marked, ElementsAre(3223, 844, 554, 3308));

    const auto wireframe = zyk::asset_manager::make_wireframe_mesh(true);
    // The same bytes as the face surface, so an index means the same point in both meshes.
    EXPECT_EQ(wireframe.vertices.bytes, face.vertices.bytes);
    // Indices go in pairs here, one pair a line: 19570 indices are 9785 lines.
    ASSERT_EQ(wireframe.indices.bytes.size(), 19570u * 2);
    std::uint16_t first_lines[6];
    std::memcpy(first_lines, wireframe.indices.bytes.data(), sizeof(first_lines));
    // The first three lines join vertices 1, 2 and 4 to vertex 0.
    EXPECT_THAT(first_lines, ElementsAre(1, 0, 2, 0, 4, 0));
    EXPECT_EQ(wireframe.indices.draw_ranges, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 19570}}));
    EXPECT_THAT(wireframe.sub_geometries, ElementsAre("wireframe"));
}

} // namespace
