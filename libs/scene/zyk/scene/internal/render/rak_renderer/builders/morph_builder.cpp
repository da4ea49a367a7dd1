/*
 * Sets up the passes, shaders and fullscreen geometry that smooth a warp field and apply it to the
 * frame, then hands each morph to the builder for its type. The first build creates the shared
 * resources and later ones reuse them. The field travels by texture id: the draw pass output, or
 * the blit pass output where resolving is on, feeds the horizontal blur, whose texture feeds the
 * vertical blur, whose texture feeds the apply shader. The context's mesh builder must already
 * have its attribute conversion, because the fullscreen triangle goes through it.
 */
#include <zyk/scene/internal/render/rak_renderer/builders/morph_builder.hpp>

#include <zyk/scene/internal/render/rak_renderer/builders/mesh_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/passes/passes_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/render_targets.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/shader_builder.hpp>

#include <array>
#include <string>

namespace zyk {

namespace {

// The shader texts live in the SDK resource folder (zyk_shaders/zyk/morph/).
constexpr const char* fullscreen_vertex = "#include <zyk/morph/fullscreen.vert>\n";
constexpr const char* blur_fragment = "#include <zyk/morph/blur.frag>\n";
constexpr const char* apply_fragment = "#include <zyk/morph/apply.frag>\n";


} // namespace

// Picks the sample count and the blit setting per back end, with nine shells for each of them. The
// initialisers are positional, so they depend on the member order of morph_settings. The wgpu
// case, and a value outside the listed ones, ends at the last return.
morph_settings default_morph_settings(backend_context_type type) noexcept
{
    constexpr std::uint32_t shells = 9;
    switch (type) {
    case backend_context_type::gl:
        return {4, shells, true, shells};
    case backend_context_type::wgl1:
        return {1, shells, false, shells};
    case backend_context_type::wgpu:
        break;
    }
    return {4, shells, false, shells};
}

morph_builder::morph_builder(::rak::fx_resources& resources, rak_resources_manager& manager,
    backend_context& context, const morph_settings& settings)
    : logged_object("morph_builder")
    , m_context(&context)
    , m_settings(settings)
    , m_beauty_builder(resources, manager, context)
    , m_mesh_builder(manager, context)
{
}

std::uint32_t morph_builder::build(const morph_description& description)
{
    if (!m_common_built) {
        build_common();
    }
    // Set before the morph itself is built, so it stays true even if the type's builder throws. A
    // failure in build_common leaves it as it was.
    m_morph_built = true;
    if (description.type != interfaces::morphing_type::beauty) {
        return m_mesh_builder.build(description, m_settings.morph_draw_count);
    }
    return m_beauty_builder.build(description, m_settings.morph_draw_count);
}

void morph_builder::build_common()
{
    // A pass of the warp field's height and the frame's aspect ratio,
    // writing a new texture named after its attachment.
    const auto field_pass = [this](const std::string& name) {
        target_pass pass;
        pass.name = name;
        pass.width = 0;
        pass.height = field_height;
        pass.scale = 1.0f;
        pass.samples = 1;
        pass.attachment_name = name + "_COLOR_ATTACHMENT";
        pass.format = pixel_format_code::rgba16f;
        // The texture is created as soon as the lambda is called, ahead of the pass that writes
        // it, so that later shader descriptions can already name its id. The pass itself exists
        // only once its description reaches the passes builder.
        pass.texture_id = build_target_texture(*m_context, pass.attachment_name);
        return pass;
    };

    // The draw pass: multisampled where the back end asks for it; then its
    // own texture stays without one and the blit pass resolves it.
    target_pass draw;
    draw.name = "morph_builder::DRAW_PASS";
    draw.width = 0;
    draw.height = field_height;
    draw.scale = 0.0f;
    draw.samples = m_settings.draw_samples;
    draw.attachment_name = "MORPH_DRAW_PASS_COLOR_ATTACHMENT";
    draw.format = pixel_format_code::rgba16f;
    draw.texture_id =
        m_settings.resolve_blit ? invalid_id : build_target_texture(*m_context, "MORPH_DRAW_PASS_COLOR_ATTACHMENT");
    auto draw_description = describe_target_pass(draw);
    attachment_description depth;
    depth.name = "MORPH_DRAW_PASS_DEPTH_ATTACHMENT";
    depth.format = pixel_format_code::depth24;
    depth.load_operation = load_operation::clear;
    depth.store_operation = store_operation::store;
    depth.clear_color = {1, 0, 0, 1};
    depth.texture_id = invalid_id;
    // The shell shaders test and write depth, so the draw pass needs a depth attachment, cleared
    // at its start so that depths of an earlier draw cannot reject new fragments.
    draw_description.depth_attachment = depth;

    auto& passes = m_context->get_passes_builder();
    // The horizontal blur must read a texture that has a valid id. With resolving on, the draw
    // pass has none, so the blit output replaces it below; with resolving off, the draw texture is
    // read directly and m_blit_pass stays invalid_id.
    std::uint32_t blur_source = draw.texture_id;
    if (m_settings.resolve_blit) {
        const auto blit = field_pass("morph_builder::BLIT_PASS");
        m_blit_pass = passes.build(describe_target_pass(blit));
        blur_source = blit.texture_id;
    }
    const auto horizontal = field_pass("morph_builder::BLUR_HOR_PASS");
    const auto vertical = field_pass("morph_builder::BLUR_VERT_PASS");
    target_pass apply;
    apply.name = "morph_builder::APPLY_PASS";
    apply.width = 0;
    apply.height = 0;
    apply.attachment_name = apply.name + "_COLOR_ATTACHMENT";
    apply.format = pixel_format_code::rgba8;
    // Loading instead of clearing keeps what the attachment already holds when the pass starts.
    apply.load = load_operation::load;
    apply.texture_id = build_target_texture(*m_context, apply.attachment_name);

    // The define is a name, a space and a value, here ending in float(320). The float() wrapper
    // keeps the shader from seeing an integer constant, which would make divisions between
    // integers truncate.
    const std::string blur_height = "zyk_MORPH_BLUR_PASS_HEIGHT float(" + std::to_string(field_height) + ")";
    auto horizontal_shader =
        describe_builtin_shader("morph_builder::HORIZONTAL_BLUR_SHADER", fullscreen_vertex, blur_fragment, true);
    horizontal_shader.defines = {blur_height};
    horizontal_shader.samplers = {{"s_color_source", blur_source}};
    auto vertical_shader =
        describe_builtin_shader("morph_builder::VERTICAL_BLUR_SHADER", fullscreen_vertex, blur_fragment, true);
    vertical_shader.defines = {blur_height};
    vertical_shader.samplers = {{"s_color_source", horizontal.texture_id}};
    auto apply_shader =
        describe_builtin_shader("morph_builder::APPLY_SHADER", fullscreen_vertex, apply_fragment, true);
    apply_shader.samplers = {{"tex_warp", vertical.texture_id}};

    mesh_description drawable;
    drawable.name = "beauty_morph_builder::BLUR_DRAWABLE";
    // The description only borrows the triangle's bytes; the mesh builder copies them into its
    // vertex source during build. With neither indices nor draw ranges given, it adds a single
    // drawable of 3 vertices starting at 0.
    drawable.vertices = data_t::create_non_owning(fullscreen_triangle.data(), sizeof(fullscreen_triangle));
    drawable.static_attributes = {{attribute_type::float32, 2, false, "attrib_v"}};
    drawable.vertex_count = 3;

    m_draw_pass = passes.build(draw_description);
    m_horizontal_blur_pass = passes.build(describe_target_pass(horizontal));
    m_vertical_blur_pass = passes.build(describe_target_pass(vertical));
    m_apply_pass = passes.build(describe_target_pass(apply));
    auto& shaders = m_context->get_shader_builder();
    m_horizontal_blur_shader = shaders.build(horizontal_shader);
    m_vertical_blur_shader = shaders.build(vertical_shader);
    m_apply_shader = shaders.build(apply_shader);
    // This is the mesh handle returned by the mesh builder, not a position in the list of
    // drawables.
    m_fullscreen_drawable = m_context->get_mesh_builder().build(drawable);
    // Set last, so if a builder above throws, the next morph runs this whole method again.
    m_common_built = true;
}

} // namespace zyk
