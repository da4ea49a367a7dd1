#include <zyk/rak/ktx_info.hpp>

#include <zyk/rak/internal/ktx.hpp>

#include <algorithm>

namespace rak {

namespace {

// The RGB9_E5 texels of a file are made half-float RGBA: eight bytes for
// the file's four.
constexpr std::uint32_t gl_rgb9_e5 = 0x8C3D;

} // namespace

ktx_info read_ktx_info(const std::uint8_t* data, std::size_t size)
{
    const ktx_header header = read_ktx_header(data, size);
    ktx_info info;
    info.width = header.pixel_width;
    info.height = std::max<std::uint32_t>(header.pixel_height, 1);
    info.faces = std::max<std::uint32_t>(header.number_of_faces, 1);
    const std::uint64_t layers = ktx_mul(std::max<std::uint32_t>(header.number_of_array_elements, 1), info.faces);
    if (header.gl_format != 0) {
        // Uncompressed texels reach the device as the file stores them.
        info.device_bytes = header.gl_internal_format == gl_rgb9_e5 ? ktx_mul(size, 2) : size;
        return info;
    }
    std::uint32_t w = info.width;
    std::uint32_t h = info.height;
    std::uint32_t d = std::max<std::uint32_t>(header.pixel_depth, 1);
    // By the 33rd level every side is 1: the levels after it are one texel
    // a layer each.
    const std::uint32_t levels = header.number_of_mipmap_levels;
    for (std::uint32_t l = 0; l < std::min<std::uint32_t>(levels, 33); ++l) {
        const std::uint64_t texels = ktx_mul(ktx_mul(w, h), d);
        info.device_bytes = ktx_add(info.device_bytes, ktx_mul(ktx_mul(texels, layers), 4));
        w = ktx_next_level_size(w);
        h = ktx_next_level_size(h);
        d = ktx_next_level_size(d);
    }
    if (levels > 33) {
        info.device_bytes = ktx_add(info.device_bytes, ktx_mul(ktx_mul(levels - 33, layers), 4));
    }
    return info;
}

} // namespace rak
