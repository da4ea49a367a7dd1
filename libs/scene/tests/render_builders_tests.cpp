// The shader, face and morph builders over the real shader pipeline of each
// back end.

#include "glslang_checks.hpp"
#include "render_builders_fixture.hpp"

#include <zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/utils/face_model_tables.hpp>

#include <gmock/gmock.h>

#include <array>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using zyk::backend_context_type;
using zyk::invalid_id;
using zyk::shader_description;
using zyk::testing::message_of;
using zyk::testing::render_builders;
using ids = std::vector<std::uint32_t>;

constexpr const char* plain_vertex = "#include <zyk/glsl.vert>\nvoid main() { gl_Position = vec4(0.0); }\n";
constexpr const char* plain_fragment = "#include <zyk/glsl.frag>\nvoid main() { zyk_FragColor = vec4(1.0); }\n";

shader_description material(std::string name, std::vector<std::pair<std::string, std::uint32_t>> samplers = {})
{
    shader_description d;
    d.name = std::move(name);
    d.vertex_source = plain_vertex;
    d.fragment_source = plain_fragment;
    d.samplers = std::move(samplers);
    return d;
}

// A texture with pixels, as an image asset makes it.
std::uint32_t image(render_builders& b, const std::string& name)
{
    static const std::array<std::uint8_t, 4> pixel{1, 2, 3, 4};
    zyk::texture_description d;
    d.name = name;
    d.width = 1;
    d.height = 1;
    d.pixel_format = zyk::pixel_format_code::rgba8;
    d.data = zyk::data_t::create_non_owning(pixel.data(), pixel.size());
    return b.textures.build(d);
}

// A one-vertex mesh with the given animation textures.
std::uint32_t animated_mesh(render_builders& b, ids animation_textures)
{
    static const std::array<float, 3> vertex{0, 0, 0};
    zyk::mesh_description d;
    d.name = "animated";
    d.vertices = zyk::data_t::create_non_owning(vertex.data(), sizeof(vertex));
    d.static_attributes = {{zyk::attribute_type::float32, 3, false, "attrib_pos"}};
    d.vertex_count = 1;
    d.animation_texture_ids = std::move(animation_textures);
    return b.meshes.build(d);
}

const rak::sampler_info& sampler(const rak::shader_info& shader, const std::string& name)
{
    for (const auto& s : shader.sampler_textures_) {
        if (s.name_ == name) {
            return s;
        }
    }
    throw std::out_of_range("no sampler " + name);
}

// --- Shader builder ---------------------------------------------------------

TEST(shader_builder, converts_the_render_state_and_logs_each_shader)
{
    struct state_case {
        zyk::topology topology;
        zyk::interfaces::state state;
        rak::topology gpu_topology;
        rak::ztest ztest;
        rak::blend_mode blend;
        bool cull;
    };
    using zyk::interfaces::blending_mode;
    const state_case cases[] = {
        {zyk::topology::triangles_list, {blending_mode::off, true, true, true, false}, rak::topology::triangles,
            rak::ztest::less_equal, rak::blend_mode::off, true},
        {zyk::topology::lines_list, {blending_mode::alpha, false, false, true, true}, rak::topology::lines,
            rak::ztest::off, rak::blend_mode::alpha, false},
        {zyk::topology::points_list, {blending_mode::premul_alpha, true, false, false, true}, rak::topology::points,
            rak::ztest::off, rak::blend_mode::premul_alpha, false},
        {static_cast<zyk::topology>(7), {blending_mode::off, false, true, false, false}, rak::topology::triangles,
            rak::ztest::less_equal, rak::blend_mode::off, true},
    };
    render_builders b(backend_context_type::gl);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        auto d = material("m" + std::to_string(i));
        d.topology = c.topology;
        d.state = c.state;
        ASSERT_EQ(b.shaders.build(d), i);
        const auto& shader = b.fx().shaders_[i];
        EXPECT_EQ(shader.name_, d.name);
        EXPECT_EQ(shader.topology_, c.gpu_topology) << i;
        EXPECT_EQ(shader.ztest_, c.ztest) << i;
        EXPECT_EQ(shader.blend_, c.blend) << i;
        EXPECT_EQ(shader.cull_, c.cull) << i;
        EXPECT_FALSE(shader.alpha_to_coverage_);
        EXPECT_EQ(shader.depth_write_, c.state.z_write) << i;
        EXPECT_EQ(shader.color_write_, c.state.color_write) << i;
        EXPECT_NE(shader.vertex_code_.find("gl_Position = vec4(0.0)"), std::string::npos);
        EXPECT_NE(shader.fragment_code_.find("zyk_FragColor = vec4(1.0)"), std::string::npos);
    }
    EXPECT_THAT(b.pipeline.log->messages(zyk::severity_level::info, "shader "),
        ElementsAre("shader m0 rak resources created. id: 0", "shader m1 rak resources created. id: 1",
            "shader m2 rak resources created. id: 2", "shader m3 rak resources created. id: 3"));
    // On the builder's own channel.
    std::size_t on_channel = 0;
    for (const auto& r : b.pipeline.log->at_least(zyk::severity_level::info, "material_builder")) {
        on_channel += r.message.rfind("shader ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(on_channel, 4u);
}

TEST(shader_builder, binds_image_samplers_to_their_candidates)
{
    render_builders b(backend_context_type::gl);
    for (int i = 0; i < 5; ++i) {
        image(b, "t" + std::to_string(i));
    }
    auto all = material("all", {{"first", 3}, {"second", 0}});
    all.all_textures = true;
    b.shaders.build(all);
    b.shaders.build(material("one", {{"first", 3}}));

    const auto& with_all = b.fx().shaders_[0];
    EXPECT_THAT(sampler(with_all, "first").textures_, ElementsAre(0, 1, 2, 3, 4));
    EXPECT_EQ(sampler(with_all, "first").choice_, 3u);
    EXPECT_EQ(sampler(with_all, "second").choice_, 0u);
    EXPECT_THAT(b.fx().shaders_[1].sampler_textures_[0].textures_, ElementsAre(3));
    EXPECT_EQ(b.fx().shaders_[1].sampler_textures_[0].choice_, 0u);

    // An id the textures builder never made is not an image.
    auto unknown = material("unknown", {{"first", 9}});
    unknown.all_textures = true;
    EXPECT_EQ(message_of<std::runtime_error>([&] { b.shaders.build(unknown); }),
        "invalid image in sampler first in shader unknown");
    EXPECT_EQ(b.fx().shaders_.size(), 3u);
    EXPECT_EQ(b.fx().shaders_[2].name_, "unknown");
}

TEST(shader_builder, a_sampler_without_an_image_samples_one_transparent_texture)
{
    for (const bool all_textures : {false, true}) {
        render_builders b(backend_context_type::gl);
        image(b, "picture");
        auto first = material("first", {{"a", invalid_id}, {"b", 0}});
        first.all_textures = all_textures;
        auto second = material("second", {{"c", invalid_id}});
        b.shaders.build(first);
        b.shaders.build(second);

        // One texture for every such sampler, after the picture.
        ASSERT_EQ(b.fx().textures_.size(), 2u);
        EXPECT_FALSE(b.fx().textures_[1].data_.empty());
        EXPECT_EQ(sampler(b.fx().shaders_[0], "a").textures_[sampler(b.fx().shaders_[0], "a").choice_], 1u);
        EXPECT_EQ(sampler(b.fx().shaders_[0], "b").textures_[sampler(b.fx().shaders_[0], "b").choice_], 0u);
        EXPECT_THAT(sampler(b.fx().shaders_[1], "c").textures_, ElementsAre(1));
        EXPECT_THAT(b.pipeline.log->messages(zyk::severity_level::info, "texture "),
            ElementsAre("texture picture created. id: 0",
                std::string("texture ") + zyk::shader_builder::empty_texture_name + " created. id: 1"));
    }
}

TEST(shader_builder, renderer_samplers_see_the_builders_lists_when_the_shader_is_built)
{
    render_builders b(backend_context_type::gl);
    const auto picture = image(b, "picture");
    const auto reserved = [&](const std::string& name) {
        return material(name, {{"zyk_BONES", picture}, {"zyk_UVMORPH", picture}, {"zyk_STATICPOS", invalid_id},
                                  {"zyk_MORPH", invalid_id}, {"zyk_UVMORPH_FISHEYE", invalid_id}});
    };
    b.shaders.build(reserved("before"));
    animated_mesh(b, {7, 9});
    animated_mesh(b, {11});
    b.faces.build({0, invalid_id});
    b.faces.build({1, invalid_id});
    const auto after = b.shaders.build(reserved("after"));

    for (const auto& s : b.fx().shaders_[0].sampler_textures_) {
        EXPECT_THAT(s.textures_, IsEmpty()) << s.name_;
    }
    const auto& shader = b.fx().shaders_[after];
    ASSERT_EQ(shader.sampler_textures_.size(), 5u);
    EXPECT_THAT(sampler(shader, "zyk_BONES").textures_, ElementsAre(7, 9, 11));
    EXPECT_THAT(sampler(shader, "zyk_UVMORPH").textures_, ElementsAreArray(b.faces.get_uv_morph_textures()));
    EXPECT_THAT(sampler(shader, "zyk_STATICPOS").textures_, ElementsAreArray(b.faces.get_static_position_textures()));
    EXPECT_THAT(sampler(shader, "zyk_MORPH").textures_, ElementsAreArray(b.faces.get_auto_morph_textures()));
    EXPECT_THAT(sampler(shader, "zyk_UVMORPH_FISHEYE").textures_, ElementsAreArray(b.faces.get_fisheye_textures()));
    EXPECT_EQ(b.faces.get_uv_morph_textures().size(), 2u);
    for (const auto& s : shader.sampler_textures_) {
        EXPECT_EQ(s.choice_, 0u) << s.name_;
    }
    // No transparent texture was made for the reserved names.
    EXPECT_THAT(b.pipeline.log->messages(zyk::severity_level::info,
                    std::string("texture ") + zyk::shader_builder::empty_texture_name),
        IsEmpty());
}

TEST(shader_builder, compiler_failures_propagate_and_leave_the_entry)
{
    render_builders b(backend_context_type::wgpu);
    auto broken = material("broken");
    broken.fragment_source = "#include <zyk/glsl.frag>\nvoid main() { zyk_FragColor = nothing; }\n";
    const auto message = message_of<std::runtime_error>([&] { b.shaders.build(broken); });
    EXPECT_EQ(message.rfind("Error in shader broken:\n", 0), 0u) << message;
    ASSERT_EQ(b.fx().shaders_.size(), 1u);
    EXPECT_TRUE(zyk::testing::is_spirv(b.fx().shaders_[0].vertex_code_));
    EXPECT_TRUE(b.fx().shaders_[0].fragment_code_.empty());
    EXPECT_TRUE(b.fx().shaders_[0].name_.empty());
}

// --- Face builder -----------------------------------------------------------

TEST(face_builder, builds_four_passes_for_the_first_face_and_three_for_the_next)
{
    render_builders b(backend_context_type::gl);
    EXPECT_FALSE(b.faces.is_built());
    EXPECT_EQ(b.faces.build({0, 5}), 0u);
    EXPECT_EQ(b.fx().passes_.size(), 4u);
    EXPECT_EQ(b.faces.build({12, 6}), 1u);
    EXPECT_EQ(b.fx().passes_.size(), 7u);
    EXPECT_TRUE(b.faces.is_built());

    const auto pass_name = [&](std::uint32_t handle) { return b.manager().get_pass(handle).name; };
    const auto shader_name = [&](std::uint32_t id) { return b.fx().shaders_.at(id).name_; };
    EXPECT_EQ(pass_name(b.faces.get_static_position_pass()), "ZYK::FACE::STATIC_POS_PASS");
    EXPECT_EQ(shader_name(b.faces.get_static_position_shader()), "ZYK::FACE::STATIC_POS_SHADER");
    EXPECT_THAT(b.faces.get_static_position_textures(), ElementsAre(b.faces.get_static_position_texture()));

    const auto& face = b.manager().get_face(1);
    EXPECT_EQ(face.face_index, 12u);
    EXPECT_EQ(face.face_mesh_handle, 6u);
    EXPECT_EQ(face.static_position_texture, b.faces.get_static_position_texture());
    EXPECT_EQ(pass_name(face.uv_morph_pass), "ZYK::FACE::12::UV_MORPH_PASS");
    EXPECT_EQ(pass_name(face.auto_morph_pass), "ZYK::FACE::12::AUTO_MORPH_PASS");
    EXPECT_EQ(pass_name(face.fisheye_pass), "ZYK::FACE::12::AUTO_MORPH_FISHEYE_PASS");
    EXPECT_EQ(shader_name(face.uv_morph_shader), "ZYK::FACE::12");
    EXPECT_EQ(shader_name(face.auto_morph_shader), "ZYK::FACE::12::AUTO_MORPH_SAHADER");
    EXPECT_EQ(shader_name(face.fisheye_shader), "ZYK::FACE::12::AUTO_MORPH_FISHEYE_SAHADER");
    EXPECT_EQ(b.faces.get_uv_morph_textures().back(), face.uv_morph_texture);
    EXPECT_EQ(b.faces.get_auto_morph_textures().back(), face.auto_morph_texture);
    EXPECT_EQ(b.faces.get_fisheye_textures().back(), face.fisheye_texture);
    EXPECT_THAT(b.pipeline.log->messages(zyk::severity_level::info, "texture ZYK::FACE::12"),
        ElementsAre("texture ZYK::FACE::12::UV_MORPH_TEXTURE created. id: " + std::to_string(face.uv_morph_texture),
            "texture ZYK::FACE::12::AUTO_MORPH_TEXTURE created. id: " + std::to_string(face.auto_morph_texture),
            "texture ZYK::FACE::12::AUTO_MORPH_FISHEYE_TEXTURE created. id: "
                + std::to_string(face.fisheye_texture)));

    struct pass_case {
        std::uint32_t handle;
        std::uint32_t texture;
        std::uint32_t size;
        rak::attachment_format format;
        std::array<float, 4> clear;
    };
    const pass_case passes[] = {
        {b.faces.get_static_position_pass(), b.faces.get_static_position_texture(), 512,
            zyk::to_rak_attachment_format(zyk::pixel_format_code::rgba16f), {0, 0, 0, 0.5f}},
        {face.uv_morph_pass, face.uv_morph_texture, 256, zyk::to_rak_attachment_format(zyk::pixel_format_code::rgba8),
            {0.5f, 0.5f, 0.5f, 0.5f}},
        {face.auto_morph_pass, face.auto_morph_texture, 512,
            zyk::to_rak_attachment_format(zyk::pixel_format_code::rgba16f), {0, 0, 0, 1}},
        {face.fisheye_pass, face.fisheye_texture, 512, zyk::to_rak_attachment_format(zyk::pixel_format_code::rgba16f),
            {0, 0, 0, 1}},
    };
    for (const auto& c : passes) {
        const auto& pass = b.fx().passes_[b.manager().get_pass(c.handle).gpu_pass_index];
        EXPECT_EQ(pass.width_, c.size);
        EXPECT_EQ(pass.height_, c.size);
        EXPECT_EQ(pass.scale_, 1.0f);
        EXPECT_EQ(pass.samples_, 1u);
        ASSERT_EQ(pass.color_attachments_.size(), 1u);
        const auto& colour = pass.color_attachments_[0];
        EXPECT_EQ(colour.texture_idx_, c.texture);
        EXPECT_EQ(colour.format_, c.format);
        EXPECT_EQ(colour.load_op_, zyk::to_rak_load_op(zyk::load_operation::clear));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(colour.clear_value_[i], c.clear[i]);
        }
        EXPECT_FALSE(pass.depth_attachment_.has_value());
    }
    for (const auto& shader : b.fx().shaders_) {
        EXPECT_EQ(shader.blend_, rak::blend_mode::off) << shader.name_;
        EXPECT_FALSE(shader.depth_write_);
        EXPECT_EQ(shader.ztest_, rak::ztest::off);
        EXPECT_TRUE(shader.color_write_);
        EXPECT_FALSE(shader.cull_);
        EXPECT_THAT(shader.sampler_textures_, IsEmpty());
    }
    // The cylindrical projection of the auto-morph pass is in its text.
    EXPECT_NE(b.fx().shaders_[face.auto_morph_shader].vertex_code_.find("tuvo_morph_coord"), std::string::npos);
}

TEST(face_builder, boundary_loops_of_triangle_lists)
{
    struct loops_case {
        const char* name;
        std::vector<std::uint16_t> triangles;
        std::vector<std::vector<std::uint16_t>> loops;
    };
    const loops_case cases[] = {
        {"fan around a centre", {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4}, {{0, 1, 2, 3, 0}}},
        {"closed tetrahedron", {0, 1, 2, 0, 3, 1, 1, 3, 2, 2, 3, 0}, {}},
        {"two islands, the smaller edge first", {5, 6, 7, 0, 2, 1}, {{0, 2, 1, 0}, {5, 6, 7, 5}}},
        {"none", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zyk::boundary_loops(c.triangles), c.loops) << c.name;
    }
}

TEST(face_builder, a_boundary_loop_gains_a_skirt)
{
    // A square of four triangles around its centre: one loop 0 1 2 3.
    const std::vector<float> positions{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5f, 0.5f, 1};
    const std::vector<std::uint16_t> uvs{0, 0, 65535, 0, 65535, 65535, 0, 65535, 32768, 32768};
    const std::vector<std::uint16_t> triangles{0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
    const auto mesh = zyk::add_skirt(positions, uvs, triangles);

    EXPECT_EQ(mesh.vertex_count, 9u);
    ASSERT_EQ(mesh.vertices.size(), 9u * 5);
    // Mesh vertices keep their place; uv scaled to 0 ... 1.
    EXPECT_THAT(std::vector<float>(mesh.vertices.begin() + 5, mesh.vertices.begin() + 10), ElementsAre(1, 0, 0, 1, 0));
    // Skirt vertex k: loop vertex k's position, uv pushed out (2 uv - 0.5).
    EXPECT_THAT(std::vector<float>(mesh.vertices.begin() + 25, mesh.vertices.begin() + 30),
        ElementsAre(0, 0, 0, -0.5f, -0.5f));
    EXPECT_THAT(std::vector<float>(mesh.vertices.begin() + 35, mesh.vertices.begin() + 40),
        ElementsAre(1, 1, 0, 1.5f, 1.5f));
    ASSERT_EQ(mesh.indices.size(), triangles.size() + 2 * 4 * 3);
    EXPECT_TRUE(std::equal(triangles.begin(), triangles.end(), mesh.indices.begin()));
    EXPECT_THAT(std::vector<std::uint16_t>(mesh.indices.begin() + 12, mesh.indices.begin() + 18),
        ElementsAre(0, 1, 5, 5, 1, 6));
    // The last triangle closes back to the first skirt vertex.
    EXPECT_THAT(std::vector<std::uint16_t>(mesh.indices.end() - 6, mesh.indices.end()),
        ElementsAre(3, 0, 8, 8, 0, 5));

    // A closed mesh has no boundary and gains nothing.
    const auto closed = zyk::add_skirt(std::vector<float>(12, 1.0f), std::vector<std::uint16_t>(8, 0),
        std::vector<std::uint16_t>{0, 1, 2, 0, 3, 1, 1, 3, 2, 2, 3, 0});
    EXPECT_EQ(closed.vertex_count, 4u);
    EXPECT_EQ(closed.indices.size(), 12u);
}

TEST(face_builder, the_static_position_drawable_is_the_skirted_reference_face)
{
    render_builders b(backend_context_type::gl);
    b.faces.build({0, invalid_id});
    const auto& face = zyk::builtin_face_geometry().at(1);
    const auto vertices = face.positions_size / 12;
    const auto loops = zyk::boundary_loops({face.indices, face.index_count});
    ASSERT_FALSE(loops.empty());
    const auto skirt = loops.front().size() - 1;

    const auto& mesh = b.manager().get_mesh(b.faces.get_static_position_drawable());
    const auto& source = b.fx().vertex_sources_[mesh.vertex_source_id];
    EXPECT_EQ(source.static_data_.size(), (vertices + skirt) * 5 * sizeof(float));
    EXPECT_THAT(source.attribute_names_, ElementsAre("attrib_pos", "attrib_uv"));
    ASSERT_EQ(mesh.drawable_ids.size(), 1u);
    const auto& drawable = b.fx().drawables_[mesh.drawable_ids[0]];
    EXPECT_EQ(drawable.first_, 0u);
    EXPECT_EQ(drawable.count_, face.index_count + 6 * skirt);
    EXPECT_EQ(b.fx().index_sources_[mesh.index_source_id].data_.size(), drawable.count_ * 2);
}

// --- Every built-in shader through each back end's compiler -----------------

TEST(render_builders_shaders, compile_to_spirv_for_wgpu)
{
    render_builders b(backend_context_type::wgpu);
    b.build_every_shader();
    ASSERT_EQ(b.fx().shaders_.size(), 1u + 2 * 3);
    for (const auto& shader : b.fx().shaders_) {
        EXPECT_TRUE(zyk::testing::is_spirv(shader.vertex_code_)) << shader.name_;
        EXPECT_TRUE(zyk::testing::is_spirv(shader.fragment_code_)) << shader.name_;
    }
}

TEST(render_builders_shaders, compile_as_glsl_es_1_for_webgl1)
{
    render_builders b(backend_context_type::wgl1);
    b.build_every_shader();
    for (const auto& shader : b.fx().shaders_) {
        EXPECT_EQ(zyk::testing::es100_errors(shader.vertex_code_, shader.fragment_code_), "") << shader.name_;
    }
}

} // namespace
