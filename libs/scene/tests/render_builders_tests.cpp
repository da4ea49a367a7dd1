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

// Each sampler pair is a name and a texture id. The state, topology and all_textures flag keep
// their defaults, so a test sets only what it checks.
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
    // The description only points at these bytes. Being static, they outlive the call, so the
    // helper needs no promise from the builder about how long it reads them. Four bytes fill one
    // rgba8 pixel.
    static const std::array<std::uint8_t, 4> pixel{1, 2, 3, 4};
    zyk::texture_description d;
    d.name = name;
    d.width = 1;
    d.height = 1;
    d.pixel_format = zyk::pixel_format_code::rgba8;
    d.data = zyk::data_t::create_non_owning(pixel.data(), pixel.size());
    // Ids run from 0 in build order within one fixture, which lets the tests write expected ids as
    // plain numbers.
    return b.textures.build(d);
}

// A one-vertex mesh with the given animation textures.
std::uint32_t animated_mesh(render_builders& b, ids animation_textures)
{
    // Static for the same reason as the pixel above. Three floats are exactly one attrib_pos, so
    // the data matches the vertex count of 1.
    static const std::array<float, 3> vertex{0, 0, 0};
    zyk::mesh_description d;
    d.name = "animated";
    d.vertices = zyk::data_t::create_non_owning(vertex.data(), sizeof(vertex));
    d.static_attributes = {{zyk::attribute_type::float32, 3, false, "attrib_pos"}};
    d.vertex_count = 1;
    // The ids go in as given and need not name real textures: a test below passes 7, 9 and 11
    // without building any of them.
    d.animation_texture_ids = std::move(animation_textures);
    return b.meshes.build(d);
}

// Finds a sampler by name, so a test does not depend on the order in which a shader stores them.
// The result refers into the shader itself, so look it up again after building more shaders.
const rak::sampler_info& sampler(const rak::shader_info& shader, const std::string& name)
{
    for (const auto& s : shader.sampler_textures_) {
        if (s.name_ == name) {
            return s;
        }
    }
    // Throwing puts the missing name into the test failure; there is no entry a reference could
    // return.
    throw std::out_of_range("no sampler " + name);
}

// --- Shader builder ---------------------------------------------------------

TEST(shader_builder, converts_the_render_state_and_logs_each_shader)
{
    // One row holds the topology and state put into the description, then the values expected in
    // the built shader. The depth and colour write flags have no expected column because they must
    // pass through unchanged.
    struct state_case {
        zyk::topology topology;
        zyk::interfaces::state state;
        rak::topology gpu_topology;
        rak::ztest ztest;
        rak::blend_mode blend;
        bool cull;
    };
    using zyk::interfaces::blending_mode;
    // The third state value picks the depth test, true giving less_equal and false giving off. The
    // last one is the inverse of culling: rows two and three set it and expect cull to be false.
    // The final row casts 7 to a topology and expects the fallback to triangles.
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
        // A shader's id is also its position in shaders_. This must be an ASSERT, because the next
        // line indexes the list with i.
        ASSERT_EQ(b.shaders.build(d), i);
        const auto& shader = b.fx().shaders_[i];
        EXPECT_EQ(shader.name_, d.name);
        EXPECT_EQ(shader.topology_, c.gpu_topology) << i;
        EXPECT_EQ(shader.ztest_, c.ztest) << i;
        EXPECT_EQ(shader.blend_, c.blend) << i;
        EXPECT_EQ(shader.cull_, c.cull) << i;
        // None of the rows, not even the two blended ones, turns alpha to coverage on.
        EXPECT_FALSE(shader.alpha_to_coverage_);
        EXPECT_EQ(shader.depth_write_, c.state.z_write) << i;
        EXPECT_EQ(shader.color_write_, c.state.color_write) << i;
        // The gl back end keeps shaders as text, so the body from the material helper can be
        // searched for in the result.
        EXPECT_NE(shader.vertex_code_.find("gl_Position = vec4(0.0)"), std::string::npos);
        EXPECT_NE(shader.fragment_code_.find("zyk_FragColor = vec4(1.0)"), std::string::npos);
    }
    EXPECT_THAT(b.pipeline.log->messages(zyk::severity_level::info, "shader "),
        ElementsAre("shader m0 rak resources created. id: 0", "shader m1 rak resources created. id: 1",
            "shader m2 rak resources created. id: 2", "shader m3 rak resources created. id: 3"));
    // On the builder's own channel.
    std::size_t on_channel = 0;
    // The check above does not look at the channel, so the records of material_builder are counted
    // on their own. Comparing rfind at position 0 with 0 is a prefix test: it accepts only
    // messages that begin with the word.
    for (const auto& r : b.pipeline.log->at_least(zyk::severity_level::info, "material_builder")) {
        on_channel += r.message.rfind("shader ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(on_channel, 4u);
}

TEST(shader_builder, binds_image_samplers_to_their_candidates)
{
    render_builders b(backend_context_type::gl);
    // Five images take the ids 0 to 4, so in a list of all of them an id equals its position.
    for (int i = 0; i < 5; ++i) {
        image(b, "t" + std::to_string(i));
    }
    // With all_textures each sampler lists every image and choice_ is the position of its own one,
    // here 3 and 0. Without the flag the list holds only the sampler's own id, so for the same id
    // 3 the choice becomes 0.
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
    // The flag makes the builder search the whole image list, where id 9 is absent because only 0
    // to 4 exist.
    unknown.all_textures = true;
    EXPECT_EQ(message_of<std::runtime_error>([&] { b.shaders.build(unknown); }),
        "invalid image in sampler first in shader unknown");
    // The entry is added and named before its samplers are resolved, so a failure here leaves a
    // third, named shader behind. A failed compile stops earlier, before the name is set, as a
    // later test shows.
    EXPECT_EQ(b.fx().shaders_.size(), 3u);
    EXPECT_EQ(b.fx().shaders_[2].name_, "unknown");
}

TEST(shader_builder, a_sampler_without_an_image_samples_one_transparent_texture)
{
    // The replacement texture must be the same whether a sampler lists one image or all of them,
    // so both modes run on a fresh fixture.
    for (const bool all_textures : {false, true}) {
        render_builders b(backend_context_type::gl);
        image(b, "picture");
        auto first = material("first", {{"a", invalid_id}, {"b", 0}});
        first.all_textures = all_textures;
        // This material leaves all_textures off in both rounds, so its sampler's list is exactly
        // the one replacement texture.
        auto second = material("second", {{"c", invalid_id}});
        b.shaders.build(first);
        b.shaders.build(second);

        // One texture for every such sampler, after the picture.
        ASSERT_EQ(b.fx().textures_.size(), 2u);
        EXPECT_FALSE(b.fx().textures_[1].data_.empty());
        // Reading textures_ at choice_ gives the texture that is really sampled. That holds in
        // both modes, while the list and the position differ between them. The picture took id 0,
        // so the replacement is 1.
        EXPECT_EQ(sampler(b.fx().shaders_[0], "a").textures_[sampler(b.fx().shaders_[0], "a").choice_], 1u);
        EXPECT_EQ(sampler(b.fx().shaders_[0], "b").textures_[sampler(b.fx().shaders_[0], "b").choice_], 0u);
        EXPECT_THAT(sampler(b.fx().shaders_[1], "c").textures_, ElementsAre(1));
        // Two samplers in two shaders asked for the replacement, yet the log shows it created
        // once, on first need.
        EXPECT_THAT(b.pipeline.log->messages(zyk::severity_level::info, "texture "),
            ElementsAre("texture picture created. id: 0",
                std::string("texture ") + zyk::shader_builder::empty_texture_name + " created. id: 1"));
    }
}

TEST(shader_builder, renderer_samplers_see_the_builders_lists_when_the_shader_is_built)
{
    render_builders b(backend_context_type::gl);
    const auto picture = image(b, "picture");
    // For these names the ids in the description do not decide the binding. Two samplers name the
    // picture and three name nothing, yet all five end up with lists kept by the mesh and face
    // builders.
    const auto reserved = [&](const std::string& name) {
        return material(name, {{"zyk_BONES", picture}, {"zyk_UVMORPH", picture}, {"zyk_STATICPOS", invalid_id},
                                  {"zyk_MORPH", invalid_id}, {"zyk_UVMORPH_FISHEYE", invalid_id}});
    };
    // Built while those lists are still empty. The lists are read at build time, so this shader
    // stays without textures whatever is built later.
    b.shaders.build(reserved("before"));
    // The mesh builder joins the animation textures of its meshes in build order: 7 and 9 from the
    // first, then 11 from the second.
    animated_mesh(b, {7, 9});
    animated_mesh(b, {11});
    b.faces.build({0, invalid_id});
    b.faces.build({1, invalid_id});
    // The faces have added shaders of their own in between, so the returned id is needed; this
    // shader is not at position 1.
    const auto after = b.shaders.build(reserved("after"));

    // The faces and meshes built since then have not reached back into the earlier shader.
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
    // One texture per face. This also keeps the comparison with the builder's list above from
    // passing on two empty lists.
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
    // The wgpu back end compiles to SPIR-V while building, so an undeclared name in the source
    // already fails inside build.
    render_builders b(backend_context_type::wgpu);
    auto broken = material("broken");
    broken.fragment_source = "#include <zyk/glsl.frag>\nvoid main() { zyk_FragColor = nothing; }\n";
    const auto message = message_of<std::runtime_error>([&] { b.shaders.build(broken); });
    // Only the start of the message is compared, because the rest is the compiler's own text.
    EXPECT_EQ(message.rfind("Error in shader broken:\n", 0), 0u) << message;
    ASSERT_EQ(b.fx().shaders_.size(), 1u);
    // The vertex stage is compiled and stored first, then the fragment stage fails. The entry
    // therefore keeps valid vertex code, an empty fragment stage and no name, since the name is
    // set after both.
    EXPECT_TRUE(zyk::testing::is_spirv(b.fx().shaders_[0].vertex_code_));
    EXPECT_TRUE(b.fx().shaders_[0].fragment_code_.empty());
    EXPECT_TRUE(b.fx().shaders_[0].name_.empty());
}

// --- Face builder -----------------------------------------------------------

TEST(face_builder, builds_four_passes_for_the_first_face_and_three_for_the_next)
{
    render_builders b(backend_context_type::gl);
    EXPECT_FALSE(b.faces.is_built());
    // The pair is the face index and the mesh handle. The result is a running handle, 0 and then
    // 1, and not the face index, which is 12 for the second face.
    EXPECT_EQ(b.faces.build({0, 5}), 0u);
    // The static position pass is made once and shared by all faces. Each face adds a uv morph, an
    // auto morph and a fisheye pass, so the count goes 1 + 3 = 4, then 4 + 3 = 7.
    EXPECT_EQ(b.fx().passes_.size(), 4u);
    EXPECT_EQ(b.faces.build({12, 6}), 1u);
    EXPECT_EQ(b.fx().passes_.size(), 7u);
    EXPECT_TRUE(b.faces.is_built());

    // Passes are named in the resources manager and shaders in the effect data, so each lookup
    // goes to a different owner.
    const auto pass_name = [&](std::uint32_t handle) { return b.manager().get_pass(handle).name; };
    const auto shader_name = [&](std::uint32_t id) { return b.fx().shaders_.at(id).name_; };
    EXPECT_EQ(pass_name(b.faces.get_static_position_pass()), "ZYK::FACE::STATIC_POS_PASS");
    EXPECT_EQ(shader_name(b.faces.get_static_position_shader()), "ZYK::FACE::STATIC_POS_SHADER");
    EXPECT_THAT(b.faces.get_static_position_textures(), ElementsAre(b.faces.get_static_position_texture()));

    // Looked up by handle 1; the names below carry the face index 12 instead.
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
    // Each face appends one texture to every list, so the last entry belongs to the face built
    // last.
    EXPECT_EQ(b.faces.get_uv_morph_textures().back(), face.uv_morph_texture);
    EXPECT_EQ(b.faces.get_auto_morph_textures().back(), face.auto_morph_texture);
    EXPECT_EQ(b.faces.get_fisheye_textures().back(), face.fisheye_texture);
    // The prefix leaves out the shared static position texture and those of face 0. What remains
    // pins the creation order within one face.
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
    // The uv morph target is the odd one out, with 256 pixels a side and rgba8 against 512 and
    // rgba16f for the others. Its clear value is 0.5 in all four channels.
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
        // A manager handle is not an index into passes_. The manager's record supplies
        // gpu_pass_index, which is.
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
        // With no depth attachment there is nothing to test against or write to, which fits the
        // depth settings expected of the shaders below.
        EXPECT_FALSE(pass.depth_attachment_.has_value());
    }
    // Only faces were built in this fixture, so the loop covers the shared shader and three for
    // each face.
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
    // An edge used by a single triangle is on the boundary. In the fan, the edges to vertex 4 are
    // shared by two triangles and drop out, leaving 0-1, 1-2, 2-3 and 3-0. A loop repeats its
    // first vertex at the end, so four vertices give five entries. In the tetrahedron every edge
    // is shared, so no loop is left. Loops keep the triangles' winding, as 0 2 1 0 shows.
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
    // Texture coordinates come in as 16-bit integers, where 65535 stands for 1.
    const std::vector<std::uint16_t> uvs{0, 0, 65535, 0, 65535, 65535, 0, 65535, 32768, 32768};
    const std::vector<std::uint16_t> triangles{0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
    const auto mesh = zyk::add_skirt(positions, uvs, triangles);

    // Five mesh vertices plus one skirt vertex for each of the four on the loop. A vertex is five
    // floats, position then uv, so vertex k starts at float 5k.
    EXPECT_EQ(mesh.vertex_count, 9u);
    ASSERT_EQ(mesh.vertices.size(), 9u * 5);
    // Mesh vertices keep their place; uv scaled to 0 ... 1.
    EXPECT_THAT(std::vector<float>(mesh.vertices.begin() + 5, mesh.vertices.begin() + 10), ElementsAre(1, 0, 0, 1, 0));
    // Skirt vertex k: loop vertex k's position, uv pushed out (2 uv - 0.5).
    EXPECT_THAT(std::vector<float>(mesh.vertices.begin() + 25, mesh.vertices.begin() + 30),
        ElementsAre(0, 0, 0, -0.5f, -0.5f));
    // Floats 35 to 40 are vertex 7, the copy of loop vertex 2. Its uv of 1 becomes 2 * 1 - 0.5 =
    // 1.5, while the position stays as it was.
    EXPECT_THAT(std::vector<float>(mesh.vertices.begin() + 35, mesh.vertices.begin() + 40),
        ElementsAre(1, 1, 0, 1.5f, 1.5f));
    // Each loop edge adds two triangles, so 12 indices grow by 4 * 6 to 36. The original triangles
    // come first and unchanged.
    ASSERT_EQ(mesh.indices.size(), triangles.size() + 2 * 4 * 3);
    EXPECT_TRUE(std::equal(triangles.begin(), triangles.end(), mesh.indices.begin()));
    // Loop vertex k has its skirt copy at 5 + k. Edge 0-1 therefore joins copies 5 and 6 through
    // the triangles 0 1 5 and 5 1 6.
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
    // positions_size counts bytes, and a position is three floats of four bytes each.
    const auto vertices = face.positions_size / 12;
    const auto loops = zyk::boundary_loops({face.indices, face.index_count});
    ASSERT_FALSE(loops.empty());
    // The loop names its first vertex twice, so it has one vertex fewer than entries. The sizes
    // expected below count the skirt of this first loop only.
    const auto skirt = loops.front().size() - 1;

    // The manager's mesh record only holds ids; the vertex, index and drawable data they name live
    // in the effect data.
    const auto& mesh = b.manager().get_mesh(b.faces.get_static_position_drawable());
    const auto& source = b.fx().vertex_sources_[mesh.vertex_source_id];
    EXPECT_EQ(source.static_data_.size(), (vertices + skirt) * 5 * sizeof(float));
    EXPECT_THAT(source.attribute_names_, ElementsAre("attrib_pos", "attrib_uv"));
    ASSERT_EQ(mesh.drawable_ids.size(), 1u);
    const auto& drawable = b.fx().drawables_[mesh.drawable_ids[0]];
    EXPECT_EQ(drawable.first_, 0u);
    // Six indices for each skirt vertex, as in the square above: a loop has as many edges as
    // vertices, with two triangles on each.
    EXPECT_EQ(drawable.count_, face.index_count + 6 * skirt);
    // Indices stay 16 bits wide, hence two bytes each.
    EXPECT_EQ(b.fx().index_sources_[mesh.index_source_id].data_.size(), drawable.count_ * 2);
}

// --- Morph builders ---------------------------------------------------------

zyk::morph_description morph(std::string name, zyk::interfaces::morphing_type type, std::uint32_t mesh,
    std::uint32_t weights = invalid_id)
{
    // Without a weights argument the morph carries invalid_id, which is how the beauty morphs here
    // are built.
    return {std::move(name), type, mesh, weights};
}

std::uint32_t add_weight(render_builders& b, const std::string& morph_name)
{
    return b.add_morph_weight(morph_name);
}

TEST(morph_builder, common_resources_follow_each_back_ends_blur_and_blit_choice)
{
    struct backend_case {
        backend_context_type type;
        std::uint32_t samples;
        bool blit;
    };
    // Only gl needs the extra blit pass. On wgpu the draw pass also takes 4 samples but has a
    // texture of its own, and wgl1 draws with a single sample.
    const backend_case cases[] = {
        {backend_context_type::gl, 4, true},
        {backend_context_type::wgl1, 1, false},
        {backend_context_type::wgpu, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        render_builders b(c.type);
        // This is the number of shells, and so of shaders, that each morph gets in the sharing
        // test below.
        EXPECT_EQ(b.morphs.get_settings().morph_draw_count, 9u);
        EXPECT_FALSE(b.morphs.is_morph_built());
        // The first morph also builds the passes, shaders and fullscreen triangle that later
        // morphs reuse.
        b.morphs.build(morph("first", zyk::interfaces::morphing_type::beauty, 3));
        ASSERT_TRUE(b.morphs.is_common_built());
        EXPECT_TRUE(b.morphs.is_morph_built());

        const auto gpu = [&](std::uint32_t handle) -> const rak::pass_info& {
            return b.fx().passes_.at(b.manager().get_pass(handle).gpu_pass_index);
        };
        std::vector<std::string> order;
        // Manager handles count up from 0 in creation order, and each pass here has one gpu pass,
        // so the size of passes_ bounds the handles too.
        for (std::uint32_t h = 0; h < b.fx().passes_.size(); ++h) {
            order.push_back(b.manager().get_pass(h).name);
        }
        std::vector<std::string> expected{"morph_builder::DRAW_PASS", "morph_builder::BLUR_HOR_PASS",
            "morph_builder::BLUR_VERT_PASS", "morph_builder::APPLY_PASS"};
        // The blit pass is created before the draw pass, so it goes to the front of the expected
        // names.
        if (c.blit) {
            expected.insert(expected.begin(), "morph_builder::BLIT_PASS");
        }
        EXPECT_EQ(order, expected);

        const auto& draw = gpu(b.morphs.get_draw_pass());
        EXPECT_EQ(draw.width_, 0u);
        EXPECT_EQ(draw.height_, 320u);
        EXPECT_EQ(draw.scale_, 0.0f);
        EXPECT_EQ(draw.samples_, c.samples);
        ASSERT_TRUE(draw.depth_attachment_.has_value());
        // The depth attachment has no texture id, as no later pass reads it. It is cleared to 1,
        // so the less_equal test of the beauty shells lets the first surface through.
        EXPECT_EQ(draw.depth_attachment_->texture_idx_, invalid_id);
        EXPECT_EQ(draw.depth_attachment_->clear_value_[0], 1.0f);
        const auto draw_texture = draw.color_attachments_.at(0).texture_idx_;

        const auto blur_source =
            sampler(b.fx().shaders_[b.morphs.get_horizontal_blur_shader()], "s_color_source").textures_.at(0);
        // The blur must read a single-sample image. On gl the draw pass exposes no texture, and
        // the blit pass, with one sample, supplies the one the blur samples. The other back ends
        // hand the draw pass's texture to the blur directly.
        if (c.blit) {
            EXPECT_EQ(draw_texture, invalid_id);
            const auto& blit = gpu(b.morphs.get_blit_pass());
            EXPECT_EQ(blit.samples_, 1u);
            EXPECT_EQ(blit.height_, 320u);
            EXPECT_EQ(blur_source, blit.color_attachments_.at(0).texture_idx_);
        } else {
            EXPECT_EQ(b.morphs.get_blit_pass(), invalid_id);
            EXPECT_NE(draw_texture, invalid_id);
            EXPECT_EQ(blur_source, draw_texture);
        }
        const auto& horizontal = gpu(b.morphs.get_horizontal_blur_pass());
        const auto& vertical = gpu(b.morphs.get_vertical_blur_pass());
        const auto& apply = gpu(b.morphs.get_apply_pass());
        EXPECT_EQ(horizontal.height_, 320u);
        EXPECT_EQ(vertical.height_, 320u);
        EXPECT_EQ(apply.height_, 0u);
        // Apply loads its target instead of clearing it, so what is already there stays wherever
        // the triangle's shader leaves it. The rgba8 format is the one used by a face's uv morph
        // texture.
        EXPECT_EQ(apply.color_attachments_.at(0).load_op_, zyk::to_rak_load_op(zyk::load_operation::load));
        EXPECT_EQ(apply.color_attachments_.at(0).format_, zyk::to_rak_attachment_format(zyk::pixel_format_code::rgba8));
        // The passes form a chain: the vertical blur samples what the horizontal one wrote, and
        // apply samples the vertical result.
        EXPECT_THAT(sampler(b.fx().shaders_[b.morphs.get_vertical_blur_shader()], "s_color_source").textures_,
            ElementsAre(horizontal.color_attachments_.at(0).texture_idx_));
        EXPECT_THAT(sampler(b.fx().shaders_[b.morphs.get_apply_shader()], "tex_warp").textures_,
            ElementsAre(vertical.color_attachments_.at(0).texture_idx_));
        EXPECT_EQ(b.fx().shaders_[b.morphs.get_apply_shader()].name_, "morph_builder::APPLY_SHADER");

        const auto& triangle = b.manager().get_mesh(b.morphs.get_fullscreen_drawable());
        EXPECT_EQ(b.fx().drawables_.at(triangle.drawable_ids.at(0)).count_, 3u);
        // Three vertices of 8 bytes each.
        EXPECT_EQ(b.fx().vertex_sources_.at(triangle.vertex_source_id).static_data_.size(), 24u);

        // A second morph adds a record only.
        const auto passes = b.fx().passes_.size();
        b.morphs.build(morph("second", zyk::interfaces::morphing_type::beauty, 4));
        EXPECT_EQ(b.fx().passes_.size(), passes);
        EXPECT_EQ(b.manager().get_morph(1).mesh_handle, 4u);
    }
}

TEST(morph_builder, beauty_morphs_share_their_shells_and_mesh_morphs_get_their_own)
{
    render_builders b(backend_context_type::gl);
    // The face comes first so that its texture lists are filled when the mesh morph shaders are
    // built; lists are read at that moment.
    b.faces.build({0, invalid_id});
    const auto smile_weights = add_weight(b, "smile");
    const auto nose_weights = add_weight(b, "nose");
    using zyk::interfaces::morphing_type;
    const auto beauty_a = b.morphs.build(morph("a", morphing_type::beauty, 10));
    const auto beauty_b = b.morphs.build(morph("b", morphing_type::beauty, 11));
    const auto smile = b.morphs.build(morph("smile", morphing_type::mesh, 12, smile_weights));
    const auto nose = b.morphs.build(morph("nose", morphing_type::mesh, 13, nose_weights));

    // The references are taken after all four builds, so no later insertion can move the records
    // they point to.
    const auto& a = b.manager().get_morph(beauty_a);
    ASSERT_EQ(a.shader_ids.size(), 9u);
    // Both beauty morphs hold the same nine shader ids and differ in their mesh handle. They have
    // no weights list.
    EXPECT_EQ(b.manager().get_morph(beauty_b).shader_ids, a.shader_ids);
    EXPECT_EQ(a.parameters_list_id, invalid_id);
    EXPECT_EQ(b.manager().get_morph(beauty_b).mesh_handle, 11u);
    for (std::uint32_t i = 0; i < 9; ++i) {
        const auto& shader = b.fx().shaders_[a.shader_ids[i]];
        EXPECT_EQ(shader.name_, "MORPH::BEAUTY" + std::to_string(i));
        EXPECT_TRUE(shader.depth_write_);
        EXPECT_EQ(shader.ztest_, rak::ztest::less_equal);
        EXPECT_TRUE(shader.cull_);
        EXPECT_THAT(shader.sampler_textures_, IsEmpty());
    }

    const auto& s = b.manager().get_morph(smile);
    const auto& n = b.manager().get_morph(nose);
    ASSERT_EQ(s.shader_ids.size(), 9u);
    ASSERT_EQ(n.shader_ids.size(), 9u);
    EXPECT_EQ(s.parameters_list_id, smile_weights);
    EXPECT_EQ(n.parameters_list_id, nose_weights);
    EXPECT_EQ(s.mesh_handle, 12u);
    for (std::uint32_t i = 0; i < 9; ++i) {
        EXPECT_NE(s.shader_ids[i], n.shader_ids[i]);
        // The first pair fixes the element type of the braced list, so it has to be written as
        // std::pair while the second can be plain braces.
        for (const auto& [record, weight] : {std::pair{&s, "smile_weight.x"}, {&n, "nose_weight.x"}}) {
            const auto& shader = b.fx().shaders_[record->shader_ids[i]];
            // Both mesh morphs use the same shader names. Only the ids and the weight in the
            // vertex code, made from the morph's name, tell them apart.
            EXPECT_EQ(shader.name_, "ZYK::MESH_MORPH_DRAW_SHADER::" + std::to_string(i));
            EXPECT_FALSE(shader.cull_);
            EXPECT_NE(shader.vertex_code_.find(weight), std::string::npos) << weight;
            EXPECT_THAT(sampler(shader, "zyk_UVMORPH").textures_, ElementsAreArray(b.faces.get_uv_morph_textures()));
            EXPECT_THAT(sampler(shader, "zyk_STATICPOS").textures_,
                ElementsAreArray(b.faces.get_static_position_textures()));
        }
    }
}

TEST(morph_builder, no_shells_register_a_record_without_shaders)
{
    render_builders b(backend_context_type::gl);
    // These two builders are created directly, because the shell count is an argument of their
    // build; the combined builder takes it from its settings.
    zyk::beauty_morph_builder beauty(b.fx(), b.manager(), b);
    zyk::mesh_morph_builder mesh(b.manager(), b);
    const auto first = beauty.build(morph("a", zyk::interfaces::morphing_type::beauty, 1), 0);
    const auto second = mesh.build(morph("b", zyk::interfaces::morphing_type::mesh, 2, 0), 0);
    EXPECT_THAT(b.manager().get_morph(first).shader_ids, IsEmpty());
    EXPECT_THAT(b.manager().get_morph(second).shader_ids, IsEmpty());
    // The weights id is stored even when no shader reads it, and 0 is a valid id here, unlike
    // invalid_id.
    EXPECT_EQ(b.manager().get_morph(second).parameters_list_id, 0u);
    EXPECT_THAT(b.fx().shaders_, IsEmpty());
}

TEST(morph_builder, failures_propagate_and_keep_what_was_built)
{
    render_builders b(backend_context_type::gl);
    // A processor without a header generator fails every shader.
    b.processor = std::make_unique<zyk::shader_processor>();
    EXPECT_THROW(b.morphs.build(morph("a", zyk::interfaces::morphing_type::beauty, 0)), std::logic_error);
    // All five gl passes are created before any shader is compiled, so they survive the failure.
    EXPECT_EQ(b.fx().passes_.size(), 5u);
    EXPECT_NE(b.morphs.get_apply_pass(), invalid_id);
    // The horizontal blur shader is compiled first. Its entry is already in shaders_ when it
    // throws, but its id never reaches the builder.
    EXPECT_EQ(b.morphs.get_horizontal_blur_shader(), invalid_id);
    EXPECT_EQ(b.fx().shaders_.size(), 1u);
    EXPECT_FALSE(b.morphs.is_common_built());
    EXPECT_FALSE(b.morphs.is_morph_built());

    // The face builder behaves alike: its static position pass is kept, the shader id stays unset
    // and it does not count as built.
    EXPECT_THROW(b.faces.build({0, invalid_id}), std::logic_error);
    EXPECT_NE(b.faces.get_static_position_pass(), invalid_id);
    EXPECT_EQ(b.faces.get_static_position_shader(), invalid_id);
    EXPECT_FALSE(b.faces.is_built());
}

// --- Every built-in shader through each back end's compiler -----------------

TEST(render_builders_shaders, compile_to_spirv_for_wgpu)
{
    render_builders b(backend_context_type::wgpu);
    b.build_every_shader();
    // One static position shader, three for each of two faces, three for the blurs and apply, then
    // nine beauty and nine mesh shells: 28 in all. A new built-in shader has to be added to this
    // sum.
    ASSERT_EQ(b.fx().shaders_.size(), 1u + 2 * 3 + 3 + 9 + 9);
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
        // The checker gets both stages of a shader and returns its error text. Comparing with an
        // empty string prints that text when the check fails.
        EXPECT_EQ(zyk::testing::es100_errors(shader.vertex_code_, shader.fragment_code_), "") << shader.name_;
    }
}

} // namespace
