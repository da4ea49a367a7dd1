#pragma once

// The WebGPU library calls of the back end: a thin layer over the loaded
// library (native/library.hpp) that gives the back end the calls it was
// written against. Set-up is synchronous; the adapter is Dawn's OpenGL ES
// back end over EGL at feature level "compatibility" (docs/architecture.md,
// "GPU layer"); failing to get an adapter or a device raises
// std::runtime_error with the library's reason. `wgpu_device_poll` with
// waiting processes events until the work submitted and every pending read
// mapping are done. The log level and callback are process-wide. Object
// lifetimes are owning handles (handles.hpp) in place of the destroy calls.

#include <zyk/rak/wgpu/handles.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace rak_wgpu {

// ---------------------------------------------------------------- set-up and logging

// Message levels: 1 error, 2 warning, 3 info, 4 debug (5 trace is never
// produced). Level 0 turns forwarding off.
enum class log_level : std::uint32_t {
    off = 0,
    error = 1,
    warning = 2,
    info = 3,
    debug = 4,
};

using log_callback_fn = void (*)(std::uint32_t level, const char* text);

// Messages above this level are dropped. Any thread.
void wgpu_set_log_level(std::uint32_t level);
// The receiver of forwarded messages; it may be called on the library's own
// threads. nullptr drops every message.
void wgpu_set_log_callback(log_callback_fn callback);

// The process-wide instance, created on first use.
[[nodiscard]] native::instance_t wgpu_instance();

// A surface for an X11 window (the display connection and the window id).
[[nodiscard]] surface_handle wgpu_create_surface_from_xlib_window(void* display, std::uint64_t window);

// An adapter able to present to `compatible_surface`: OpenGL ES, or a clear
// error (std::runtime_error) when it cannot be had. nullptr asks for
// off-screen use only, where OpenGL serves as well. EGL sometimes fails to
// start on a loaded machine: each back end is tried three times.
[[nodiscard]] adapter_handle wgpu_request_adapter(native::surface_t compatible_surface);

// What the adapter is, for messages: backend, device and description.
struct adapter_description {
    native::backend_type backend = native::backend_type::undefined;
    std::string device;
    std::string description;
};
[[nodiscard]] adapter_description wgpu_adapter_describe(native::adapter_t adapter);

[[nodiscard]] device_handle wgpu_adapter_request_device(native::adapter_t adapter);
[[nodiscard]] queue_handle wgpu_device_get_default_queue(native::device_t device);

// Processes the library's events; with `wait`, returns only when the work
// submitted to the device's queue so far and the pending read mappings are
// done (std::runtime_error if that takes longer than a minute).
void wgpu_device_poll(native::device_t device, bool wait);
// For tests: the next waiting poll gives up without waiting, as one whose
// wait runs out does (the futures it took are forgotten, the error raised).
void wgpu_give_up_next_poll();

// Validation errors of the calls between these two are kept from the error
// callback: the second returns the first one's message, or an empty text.
void wgpu_device_push_error_scope(native::device_t device);
[[nodiscard]] std::string wgpu_device_pop_error_scope(native::device_t device);

// ---------------------------------------------------------------- surface

// The format the surface prefers for this adapter (the first it offers).
[[nodiscard]] native::texture_format wgpu_surface_preferred_format(native::surface_t surface,
                                                                   native::adapter_t adapter);
// Configures the surface for rendering attachments of `format`, fifo
// presentation. Returns the library's reason when the configuration is
// refused, an empty text otherwise.
[[nodiscard]] std::string wgpu_surface_configure(native::surface_t surface,
                                                 native::device_t device,
                                                 native::texture_format format,
                                                 std::uint32_t width,
                                                 std::uint32_t height);
void wgpu_surface_unconfigure(native::surface_t surface);

// The texture of the surface's current frame and a view of it. Both empty
// when the surface gives none.
struct surface_frame {
    struct texture_reference {
        native::texture_t object = nullptr;
        texture_reference() = default;
        texture_reference(texture_reference&& other) noexcept;
        texture_reference& operator=(texture_reference&& other) noexcept;
        ~texture_reference();
    };
    texture_reference texture;
    texture_view_handle view;
};
[[nodiscard]] surface_frame wgpu_surface_get_current_texture_view(native::surface_t surface);
void wgpu_surface_present(native::surface_t surface);

// ---------------------------------------------------------------- resources

[[nodiscard]] texture_handle wgpu_device_create_texture(native::device_t device,
                                                        const native::texture_descriptor& descriptor);
[[nodiscard]] texture_view_handle wgpu_texture_create_view(native::texture_t texture,
                                                           const native::texture_view_descriptor& descriptor);
[[nodiscard]] sampler_handle wgpu_device_create_sampler(native::device_t device,
                                                        const native::sampler_descriptor& descriptor);
[[nodiscard]] buffer_handle wgpu_device_create_buffer(native::device_t device,
                                                      const native::buffer_descriptor& descriptor);
[[nodiscard]] void* wgpu_buffer_get_mapped_range(native::buffer_t buffer, std::size_t offset, std::size_t size);
void wgpu_buffer_unmap(native::buffer_t buffer);
void wgpu_queue_write_texture(native::queue_t queue,
                              const native::texel_copy_texture_info& destination,
                              const void* data,
                              std::size_t size,
                              const native::texel_copy_buffer_layout& layout,
                              const native::extent_3d& extent);
void wgpu_queue_write_buffer(native::queue_t queue,
                             native::buffer_t buffer,
                             std::uint64_t offset,
                             const void* data,
                             std::size_t size);

// ---------------------------------------------------------------- pipelines and bind groups

// A shader module from SPIR-V words.
[[nodiscard]] shader_module_handle wgpu_device_create_shader_module(native::device_t device,
                                                                    std::span<const std::uint32_t> words,
                                                                    const char* label = nullptr);
[[nodiscard]] bind_group_layout_handle wgpu_device_create_bind_group_layout(
    native::device_t device, const native::bind_group_layout_descriptor& descriptor);
[[nodiscard]] pipeline_layout_handle wgpu_device_create_pipeline_layout(
    native::device_t device, const native::pipeline_layout_descriptor& descriptor);
[[nodiscard]] render_pipeline_handle wgpuDeviceCreateRenderPipeline(
    native::device_t device, const native::render_pipeline_descriptor& descriptor);
[[nodiscard]] bind_group_handle wgpu_device_create_bind_group(native::device_t device,
                                                              const native::bind_group_descriptor& descriptor);

// ---------------------------------------------------------------- command execution and read-back

[[nodiscard]] command_encoder_handle wgpu_device_create_command_encoder(native::device_t device,
                                                                        const char* label);
[[nodiscard]] render_pass_handle wgpu_command_encoder_begin_render_pass(
    native::command_encoder_t encoder, const native::render_pass_descriptor& descriptor);
void wgpu_render_pass_set_pipeline(native::render_pass_encoder_t pass, native::render_pipeline_t pipeline);
void wgpu_render_pass_set_bind_group(native::render_pass_encoder_t pass,
                                     std::uint32_t index,
                                     native::bind_group_t group);
void wgpu_render_pass_set_vertex_buffer(native::render_pass_encoder_t pass,
                                        std::uint32_t slot,
                                        native::buffer_t buffer,
                                        std::uint64_t offset,
                                        std::uint64_t size);
void wgpu_render_pass_set_index_buffer(native::render_pass_encoder_t pass,
                                       native::buffer_t buffer,
                                       native::index_format format,
                                       std::uint64_t offset,
                                       std::uint64_t size);
void wgpu_render_pass_draw(native::render_pass_encoder_t pass,
                           std::uint32_t vertex_count,
                           std::uint32_t instance_count,
                           std::uint32_t first_vertex,
                           std::uint32_t first_instance);
void wgpu_render_pass_draw_indexed(native::render_pass_encoder_t pass,
                                   std::uint32_t index_count,
                                   std::uint32_t instance_count,
                                   std::uint32_t first_index,
                                   std::int32_t base_vertex,
                                   std::uint32_t first_instance);
// Ends the pass and releases its encoder.
void wgpu_render_pass_end_pass(render_pass_handle& pass);
void wgpu_command_encoder_copy_texture_to_buffer(native::command_encoder_t encoder,
                                                 const native::texel_copy_texture_info& source,
                                                 const native::texel_copy_buffer_info& destination,
                                                 const native::extent_3d& size);
[[nodiscard]] command_buffer_handle wgpu_command_encoder_finish(native::command_encoder_t encoder);
void wgpu_queue_submit(native::queue_t queue, native::command_buffer_t commands);

// Starts mapping [offset, offset + size) of the buffer for reading. The
// callback runs once, at the latest inside the next waiting poll, on the
// polling thread.
using buffer_map_callback_fn = void (*)(native::map_async_status status, void* context);
void wgpu_buffer_map_read_async(native::buffer_t buffer,
                                std::size_t offset,
                                std::size_t size,
                                buffer_map_callback_fn callback,
                                void* context);
[[nodiscard]] const void* wgpu_buffer_get_const_mapped_range(native::buffer_t buffer,
                                                             std::size_t offset,
                                                             std::size_t size);

} // namespace rak_wgpu
