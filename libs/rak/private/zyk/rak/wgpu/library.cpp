/*
 * Wraps the WebGPU C interface in functions that take raw objects and return owning handles.
 * Requests that the library answers by callback (adapter, device, error scope) are made blocking:
 * the callback fills a struct on the caller's stack while wait_for waits for the future. Buffer
 * mappings stay asynchronous; their futures collect in the shared instance_state until a waiting
 * wgpu_device_poll takes them. Messages from the library pass through forward_message to one
 * process-wide callback. The usual order is adapter, device, queue, and then the resource, pass
 * and submit wrappers.
 */
#include <zyk/rak/wgpu/library.hpp>

#include <zyk/utils/error.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rak_wgpu {
namespace {

using native::api;

// Waiting for one future never takes longer than this; a longer wait means
// the library hangs.
constexpr std::uint64_t wait_timeout_ns = 60ull * 1000 * 1000 * 1000;

// Atomics, because the library may report from a thread other than the one that sets them. The
// level is an upper bound: messages with a larger level number are dropped.
std::atomic<std::uint32_t> g_log_level{0};
std::atomic<log_callback_fn> g_log_callback{nullptr};
// Set by wgpu_give_up_next_poll and cleared by the next waiting poll.
std::atomic<bool> g_give_up_next_poll{false};

// Without a callback, messages are discarded. The acquire load pairs with the release store in
// wgpu_set_log_callback, so whatever was prepared before installing the callback is visible to it
// here.
void forward_message(log_level level, native::string_view message)
{
    const auto threshold = g_log_level.load(std::memory_order_relaxed);
    const auto callback = g_log_callback.load(std::memory_order_acquire);
    if (!callback || static_cast<std::uint32_t>(level) > threshold) {
        return;
    }
    // A string_view need not end in a null character, so the callback gets a copy that does. The
    // pointer is valid only during the call.
    const std::string text(message.view());
    callback(static_cast<std::uint32_t>(level), text.c_str());
}

log_level level_of(native::logging_type type)
{
    switch (type) {
    case native::logging_type::error:
        return log_level::error;
    case native::logging_type::warning:
        return log_level::warning;
    case native::logging_type::info:
        return log_level::info;
    case native::logging_type::verbose:
        break;
    }
    // Verbose messages and values the switch does not list both count as debug.
    return log_level::debug;
}

void on_device_log(native::logging_type type, native::string_view message, void*, void*)
{
    forward_message(level_of(type), message);
}

// Receives errors that no open error scope caught; those caught by a scope come back from
// wgpu_device_pop_error_scope instead.
void on_uncaptured_error(const native::device_t*, native::error_type, native::string_view message, void*, void*)
{
    forward_message(log_level::error, message);
}

void on_device_lost(const native::device_t*, native::device_lost_reason reason, native::string_view message, void*, void*)
{
    // These reasons belong to an orderly end of the device or instance and are not reported as
    // errors.
    if (reason == native::device_lost_reason::destroyed || reason == native::device_lost_reason::callback_cancelled) {
        return;
    }
    forward_message(log_level::error, message);
}

// The process-wide instance and the futures of read mappings not yet waited
// for.
struct instance_state {
    instance_handle instance;
    // Guards pending_maps. The instance needs no lock, since it does not change after
    // construction.
    std::mutex mutex;
    std::vector<native::future> pending_maps;

    instance_state()
    {
        native::instance_descriptor descriptor;
        // wgpuInstanceWaitAny accepts a timeout other than 0 only on an instance created with this
        // capability; wait_for depends on it.
        descriptor.capabilities.timed_wait_any_enable = 1;
        instance = instance_handle(api().wgpuCreateInstance(&descriptor));
        if (!instance) {
            ZYK_THROW(std::runtime_error, "The WebGPU library cannot create an instance");
        }
    }
};

// The first call creates the instance, and the language makes this safe from several threads. If
// the constructor throws, the static stays uninitialized and the next call tries again.
instance_state& state()
{
    // Never destroyed: objects of the library may outlive every static.
    static auto* s = new instance_state();
    return *s;
}

// Waits for one future; false when it did not complete in time.
bool wait_for(native::future future)
{
    native::future_wait_info info{future, 0};
    const auto status = api().wgpuInstanceWaitAny(wgpu_instance(), 1, &info, wait_timeout_ns);
    return status == native::wait_status::success && info.completed;
}

// Dawn's OpenGL back end reaches the GPU through EGL; with no display to
// connect to, EGL must use its surfaceless platform.
void choose_egl_platform()
{
    // A variable that is set but empty counts as unset.
    const auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return !value || !*value;
    };
    if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("EGL_PLATFORM")) {
        ::setenv("EGL_PLATFORM", "surfaceless", 0);
    }
}

// The outcome of an adapter or device request.
template<typename T>
struct request {
    T object = nullptr;
    std::string message;
};

template<typename T>
void on_requested(native::request_status status, T object, native::string_view message, void* userdata, void*)
{
    // `userdata` must point to a request of the same T as the callback, since the cast cannot
    // check it.
    auto& r = *static_cast<request<T>*>(userdata);
    if (status == native::request_status::success) {
        r.object = object;
    } else {
        // Copied, because the view's text belongs to the library and lasts only for the callback.
        r.message = std::string(message.view());
    }
}

// Carries the caller's callback and context through the single userdata pointer; allocated by
// wgpu_buffer_map_read_async and deleted by on_buffer_mapped.
struct map_request {
    buffer_map_callback_fn callback;
    void* context;
};

void on_buffer_mapped(native::map_async_status status, native::string_view, void* userdata, void*)
{
    const auto* request = static_cast<map_request*>(userdata);
    // Copied and freed before the callback runs, so the memory is returned even if the callback
    // throws. A failed mapping takes the same path, with the failure in `status`.
    const map_request copy = *request;
    delete request;
    copy.callback(status, copy.context);
}

// Does nothing: wgpu_device_poll needs only the future of the finished work, but the request takes
// a callback.
void on_work_done(std::uint32_t, native::string_view, void*, void*) {}

} // namespace

void wgpu_set_log_level(std::uint32_t level)
{
    g_log_level.store(level, std::memory_order_relaxed);
}

// Null turns forwarding off. The callback may be called from threads of the library and must cope
// with that.
void wgpu_set_log_callback(log_callback_fn callback)
{
    g_log_callback.store(callback, std::memory_order_release);
}

// The result is borrowed and must not be released by the caller. The first call creates the
// instance and can therefore throw.
native::instance_t wgpu_instance()
{
    return state().instance.get();
}

surface_handle wgpu_create_surface_from_xlib_window(void* display, std::uint64_t window)
{
    // `source` is linked into the descriptor by address, so both must live until the surface has
    // been created.
    native::surface_source_xlib_window source;
    source.display = display;
    source.window = window;
    native::surface_descriptor descriptor;
    descriptor.next_in_chain = &source.chain;
    surface_handle surface(api().wgpuInstanceCreateSurface(wgpu_instance(), &descriptor));
    if (!surface) {
        ZYK_THROW(std::runtime_error, "The WebGPU library cannot create a surface for X11 window " << window);
    }
    return surface;
}

// Tries each back end up to three times and returns the first adapter found. A null
// `compatible_surface` asks for off-screen use and adds desktop OpenGL as a second choice.
adapter_handle wgpu_request_adapter(native::surface_t compatible_surface)
{
    // Must come before the first request, since EGL reads the variable when it starts up.
    choose_egl_platform();
    std::string reasons;
    // OpenGL ES first. The library's desktop OpenGL back end renders but
    // shows nothing in X11 windows: it serves off-screen use only, never an
    // adapter that must present. EGL's start-up fails now and then on a
    // loaded machine (the first one of a process): each back end is tried a
    // few times.
    constexpr int attempts = 3;
    std::vector<native::backend_type> backends{native::backend_type::opengles};
    if (!compatible_surface) {
        backends.push_back(native::backend_type::opengl);
    }
    for (const auto backend : backends) {
        for (int attempt = 0; attempt < attempts; ++attempt) {
            if (attempt > 0) {
                // Waits 100 ms before the second attempt and 200 ms before the third; the first
                // runs at once. With two back ends that adds up to at most 600 ms of sleep.
                std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
            }
            native::request_adapter_options options;
            options.feature_level = native::feature_level::compatibility;
            options.backend_type = backend;
            options.compatible_surface = compatible_surface;
            request<native::adapter_t> outcome;
            native::request_adapter_callback_info callback;
            callback.mode = native::callback_mode::wait_any_only;
            callback.callback = on_requested<native::adapter_t>;
            callback.userdata1 = &outcome;
            // A request that does not complete ends the search at once; only requests answered
            // without an adapter are tried again.
            if (!wait_for(api().wgpuInstanceRequestAdapter(wgpu_instance(), &options, callback))) {
                ZYK_THROW(std::runtime_error, "The WebGPU adapter request did not complete");
            }
            if (outcome.object) {
                return adapter_handle(outcome.object);
            }
            // Keeps the message of a back end's last attempt only, so the final error has one
            // reason per back end, separated by "; ".
            if (attempt == attempts - 1) {
                reasons += (reasons.empty() ? "" : "; ") + outcome.message;
            }
        }
    }
    ZYK_THROW(std::runtime_error,
              "No WebGPU adapter is available ("
                  << (compatible_surface ? "OpenGL ES over EGL was tried for a window"
                                         : "OpenGL ES and OpenGL over EGL were tried")
                  << "): " << reasons);
}

// If the library gives no information, the result keeps its default values and no error is raised.
adapter_description wgpu_adapter_describe(native::adapter_t adapter)
{
    native::adapter_info info;
    adapter_description result;
    if (api().wgpuAdapterGetInfo(adapter, &info) == native::status::success) {
        result.backend = info.backend_type;
        // The strings are copied before wgpuAdapterInfoFreeMembers frees the memory the views
        // point into.
        result.device = std::string(info.device.view());
        result.description = std::string(info.description.view());
        api().wgpuAdapterInfoFreeMembers(info);
    }
    return result;
}

// The error and loss callbacks go into the descriptor, so they are in place from the device's
// first moment. The logging callback can be set only once the device exists.
device_handle wgpu_adapter_request_device(native::adapter_t adapter)
{
    native::device_descriptor descriptor;
    descriptor.label = "zyk device";
    // Lets the library report the loss when it happens, from any thread, without waiting for a
    // poll.
    descriptor.device_lost.mode = native::callback_mode::allow_spontaneous;
    descriptor.device_lost.callback = on_device_lost;
    descriptor.uncaptured_error.callback = on_uncaptured_error;
    request<native::device_t> outcome;
    native::request_device_callback_info callback;
    callback.mode = native::callback_mode::wait_any_only;
    callback.callback = on_requested<native::device_t>;
    callback.userdata1 = &outcome;
    if (!wait_for(api().wgpuAdapterRequestDevice(adapter, &descriptor, callback))) {
        ZYK_THROW(std::runtime_error, "The WebGPU device request did not complete");
    }
    if (!outcome.object) {
        ZYK_THROW(std::runtime_error, "No WebGPU device could be created: " << outcome.message);
    }
    native::logging_callback_info logging;
    logging.callback = on_device_log;
    api().wgpuDeviceSetLoggingCallback(outcome.object, logging);
    return device_handle(outcome.object);
}

// The library returns a new reference on each call, so each handle releases its own and the queue
// lives on with the device.
queue_handle wgpu_device_get_default_queue(native::device_t device)
{
    return queue_handle(api().wgpuDeviceGetQueue(device));
}

// Without `wait`, runs the callbacks that are ready and returns. With `wait`, blocks until the
// work submitted so far is done and the pending read mappings, of whichever device, have
// completed; throws if one of them does not.
void wgpu_device_poll(native::device_t device, bool wait)
{
    if (!wait) {
        api().wgpuInstanceProcessEvents(wgpu_instance());
        return;
    }
    const queue_handle queue = wgpu_device_get_default_queue(device);
    native::queue_work_done_callback_info callback;
    callback.mode = native::callback_mode::wait_any_only;
    callback.callback = on_work_done;
    std::vector<native::future> futures{api().wgpuQueueOnSubmittedWorkDone(queue.get(), callback)};
    {
        // The futures are taken out under the lock but waited for after it is released. Map
        // callbacks run during the wait and may start another mapping, which locks the same mutex.
        auto& s = state();
        const std::lock_guard lock(s.mutex);
        futures.insert(futures.end(), s.pending_maps.begin(), s.pending_maps.end());
        s.pending_maps.clear();
    }
    // The exchange clears the flag, so one request affects one waiting poll; a poll without `wait`
    // returns earlier and leaves it set.
    const bool give_up = g_give_up_next_poll.exchange(false);
    bool done = !give_up;
    for (const auto& future : futures) {
        // wait_for stands before `done`, so a future that failed does not keep the later ones from
        // being waited for. When giving up, the first operand is false and nothing is waited for.
        done = !give_up && wait_for(future) && done;
    }
    if (!done) {
        ZYK_THROW(std::runtime_error, "The WebGPU device did not finish its work in time");
    }
}

// Makes the next waiting poll throw its timeout error without waiting.
void wgpu_give_up_next_poll()
{
    g_give_up_next_poll.store(true);
}

// Each push needs a matching wgpu_device_pop_error_scope, because scopes nest like a stack. The
// filter catches validation errors only; others pass to an enclosing scope or to
// on_uncaptured_error.
void wgpu_device_push_error_scope(native::device_t device)
{
    api().wgpuDevicePushErrorScope(device, native::error_filter::validation);
}

// Closes the innermost scope and waits for its result. An empty string means no error was caught.
std::string wgpu_device_pop_error_scope(native::device_t device)
{
    struct outcome {
        bool error = false;
        std::string message;
    } result;
    native::pop_error_scope_callback_info callback;
    callback.mode = native::callback_mode::wait_any_only;
    // A lambda without captures converts to the plain function pointer the library takes; it
    // reaches `result` through userdata instead.
    callback.callback = [](native::pop_error_scope_status status, native::error_type type, native::string_view message,
                           void* userdata, void*) {
        auto& r = *static_cast<outcome*>(userdata);
        if (status != native::pop_error_scope_status::success) {
            r = {true, "the error scope could not be read"};
        } else if (type != native::error_type::no_error) {
            r = {true, std::string(message.view())};
        }
    };
    callback.userdata1 = &result;
    if (!wait_for(api().wgpuDevicePopErrorScope(device, callback))) {
        ZYK_THROW(std::runtime_error, "The WebGPU error scope did not complete");
    }
    // Keeps an error without text apart from success, which is the empty string.
    if (result.error && result.message.empty()) {
        result.message = "unknown error";
    }
    return result.message;
}

native::texture_format wgpu_surface_preferred_format(native::surface_t surface, native::adapter_t adapter)
{
    native::surface_capabilities capabilities;
    if (api().wgpuSurfaceGetCapabilities(surface, adapter, &capabilities) != native::status::success) {
        ZYK_THROW(std::runtime_error, "The WebGPU surface gives no capabilities for this adapter");
    }
    // The library lists the preferred format first. It is read before the next call frees the
    // array.
    const auto format = capabilities.format_count > 0 ? capabilities.formats[0] : native::texture_format::undefined;
    api().wgpuSurfaceCapabilitiesFreeMembers(capabilities);
    if (format == native::texture_format::undefined) {
        ZYK_THROW(std::runtime_error, "The WebGPU surface offers no texture format");
    }
    return format;
}

// Returns the validation error text, or an empty string on success. The error scope around the
// call keeps a bad configuration from reaching the log as an uncaptured error.
std::string wgpu_surface_configure(native::surface_t surface,
                                   native::device_t device,
                                   native::texture_format format,
                                   std::uint32_t width,
                                   std::uint32_t height)
{
    wgpu_device_push_error_scope(device);
    native::surface_configuration configuration;
    configuration.device = device;
    configuration.format = format;
    configuration.usage = native::texture_usage::render_attachment;
    configuration.width = width;
    configuration.height = height;
    configuration.alpha_mode = native::composite_alpha_mode::auto_;
    // Frames are shown in order at the display's refresh; fifo is the mode every surface must
    // support.
    configuration.present_mode = native::present_mode::fifo;
    api().wgpuSurfaceConfigure(surface, &configuration);
    return wgpu_device_pop_error_scope(device);
}

void wgpu_surface_unconfigure(native::surface_t surface)
{
    api().wgpuSurfaceUnconfigure(surface);
}

surface_frame::texture_reference::texture_reference(texture_reference&& other) noexcept
    : object(std::exchange(other.object, nullptr))
{
}

// Releases the reference held so far before taking the other one. A plain texture_handle would not
// do here, since its traits also destroy the texture.
surface_frame::texture_reference& surface_frame::texture_reference::operator=(texture_reference&& other) noexcept
{
    if (this != &other) {
        if (object) {
            api().wgpuTextureRelease(object);
        }
        object = std::exchange(other.object, nullptr);
    }
    return *this;
}

surface_frame::texture_reference::~texture_reference()
{
    // The surface owns its textures: only our reference goes.
    if (object) {
        api().wgpuTextureRelease(object);
    }
}

// Returns an empty frame when the surface has no usable texture at the moment, so the caller must
// check the view before drawing. A suboptimal texture is still accepted.
surface_frame wgpu_surface_get_current_texture_view(native::surface_t surface)
{
    native::surface_texture current;
    api().wgpuSurfaceGetCurrentTexture(surface, &current);
    surface_frame frame;
    // Stored before the status is checked, so that the early returns below release the reference.
    frame.texture.object = current.texture;
    if (!current.texture || (current.status != native::surface_texture_status::success_optimal &&
                             current.status != native::surface_texture_status::success_suboptimal)) {
        return {};
    }
    native::texture_view_descriptor descriptor;
    descriptor.label = "surface_texview";
    frame.view = texture_view_handle(api().wgpuTextureCreateView(current.texture, &descriptor));
    if (!frame.view) {
        return {};
    }
    return frame;
}

void wgpu_surface_present(native::surface_t surface)
{
    api().wgpuSurfacePresent(surface);
}

// As with the creation functions below, the result is not checked here: WebGPU reports an invalid
// descriptor through the error scope or on_uncaptured_error, and the returned object may be
// non-null yet invalid.
texture_handle wgpu_device_create_texture(native::device_t device, const native::texture_descriptor& descriptor)
{
    return texture_handle(api().wgpuDeviceCreateTexture(device, &descriptor));
}

texture_view_handle wgpu_texture_create_view(native::texture_t texture, const native::texture_view_descriptor& descriptor)
{
    return texture_view_handle(api().wgpuTextureCreateView(texture, &descriptor));
}

sampler_handle wgpu_device_create_sampler(native::device_t device, const native::sampler_descriptor& descriptor)
{
    return sampler_handle(api().wgpuDeviceCreateSampler(device, &descriptor));
}

buffer_handle wgpu_device_create_buffer(native::device_t device, const native::buffer_descriptor& descriptor)
{
    return buffer_handle(api().wgpuDeviceCreateBuffer(device, &descriptor));
}

// The pointer is good until wgpu_buffer_unmap and needs a buffer that is mapped at that time.
// WebGPU wants the offset to be a multiple of 8 and the size a multiple of 4.
void* wgpu_buffer_get_mapped_range(native::buffer_t buffer, std::size_t offset, std::size_t size)
{
    return api().wgpuBufferGetMappedRange(buffer, offset, size);
}

// The variant for buffers mapped for reading, for which the library does not hand out a writable
// range.
const void* wgpu_buffer_get_const_mapped_range(native::buffer_t buffer, std::size_t offset, std::size_t size)
{
    return api().wgpuBufferGetConstMappedRange(buffer, offset, size);
}

void wgpu_buffer_unmap(native::buffer_t buffer)
{
    api().wgpuBufferUnmap(buffer);
}

// The data is copied during the call, so the caller may reuse its memory at once.
void wgpu_queue_write_texture(native::queue_t queue,
                              const native::texel_copy_texture_info& destination,
                              const void* data,
                              std::size_t size,
                              const native::texel_copy_buffer_layout& layout,
                              const native::extent_3d& extent)
{
    api().wgpuQueueWriteTexture(queue, &destination, data, size, &layout, &extent);
}

// Copies `data` during the call as well. WebGPU requires both offset and size to be multiples of
// 4.
void wgpu_queue_write_buffer(native::queue_t queue,
                             native::buffer_t buffer,
                             std::uint64_t offset,
                             const void* data,
                             std::size_t size)
{
    api().wgpuQueueWriteBuffer(queue, buffer, offset, data, size);
}

shader_module_handle wgpu_device_create_shader_module(native::device_t device,
                                                      std::span<const std::uint32_t> words,
                                                      const char* label)
{
    native::shader_source_spirv source;
    // The size counts 32-bit words, not bytes: a module of 400 bytes gives 100.
    source.code_size = static_cast<std::uint32_t>(words.size());
    source.code = words.data();
    native::shader_module_descriptor descriptor;
    descriptor.next_in_chain = &source.chain;
    descriptor.label = label;
    return shader_module_handle(api().wgpuDeviceCreateShaderModule(device, &descriptor));
}

bind_group_layout_handle wgpu_device_create_bind_group_layout(native::device_t device,
                                                              const native::bind_group_layout_descriptor& descriptor)
{
    return bind_group_layout_handle(api().wgpuDeviceCreateBindGroupLayout(device, &descriptor));
}

pipeline_layout_handle wgpu_device_create_pipeline_layout(native::device_t device,
                                                          const native::pipeline_layout_descriptor& descriptor)
{
    return pipeline_layout_handle(api().wgpuDeviceCreatePipelineLayout(device, &descriptor));
}

render_pipeline_handle wgpuDeviceCreateRenderPipeline(native::device_t device,
                                                      const native::render_pipeline_descriptor& descriptor)
{
    // The qualified call reaches the library's function of the same name; without api() this
    // wrapper would be named instead.
    return render_pipeline_handle(api().wgpuDeviceCreateRenderPipeline(device, &descriptor));
}

bind_group_handle wgpu_device_create_bind_group(native::device_t device, const native::bind_group_descriptor& descriptor)
{
    return bind_group_handle(api().wgpuDeviceCreateBindGroup(device, &descriptor));
}

command_encoder_handle wgpu_device_create_command_encoder(native::device_t device, const char* label)
{
    native::command_encoder_descriptor descriptor;
    descriptor.label = label;
    return command_encoder_handle(api().wgpuDeviceCreateCommandEncoder(device, &descriptor));
}

render_pass_handle wgpu_command_encoder_begin_render_pass(native::command_encoder_t encoder,
                                                          const native::render_pass_descriptor& descriptor)
{
    return render_pass_handle(api().wgpuCommandEncoderBeginRenderPass(encoder, &descriptor));
}

void wgpu_render_pass_set_pipeline(native::render_pass_encoder_t pass, native::render_pipeline_t pipeline)
{
    api().wgpuRenderPassEncoderSetPipeline(pass, pipeline);
}

void wgpu_render_pass_set_bind_group(native::render_pass_encoder_t pass, std::uint32_t index, native::bind_group_t group)
{
    // The last two arguments say that no dynamic offsets are used, so layouts bound here must not
    // declare any.
    api().wgpuRenderPassEncoderSetBindGroup(pass, index, group, 0, nullptr);
}

void wgpu_render_pass_set_vertex_buffer(native::render_pass_encoder_t pass,
                                        std::uint32_t slot,
                                        native::buffer_t buffer,
                                        std::uint64_t offset,
                                        std::uint64_t size)
{
    api().wgpuRenderPassEncoderSetVertexBuffer(pass, slot, buffer, offset, size);
}

void wgpu_render_pass_set_index_buffer(native::render_pass_encoder_t pass,
                                       native::buffer_t buffer,
                                       native::index_format format,
                                       std::uint64_t offset,
                                       std::uint64_t size)
{
    api().wgpuRenderPassEncoderSetIndexBuffer(pass, buffer, format, offset, size);
}

void wgpu_render_pass_draw(native::render_pass_encoder_t pass,
                           std::uint32_t vertex_count,
                           std::uint32_t instance_count,
                           std::uint32_t first_vertex,
                           std::uint32_t first_instance)
{
    api().wgpuRenderPassEncoderDraw(pass, vertex_count, instance_count, first_vertex, first_instance);
}

// `base_vertex` is added to each index read and may be negative: index 3 with a base of -2 fetches
// vertex 1.
void wgpu_render_pass_draw_indexed(native::render_pass_encoder_t pass,
                                   std::uint32_t index_count,
                                   std::uint32_t instance_count,
                                   std::uint32_t first_index,
                                   std::int32_t base_vertex,
                                   std::uint32_t first_instance)
{
    api().wgpuRenderPassEncoderDrawIndexed(pass, index_count, instance_count, first_index, base_vertex, first_instance);
}

// Takes the handle by reference and leaves it empty, so a second call does nothing. The pass must
// be ended before its encoder is finished.
void wgpu_render_pass_end_pass(render_pass_handle& pass)
{
    if (pass) {
        api().wgpuRenderPassEncoderEnd(pass.get());
        pass.reset();
    }
}

// Here WebGPU requires the destination's bytes per row to be a multiple of 256: a row of 100
// texels of 4 bytes has 400 bytes and needs 512.
void wgpu_command_encoder_copy_texture_to_buffer(native::command_encoder_t encoder,
                                                 const native::texel_copy_texture_info& source,
                                                 const native::texel_copy_buffer_info& destination,
                                                 const native::extent_3d& size)
{
    api().wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &size);
}

// The encoder can record nothing more afterwards, but its handle must still be released.
command_buffer_handle wgpu_command_encoder_finish(native::command_encoder_t encoder)
{
    return command_buffer_handle(api().wgpuCommandEncoderFinish(encoder, nullptr));
}

// The caller keeps its reference and releases it as usual; a command buffer can be submitted only
// once.
void wgpu_queue_submit(native::queue_t queue, native::command_buffer_t commands)
{
    api().wgpuQueueSubmit(queue, 1, &commands);
}

// `callback` runs later, inside a wgpu_device_poll with or without `wait`, and `context` must stay
// valid until then.
void wgpu_buffer_map_read_async(native::buffer_t buffer,
                                std::size_t offset,
                                std::size_t size,
                                buffer_map_callback_fn callback,
                                void* context)
{
    native::buffer_map_callback_info info;
    info.mode = native::callback_mode::allow_process_events;
    info.callback = on_buffer_mapped;
    // Ownership passes to on_buffer_mapped, which frees it whatever the outcome of the mapping.
    info.userdata1 = new map_request{callback, context};
    const auto future = api().wgpuBufferMapAsync(buffer, native::map_mode::read, offset, size, info);
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    // Recorded so that a waiting poll can wait for this mapping too; the lock covers the shared
    // list only.
    s.pending_maps.push_back(future);
}

} // namespace rak_wgpu
