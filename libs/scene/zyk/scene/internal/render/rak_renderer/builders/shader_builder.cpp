/*
 * Builds a shader entry in the resource description: both stages are processed first, then the
 * render state is set, then the samplers are bound one by one. A sampler whose name has a hook
 * takes its textures from another builder; the rest take the texture named in the description.
 * Samplers built with all textures are remembered by shader id and sampler index, so that textures
 * registered later can be added to them.
 */
#include <zyk/scene/internal/render/rak_renderer/builders/shader_builder.hpp>

#include <zyk/scene/internal/render/rak_renderer/backend_context.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/face_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/mesh_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/shaders/shader_processor.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/textures_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/misc/rak_enums_cast.hpp>
#include <zyk/utils/error.hpp>

#include <zyk/rak/fx_resources.hpp>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace zyk {

namespace {

using texture_list = const std::vector<std::uint32_t>& (*)(backend_context&);

const std::vector<std::uint32_t>& animation_textures(backend_context& context)
{
    return context.get_mesh_builder().get_animation_texture_ids();
}
const std::vector<std::uint32_t>& uv_morph_textures(backend_context& context)
{
    return context.get_face_builder().get_uv_morph_textures();
}
const std::vector<std::uint32_t>& static_position_textures(backend_context& context)
{
    return context.get_face_builder().get_static_position_textures();
}
const std::vector<std::uint32_t>& auto_morph_textures(backend_context& context)
{
    return context.get_face_builder().get_auto_morph_textures();
}
const std::vector<std::uint32_t>& fisheye_textures(backend_context& context)
{
    return context.get_face_builder().get_fisheye_textures();
}

// Pairs a reserved sampler name with the function that fetches its texture list. Functions are
// stored rather than lists because the lists are read when a shader is built, not when this table
// is made. A new reserved sampler needs an entry here and nothing else in this file.
constexpr std::array<std::pair<const char*, texture_list>, 5> renderer_samplers{{
    {"zyk_BONES", &animation_textures},
    {"zyk_UVMORPH", &uv_morph_textures},
    {"zyk_STATICPOS", &static_position_textures},
    {"zyk_MORPH", &auto_morph_textures},
    {"zyk_UVMORPH_FISHEYE", &fisheye_textures},
}};

// Returns the exception instead of throwing it, so that the throw stays visible at the call.
std::runtime_error invalid_image(const std::string& sampler, const std::string& shader)
{
    return std::runtime_error("invalid image in sampler " + sampler + " in shader " + shader);
}

} // namespace

shader_builder::shader_builder(::rak::fx_resources& resources, backend_context& context)
    : logged_object("material_builder")
    , m_resources(&resources)
    , m_context(&context)
{
    // The hooks capture this, so the builder must stay at its address for as long as they can run.
    // The context is asked for its mesh and face builders only when a hook runs, so they need not
    // be ready during construction.
    for (const auto& [name, list] : renderer_samplers) {
        m_sampler_hooks.emplace(name, [this, sampler = std::string(name), list = list](::rak::shader_info& shader) {
            ::rak::sampler_info entry;
            entry.name_ = sampler;
            entry.textures_ = list(*m_context);
            entry.choice_ = 0;
            shader.sampler_textures_.push_back(std::move(entry));
        });
    }
}

shader_builder::~shader_builder() = default;

std::uint32_t shader_builder::empty_texture()
{
    // The id doubles as the made-already flag: the texture is registered once and shared by all
    // samplers without an image. If the build throws, the id stays invalid and the next call tries
    // again.
    if (m_empty_texture == invalid_id) {
        static constexpr std::array<std::uint8_t, 4> transparent{0, 0, 0, 0};
        texture_description description;
        description.name = empty_texture_name;
        description.width = 1;
        description.height = 1;
        description.pixel_format = pixel_format_code::rgba8;
        // The data object does not own the pixels; they are static, so they outlive any use of it.
        description.data = data_t::create_non_owning(transparent.data(), transparent.size());
        m_empty_texture = m_context->get_textures_builder().build(description);
    }
    return m_empty_texture;
}

void shader_builder::bind_sampler(std::uint32_t shader_id, const shader_description& description,
    const std::string& sampler, std::uint32_t texture_id)
{
    // A material may leave a sampler without an image (the scene file
    // allows it): it samples a transparent texture rather than failing the
    // effect.
    if (texture_id == invalid_id) {
        // Has to come before the search below, which looks for the substituted id and not for
        // invalid_id.
        texture_id = empty_texture();
    }
    ::rak::sampler_info entry;
    entry.name_ = sampler;
    // The full list lets the choice move to another texture without rebuilding the shader;
    // otherwise the single texture is the only candidate.
    if (description.all_textures) {
        const auto& all = m_context->get_textures_builder().get_texture_ids();
        const auto found = std::find(all.begin(), all.end(), texture_id);
        if (found == all.end()) {
            throw invalid_image(sampler, description.name);
        }
        entry.textures_ = all;
        // The choice is a position in the candidate list, not a texture id: with candidates 4, 7,
        // 9 and texture 7 it is 1.
        entry.choice_ = static_cast<std::uint32_t>(found - all.begin());
    } else {
        entry.textures_ = {texture_id};
        entry.choice_ = 0;
    }
    auto& samplers = m_resources->shaders_[shader_id].sampler_textures_;
    if (description.all_textures) {
        // Taken before the push below, so the current size is the index the new entry is about to
        // get.
        m_all_texture_samplers.emplace_back(shader_id, static_cast<std::uint32_t>(samplers.size()));
    }
    samplers.push_back(std::move(entry));
}

// New ids go to the end of each list, so choices already made keep pointing at the same texture.
// With first_texture 5 and 8 textures, ids 5, 6 and 7 are tried, and a list 0, 1, 5 becomes 0, 1,
// 5, 6, 7. When first_texture is not below the count, nothing changes.
void shader_builder::add_candidates(std::uint32_t first_texture)
{
    const auto texture_count = static_cast<std::uint32_t>(m_resources->textures_.size());
    for (const auto& [shader_id, sampler_index] : m_all_texture_samplers) {
        auto& candidates = m_resources->shaders_.at(shader_id).sampler_textures_.at(sampler_index).textures_;
        for (std::uint32_t texture = first_texture; texture < texture_count; ++texture) {
            if (std::find(candidates.begin(), candidates.end(), texture) == candidates.end()) {
                candidates.push_back(texture);
            }
        }
    }
}

std::uint32_t shader_builder::build(const shader_description& description)
{
    renderer_common::preprocessor_args args;
    args.shader_syntax = renderer_common::shader_syntax_type::glsl;
    args.target_version = renderer_common::shader_version::no_version;
    args.defines = description.defines;

    auto& shaders = m_resources->shaders_;
    shaders.emplace_back();
    // The entry is reached through this index from here on, since a reference would dangle if the
    // vector grew in between.
    const auto id = static_cast<std::uint32_t>(shaders.size() - 1);

    auto& processor = m_context->get_shader_processor();
    // Set anew for each stage, because the two sources can come from different files; the defines
    // are shared by both.
    args.current_file = description.vertex_file_name;
    std::string vertex;
    // Stage 0 is the vertex stage and stage 1 the fragment stage. The text goes into a local
    // first, so a processor that throws leaves the entry without code for that stage.
    processor.process(vertex, description, description.vertex_source, 0, args);
    shaders[id].vertex_code_ = std::move(vertex);
    args.current_file = description.fragment_file_name;
    std::string fragment;
    processor.process(fragment, description, description.fragment_source, 1, args);
    shaders[id].fragment_code_ = std::move(fragment);

    {
        auto& shader = shaders[id];
        shader.name_ = description.name;
        shader.topology_ = to_rak_topology(description.topology);
        shader.ztest_ = to_rak_depth_compare(description.state.z_test);
        shader.blend_ = to_rak_blend_mode(description.state.blending);
        // The description says whether back faces are drawn, the GPU record whether they are
        // culled, hence the negation.
        shader.cull_ = !description.state.back_faces;
        shader.alpha_to_coverage_ = false;
        shader.depth_write_ = description.state.z_write;
        shader.color_write_ = description.state.color_write;
    }

    // The entries are appended in the order of the description's samplers. For a hooked name the
    // texture id given there is ignored, and the sampler is not remembered for add_candidates, so
    // its list stays as it was at this moment.
    for (const auto& [sampler, texture_id] : description.samplers) {
        if (const auto hook = m_sampler_hooks.find(sampler); hook != m_sampler_hooks.end()) {
            hook->second(shaders[id]);
        } else {
            bind_sampler(id, description, sampler, texture_id);
        }
    }

    ZYK_LOG_INFO(get_logger()) << "shader " << description.name << " rak resources created. id: " << id;
    return id;
}

} // namespace zyk
