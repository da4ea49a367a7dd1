/*
 * Runs a rendering device on top of a WebGPU adapter, device and queue that are kept in one
 * process-wide context. A frame is recorded by execute_commands into the main draw texture, and
 * goes from there to the surface through the present pipeline, or to the caller's memory through
 * the read-back buffer. create_swapchain keeps the surface configuration, the main texture, the
 * present objects and the read-back buffer at one size, so drawing, presenting and reading back
 * all build on its last success. Errors of a frame are gathered in an error scope and raised from
 * draw.
 */
#include <zyk/rak/wgpu/device.hpp>

#include <zyk/rak/internal/backend_factories.hpp>
#include <zyk/rak/internal/checked_index.hpp>
#include <zyk/rak/internal/pixel_rows.hpp>
#include <zyk/rak/wgpu/commands.hpp>
#include <zyk/rak/wgpu/library.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/logging.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace rak_wgpu {
namespace {

#include <zyk/rak/wgpu/present_frag.spv.h>
#include <zyk/rak/wgpu/present_vert.spv.h>

// What every WebGPU device of the process shares; made on first use, on the
// render thread.
struct process_context {
    // Level and callback are settings of the library as a whole, so the first device sets them for
    // all later ones.
    bool log_hook_installed = false;
    // The window of the last construction and its surface. Surfaces are kept
    // to the end of the process: devices of earlier windows may still use
    // theirs.
    native_window window;
    native::surface_t surface = nullptr;
    // The adapter goes at the end of the process, the device and queue stay.
    adapter_handle adapter;
    native::device_t device = nullptr;
    native::queue_t queue = nullptr;
};

process_context& context()
{
    static process_context c;
    return c;
}

zyk::severity_logger& wgpu_logger()
{
    static zyk::severity_logger logger = zyk::make_severity_logger("wgpu");
    return logger;
}

} // namespace

void log_callback(std::uint32_t level, const char* text)
{
    if (level != static_cast<std::uint32_t>(log_level::error)) {
        return;
    }
    ZYK_LOG_ERROR(wgpu_logger()) << text;
}

void read_pixels_callback(native::map_async_status status, void* user)
{
    // Takes over the heap-allocated shared_ptr, so it is deleted on every way out, the early
    // return included. The context itself lives on for as long as read_pixels holds its own
    // reference.
    const std::unique_ptr<std::shared_ptr<read_pixels_context>> owner(
        static_cast<std::shared_ptr<read_pixels_context>*>(user));
    auto& ctx = **owner;
    // Recorded before the destination is looked at: a call that comes after read_pixels has given
    // up touches the context alone, which this reference keeps alive.
    ctx.status = status;
    ctx.called = true;
    if (ctx.destination == nullptr) {
        return;
    }
    if (status == native::map_async_status::success) {
        // This is the mapped size again, widened before the product so that it cannot wrap at 32
        // bits. A 100 x 50 frame has a pitch of 512 and so 25600 bytes.
        const std::size_t size = std::size_t{ctx.row_pitch} * ctx.height;
        const auto* source = static_cast<const std::uint8_t*>(wgpu_buffer_get_const_mapped_range(ctx.buffer, 0, size));
        zyk::rak::internal::bgra_rows_to_rgba(source, ctx.row_pitch, ctx.destination, ctx.width, ctx.height);
    }
    // The buffer is reused by the next read-back, and a buffer that is still mapped cannot be the
    // target of a submitted copy.
    wgpu_buffer_unmap(ctx.buffer);
}

// The shared objects are made in the order they need each other: the surface, an adapter for that
// surface, the device of the adapter, the queue of the device. Steps that an earlier construction
// has completed are skipped. A step that throws leaves its shared member as it was, so the next
// construction tries it again.
fx_gpu::fx_gpu(std::uint32_t width, std::uint32_t height, const rak::fx_resources& resources, void* render_surface)
{
    auto& shared = context();
    // The hook goes in before the surface, adapter and device are asked for, so that errors from
    // those calls are logged too.
    if (!shared.log_hook_installed) {
        wgpu_set_log_level(static_cast<std::uint32_t>(log_level::error));
        wgpu_set_log_callback(log_callback);
        shared.log_hook_installed = true;
    }
    ZYK_ASSERT_MSG(render_surface != nullptr, "need to set render surface before using.");
    const auto& window = *static_cast<const native_window*>(render_surface);
    if (!shared.surface || !(window == shared.window)) {
        shared.surface = wgpu_create_surface_from_xlib_window(window.display, window.window).release();
        // Stored only after the surface has been made, so that a failure leaves the old window
        // paired with the old surface.
        shared.window = window;
    }
    m_surface = shared.surface;
    if (!shared.adapter) {
        shared.adapter = wgpu_request_adapter(m_surface);
    }
    if (!shared.device) {
        shared.device = wgpu_adapter_request_device(shared.adapter.get()).release();
    }
    if (!shared.queue) {
        shared.queue = wgpu_device_get_default_queue(shared.device).release();
    }
    m_adapter = shared.adapter.get();
    m_device = shared.device;
    m_queue = shared.queue;
    // Must be known before create_swapchain, which configures the surface and builds the present
    // pipeline with this format.
    m_surface_format = wgpu_surface_preferred_format(m_surface, m_adapter);
    m_resources = std::make_unique<gpu_resources>(m_device, m_queue, width, height, resources);
    create_swapchain(width, height);
}

fx_gpu::~fx_gpu() = default;

void fx_gpu::create_swapchain(std::uint32_t width, std::uint32_t height)
{
    width = width == 0 ? 1 : width;
    height = height == 0 ? 1 : height;
    // The same size is skipped only while the surface is configured. After a failed configuration,
    // asking for the same size again makes a new attempt.
    if (m_configured && width == m_width && height == m_height) {
        return;
    }
    // A new configuration replaces the previous one, and with it the surface
    // textures the previous one held.
    if (m_configured) {
        wgpu_surface_unconfigure(m_surface);
        // Cleared before the new configuration is tried, so a failure below leaves it false and
        // draw records nothing.
        m_configured = false;
    }
    m_width = width;
    m_height = height;
    // The error comes back as text, and an empty text means success.
    if (const auto error = wgpu_surface_configure(m_surface, m_device, m_surface_format, width, height);
        !error.empty()) {
        // Without a swap chain nothing is drawn or read back until a
        // resize succeeds.
        release_present_objects();
        m_read_back.reset();
        m_main_view.reset();
        // read_pixels tests this handle: with it empty, it returns and leaves its destination
        // untouched.
        m_main_texture.reset();
        ZYK_THROW(std::runtime_error, "can't create swapchain");
    }
    m_configured = true;

    // The three usages match the three users of the texture: the frame's passes render into it,
    // the present pipeline samples it, and read_pixels copies from it.
    create_texture_image(m_device,
                         {"main_draw_tex", "main_draw_texview", native::texture_format::bgra8unorm, width, height, 1,
                          native::texture_usage::render_attachment | native::texture_usage::texture_binding |
                              native::texture_usage::copy_src},
                         m_main_texture, m_main_view);
    if (m_present_objects) {
        release_present_objects();
    }
    // Has to follow the new texture, because the present bind group holds the main view and would
    // otherwise keep referring to the old one.
    build_present_pipeline();
    m_present_objects = true;
    // The buffer was sized for the previous frame size; read_pixels makes one of the new size when
    // it is next called.
    m_read_back.reset();
}

// May run with nothing built, as when the very first configuration fails.
void fx_gpu::release_present_objects()
{
    m_present_pipeline.reset();
    m_present_group.reset();
    m_present_layout.reset();
    m_present_sampler.reset();
    m_present_objects = false;
}

// Needs m_main_view and m_surface_format to be set. The attachment is prepared here without a
// view, because the surface hands out its texture frame by frame; present fills the view in.
void fx_gpu::build_present_pipeline()
{
    m_present_attachment = {};
    m_present_attachment.load_op = native::load_op::clear;
    m_present_attachment.store_op = native::store_op::store;
    m_present_attachment.clear_value = {0., 0., 0., 0.};

    native::sampler_descriptor sampler;
    sampler.address_mode_u = native::address_mode::clamp_to_edge;
    sampler.address_mode_v = native::address_mode::clamp_to_edge;
    sampler.address_mode_w = native::address_mode::clamp_to_edge;
    // The draw texture and the surface are configured at one size, so blending neighbouring texels
    // is not wanted.
    sampler.mag_filter = native::filter_mode::nearest;
    sampler.min_filter = native::filter_mode::nearest;
    sampler.mipmap_filter = native::filter_mode::nearest;
    sampler.lod_min_clamp = 0.f;
    sampler.lod_max_clamp = 100.f;
    m_present_sampler = wgpu_device_create_sampler(m_device, sampler);

    native::bind_group_layout_entry entries[2];
    entries[0].binding = 0;
    entries[0].visibility = native::shader_stage::fragment;
    // A float_ texture may be paired with the filtering sampler of the second entry because the
    // main draw texture is bgra8unorm, a filterable format.
    entries[0].texture.sample_type = native::texture_sample_type::float_;
    entries[0].texture.view_dimension = native::texture_view_dimension::d2;
    entries[0].texture.multisampled = 0;
    entries[1].binding = 1;
    entries[1].visibility = native::shader_stage::fragment;
    entries[1].sampler.type = native::sampler_binding_type::filtering;
    native::bind_group_layout_descriptor layout;
    layout.entry_count = 2;
    layout.entries = entries;
    m_present_layout = wgpu_device_create_bind_group_layout(m_device, layout);

    native::bind_group_entry bindings[2];
    bindings[0].binding = 0;
    bindings[0].texture_view = m_main_view.get();
    bindings[1].binding = 1;
    bindings[1].sampler = m_present_sampler.get();
    native::bind_group_descriptor group;
    group.layout = m_present_layout.get();
    group.entry_count = 2;
    group.entries = bindings;
    m_present_group = wgpu_device_create_bind_group(m_device, group);

    const native::bind_group_layout_t layouts[] = {m_present_layout.get()};
    native::pipeline_layout_descriptor pipeline_layout;
    pipeline_layout.bind_group_layout_count = 1;
    pipeline_layout.bind_group_layouts = layouts;
    // The pipeline layout and the two shader modules are needed only to create the pipeline, which
    // keeps what it uses, so they are locals.
    const auto pipeline_layout_object = wgpu_device_create_pipeline_layout(m_device, pipeline_layout);
    const auto vertex_module = wgpu_device_create_shader_module(m_device, present_vert_spirv);
    const auto fragment_module = wgpu_device_create_shader_module(m_device, present_frag_spirv);

    // The descriptors below refer to each other by pointer, so blend, target and fragment must
    // stay alive until the pipeline has been created.
    native::blend_state blend;
    // Source times one plus destination times zero replaces what is there: 0.25 drawn over 0.75
    // gives 0.25, in alpha as in colour.
    blend.color = {native::blend_operation::add, native::blend_factor::one, native::blend_factor::zero};
    blend.alpha = blend.color;
    native::color_target_state target;
    // The surface's own format (rgba8unorm on OpenGL), not the draw texture's.
    target.format = m_surface_format;
    target.blend = &blend;
    target.write_mask = native::color_write_mask::all;
    native::fragment_state fragment;
    fragment.module = fragment_module.get();
    fragment.entry_point = "main";
    fragment.target_count = 1;
    fragment.targets = &target;
    native::render_pipeline_descriptor pipeline;
    pipeline.layout = pipeline_layout_object.get();
    pipeline.vertex.module = vertex_module.get();
    pipeline.vertex.entry_point = "main";
    pipeline.primitive.topology = native::primitive_topology::triangle_list;
    pipeline.primitive.front_face = native::front_face::ccw;
    pipeline.primitive.cull_mode = native::cull_mode::none;
    pipeline.multisample.count = 1;
    pipeline.multisample.mask = 0xFFFFFFFFu;
    pipeline.fragment = &fragment;
    m_present_pipeline = wgpuDeviceCreateRenderPipeline(m_device, pipeline);
}

void fx_gpu::add_resources(const rak::fx_resources& resources)
{
    // Passes the size create_swapchain stored, in which a zero has already become 1.
    m_resources->add(m_device, m_queue, m_width, m_height, resources);
}

void fx_gpu::resize(std::uint32_t width, std::uint32_t height)
{
    // Throws when the surface cannot be configured, in which case the resource targets below keep
    // their old size.
    create_swapchain(width, height);
    m_resources->resize_targets(m_device, width, height);
    // Waits for submitted work, which may still be using the textures that were just replaced.
    wgpu_device_poll(m_device, true);
}

void fx_gpu::set_native_texture(std::uint32_t, std::uint32_t)
{
    ZYK_ASSERT_MSG(false, "cannot use native handlers with webgpu backend");
}

void fx_gpu::update_texture(std::uint32_t texture_idx,
                            rak::attachment_format format,
                            std::uint32_t width,
                            std::uint32_t height,
                            const std::uint8_t* data)
{
    m_resources->update_texture(m_device, m_queue, texture_idx, format, width, height, data);
}

void fx_gpu::update_vertex_buffer(std::uint32_t vertex_source_idx, const std::uint8_t* data)
{
    m_resources->update_vertex_buffer(m_queue, vertex_source_idx, data);
}

void fx_gpu::update_parameters(std::uint32_t parameter_idx, const std::uint8_t* data)
{
    // No queue is involved here: the values go to the GPU with the upload at the start of the next
    // execute_commands.
    m_resources->uniforms.update_parameters(parameter_idx, data);
}

void fx_gpu::set_shader_texture(std::uint32_t shader_idx, std::uint32_t sampler_idx, std::uint32_t choice)
{
    zyk::rak::internal::check_index(shader_idx, m_resources->pipeline_slots.size(), "shader");
    // Needs no device, since the effect comes with the next frame: execute_commands refreshes the
    // slot's bind groups, and its draw rebuilds the pipeline if the chosen texture no longer fits
    // the layout.
    m_resources->pipeline_slots[shader_idx].set_texture(sampler_idx, choice);
}

void fx_gpu::draw(const std::vector<rak::render_command>& commands, std::uint64_t mask, bool present)
{
    surface_frame frame;
    if (present) {
        frame = wgpu_surface_get_current_texture_view(m_surface);
        if (!frame.view) {
            ZYK_THROW(std::runtime_error, "wgpu_swap_chain_get_next_texture failed");
        }
    }
    // After a failed configuration there is no main draw view to render into.
    if (!m_configured) {
        return;
    }
    // The device refuses an invalid frame command buffer by command buffer
    // and says so only to its error callback: the frame's errors are
    // collected here and fail the draw, so a frame that was never drawn is
    // not taken for a picture.
    wgpu_device_push_error_scope(m_device);
    // The scope has to be popped when an exception leaves as well: scopes nest, and one left
    // behind would stay on the device that the whole process shares. Its text is dropped in favour
    // of the exception under way.
    try {
        execute_commands(*m_resources, m_device, m_queue, m_main_view.get(), commands, mask);
        // Presenting happens inside the scope, so a validation error in the present pass fails the
        // draw too.
        if (present) {
            this->present(frame);
        }
    } catch (...) {
        (void)wgpu_device_pop_error_scope(m_device);
        throw;
    }
    if (const auto error = wgpu_device_pop_error_scope(m_device); !error.empty()) {
        ZYK_THROW(std::runtime_error, "The frame was not drawn: " << error);
    }
}

void fx_gpu::draw_and_read_pixels(const std::vector<rak::render_command>& commands,
                                  std::uint64_t mask,
                                  std::uint8_t* destination)
{
    // Nothing is acquired from the surface or shown on it. If the draw throws, read_pixels is not
    // reached and the destination keeps its contents.
    draw(commands, mask, false);
    read_pixels(destination);
}

// Goes out as a command buffer of its own after the frame's. The queue runs them in the order
// submitted, so the main texture is complete when it is sampled here.
void fx_gpu::present(const surface_frame& frame)
{
    const auto encoder = wgpu_device_create_command_encoder(m_device, nullptr);
    m_present_attachment.view = frame.view.get();
    native::render_pass_descriptor descriptor;
    descriptor.color_attachment_count = 1;
    descriptor.color_attachments = &m_present_attachment;
    auto pass = wgpu_command_encoder_begin_render_pass(encoder.get(), descriptor);
    wgpu_render_pass_set_pipeline(pass.get(), m_present_pipeline.get());
    wgpu_render_pass_set_bind_group(pass.get(), 0, m_present_group.get());
    // Three vertices make one triangle. No vertex buffer is bound and the pipeline declares none,
    // so the vertex shader has to produce the positions itself.
    wgpu_render_pass_draw(pass.get(), 3, 1, 0, 0);
    wgpu_render_pass_end_pass(pass);
    // The view belongs to the caller's frame, so the member must not hold on to it past this call.
    m_present_attachment.view = nullptr;
    const auto commands = wgpu_command_encoder_finish(encoder.get());
    wgpu_queue_submit(m_queue, commands.get());
    wgpu_surface_present(m_surface);
}

void fx_gpu::read_pixels(std::uint8_t* destination)
{
    if (!m_main_texture) {
        return;
    }
    // WebGPU wants the rows of a texture-to-buffer copy 256-byte aligned. A width of 100 has 400
    // bytes of texels and a pitch of 512; a width of 64 fills its 256 exactly.
    const std::uint32_t pitch = read_back_row_pitch(m_width);
    const std::uint64_t size = std::uint64_t{pitch} * m_height;
    // Kept from one read-back to the next. create_swapchain drops it whenever the size changes, so
    // a buffer found here has the right size.
    if (!m_read_back) {
        native::buffer_descriptor descriptor;
        descriptor.label = "read_pixels_buf";
        descriptor.size = size;
        descriptor.usage = native::buffer_usage::map_read | native::buffer_usage::copy_dst;
        m_read_back = wgpu_device_create_buffer(m_device, descriptor);
    }
    const auto encoder = wgpu_device_create_command_encoder(m_device, "read pixels command encoder");
    native::texel_copy_texture_info source;
    source.texture = m_main_texture.get();
    native::texel_copy_buffer_info target;
    target.buffer = m_read_back.get();
    target.layout = {0, pitch, m_height};
    wgpu_command_encoder_copy_texture_to_buffer(encoder.get(), source, target, {m_width, m_height, 1});
    const auto commands = wgpu_command_encoder_finish(encoder.get());
    wgpu_queue_submit(m_queue, commands.get());

    const auto ctx = std::make_shared<read_pixels_context>();
    *ctx = {m_read_back.get(), destination, m_width, m_height, pitch};
    // Asked for only after the copy has been submitted, so the mapping waits for the copy and
    // shows the new frame. The callback gets a reference of its own and deletes it.
    wgpu_buffer_map_read_async(m_read_back.get(), 0, size, read_pixels_callback,
                               new std::shared_ptr<read_pixels_context>(ctx));
    try {
        // The callback runs inside this blocking poll, so the destination has been filled by the
        // time a successful wait returns.
        wgpu_device_poll(m_device, true);
    } catch (...) {
        // If the callback ran before the poll failed, it has already unmapped the buffer, which
        // can then be kept.
        if (!ctx->called) {
            // The mapping is still pending: its callback must find nothing
            // to write, and the buffer goes, which cancels the mapping.
            ctx->destination = nullptr;
            ctx->buffer = nullptr;
            m_read_back.reset();
        }
        throw;
    }
    if (ctx->status != native::map_async_status::success) {
        ZYK_THROW(std::runtime_error, "The frame could not be read back: its buffer could not be mapped");
    }
}

} // namespace rak_wgpu

namespace zyk::rak::internal {

// Hands the back end out through the base class of zyk::rak, so callers need not know rak_wgpu.
// The leading :: is required: inside this namespace a plain rak would mean zyk::rak.
std::unique_ptr<fx_gpu> create_wgpu_device(std::uint32_t width,
                                           std::uint32_t height,
                                           const ::rak::fx_resources& resources,
                                           void* native_surface)
{
    return std::make_unique<rak_wgpu::fx_gpu>(width, height, resources, native_surface);
}

} // namespace zyk::rak::internal
