/*
 * A handle stores one raw object pointer and passes it to the handle_traits specialization of its
 * type when it lets go of it: in the destructor, in reset and in move assignment. The traits call
 * the library through native::api() at that moment, so the library must still be usable when the
 * last handle dies. Null is the empty state and never reaches a release call.
 */
#pragma once

// Owning handles of WebGPU objects: move-only, released when they go out of
// scope. Buffers and textures are destroyed (their memory freed at once)
// before their reference is released.

#include <zyk/rak/wgpu/native/library.hpp>

#include <utility>

namespace rak_wgpu {

// Declared but not defined: a handle of a type without a specialization fails to compile instead
// of leaking its object.
template<typename T>
struct handle_traits;

// `release_call` names a member of the table native::api() returns; the pasted text is resolved
// against it, so a misspelt name is a compile error.
#define ZYK_WGPU_HANDLE_TRAITS(type, release_call)                          \
    template<>                                                              \
    struct handle_traits<native::type> {                                    \
        static void release(native::type object) { native::api().release_call(object); } \
    };

ZYK_WGPU_HANDLE_TRAITS(instance_t, wgpuInstanceRelease)
ZYK_WGPU_HANDLE_TRAITS(adapter_t, wgpuAdapterRelease)
ZYK_WGPU_HANDLE_TRAITS(device_t, wgpuDeviceRelease)
ZYK_WGPU_HANDLE_TRAITS(queue_t, wgpuQueueRelease)
ZYK_WGPU_HANDLE_TRAITS(surface_t, wgpuSurfaceRelease)
ZYK_WGPU_HANDLE_TRAITS(texture_view_t, wgpuTextureViewRelease)
ZYK_WGPU_HANDLE_TRAITS(sampler_t, wgpuSamplerRelease)
ZYK_WGPU_HANDLE_TRAITS(bind_group_layout_t, wgpuBindGroupLayoutRelease)
ZYK_WGPU_HANDLE_TRAITS(bind_group_t, wgpuBindGroupRelease)
ZYK_WGPU_HANDLE_TRAITS(pipeline_layout_t, wgpuPipelineLayoutRelease)
ZYK_WGPU_HANDLE_TRAITS(shader_module_t, wgpuShaderModuleRelease)
ZYK_WGPU_HANDLE_TRAITS(render_pipeline_t, wgpuRenderPipelineRelease)
ZYK_WGPU_HANDLE_TRAITS(command_encoder_t, wgpuCommandEncoderRelease)
ZYK_WGPU_HANDLE_TRAITS(command_buffer_t, wgpuCommandBufferRelease)
ZYK_WGPU_HANDLE_TRAITS(render_pass_encoder_t, wgpuRenderPassEncoderRelease)

#undef ZYK_WGPU_HANDLE_TRAITS

template<>
struct handle_traits<native::texture_t> {
    static void release(native::texture_t object)
    {
        native::api().wgpuTextureDestroy(object);
        native::api().wgpuTextureRelease(object);
    }
};

template<>
struct handle_traits<native::buffer_t> {
    static void release(native::buffer_t object)
    {
        native::api().wgpuBufferDestroy(object);
        native::api().wgpuBufferRelease(object);
    }
};

template<typename T>
class handle {
public:
    handle() = default;
    explicit handle(T object) noexcept : m_object(object) {}
    // The source is left null, so its destructor releases nothing and the object has one owner.
    handle(handle&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    // `other` is emptied before reset releases the object held here, so the incoming object is
    // owned by one handle throughout.
    handle& operator=(handle&& other) noexcept
    {
        if (this != &other) {
            reset(std::exchange(other.m_object, nullptr));
        }
        return *this;
    }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle() { reset(); }

    [[nodiscard]] T get() const noexcept { return m_object; }
    // Explicit, so a handle does not silently turn into an integer or compare equal to an
    // unrelated handle.
    explicit operator bool() const noexcept { return m_object != nullptr; }

    // Gives the object up without releasing it.
    [[nodiscard]] T release() noexcept { return std::exchange(m_object, nullptr); }

    // Releases the old object first and then takes over `object`; the argument must therefore not
    // be the object already held, which would be released and kept. With no argument it just
    // empties the handle.
    void reset(T object = nullptr) noexcept
    {
        if (m_object) {
            handle_traits<T>::release(m_object);
        }
        m_object = object;
    }

private:
    T m_object = nullptr;
};

using instance_handle = handle<native::instance_t>;
using adapter_handle = handle<native::adapter_t>;
using device_handle = handle<native::device_t>;
using queue_handle = handle<native::queue_t>;
using surface_handle = handle<native::surface_t>;
using texture_handle = handle<native::texture_t>;
using texture_view_handle = handle<native::texture_view_t>;
using sampler_handle = handle<native::sampler_t>;
using buffer_handle = handle<native::buffer_t>;
using bind_group_layout_handle = handle<native::bind_group_layout_t>;
using bind_group_handle = handle<native::bind_group_t>;
using pipeline_layout_handle = handle<native::pipeline_layout_t>;
using shader_module_handle = handle<native::shader_module_t>;
using render_pipeline_handle = handle<native::render_pipeline_t>;
using command_encoder_handle = handle<native::command_encoder_t>;
using command_buffer_handle = handle<native::command_buffer_t>;
using render_pass_handle = handle<native::render_pass_encoder_t>;

} // namespace rak_wgpu
