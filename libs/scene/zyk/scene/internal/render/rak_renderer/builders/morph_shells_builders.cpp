/*
 * Builds one shader per shell for a morph and registers a morph record that links those shaders to
 * the warp mesh. Both builders start from the same shell description and differ in vertex shader,
 * face culling state and weighting. Beauty morphs share one set of shaders, while mesh morphs get
 * a new set on each build because the morph's name is compiled into them.
 */
#include <zyk/scene/internal/render/rak_renderer/builders/morph_shells_builders.hpp>

#include <zyk/scene/internal/render/rak_renderer/backend_context.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/shader_builder.hpp>

#include <string>

namespace zyk {

namespace {

// The shader texts live in the SDK resource folder (zyk_shaders/zyk/morph/).
constexpr const char* beauty_vertex = "#include <zyk/morph/beauty_shell.vert>\n";
constexpr const char* mesh_vertex = "#include <zyk/morph/mesh_shell.vert>\n";
constexpr const char* shell_fragment = "#include <zyk/morph/shell.frag>\n";

// Depth-tested and depth-written, so that nearer shells win.
shader_description shell_shader(std::string name, const char* vertex, std::uint32_t shell, bool back_faces)
{
    shader_description description;
    description.name = std::move(name);
    description.vertex_source = vertex;
    description.fragment_source = shell_fragment;
    // Tells the shader which shell it draws, counting from 0: nine shells give PASS_ID 0 to
    // PASS_ID 8. This assignment replaces the list, so further defines must be appended
    // afterwards.
    description.defines = {"PASS_ID " + std::to_string(shell)};
    description.state.blending = interfaces::blending_mode::off;
    description.state.z_write = true;
    description.state.z_test = true;
    description.state.color_write = true;
    description.state.back_faces = back_faces;
    return description;
}

} // namespace

beauty_morph_builder::beauty_morph_builder(::rak::fx_resources& resources, rak_resources_manager& manager,
    backend_context& context)
    : logged_object("beauty_morph_builder")
    , m_resources(&resources)
    , m_manager(&manager)
    , m_context(&context)
{
}

std::uint32_t beauty_morph_builder::build(const morph_description& description, std::uint32_t shell_count)
{
    // Once the list is filled, shell_count no longer has an effect: later beauty morphs take the
    // existing shaders whatever count they pass.
    if (m_shader_ids.empty()) {
        for (std::uint32_t i = 0; i < shell_count; ++i) {
            m_shader_ids.push_back(m_context->get_shader_builder().build(
                shell_shader("MORPH::BEAUTY" + std::to_string(i), beauty_vertex, i, false)));
        }
    }
    // The last field is invalid_id because a beauty morph brings no parameters block, unlike a
    // mesh morph.
    const auto handle = m_manager->add_morph(morph_record{description.warp_mesh_id, m_shader_ids, invalid_id});
    ZYK_LOG_INFO(get_logger()) << "morph " << description.name << " rak resources created. id: " << handle;
    return handle;
}

mesh_morph_builder::mesh_morph_builder(rak_resources_manager& manager, backend_context& context)
    : logged_object("mesh_morph_builder")
    , m_manager(&manager)
    , m_context(&context)
{
}

std::uint32_t mesh_morph_builder::build(const morph_description& description, std::uint32_t shell_count)
{
    // Starting empty keeps the previous morph's shaders out of this record; get_shader_ids
    // therefore covers only the latest mesh morph.
    m_shader_ids.clear();
    for (std::uint32_t i = 0; i < shell_count; ++i) {
        auto shader = shell_shader("ZYK::MESH_MORPH_DRAW_SHADER::" + std::to_string(i), mesh_vertex, i, true);
        // Bound by the shader builder to the faces' textures.
        shader.samplers = {{"zyk_UVMORPH", invalid_id}, {"zyk_STATICPOS", invalid_id}};
        // A morph named smile gets MORPH_WEIGHT smile_weight.x, next to its PASS_ID. The name
        // becomes part of a shader identifier, so it must be valid as one and match the uniform's
        // name.
        shader.defines.push_back("MORPH_WEIGHT " + description.name + "_weight.x");
        m_shader_ids.push_back(m_context->get_shader_builder().build(shader));
    }
    const auto handle =
        m_manager->add_morph(morph_record{description.warp_mesh_id, m_shader_ids, description.parameters_block_id});
    ZYK_LOG_INFO(get_logger()) << "morph " << description.name << " rak resources created. id: " << handle;
    return handle;
}

} // namespace zyk
