#pragma once

// Constructors of the back-end devices, each defined beside its back end.

#include <zyk/rak/zyk_fx_gpu.hpp>

namespace zyk::rak::internal {

std::unique_ptr<fx_gpu> create_gl_device(std::uint32_t width,
                                         std::uint32_t height,
                                         const ::rak::fx_resources& resources);

std::unique_ptr<fx_gpu> create_wgpu_device(std::uint32_t width,
                                           std::uint32_t height,
                                           const ::rak::fx_resources& resources,
                                           void* native_surface);

} // namespace zyk::rak::internal
