#pragma once

// The WebGPU device. Every device of the process shares
// one adapter, device and queue, and every device of one window shares its
// surface. A device renders the frame into its main draw texture (BGRA8, of
// the frame size); presenting copies that texture onto the surface's current
// texture through a small pipeline in the surface's own format. Used from the
// render thread only.

#include <zyk/rak/fx_resources.hpp>
#include <zyk/rak/render_command.hpp>
#include <zyk/rak/wgpu/library.hpp>
#include <zyk/rak/wgpu/native_window.hpp>
#include <zyk/rak/wgpu/resources.hpp>
#include <zyk/rak/zyk_fx_gpu.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace rak_wgpu {

// Receives the library's messages: level 1 (error) texts are logged on the
// "wgpu" channel at severity error; other levels are dropped.
void log_callback(std::uint32_t level, const char* text);

// The read-back in flight. read_pixels and the map callback share it: the
// callback may run after read_pixels has given up waiting (and its caller
// has freed the destination), so it holds a reference of its own.
struct read_pixels_context {
    native::buffer_t buffer = nullptr;
    // Null once read_pixels has given up: the callback then touches neither
    // the destination nor the buffer.
    std::uint8_t* destination = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t row_pitch = 0;
    native::map_async_status status = native::map_async_status::error;
    bool called = false;
};

// The map callback; `context` is a std::shared_ptr<read_pixels_context>
// made with new, which the callback deletes. On success it copies the mapped
// BGRA rows into the destination as tightly packed RGBA rows; unless
// read_pixels has given up, it then unmaps the buffer.
void read_pixels_callback(native::map_async_status status, void* context);

// The bytes between two rows of a read-back: width x 4 rounded up to 256.
[[nodiscard]] constexpr std::uint32_t read_back_row_pitch(std::uint32_t width)
{
    return (width * 4 + 255) / 256 * 256;
}

class fx_gpu final : public zyk::rak::fx_gpu {
public:
    // `render_surface` points at a native_window; it must not be null
    // (std::logic_error). Failing to obtain an adapter, a device or a surface
    // configuration raises std::runtime_error.
    fx_gpu(std::uint32_t width, std::uint32_t height, const rak::fx_resources& resources, void* render_surface);
    ~fx_gpu() override;

    // Zeros count as 1. A new size re-configures the surface and re-creates
    // the main draw texture and the present objects, and forgets the
    // read-back buffer; the same size keeps them all.
    void create_swapchain(std::uint32_t width, std::uint32_t height);
    void add_resources(const rak::fx_resources& resources) override;
    void resize(std::uint32_t width, std::uint32_t height) override;

    // Outside textures are OpenGL's: std::logic_error "cannot use native
    // handlers with webgpu backend".
    void set_native_texture(std::uint32_t texture_idx, std::uint32_t native_texture) override;
    void update_texture(std::uint32_t texture_idx,
                        rak::attachment_format format,
                        std::uint32_t width,
                        std::uint32_t height,
                        const std::uint8_t* data) override;
    void update_vertex_buffer(std::uint32_t vertex_source_idx, const std::uint8_t* data) override;
    void update_parameters(std::uint32_t parameter_idx, const std::uint8_t* data) override;
    void set_shader_texture(std::uint32_t shader_idx, std::uint32_t sampler_idx, std::uint32_t choice) override;

    // Executes the commands into the main draw texture; with `present`, the
    // surface's texture is acquired first (std::runtime_error
    // "wgpu_swap_chain_get_next_texture failed" when there is none) and the
    // frame is shown after the commands. A frame the device refuses (a
    // validation error of any of its calls) raises std::runtime_error
    // "The frame was not drawn: " and the device's message.
    void draw(const std::vector<rak::render_command>& commands, std::uint64_t mask, bool present) override;
    void draw_and_read_pixels(const std::vector<rak::render_command>& commands,
                              std::uint64_t mask,
                              std::uint8_t* destination) override;
    // There is no outside framebuffer to present to: does nothing.
    void present_to_framebuffer(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    // The frame as width x height x 4 bytes of RGBA8, top row first. A failed
    // mapping of the read-back raises std::runtime_error and leaves the
    // destination untouched. When the wait for the mapping gives up, the
    // read-back buffer is dropped (cancelling the mapping), the error is
    // raised, and the destination is never written afterwards.
    void read_pixels(std::uint8_t* destination) override;

    // What tests look at.
    [[nodiscard]] gpu_resources& resources() { return *m_resources; }
    [[nodiscard]] std::uint32_t width() const { return m_width; }
    [[nodiscard]] std::uint32_t height() const { return m_height; }
    [[nodiscard]] native::texture_t main_draw_texture() const { return m_main_texture.get(); }
    [[nodiscard]] native::buffer_t read_back_buffer() const { return m_read_back.get(); }
    [[nodiscard]] native::render_pipeline_t present_pipeline() const { return m_present_pipeline.get(); }
    [[nodiscard]] native::texture_format surface_format() const { return m_surface_format; }
    [[nodiscard]] native::surface_t surface() const { return m_surface; }
    [[nodiscard]] native::device_t device() const { return m_device; }

private:
    void build_present_pipeline();
    void release_present_objects();
    void present(const surface_frame& frame);

    std::unique_ptr<gpu_resources> m_resources;
    native::device_t m_device = nullptr;
    native::queue_t m_queue = nullptr;
    // The surface stands for the swap chain: configured or not.
    bool m_configured = false;
    native::surface_t m_surface = nullptr;
    native::adapter_t m_adapter = nullptr;
    native::texture_format m_surface_format = native::texture_format::undefined;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    texture_handle m_main_texture;
    texture_view_handle m_main_view;
    buffer_handle m_read_back;
    native::render_pass_color_attachment m_present_attachment;
    sampler_handle m_present_sampler;
    bind_group_layout_handle m_present_layout;
    bind_group_handle m_present_group;
    render_pipeline_handle m_present_pipeline;
    bool m_present_objects = false;
};

} // namespace rak_wgpu
