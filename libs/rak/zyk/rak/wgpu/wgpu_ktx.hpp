#pragma once

// The WebGPU reader of KTX 1.1 files: one texture ("ktx_tex") with every
// layer of every level written through the queue, and its view
// ("ktx_texview").

#include <zyk/rak/wgpu/wgpu_handles.hpp>

#include <cstddef>
#include <cstdint>

namespace rak_wgpu {

struct ktx_result {
    texture_view_handle view;
    texture_handle texture;
    native::texture_view_dimension view_dimension = native::texture_view_dimension::d2;
    native::texture_format format = native::texture_format::undefined;
};

// Errors of the file are std::runtime_error with the reader's bare texts;
// nothing is left behind.
[[nodiscard]] ktx_result load_ktx(native::device_t device,
                                  native::queue_t queue,
                                  const std::uint8_t* data,
                                  std::size_t size);

} // namespace rak_wgpu
