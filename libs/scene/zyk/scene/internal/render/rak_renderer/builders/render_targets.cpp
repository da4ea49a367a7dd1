/*
 * Fills in the descriptions that the renderer's own passes share, so that callers give only what
 * differs. A caller first builds the target texture, then puts its id into a target_pass and has
 * that turned into a pass description. Only the texture function reaches a builder and changes the
 * effect; the other two return plain descriptions that still have to be built.
 */
#include <zyk/scene/internal/render/rak_renderer/builders/render_targets.hpp>

#include <zyk/scene/internal/render/rak_renderer/backend_context.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/textures_builder.hpp>

namespace zyk {

std::uint32_t build_target_texture(backend_context& context, const std::string& name)
{
    texture_description description;
    description.name = name;
    // Zero stands for no size of its own: the pass that writes the texture decides it.
    description.width = 0;
    description.height = 0;
    description.depth = 1;
    description.layers = 1;
    description.kind = texture_kind::flat;
    description.pixel_format = pixel_format_code::r8;
    description.filtering = interfaces::texture_filtering_mode::linear;
    description.tiling = false;
    description.mips = false;
    return context.get_textures_builder().build(description);
}

pass_description describe_target_pass(const target_pass& pass)
{
    pass_description description;
    description.name = pass.name;
    description.width = pass.width;
    description.height = pass.height;
    description.scale = pass.scale;
    description.samples = pass.samples;
    attachment_description colour;
    colour.name = pass.attachment_name;
    colour.format = pass.format;
    colour.load_operation = pass.load;
    // The result has to outlive the pass, because later draws may sample the texture.
    colour.store_operation = store_operation::store;
    colour.clear_color = pass.clear_color;
    colour.texture_id = pass.texture_id;
    description.color_attachments.push_back(std::move(colour));
    return description;
}

// The strings are taken by value and moved on, so a caller that passes temporaries pays for no
// copy of the shader sources. Samplers and defines stay at their defaults for the caller to add.
shader_description describe_builtin_shader(std::string name, std::string vertex_source, std::string fragment_source,
    bool back_faces)
{
    shader_description description;
    description.name = std::move(name);
    description.vertex_source = std::move(vertex_source);
    description.fragment_source = std::move(fragment_source);
    description.state.blending = interfaces::blending_mode::off;
    // With depth test and write both off, draws land in the order they are issued and leave any
    // depth attachment untouched.
    description.state.z_write = false;
    description.state.z_test = false;
    description.state.color_write = true;
    description.state.back_faces = back_faces;
    return description;
}

} // namespace zyk
