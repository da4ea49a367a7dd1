#pragma once

// The format tables of the WebGPU back end: the formats of attachments and
// texture updates, how shaders sample each format, and the formats of KTX
// files' uncompressed data.

#include <zyk/rak/fx_resources.hpp>
#include <zyk/rak/wgpu/native/webgpu.hpp>

#include <cstdint>

namespace rak_wgpu {

// The WebGPU format of a colour attachment (swapchain: bgra8unorm); other
// values raise std::runtime_error "unknown/unsupported attachment color format".
[[nodiscard]] native::texture_format attachment_color_format(rak::attachment_format format);
// depth16 and depth24: depth24plus; depth32f: depth32float; other values
// raise std::runtime_error "unknown attachment depth format".
[[nodiscard]] native::texture_format attachment_depth_format(rak::attachment_format format);

// How a shader samples textures of a format. The library offers no filtering
// of 32-bit float formats here, and depth and integer formats are never
// filtered: those are bound as unfilterable (or integer) textures with a
// non-filtering sampler.
[[nodiscard]] native::texture_sample_type sample_type_of(native::texture_format format);
[[nodiscard]] bool is_filterable(native::texture_format format);

struct ktx_format {
    native::texture_format format = native::texture_format::undefined;
    std::uint32_t bytes_per_texel = 0;
};

// The WebGPU format of uncompressed data of this glInternalFormat;
// std::runtime_error "Unsupported texture format in KTX file" for any other.
ktx_format ktx_format_info(std::uint32_t gl_internal_format);

} // namespace rak_wgpu
