#pragma once

// The GPU device: created once per effect activation from the description of
// the effect's GPU resources, it then executes the render commands of every
// frame; what the description gains later (assets an effect's script makes)
// it takes with add_resources. Used from the render thread only (with OpenGL
// that thread holds the context current for every call). An index that names
// none of the device's resources raises std::out_of_range. This header,
// fx_resources.hpp and render_command.hpp are the library's public door.

#include <zyk/rak/fx_resources.hpp>
#include <zyk/rak/render_command.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace zyk::rak {

// The device types accepted by fx_gpu::create (the numbers are kept).
enum class gapi_type : std::int32_t {
    opengl = 0,
    wgpu = 2,
    null = 4,
};

class fx_gpu {
public:
    // gapi: OpenGL, WebGPU or a device that draws nothing (null); a value
    // that names none (a stored one, cast) raises std::runtime_error
    // "Unsupported gapi type". width and
    // height are the frame size; native_surface is the window handle for
    // WebGPU and ignored otherwise. The description is read only here.
    static std::unique_ptr<fx_gpu> create(gapi_type gapi,
                                          std::uint32_t width,
                                          std::uint32_t height,
                                          const ::rak::fx_resources& resources,
                                          void* native_surface = nullptr);

    // The description has grown since the device was made: makes what it
    // lists past the device's own resources, and takes the candidates that
    // the samplers of the device's shaders gained. What the device holds
    // must be listed as before (std::logic_error for a shorter list). An
    // entry that cannot be made (a KTX file, a program that does not link,
    // a render target) is left empty, drawing and sampling nothing; the
    // first such error is raised once everything else is made.
    virtual void add_resources(const ::rak::fx_resources& resources) = 0;
    // The frame size changes: frame-relative render targets are reallocated
    // and read-back uses the new size.
    virtual void resize(std::uint32_t width, std::uint32_t height) = 0;
    // Sampling of a texture slot uses an outside texture from now on (OpenGL).
    virtual void set_native_texture(std::uint32_t texture_idx, std::uint32_t native_texture) = 0;
    // New pixels for a dynamic texture; reallocated when format or size change.
    virtual void update_texture(std::uint32_t texture_idx,
                                ::rak::attachment_format format,
                                std::uint32_t width,
                                std::uint32_t height,
                                const std::uint8_t* data) = 0;
    // Overwrites the dynamic vertex buffer with its dynamic_vb_size_ bytes.
    virtual void update_vertex_buffer(std::uint32_t vertex_source_idx, const std::uint8_t* data) = 0;
    // Copies the parameter's bytes into the uniform staging memory.
    virtual void update_parameters(std::uint32_t parameter_idx, const std::uint8_t* data) = 0;
    // Selects candidate `choice` of a sampler; a choice outside the list
    // changes nothing.
    virtual void set_shader_texture(std::uint32_t shader_idx, std::uint32_t sampler_idx, std::uint32_t choice) = 0;
    // Executes every command whose mask shares a bit with `mask`, in order.
    virtual void draw(const std::vector<::rak::render_command>& commands, std::uint64_t mask, bool present) = 0;
    // Executes the commands (without presenting), then reads the frame back.
    virtual void draw_and_read_pixels(const std::vector<::rak::render_command>& commands,
                                      std::uint64_t mask,
                                      std::uint8_t* destination) = 0;
    // OpenGL: copies the last drawn render target into an outside framebuffer.
    virtual void present_to_framebuffer(std::uint32_t framebuffer, std::uint32_t width, std::uint32_t height) = 0;
    // Writes width x height x 4 bytes of RGBA8, top row first.
    virtual void read_pixels(std::uint8_t* destination) = 0;

    virtual ~fx_gpu() = default;

protected:
    fx_gpu() = default;
    fx_gpu(const fx_gpu&) = delete;
    fx_gpu& operator=(const fx_gpu&) = delete;
};

} // namespace zyk::rak
