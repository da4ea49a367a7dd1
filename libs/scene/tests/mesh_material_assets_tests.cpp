/*
 * Checks what mesh and material assets hand to a render engine and how they load their files. Some
 * tests fill an asset by hand, build it against a recording engine and compare the recorded
 * textures, meshes, shaders and blocks; the ids they expect follow from the order of the engine's
 * calls, counted from 100. Others write files into a temporary folder, upload them through the
 * asset manager and use a load account to see how many bytes were read. What reaches the engine is
 * the state at the build, so those tests fill first, build next and then look at the record.
 */
#include "asset_fixture.hpp"
#include "effect_folder.hpp"
#include "ksm2_writer.hpp"

#include <zyk/scene/internal/assets/image.hpp>
#include <zyk/scene/internal/assets/material.hpp>
#include <zyk/scene/internal/assets/mesh.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using ::testing::ElementsAre;
using zyk::interfaces::image_type;

// Where the located throws below must come from, written without a file extension.
const std::string mesh_path = "libs/scene/zyk/scene/internal/assets/mesh";

// Starts from the manager's full screen triangle, whose one sub geometry is `built_in_triangle`,
// and replaces its indices and draw ranges so that the tests know what to expect of them.
std::unique_ptr<zyk::mesh_data> triangle_data()
{
    auto data = std::make_unique<zyk::mesh_data>(zyk::asset_manager::make_full_screen_triangle(false));
    // The index buffer holds raw bytes, so three 16-bit indices go in as 6 bytes. The assign
    // copies them, so the local array need not outlive the function.
    const std::uint16_t indices[] = {0, 1, 2};
    data->indices.bytes.assign(reinterpret_cast<const std::uint8_t*>(indices),
        reinterpret_cast<const std::uint8_t*>(indices) + sizeof(indices));
    data->indices.draw_ranges = {{0, 3}};
    return data;
}

// Numbers the matrices through their first float: matrix m begins with first + m, so a float read
// back from a texture tells which matrix it came from. Callers pass bones times frames as the
// count, such as 10 * 24.
zyk::skinned_animation animation(std::string name, std::size_t matrices, float first = 0)
{
    zyk::skinned_animation a{std::move(name), 1000, 40, {}};
    for (std::size_t m = 0; m < matrices; ++m) {
        a.matrices.push_back({first + float(m), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    }
    return a;
}

// Ten bones make 240 matrices for 24 frames of `run` and 20 for 2 frames of `jump`. The build
// makes one texture per animation, in the order given, and then the mesh that refers to them.
TEST(mesh_asset, each_animation_becomes_a_float_texture_of_its_bone_matrices)
{
    recording_render_engine engine;
    zyk::assets::mesh fox("fox", &engine);
    std::vector<zyk::skinned_animation> animations;
    animations.push_back(animation("run", 10 * 24));
    animations.push_back(animation("jump", 10 * 2));
    fox.set_skinning(10, std::move(animations), {});
    fox.set_mesh_data(triangle_data());
    fox.build();

    ASSERT_EQ(engine.textures.size(), 2u);
    const auto& run = engine.textures[0];
    EXPECT_EQ(run.description.name, "fox_run");
    // One RGBA texel holds a matrix row of four floats, so a bone takes 3 texels and 10 bones take
    // 30. The height is the frame count: 240 matrices / 10 bones = 24.
    EXPECT_EQ(run.description.width, 30u);
    EXPECT_EQ(run.description.height, 24u);
    EXPECT_EQ(run.description.depth, 1u);
    EXPECT_EQ(run.description.layers, 1u);
    EXPECT_EQ(run.description.kind, zyk::texture_kind::flat);
    EXPECT_EQ(run.description.pixel_format, zyk::pixel_format_code::rgba32f);
    // Neighbouring texels belong to other matrix rows or other bones, so filtering between them
    // would mix unrelated numbers.
    EXPECT_EQ(run.description.filtering, zyk::interfaces::texture_filtering_mode::point);
    EXPECT_FALSE(run.description.tiling || run.description.mips || run.description.ktx);
    // Twelve floats are 48 bytes a matrix: 240 * 48 = 11520, the same as 30 * 24 texels of 16
    // bytes.
    ASSERT_EQ(run.bytes.size(), 240u * 48);
    // Row f, texels 3b ... 3b + 2: the three rows of bone b's matrix.
    float texel[4];
    // Frame 1, bone 2: texel 30 + 6 = 36 starts at byte 576, which is 12 matrices of 48 bytes in.
    // Matrix 1 * 10 + 2 = 12 carries 12 in its first float.
    std::memcpy(texel, run.bytes.data() + (1 * 30 + 3 * 2) * 16, sizeof(texel));
    EXPECT_THAT(texel, ElementsAre(12, 0, 0, 0));
    EXPECT_EQ(engine.textures[1].description.name, "fox_jump");
    EXPECT_EQ(engine.textures[1].description.height, 2u);

    ASSERT_EQ(engine.meshes.size(), 1u);
    const auto& mesh = engine.meshes[0];
    EXPECT_EQ(mesh.name, "fox");
    EXPECT_EQ(mesh.vertex_bytes, fox.get_mesh_data()->vertices.bytes);
    EXPECT_EQ(mesh.vertex_count, 3u);
    EXPECT_EQ(mesh.static_attributes.size(), 1u);
    EXPECT_EQ(mesh.index_bytes, fox.get_mesh_data()->indices.bytes);
    EXPECT_EQ(mesh.draw_ranges, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 3}}));
    // The textures took ids 100 and 101 and the mesh 102. They have to be made first, because the
    // mesh is given their ids.
    EXPECT_EQ(mesh.animation_texture_ids, (std::vector<std::uint32_t>{100, 101}));
    EXPECT_EQ(fox.get_mesh_id(), 102u);
    EXPECT_EQ(fox.get_animation_texture_id("run"), 100u);
    EXPECT_EQ(fox.get_animation_texture_id("jump"), 101u);
    EXPECT_THROW((void)fox.get_animation_texture_id("walk"), std::out_of_range);
}

// Two animations may share a name: both get a texture and both stay in the list, but the lookup by
// name gives the later one, id 101 and not 100.
TEST(mesh_asset, an_animation_name_maps_to_its_last_texture)
{
    recording_render_engine engine;
    zyk::assets::mesh mesh("m", &engine);
    std::vector<zyk::skinned_animation> animations;
    animations.push_back(animation("idle", 2));
    animations.push_back(animation("idle", 4));
    mesh.set_skinning(2, std::move(animations), {});
    mesh.set_mesh_data(triangle_data());
    EXPECT_THROW((void)mesh.get_animation_texture_id("idle"), std::out_of_range);  // not built yet
    mesh.build();
    EXPECT_EQ(engine.textures.size(), 2u);
    EXPECT_EQ(mesh.get_animation_texture_id("idle"), 101u);
    EXPECT_THAT(mesh.get_animations(), ElementsAre("idle", "idle"));
}

// Both refusals come before the engine is touched, so a failed build leaves no texture or mesh
// behind; the empty call record at the end covers the two of them.
TEST(mesh_asset, meshes_without_data_or_with_animations_and_no_bones_are_refused_at_build)
{
    recording_render_engine engine;
    zyk::assets::mesh empty("empty", &engine);
    EXPECT_TRUE(empty.get_sub_geometries().empty());
    EXPECT_LOCATED_THROW(empty.build(), std::runtime_error, mesh_path, "Mesh `empty` has no data to build");

    zyk::assets::mesh boneless("boneless", &engine);
    std::vector<zyk::skinned_animation> animations;
    // Zero matrices match zero bones, so it is the mere presence of an animation that the build
    // refuses. Without bones a texture row would have no width.
    animations.push_back(animation("run", 0));
    boneless.set_skinning(0, std::move(animations), {});
    boneless.set_mesh_data(triangle_data());
    EXPECT_LOCATED_THROW(
        boneless.build(), std::runtime_error, mesh_path, "Mesh `boneless` has animations but no bones");
    EXPECT_TRUE(engine.calls.empty());
}

// One mesh takes three fillings in turn: an empty file, a skinned file and built-in data. Each
// upload replaces geometry and skinning together, while set_mesh_data leaves the skinning as it
// was.
TEST_F(effect_folder_test, ksm2_meshes_take_the_skinned_layout_and_keep_it_under_built_in_data)
{
    const auto file = fixtures::write_ksm2(fixtures::small_skinned_mesh());
    folder.write("arm.ksm2", std::string(file.begin(), file.end()));
    // A file of 24 zero bytes still loads: it gives a mesh with data that is present but has no
    // vertices, indices, sub geometries, animations or bones.
    folder.write("empty.ksm2", std::string(24, '\0'));

    const auto handle = assets.create_mesh("arm");
    auto& arm = dynamic_cast<zyk::assets::mesh&>(*handle);
    assets.upload_mesh_data(handle, "empty.ksm2");
    // Non-null but empty data is not the same as no data, which is what a mesh has before it is
    // filled.
    ASSERT_NE(arm.get_mesh_data(), nullptr);
    EXPECT_TRUE(arm.get_sub_geometries().empty());
    EXPECT_TRUE(arm.get_animations().empty());
    EXPECT_TRUE(arm.get_mesh_data()->vertices.bytes.empty() && arm.get_mesh_data()->indices.bytes.empty());
    EXPECT_EQ(arm.get_bone_count(), 0u);

    assets.upload_mesh_data(handle, "arm.ksm2");
    const auto& layout = arm.get_mesh_data()->vertices.static_layout;
    std::vector<std::string> names;
    for (const auto& a : layout.attributes) {
        // A trailing `~` marks a normalized attribute, so one list checks the names, their order
        // and the flags.
        names.push_back(a.name + (a.normalized ? "~" : ""));
    }
    EXPECT_THAT(names, ElementsAre("attrib_pos", "attrib_n~", "attrib_t~", "attrib_uv~", "attrib_bones", "attrib_weights~"));
    EXPECT_EQ(layout.stride, 32u);
    EXPECT_EQ(arm.get_mesh_data()->vertices.vertex_count, 3u);
    // Three vertices at a stride of 32 bytes: 3 * 32 = 96.
    EXPECT_EQ(arm.get_mesh_data()->vertices.bytes.size(), 96u);
    EXPECT_THAT(arm.get_sub_geometries(), ElementsAre("body"));
    EXPECT_EQ(arm.get_bone_count(), 2u);

    // Built-in data replaces the geometry only.
    arm.set_mesh_data(triangle_data());
    EXPECT_THAT(arm.get_sub_geometries(), ElementsAre("built_in_triangle"));
    EXPECT_THAT(arm.get_animations(), ElementsAre("wave"));
    EXPECT_THAT(arm.get_bones().names, ElementsAre("root", "arm"));
    EXPECT_EQ(arm.get_bone_count(), 2u);
}

// A small skinned mesh's file "arm.ksm2", also named "same.ksm2" (a hard
// link): its bytes.
std::vector<std::uint8_t> write_arm_ksm2(const zyk::testing::temp_folder& folder)
{
    const auto file = fixtures::write_ksm2(fixtures::small_skinned_mesh());
    folder.write("arm.ksm2", std::string(file.begin(), file.end()));
    // A hard link is a second name of the same file on disk, not a copy, so only the file's
    // identity can show that the two names are one.
    std::filesystem::create_hard_link(folder.path() / "arm.ksm2", folder.path() / "same.ksm2");
    return file;
}

// A mesh of the asset manager, filled from a file.
std::shared_ptr<zyk::assets::mesh> mesh_of(
    zyk::asset_manager& assets, const std::string& name, const std::string& file_name)
{
    const auto handle = assets.create_mesh(name);
    assets.upload_mesh_data(handle, file_name);
    // Shares ownership with the handle; the result would be null if the manager's mesh were of
    // another type.
    return std::dynamic_pointer_cast<zyk::assets::mesh>(handle);
}

// Meshes of one effect whose files are one file, under any name (here a
// hard link and another spelling), read it once: the later ones take the
// first one's geometry and skinning, counted once among the files the
// effect reads. Another file with the same bytes is read.
TEST_F(effect_folder_test, ksm2_meshes_of_one_file_under_several_names_read_it_once)
{
    const auto file = write_arm_ksm2(folder);
    folder.write("other.ksm2", std::string(file.begin(), file.end()));
    // The bound of 1 GiB is far above what the test reads, so the account only counts. The budget
    // ties it to the loads made while it lives, so it has to exist before the first mesh is
    // filled.
    const auto account = std::make_shared<zyk::load_account>(nullptr, "the bound", std::size_t{1} << 30);
    const zyk::load_budget budget(account);

    const auto first = mesh_of(assets, "first", "arm.ksm2");
    for (const std::string name : {"same.ksm2", "./arm.ksm2"}) {
        const auto same = mesh_of(assets, "same " + name, name);
        EXPECT_EQ(account->files_read(), file.size()) << name << " was read again";
        EXPECT_EQ(same->get_mesh_data()->vertices.bytes, first->get_mesh_data()->vertices.bytes) << name;
        EXPECT_EQ(same->get_mesh_data()->indices.bytes, first->get_mesh_data()->indices.bytes) << name;
        EXPECT_EQ(same->get_sub_geometries(), first->get_sub_geometries()) << name;
        EXPECT_EQ(same->get_animations(), first->get_animations()) << name;
        EXPECT_EQ(same->get_bones().names, first->get_bones().names) << name;
        EXPECT_EQ(same->get_bone_count(), 2u) << name;
        // The held bytes include the mesh's own name, so each name's length is taken off before
        // comparing: 5 for `first`, 14 for `same same.ksm2`. What remains must be equal, shared or
        // not.
        EXPECT_EQ(same->held_bytes() - std::string("same " + name).size(), first->held_bytes() - 5) << name;
    }
    (void)mesh_of(assets, "other", "other.ksm2");
    // The bytes are equal but the file is another one, so sharing goes by file and not by content,
    // and the count doubles.
    EXPECT_EQ(account->files_read(), 2 * file.size()) << "another file is read";
}

// Meshes of one file share what it gave (the file is read once) until the
// physics of an instance rewrites one's first animation: that one takes a
// copy of its own, and the others, made before or after, keep the file's.
TEST_F(effect_folder_test, a_mesh_whose_first_animation_is_rewritten_leaves_the_other_meshes_of_its_file_alone)
{
    const auto file = write_arm_ksm2(folder);
    const auto account = std::make_shared<zyk::load_account>(nullptr, "the bound", std::size_t{1} << 30);
    const zyk::load_budget budget(account);
    const auto first = mesh_of(assets, "first", "arm.ksm2");
    const auto second = mesh_of(assets, "second", "same.ksm2");
    // Compares pointers, not contents: the two meshes hold the very same geometry object.
    EXPECT_EQ(second->get_mesh_data(), first->get_mesh_data()) << "one geometry";
    // `auto` makes a copy here; a reference would follow the rewrite below and the later
    // comparisons would prove nothing.
    const auto as_read = first->get_animation_records()[0].matrices;
    const std::vector<zyk::bone_matrix> moved(as_read.size(), zyk::bone_matrix{2, 0, 0, 7, 0, 2, 0, 0, 0, 0, 2, 0});

    first->set_first_animation_matrices(moved);
    // The second call meets a mesh that already has its own copy, and must leave the same result
    // as the first.
    first->set_first_animation_matrices(moved);
    EXPECT_EQ(first->get_animation_records()[0].matrices, moved);
    EXPECT_EQ(second->get_animation_records()[0].matrices, as_read);
    // Made after the rewrite, this mesh shows that what is kept for the file was not changed along
    // with the first mesh.
    const auto third = mesh_of(assets, "third", "./arm.ksm2");
    EXPECT_EQ(third->get_animation_records()[0].matrices, as_read);
    EXPECT_EQ(account->files_read(), file.size());
}

// Materials of one effect whose shader files are the same files, under any
// name (the same name, a hard link), read them once: the later ones take the
// first one's sources, under their own names.
TEST_F(effect_folder_test, materials_of_one_shader_under_several_names_read_it_once)
{
    const std::string vertex = "void main() { gl_Position = vec4(0.0); }\n";
    const std::string fragment = "void main() {}\n";
    folder.write("plain.vert", vertex);
    folder.write("plain.frag", fragment);
    // Both stages are linked, so `same` names the same pair of files as `plain`.
    for (const char* extension : {".vert", ".frag"}) {
        std::filesystem::create_hard_link(
            folder.path() / (std::string("plain") + extension), folder.path() / (std::string("same") + extension));
    }
    const auto account = std::make_shared<zyk::load_account>(nullptr, "the bound", std::size_t{1} << 30);
    const zyk::load_budget budget(account);
    const auto material_of = [&](const std::string& name, const std::string& shader) {
        const auto handle = assets.create_material(name);
        assets.upload_material_data(handle, shader);
        return std::dynamic_pointer_cast<zyk::assets::material>(handle);
    };
    (void)material_of("first", "plain");
    for (const auto& [name, shader] : std::vector<std::pair<std::string, std::string>>{
             {"second", "plain"}, {"third", "same"}}) {
        const auto material = material_of(name, shader);
        // The total stays at one vertex and one fragment source, for the repeated name as well as
        // for the linked one.
        EXPECT_EQ(account->files_read(), vertex.size() + fragment.size()) << shader << " was read again";
        EXPECT_EQ(material->get_vertex_source(), vertex) << name;
        EXPECT_EQ(material->get_fragment_source(), fragment) << name;
        // The text is shared but the file name is the one asked for: `third` reports `same.vert`,
        // though its source was read as `plain.vert`.
        EXPECT_EQ(material->get_vertex_file_name(), shader + ".vert") << name;
        EXPECT_EQ(material->get_fragment_file_name(), shader + ".frag") << name;
    }
}

// Gives the parameter a name and no value, so its type stays `none`; the tests here need only its
// name and identity.
std::shared_ptr<zyk::parameter> vec4_parameter(const std::string& name)
{
    return std::make_shared<zyk::parameter>(name);
}

TEST(material_asset, a_fresh_material_has_the_default_state_and_nothing_bound)
{
    zyk::assets::material m("m", nullptr, "", "");
    EXPECT_EQ(m.get_geometry_topology(), 0u);
    EXPECT_EQ(m.get_state(), (zyk::interfaces::state{zyk::interfaces::blending_mode::off, true, false, false, false}));
    EXPECT_TRUE(m.get_samplers().empty() && m.get_images().empty() && m.get_parameters().empty());
    m.set_geometry_topology(1);
    EXPECT_EQ(m.get_geometry_topology(), 1u);
}

// The list allows repeated names and even the same object twice. Lookup gives the first match in
// order of adding, while removal compares pointers.
TEST(material_asset, parameters_are_found_by_name_and_removed_by_identity)
{
    zyk::assets::material m("m", nullptr, "", "");
    const auto a = vec4_parameter("tint");
    const auto b = vec4_parameter("tint");
    const auto c = vec4_parameter("glow");
    m.add_parameter(a);
    m.add_parameter(b);
    m.add_parameter(c);
    // The list is now a, b, c, a. Removing a later takes out both entries and leaves b, c.
    m.add_parameter(a);
    EXPECT_EQ(m.find_parameter("tint"), a);
    EXPECT_EQ(m.find_parameter("none"), nullptr);
    m.remove_parameter(vec4_parameter("glow"));  // same name, other object
    EXPECT_EQ(m.get_parameters().size(), 4u);
    m.remove_parameter(a);
    EXPECT_EQ(m.get_parameters(), (std::vector<std::shared_ptr<zyk::interfaces::parameter>>{b, c}));
    EXPECT_EQ(m.find_parameter("tint"), b);

    // A null parameter is refused: building the block would read it.
    EXPECT_LOCATED_THROW(m.add_parameter(nullptr), std::invalid_argument,
        "libs/scene/zyk/scene/internal/parameter_list", "A null parameter can not be added.");
    EXPECT_EQ(m.get_parameters().size(), 2u);
}

// Samplers and images are two parallel lists in order of adding. Until the build, entries can be
// added, replaced or removed; after it, only the image behind an existing sampler can change.
TEST_F(asset_manager_test, images_replace_by_sampler_name_and_the_set_is_fixed_after_build)
{
    const auto a = assets.create_image("a", image_type::texture);
    const auto b = assets.create_image("b", image_type::texture);
    const auto handle = assets.create_material("m");
    auto& m = dynamic_cast<zyk::assets::material&>(*handle);
    m.add_image("tex_a", a);
    m.add_image("tex_a", a);
    EXPECT_EQ(m.get_images(), (std::vector<std::shared_ptr<zyk::interfaces::image>>{a}));
    // Replaces the image in place, so `tex_a` keeps its first position.
    m.add_image("tex_a", b);
    // A null image still takes a sampler slot, and reaches the engine as `invalid_id`.
    m.add_image("tex_none", nullptr);
    m.add_image("tex_b", b);
    m.add_image("gone", a);
    m.remove_image("gone");
    m.remove_image("absent");
    EXPECT_THAT(m.get_samplers(), ElementsAre("tex_a", "tex_none", "tex_b"));
    EXPECT_EQ(m.get_images(), (std::vector<std::shared_ptr<zyk::interfaces::image>>{b, nullptr, b}));
    const auto tint = vec4_parameter("tint");
    m.add_parameter(tint);
    m.set_shaders("vs", "fs", "m.vert", "m.frag");
    m.set_geometry_topology(2);

    assets.build_assets();
    // The shader recorded during the build already carries this id, so the image has its texture
    // before the material's program is made.
    const auto b_id = static_cast<std::uint32_t>(dynamic_cast<zyk::assets::image&>(*b).get_texture_id());
    ASSERT_EQ(engine.shaders.size(), 1u);
    const auto& shader = engine.shaders[0];
    EXPECT_EQ(shader.name, "m");
    EXPECT_EQ(shader.vertex_source, "vs");
    EXPECT_EQ(shader.fragment_file_name, "m.frag");
    EXPECT_EQ(shader.topology, zyk::topology::points_list);
    EXPECT_TRUE(shader.all_textures);
    EXPECT_EQ(shader.samplers, (std::vector<std::pair<std::string, std::uint32_t>>{
                                   {"tex_a", b_id}, {"tex_none", zyk::invalid_id}, {"tex_b", b_id}}));
    ASSERT_EQ(engine.blocks.size(), 1u);
    EXPECT_EQ(engine.blocks[0].name, "material parameters_block");
    EXPECT_EQ(engine.blocks[0].members.size(), 1u);
    const auto block_call = std::find(engine.calls.begin(), engine.calls.end(), "parameters material parameters_block");
    // Each engine call takes the next id from 100, so the position of the block's call in the
    // record gives its id. The program comes right after, one higher.
    EXPECT_EQ(m.get_parameters_block_id(), 100u + static_cast<std::uint32_t>(block_call - engine.calls.begin()));
    EXPECT_EQ(m.get_program_id(), m.get_parameters_block_id() + 1);

    // Built: only existing sampler names take a new image; nothing is removed.
    m.add_image("tex_b", a);
    m.add_image("tex_new", a);
    m.remove_image("tex_a");
    m.remove_parameter(tint);
    EXPECT_THAT(m.get_samplers(), ElementsAre("tex_a", "tex_none", "tex_b"));
    EXPECT_EQ(m.get_images(), (std::vector<std::shared_ptr<zyk::interfaces::image>>{b, nullptr, a}));
    EXPECT_EQ(m.get_parameters().size(), 1u);
}

} // namespace
