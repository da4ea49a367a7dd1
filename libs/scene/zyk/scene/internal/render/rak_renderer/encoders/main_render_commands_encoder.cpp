/*
 * Encodes the scene's own draws: it walks the render list's tasks, changes pass when the render
 * target changes, draws the mesh instances, and sends the picture through the morph's apply pass
 * and back. assign_draw_bits must run before encode_commands, because it builds the copy shaders
 * and, on wgpu, the swapchain pass, shader and triangle whose ids the encoding uses. In the first
 * encoding, inactive entities and invisible mesh instances are encoded as well.
 */
#include <zyk/scene/internal/render/rak_renderer/encoders/main_render_commands_encoder.hpp>

#include <zyk/rak/fx_resources.hpp>
#include <zyk/renderer_common/shader_preprocessor.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/assets/material.hpp>
#include <zyk/scene/internal/assets/mesh.hpp>
#include <zyk/scene/internal/assets/render_target.hpp>
#include <zyk/scene/internal/entity.hpp>
#include <zyk/scene/internal/layer.hpp>
#include <zyk/scene/internal/render/rak_renderer/backend_context.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/mesh_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/morph_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/passes/passes_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/render_targets.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/shader_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/shaders/shader_processor.hpp>
#include <zyk/scene/internal/render_list.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/utils/error.hpp>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace zyk {

namespace {

constexpr std::uint64_t all_ones = ~std::uint64_t{0};


// Fills the caller's vector and returns a reference to it, so the loop runs over a snapshot rather
// than the layer's own list. The reference is good only until the vector is refilled for the next
// task.
const std::vector<std::shared_ptr<interfaces::entity>>& layer_entities(
    const interfaces::layer& layer, std::vector<std::shared_ptr<interfaces::entity>>& copy)
{
    copy = static_cast<const zyk::layer&>(layer).get_entities();
    return copy;
}

// Takes the GPU-side pass index, not the renderer's pass id. The pass must have at least one
// colour attachment, since front() on an empty list is undefined.
std::uint32_t first_color_texture(const ::rak::fx_resources& resources, std::uint32_t gpu_pass)
{
    return resources.passes_.at(gpu_pass).color_attachments_.front().texture_idx_;
}

} // namespace

std::uint32_t render_target_pass(const interfaces::render_target& target)
{
    return static_cast<const assets::render_target&>(target).get_pass_id();
}

main_render_commands_encoder::main_render_commands_encoder(
    rak_resources_manager* resources, ::rak::fx_resources& gpu_resources, backend_context& context)
    : render_commands_encoder("main_render_commands_encoder", resources)
    , m_gpu_resources(&gpu_resources)
    , m_context(&context)
{
}

main_render_commands_encoder::~main_render_commands_encoder() = default;

void main_render_commands_encoder::assign_draw_bits(render_list& list, std::uint64_t& /*counter*/, std::uint64_t& mask)
{
    // Sets every bit, whatever earlier encoders left in the mask; the counter is not touched.
    mask = all_ones;
    bool morph_found = false;
    std::vector<std::shared_ptr<interfaces::entity>> entities;
    for (const auto& task : list.get_tasks()) {
        // The first face-morphing entity settles which render target the copies read. Both loops
        // stop there, so the copy shaders are built at most once per call, even with several morph
        // entities.
        if (morph_found) {
            break;
        }
        for (const auto& item : layer_entities(*task.layer, entities)) {
            if (!item->has_component(interfaces::component_type::face_morphing)) {
                continue;
            }
            auto& morphs = m_context->get_morph_builder();
            const auto target_pass = resources().get_pass(render_target_pass(*task.render_target)).gpu_pass_index;
            const auto apply_pass = resources().get_pass(morphs.get_apply_pass()).gpu_pass_index;
            build_copy_pixels_shaders(target_pass, apply_pass);
            morph_found = true;
            break;
        }
    }
    // The last task's target holds the finished picture, so that is the one copied to the
    // swapchain. The test for an empty list guards back().
    if (m_context->get_type() == backend_context_type::wgpu && !list.get_tasks().empty()) {
        build_swapchain_blit(render_target_pass(*list.get_tasks().back().render_target));
    }
}

// Builds two shaders from the same text that differ only in the texture they sample: copy-in reads
// the target's colour texture, copy-back reads the apply pass's. It also gives the morph's apply
// shader access to the target's picture. Both arguments are GPU pass indices.
void main_render_commands_encoder::build_copy_pixels_shaders(std::uint32_t target_gpu_pass, std::uint32_t apply_gpu_pass)
{
    // Plain names, not a structured binding: the lambda below captures them.
    const auto sources = copy_pixels_shader_sources();
    const std::string& vertex_text = sources.first;
    const std::string& fragment_text = sources.second;
    renderer_common::preprocessor_args args;
    args.shader_syntax = renderer_common::shader_syntax_type::glsl;
    // The header from the shader processor already has a version line, and GLSL does not allow a
    // second one further down the text.
    args.target_version = renderer_common::shader_version::no_version;
    shader_description description;
    description.name = "ZYK::RENDER::COPY_PIXELS_SHADER";

    const auto make = [&](std::uint32_t source_texture) {
        ::rak::shader_info shader;
        shader.name_ = description.name;
        auto& processor = m_context->get_shader_processor();
        processor.process(shader.vertex_code_, description, vertex_text, 0, args);
        processor.process(shader.fragment_code_, description, fragment_text, 1, args);
        shader.topology_ = ::rak::topology::triangles;
        // A full-screen copy has to replace every pixel, so nothing may reject or mix its output,
        // and the depth buffer is left as it was.
        shader.ztest_ = ::rak::ztest::off;
        shader.blend_ = ::rak::blend_mode::off;
        shader.cull_ = false;
        shader.depth_write_ = false;
        shader.color_write_ = true;
        ::rak::sampler_info sampler;
        sampler.name_ = "tex_src";
        sampler.textures_ = {source_texture};
        shader.sampler_textures_.push_back(std::move(sampler));
        return shader;
    };
    const std::uint32_t target_texture = first_color_texture(*m_gpu_resources, target_gpu_pass);
    auto copy_in = make(target_texture);
    auto copy_back = make(first_color_texture(*m_gpu_resources, apply_gpu_pass));

    auto& shaders = m_gpu_resources->shaders_;
    // Ids are positions in the shader list: with 10 shaders present, copy-in becomes 10 and
    // copy-back 11.
    shaders.push_back(std::move(copy_in));
    m_copy_in_shader = static_cast<std::uint32_t>(shaders.size() - 1);
    shaders.push_back(std::move(copy_back));
    m_copy_back_shader = static_cast<std::uint32_t>(shaders.size() - 1);

    const std::uint32_t apply_shader = m_context->get_morph_builder().get_apply_shader();
    // Checked by hand because the operator[] used below does no range check.
    if (apply_shader >= shaders.size()) {
        ZYK_THROW(std::out_of_range, "apply shader " << apply_shader << " is out of the shader list.");
    }
    ::rak::sampler_info frame;
    frame.name_ = "tex_frame";
    frame.textures_ = {target_texture};
    // Goes behind the samplers the apply shader already has, so their positions do not change.
    shaders[apply_shader].sampler_textures_.push_back(std::move(frame));
}

// Sets up the last step on wgpu: a pass on the swapchain, a copy shader that reads the last
// target's colour texture, and one triangle that covers the screen. The three ids are kept for
// encode_commands.
void main_render_commands_encoder::build_swapchain_blit(std::uint32_t last_pass)
{
    pass_description pass;
    pass.name = "ZYK::RENDER::SWAPCHAIN_BLIT_PASS";
    pass.width = 0;
    pass.height = 0;
    pass.scale = 1.0f;
    pass.samples = 1;
    attachment_description attachment;
    attachment.name = "ZYK::RENDER::SWAPCHAIN_BLIT_ATTACHMENT";
    attachment.format = pixel_format_code::swapchain;
    // Loads rather than clears; the full-screen copy then writes over what was there.
    attachment.load_operation = load_operation::load;
    attachment.store_operation = store_operation::store;
    attachment.clear_color = {0, 0, 0, 1};
    attachment.texture_id = invalid_id;
    pass.color_attachments.push_back(attachment);
    m_swapchain_pass = m_context->get_passes_builder().build(pass);

    // Looked up after the new pass is built, so the reference cannot be left dangling by a record
    // being added.
    const pass_record& last = resources().get_pass(last_pass);
    // With the same condition mask, the blit runs under the same conditions as the pass whose
    // picture it shows.
    resources().get_pass(m_swapchain_pass).condition_mask = last.condition_mask;
    const ::rak::pass_info& last_pass_rak = m_gpu_resources->passes_.at(last.gpu_pass_index);
    // The copy samples this attachment, which is impossible if it has no texture behind it.
    ZYK_ASSERT_MSG(last_pass_rak.color_attachments_.front().texture_idx_ != ::rak::no_index,
        "last pass must have texture color attachment.");
    const std::uint32_t last_texture = last_pass_rak.color_attachments_.front().texture_idx_;

    const auto [vertex_text, fragment_text] = copy_pixels_shader_sources();
    auto shader = describe_builtin_shader("ZYK::RENDER::SWAPCHAIN::COPY_SHADER", vertex_text, fragment_text, true);
    // The copy text names its sampler tex_src; wgpu binds samplers by position.
    shader.samplers = {{"tex_source", last_texture}};
    m_swapchain_shader = m_context->get_shader_builder().build(shader);

    mesh_description mesh;
    mesh.name = "ZYK::RENDER::SWAPCHAIN::FULLSCREEN_POLY";
    // The mesh data only points at fullscreen_triangle, which has to stay alive while the data is
    // in use. Three vertices of two 32-bit floats make 24 bytes.
    mesh.vertices = data_t::create_non_owning(fullscreen_triangle.data(), sizeof(fullscreen_triangle));
    mesh.static_attributes = {{attribute_type::float32, 2, false, "attrib_v"}};
    mesh.vertex_count = 3;
    m_swapchain_drawable = m_context->get_mesh_builder().build(mesh);
}

void main_render_commands_encoder::encode_commands(render_list& list, commands& out)
{
    begin_encode();
    // Neighbouring tasks on one target share a pass command: targets A, A, B, A give three
    // commands, for A, B and A.
    const interfaces::render_target* previous = nullptr;
    bool morph_seen = false;
    std::vector<std::shared_ptr<interfaces::entity>> entities;
    for (const auto& task : list.get_tasks()) {
        // A render target made after set-up draws once it is built.
        if (render_target_pass(*task.render_target) == invalid_id) {
            continue;
        }
        layer_entities(*task.layer, entities);
        if (task.render_target.get() != previous) {
            add_pass_command(render_target_pass(*task.render_target), out);
            previous = task.render_target.get();
        }
        bool morph_in_task = false;
        for (const auto& item : entities) {
            if (!item->is_active() && !is_first_encode()) {
                continue;
            }
            // An entity that has not been numbered is passed over, since its index goes along with
            // each of its draws.
            if (item->has_component(interfaces::component_type::mesh_instance) &&
                static_cast<entity&>(*item).is_numbered()) {
                encode_mesh_instance(static_cast<entity&>(*item), out, task.sub_geometries);
            }
            if (item->has_component(interfaces::component_type::face_morphing)) {
                // morph_seen is set only after a task's entities are done. Two morph entities in
                // one task are therefore fine and encode the layer once, while one more in a later
                // task throws.
                if (morph_seen) {
                    ZYK_THROW(std::runtime_error, "All morphs must be on one layer.");
                }
                if (!morph_in_task) {
                    // The morph is applied at the first morph entity's place in the order: what
                    // was drawn before it is warped, and entities after it are drawn over the
                    // result.
                    encode_morph_layer(render_target_pass(*task.render_target), out);
                    morph_in_task = true;
                }
            }
        }
        if (morph_in_task) {
            morph_seen = true;
        }
    }
    // Comes after every task so that it copies the complete picture, and is left out of the first
    // encoding.
    if (m_context->get_type() == backend_context_type::wgpu && !is_first_encode()) {
        add_pass_command(m_swapchain_pass, out);
        add_mesh_draw_commands(m_swapchain_drawable, m_swapchain_shader, all_ones, 0, out);
    }
    end_encode(false);
}

// Draws the sub-geometries of one mesh instance that have a built material. Without `names` all of
// them qualify; with a list only those named do, so an empty list draws nothing.
void main_render_commands_encoder::encode_mesh_instance(
    entity& item, commands& out, const std::optional<std::vector<std::string>>& names)
{
    const auto instance = item.get_component(interfaces::component_type::mesh_instance)->as_mesh_instance();
    if (!instance->is_visible() && !is_first_encode()) {
        return;
    }
    const auto mesh = instance->get_mesh();
    // A mesh or material made after set-up draws once it is built.
    if (!mesh || static_cast<assets::mesh&>(*mesh).get_mesh_id() == invalid_id) {
        return;
    }
    const mesh_record& record = resources().get_mesh(static_cast<assets::mesh&>(*mesh).get_mesh_id());
    const auto sub_geometries = mesh->get_sub_geometries();
    // drawable_ids runs parallel to the sub-geometries, so `i` must advance past skipped ones too:
    // if the second of three has no material, drawables 0 and 2 are drawn.
    for (std::size_t i = 0; i < sub_geometries.size(); ++i) {
        const auto material = instance->get_sub_geometry_material(sub_geometries[i]);
        if (!material || !static_cast<assets::material&>(*material).is_built()) {
            continue;
        }
        if (names && std::find(names->begin(), names->end(), sub_geometries[i]) == names->end()) {
            continue;
        }
        add_draw_command(static_cast<assets::material&>(*material).get_program_id(), all_ones,
            record.drawable_ids.at(i), static_cast<std::uint32_t>(item.get_index()), out);
    }
}

// The apply shader samples the target's texture, which cannot be drawn into at the same time, so
// the work is done in the apply pass. The picture is copied in, the morph is drawn over it, and
// the result is copied back.
void main_render_commands_encoder::encode_morph_layer(std::uint32_t target_pass, commands& out)
{
    auto& morphs = m_context->get_morph_builder();
    const std::uint64_t apply_mask = resources().get_pass(morphs.get_apply_pass()).condition_mask;
    add_pass_command(morphs.get_apply_pass(), out);
    add_mesh_draw_commands(morphs.get_fullscreen_drawable(), m_copy_in_shader, apply_mask, 0, out);
    add_mesh_draw_commands(morphs.get_fullscreen_drawable(), morphs.get_apply_shader(), apply_mask, 0, out);
    const std::uint64_t target_mask = resources().get_pass(target_pass).condition_mask;
    // Leaves the target's pass current again, so the caller's record of the previous target still
    // holds and the task's remaining entities need no new pass command.
    add_pass_command(target_pass, out);
    add_mesh_draw_commands(morphs.get_fullscreen_drawable(), m_copy_back_shader, target_mask, 0, out);
}

} // namespace zyk
