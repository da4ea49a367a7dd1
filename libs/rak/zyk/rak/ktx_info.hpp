#pragma once

// What a KTX 1.1 file holds, read from its header without decoding any
// texel: its size and the memory its texture takes once a device has made
// it, for the loads that are held to a back end's largest texture and to a
// script's memory bound before they keep the file.

#include <cstddef>
#include <cstdint>

namespace rak {

struct ktx_info {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // 6 for a cube map.
    std::uint32_t faces = 1;
    // The bytes of the texture on a device: every mip level of every face,
    // layer and slice. Compressed texels count as the 8-bit RGBA texels
    // they decode to: the WebGPU back end decodes them so, and OpenGL
    // drivers that cannot sample a format keep it decoded too.
    std::uint64_t device_bytes = 0;
};

// Reads the header of a KTX file's bytes (at least its first 64). Bytes that
// are no KTX file raise std::runtime_error "Bad KTX file"; a big-endian one
// "Big endian KTX file not supported".
[[nodiscard]] ktx_info read_ktx_info(const std::uint8_t* data, std::size_t size);

} // namespace rak
