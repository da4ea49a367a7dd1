#pragma once

// Wraps raw pixels in an in-memory KTX 1.1 file, the only texture container
// the GPU layer reads.

#include <zyk/scene/internal/types.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zyk {

struct ktx_meta {
    pixel_format_code pixel_format = pixel_format_code::rgba8;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 1;
    // 1, or 6 for a cube map.
    std::uint32_t number_of_faces = 1;
    std::uint32_t number_of_array_elements = 1;
    std::uint32_t number_of_mips_levels = 1;
};

// Bytes of one pixel of a format convert_to_ktx accepts (r8, rg8, rgba8,
// rgba16f, rgba32f); 0 for any other format.
[[nodiscard]] std::uint32_t ktx_bytes_per_pixel(pixel_format_code format) noexcept;

// `data` holds tightly packed pixels: for each mip level (each half the size
// of the one before, at least 1), each array element, each face, each depth
// slice, each row. The file pads every row to a multiple of 4 bytes, as KTX
// readers unpack them. The meta's counts are checked with std::logic_error,
// the format with std::runtime_error "unsupported image format: <code>", and
// a size that is not exactly the pixels the meta describes with
// std::logic_error "data_chunk_size == calculated_size".
[[nodiscard]] std::vector<std::uint8_t> convert_to_ktx(const std::uint8_t* data, std::size_t size,
    const ktx_meta& meta);

} // namespace zyk
