#include <zyk/rak/gl/device.hpp>

#include <zyk/rak/internal/backend_factories.hpp>

#include <algorithm>

using namespace zyk::gl;

namespace rak_gl {

fx_gpu::fx_gpu(std::uint32_t frame_width, std::uint32_t frame_height, const rak::fx_resources& resources)
    : m_width(frame_width)
    , m_height(frame_height)
{
    // 1. Uniform storage: the parameters packed, rounded up to the offset
    // alignment, at least one unit.
    const auto layout = rak::layout_of(resources.parameters_);
    m_uniforms.parameters.reserve(resources.parameters_.size());
    for (std::size_t i = 0; i < resources.parameters_.size(); ++i) {
        m_uniforms.parameters.push_back({layout.offsets[i], rak::parameter_size(resources.parameters_[i].type_)});
    }
    GLint alignment = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
    const auto unit = static_cast<std::uint32_t>(std::max(alignment, 1));
    const std::uint32_t units = std::max<std::uint32_t>(1, (layout.size + unit - 1) / unit);
    m_uniforms.staging.assign(std::size_t{units} * unit, 0);
    GLuint ubo = 0;
    glGenBuffers(1, &ubo);
    m_uniforms.buffer.reset(ubo);
    glBindBuffer(GL_UNIFORM_BUFFER, ubo);
    glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(m_uniforms.staging.size()), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);

    // 2. Texture slots.
    m_textures.resize(resources.textures_.size());

    // 3. Render targets; their textures take their slots.
    m_targets.resize(resources.passes_.size());
    for (std::size_t i = 0; i < resources.passes_.size(); ++i) {
        create_target(m_targets[i], frame_width, frame_height, resources.passes_[i], resources.textures_, m_textures);
    }

    // 4. Dynamic and file textures.
    create_textures(resources);

    // 5. Pipelines.
    m_pipelines.reserve(resources.shaders_.size());
    for (const auto& shader : resources.shaders_) {
        m_pipelines.push_back(create_pipeline(shader));
    }

    // 6, 7. Vertex and index buffers; 8. one vertex array per drawable.
    create_vertex_buffers(resources);
    create_draw_calls(resources);

    m_pack_invert = zyk::gl::has_extension("GL_MESA_pack_invert");
}

fx_gpu::~fx_gpu() = default;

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
    m_textures[texture_idx].bound_name = name;
}

} // namespace rak_gl

namespace zyk::rak::internal {

std::unique_ptr<fx_gpu> create_gl_device(std::uint32_t width, std::uint32_t height, const ::rak::fx_resources& resources)
{
    return std::make_unique<rak_gl::fx_gpu>(width, height, resources);
}

} // namespace zyk::rak::internal
