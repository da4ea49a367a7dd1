#pragma once

// What the back-end devices share: the operations that go to the back-end
// state unchanged. B offers update_texture, update_vertex_buffer,
// update_parameters and set_shader_texture with the device's arguments.

#include <zyk/rak/zyk_fx_gpu.hpp>

#include <utility>

namespace zyk::rak::internal {

template<typename B>
class backend_device : public fx_gpu {
public:
    template<typename... Args>
    explicit backend_device(Args&&... args)
        : m_backend(std::forward<Args>(args)...)
    {
    }

    void update_texture(std::uint32_t texture_idx,
                        ::rak::attachment_format format,
                        std::uint32_t width,
                        std::uint32_t height,
                        const std::uint8_t* data) override
    {
        m_backend.update_texture(texture_idx, format, width, height, data);
    }
    void update_vertex_buffer(std::uint32_t vertex_source_idx, const std::uint8_t* data) override
    {
        m_backend.update_vertex_buffer(vertex_source_idx, data);
    }
    void update_parameters(std::uint32_t parameter_idx, const std::uint8_t* data) override
    {
        m_backend.update_parameters(parameter_idx, data);
    }
    void set_shader_texture(std::uint32_t shader_idx, std::uint32_t sampler_idx, std::uint32_t choice) override
    {
        m_backend.set_shader_texture(shader_idx, sampler_idx, choice);
    }

protected:
    B m_backend;
};

} // namespace zyk::rak::internal
