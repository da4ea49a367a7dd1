#include <zyk/rak/gl/device.hpp>

#include <zyk/rak/internal/backend_factories.hpp>
#include <zyk/rak/internal/checked_index.hpp>
#include <zyk/renderer_common/texture_limits.hpp>

#include <algorithm>
#include <stdexcept>

using namespace zyk::gl;
using zyk::rak::internal::check_index;

namespace rak_gl {

fx_gpu::fx_gpu(std::uint32_t frame_width, std::uint32_t frame_height, const rak::fx_resources& resources)
    : m_width(frame_width)
    , m_height(frame_height)
{
    m_max_side = std::max(zyk::renderer_common::gl_largest_texture_side(), 1U);
    GLuint ubo = 0;
    glGenBuffers(1, &ubo);
    m_uniforms.buffer.reset(ubo);
    add_resources(resources);
    m_pack_invert = zyk::gl::has_extension("GL_MESA_pack_invert");
}

fx_gpu::~fx_gpu() = default;

void fx_gpu::add_resources(const rak::fx_resources& resources)
{
    if (resources.parameters_.size() < m_uniforms.parameters.size() || resources.textures_.size() < m_textures.size() ||
        resources.passes_.size() < m_targets.size() || resources.shaders_.size() < m_pipelines.size() ||
        resources.vertex_sources_.size() < m_vertex_buffers.size() ||
        resources.index_sources_.size() < m_index_buffers.size() || resources.drawables_.size() < m_draw_calls.size()) {
        ZYK_THROW(std::logic_error, "The resource description lists less than the device holds");
    }
    std::exception_ptr error;
    // 1. Uniform storage: the parameters packed, rounded up to the offset
    // alignment, at least one unit.
    add_parameters(resources.parameters_);

    // 2. Texture slots; 3. render targets, whose textures take their slots;
    // 4. dynamic and file textures.
    const std::size_t first_texture = m_textures.size();
    m_textures.resize(resources.textures_.size());
    create_targets(resources, m_targets.size(), error);
    create_textures(resources, first_texture, error);

    // 5. Pipelines.
    create_pipelines(resources, m_pipelines.size(), error);

    // 6, 7. Vertex and index buffers; 8. one vertex array per drawable.
    create_vertex_buffers(resources, m_vertex_buffers.size(), m_index_buffers.size());
    create_draw_calls(resources, m_draw_calls.size());
    if (error) {
        std::rethrow_exception(error);
    }
}

void fx_gpu::add_parameters(const std::vector<rak::parameter_info>& parameters)
{
    if (!m_uniforms.staging.empty() && parameters.size() == m_uniforms.parameters.size()) {
        return;
    }
    // Packed in order: the parameters the device has keep their offsets.
    const auto layout = rak::layout_of(parameters);
    for (std::size_t i = m_uniforms.parameters.size(); i < parameters.size(); ++i) {
        m_uniforms.parameters.push_back({layout.offsets[i], rak::parameter_size(parameters[i].type_)});
    }
    GLint alignment = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
    const auto unit = static_cast<std::uint32_t>(std::max(alignment, 1));
    const std::uint32_t units = std::max<std::uint32_t>(1, (layout.size + unit - 1) / unit);
    m_uniforms.staging.resize(std::size_t{units} * unit, 0);
    glBindBuffer(GL_UNIFORM_BUFFER, m_uniforms.buffer.get());
    glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(m_uniforms.staging.size()), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

void fx_gpu::create_targets(const rak::fx_resources& resources, std::size_t first, std::exception_ptr& error)
{
    m_targets.resize(resources.passes_.size());
    for (std::size_t i = first; i < resources.passes_.size(); ++i) {
        const auto& pass = resources.passes_[i];
        // A pass added later takes over the texture it renders into when the
        // device made that texture as a dynamic one (the slot owns its name).
        for (const std::uint32_t index : texture_attachments(pass)) {
            if (index < m_textures.size() && m_textures[index].owned.get() != 0) {
                m_textures[index] = texture{};
            }
        }
        try {
            const auto size = rak::pass_extent(pass, m_width, m_height);
            zyk::rak::internal::check_texture_size(size.width, size.height, m_max_side, "A render target");
            create_target(m_targets[i], m_width, m_height, pass, resources.textures_, m_textures);
        } catch (...) {
            // Left without a framebuffer, the target draws nothing, and the
            // slots it had claimed sample nothing.
            for (auto& slot : m_textures) {
                if (slot.owned.get() == 0 && slot.bound_name != 0 && makes_texture(m_targets[i], slot.bound_name)) {
                    slot = texture{};
                }
            }
            m_targets[i] = render_target{};
            if (!error) {
                error = std::current_exception();
            }
        }
    }
}

void fx_gpu::create_pipelines(const rak::fx_resources& resources, std::size_t first, std::exception_ptr& error)
{
    // The samplers of the pipelines the device has may have gained
    // candidates (textures made later).
    for (std::size_t i = 0; i < first; ++i) {
        const auto& samplers = resources.shaders_[i].sampler_textures_;
        auto& p = m_pipelines[i];
        for (std::size_t s = 0; s < samplers.size() && s < p.sampler_count; ++s) {
            if (samplers[s].textures_.size() > 1 && samplers[s].textures_.size() != p.candidates[s].size()) {
                p.candidates[s] = samplers[s].textures_;
            }
        }
    }
    m_pipelines.reserve(resources.shaders_.size());
    for (std::size_t i = first; i < resources.shaders_.size(); ++i) {
        try {
            m_pipelines.push_back(create_pipeline(resources.shaders_[i]));
        } catch (...) {
            // Without a program the pipeline draws nothing.
            m_pipelines.emplace_back();
            if (!error) {
                error = std::current_exception();
            }
        }
    }
}

void fx_gpu::resize(std::uint32_t frame_width, std::uint32_t frame_height)
{
    m_width = frame_width;
    m_height = frame_height;
    for (auto& target : m_targets) {
        resize_target(target, frame_width, frame_height);
    }
}

void fx_gpu::set_native_texture(std::uint32_t texture_idx, std::uint32_t name)
{
    check_index(texture_idx, m_textures.size(), "texture");
    m_textures[texture_idx].bound_name = name;
}

} // namespace rak_gl

namespace zyk::rak::internal {

std::unique_ptr<fx_gpu> create_gl_device(std::uint32_t width, std::uint32_t height, const ::rak::fx_resources& resources)
{
    return std::make_unique<rak_gl::fx_gpu>(width, height, resources);
}

} // namespace zyk::rak::internal
