/*
 * A single macro list names the WebGPU entry points, and the table struct expands it into one
 * function pointer per row, so a name, its result and its argument types are written in one place.
 * Callers go through api(), as in api().wgpuBufferUnmap(buffer). That call performs the load on
 * first use and returns a const reference, so a call site cannot overwrite an entry by accident.
 * The signatures are built from the handles, enums and descriptors of webgpu.hpp, many of them
 * passed by value, so a change of layout there changes the calls made through this table as well.
 */
#pragma once

// The WebGPU library, loaded once per process with dlopen into a table of
// function pointers. The library is searched, in order, at the path in the
// environment variable "ZYK_WEBGPU_LIBRARY", beside the executable, at the
// path configured at build time and through the dynamic loader's search path
// by its file name "libwebgpu_wrapper.so".

#include <zyk/rak/wgpu/native/webgpu.hpp>

#include <string>

namespace rak_wgpu::native {

// Each row reads name, result type, then the parameter types in order, and whatever macro is
// passed as X decides what a row turns into. The name becomes the member name in the table. The
// types are the only description of the call the compiler has, because an address obtained at run
// time carries no signature: a wrong width, a missing parameter or a swapped pair still compiles
// and then passes garbage to the library. Adding a row makes one more function mandatory for
// loading, so a row belongs here only when the back end really needs it. Every line but the last
// needs its trailing backslash.
#define ZYK_WGPU_FUNCTIONS(X)                                                                                    \
    X(wgpuCreateInstance, instance_t, const instance_descriptor*)                                                \
    X(wgpuInstanceRequestAdapter, future, instance_t, const request_adapter_options*,                           \
      request_adapter_callback_info)                                                                             \
    X(wgpuInstanceProcessEvents, void, instance_t)                                                               \
    X(wgpuInstanceWaitAny, wait_status, instance_t, std::size_t, future_wait_info*, std::uint64_t)               \
    X(wgpuInstanceCreateSurface, surface_t, instance_t, const surface_descriptor*)                               \
    X(wgpuInstanceRelease, void, instance_t)                                                                     \
    X(wgpuAdapterRequestDevice, future, adapter_t, const device_descriptor*, request_device_callback_info)       \
    X(wgpuAdapterGetInfo, status, adapter_t, adapter_info*)                                                      \
    X(wgpuAdapterInfoFreeMembers, void, adapter_info)                                                            \
    X(wgpuAdapterRelease, void, adapter_t)                                                                       \
    X(wgpuDeviceGetQueue, queue_t, device_t)                                                                     \
    X(wgpuDeviceSetLoggingCallback, void, device_t, logging_callback_info)                                       \
    X(wgpuDeviceCreateBuffer, buffer_t, device_t, const buffer_descriptor*)                                      \
    X(wgpuDeviceCreateTexture, texture_t, device_t, const texture_descriptor*)                                   \
    X(wgpuDeviceCreateSampler, sampler_t, device_t, const sampler_descriptor*)                                   \
    X(wgpuDeviceCreateBindGroupLayout, bind_group_layout_t, device_t, const bind_group_layout_descriptor*)       \
    X(wgpuDeviceCreateBindGroup, bind_group_t, device_t, const bind_group_descriptor*)                           \
    X(wgpuDeviceCreatePipelineLayout, pipeline_layout_t, device_t, const pipeline_layout_descriptor*)            \
    X(wgpuDeviceCreateShaderModule, shader_module_t, device_t, const shader_module_descriptor*)                  \
    X(wgpuDeviceCreateRenderPipeline, render_pipeline_t, device_t, const render_pipeline_descriptor*)            \
    X(wgpuDeviceCreateCommandEncoder, command_encoder_t, device_t, const command_encoder_descriptor*)            \
    X(wgpuDevicePushErrorScope, void, device_t, error_filter)                                                    \
    X(wgpuDevicePopErrorScope, future, device_t, pop_error_scope_callback_info)                                  \
    X(wgpuDeviceRelease, void, device_t)                                                                         \
    X(wgpuQueueSubmit, void, queue_t, std::size_t, const command_buffer_t*)                                      \
    X(wgpuQueueWriteBuffer, void, queue_t, buffer_t, std::uint64_t, const void*, std::size_t)                    \
    X(wgpuQueueWriteTexture, void, queue_t, const texel_copy_texture_info*, const void*, std::size_t,            \
      const texel_copy_buffer_layout*, const extent_3d*)                                                         \
    X(wgpuQueueOnSubmittedWorkDone, future, queue_t, queue_work_done_callback_info)                              \
    X(wgpuQueueRelease, void, queue_t)                                                                           \
    X(wgpuBufferGetMappedRange, void*, buffer_t, std::size_t, std::size_t)                                       \
    X(wgpuBufferGetConstMappedRange, const void*, buffer_t, std::size_t, std::size_t)                            \
    X(wgpuBufferUnmap, void, buffer_t)                                                                           \
    X(wgpuBufferMapAsync, future, buffer_t, std::uint64_t, std::size_t, std::size_t, buffer_map_callback_info)  \
    X(wgpuBufferGetSize, std::uint64_t, buffer_t)                                                                \
    X(wgpuBufferGetUsage, std::uint64_t, buffer_t)                                                               \
    X(wgpuBufferDestroy, void, buffer_t)                                                                         \
    X(wgpuBufferRelease, void, buffer_t)                                                                         \
    X(wgpuTextureCreateView, texture_view_t, texture_t, const texture_view_descriptor*)                          \
    X(wgpuTextureGetWidth, std::uint32_t, texture_t)                                                             \
    X(wgpuTextureGetHeight, std::uint32_t, texture_t)                                                            \
    X(wgpuTextureGetDepthOrArrayLayers, std::uint32_t, texture_t)                                                \
    X(wgpuTextureGetMipLevelCount, std::uint32_t, texture_t)                                                     \
    X(wgpuTextureGetSampleCount, std::uint32_t, texture_t)                                                       \
    X(wgpuTextureGetDimension, texture_dimension, texture_t)                                                     \
    X(wgpuTextureGetFormat, texture_format, texture_t)                                                           \
    X(wgpuTextureGetUsage, std::uint64_t, texture_t)                                                             \
    X(wgpuTextureDestroy, void, texture_t)                                                                       \
    X(wgpuTextureRelease, void, texture_t)                                                                       \
    X(wgpuTextureViewRelease, void, texture_view_t)                                                              \
    X(wgpuSamplerRelease, void, sampler_t)                                                                       \
    X(wgpuBindGroupLayoutRelease, void, bind_group_layout_t)                                                     \
    X(wgpuBindGroupRelease, void, bind_group_t)                                                                  \
    X(wgpuPipelineLayoutRelease, void, pipeline_layout_t)                                                        \
    X(wgpuShaderModuleRelease, void, shader_module_t)                                                            \
    X(wgpuRenderPipelineRelease, void, render_pipeline_t)                                                        \
    X(wgpuCommandEncoderBeginRenderPass, render_pass_encoder_t, command_encoder_t,                               \
      const render_pass_descriptor*)                                                                             \
    X(wgpuCommandEncoderCopyTextureToBuffer, void, command_encoder_t, const texel_copy_texture_info*,            \
      const texel_copy_buffer_info*, const extent_3d*)                                                           \
    X(wgpuCommandEncoderFinish, command_buffer_t, command_encoder_t, const command_buffer_descriptor*)           \
    X(wgpuCommandEncoderRelease, void, command_encoder_t)                                                        \
    X(wgpuCommandBufferRelease, void, command_buffer_t)                                                          \
    X(wgpuRenderPassEncoderSetPipeline, void, render_pass_encoder_t, render_pipeline_t)                          \
    X(wgpuRenderPassEncoderSetBindGroup, void, render_pass_encoder_t, std::uint32_t, bind_group_t, std::size_t, \
      const std::uint32_t*)                                                                                      \
    X(wgpuRenderPassEncoderSetVertexBuffer, void, render_pass_encoder_t, std::uint32_t, buffer_t, std::uint64_t, \
      std::uint64_t)                                                                                             \
    X(wgpuRenderPassEncoderSetIndexBuffer, void, render_pass_encoder_t, buffer_t, index_format, std::uint64_t,   \
      std::uint64_t)                                                                                             \
    X(wgpuRenderPassEncoderDraw, void, render_pass_encoder_t, std::uint32_t, std::uint32_t, std::uint32_t,       \
      std::uint32_t)                                                                                             \
    X(wgpuRenderPassEncoderDrawIndexed, void, render_pass_encoder_t, std::uint32_t, std::uint32_t,               \
      std::uint32_t, std::int32_t, std::uint32_t)                                                                \
    X(wgpuRenderPassEncoderEnd, void, render_pass_encoder_t)                                                     \
    X(wgpuRenderPassEncoderRelease, void, render_pass_encoder_t)                                                 \
    X(wgpuSurfaceConfigure, void, surface_t, const surface_configuration*)                                       \
    X(wgpuSurfaceUnconfigure, void, surface_t)                                                                   \
    X(wgpuSurfaceGetCapabilities, status, surface_t, adapter_t, surface_capabilities*)                           \
    X(wgpuSurfaceCapabilitiesFreeMembers, void, surface_capabilities)                                            \
    X(wgpuSurfaceGetCurrentTexture, void, surface_t, surface_texture*)                                           \
    X(wgpuSurfacePresent, status, surface_t)                                                                     \
    X(wgpuSurfaceRelease, void, surface_t)

// The function table. Every entry is resolved when the library is loaded; a
// missing one makes the load fail.
struct function_table {
// Turns one row into a pointer member: X(wgpuBufferGetSize, std::uint64_t, buffer_t) becomes
// std::uint64_t (*wgpuBufferGetSize)(buffer_t) = nullptr. The variadic part takes the whole
// parameter list, commas included, and every row has at least one parameter, so it is never empty.
// The result is pasted in front of the parenthesis, which works for void and for object pointers
// such as const void*, but a result that is itself a function pointer would need an alias first.
// The null initialiser means an entry that has not been filled in holds a known value instead of
// an arbitrary address.
#define ZYK_WGPU_DECLARE(name, result, ...) result (*name)(__VA_ARGS__) = nullptr;
    // The rows follow each other without separators because each expansion brings its own
    // semicolon, so none is needed here. The members appear in list order. They are ordinary data
    // members that happen to carry the names of the C functions: they declare no external symbols,
    // so code using them links without the WebGPU library, and a call has to name the table
    // object. The helper macro is undefined straight afterwards, which leaves the list free to be
    // expanded again elsewhere with a different X.
    ZYK_WGPU_FUNCTIONS(ZYK_WGPU_DECLARE)
#undef ZYK_WGPU_DECLARE
};

// The loaded library. The first call loads it; a library that cannot be found
// or lacks a function raises std::runtime_error naming every place searched
// (and every later call raises the same error again).
[[nodiscard]] const function_table& api();

// The path the library was loaded from (loads it when needed).
[[nodiscard]] const std::string& library_path();

} // namespace rak_wgpu::native
