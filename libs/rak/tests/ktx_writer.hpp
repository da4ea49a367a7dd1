#pragma once

// A small KTX 1.1 writer for tests: any header values, levels given as
// explicit bytes, so that broken files are as easy to make as good ones.

#include <cstdint>
#include <optional>
#include <vector>

namespace rak_test {

using bytes = std::vector<std::uint8_t>;

struct ktx_level_bytes {
    // One entry, or six (the faces of a cube map), each padded to 4 bytes.
    std::vector<bytes> faces;
    // imageSize; the size of the first entry when not given.
    std::optional<std::uint32_t> image_size;
};

struct ktx_description {
    std::uint32_t gl_type = 0x1401; // unsigned byte
    std::uint32_t gl_type_size = 1;
    std::uint32_t gl_format = 0x1908; // RGBA
    std::uint32_t gl_internal_format = 0x8058; // RGBA8
    std::uint32_t gl_base_internal_format = 0x1908;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t depth = 0;
    std::uint32_t array_elements = 0;
    std::uint32_t faces = 1;
    std::uint32_t mip_levels = 1;
    bytes key_value;
    std::vector<ktx_level_bytes> levels;
};

inline void put_le32(bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

inline bytes write_ktx(const ktx_description& d)
{
    bytes out = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    for (std::uint32_t v : {0x04030201u, d.gl_type, d.gl_type_size, d.gl_format, d.gl_internal_format,
                            d.gl_base_internal_format, d.width, d.height, d.depth, d.array_elements, d.faces,
                            d.mip_levels, static_cast<std::uint32_t>(d.key_value.size())}) {
        put_le32(out, v);
    }
    out.insert(out.end(), d.key_value.begin(), d.key_value.end());
    for (const auto& level : d.levels) {
        const auto first_size = level.faces.empty() ? 0u : static_cast<std::uint32_t>(level.faces[0].size());
        put_le32(out, level.image_size.value_or(first_size));
        for (const auto& face : level.faces) {
            out.insert(out.end(), face.begin(), face.end());
            out.resize((out.size() + 3) & ~std::size_t{3}, 0);
        }
    }
    return out;
}

// A 2D file of one level whose data is `data`.
inline bytes write_ktx_2d(std::uint32_t gl_format, std::uint32_t gl_internal_format, std::uint32_t width,
                          std::uint32_t height, const bytes& data)
{
    ktx_description d;
    d.gl_format = gl_format;
    d.gl_internal_format = gl_internal_format;
    d.gl_type = gl_format == 0 ? 0 : d.gl_type;
    d.width = width;
    d.height = height;
    d.levels = {{{data}, {}}};
    return write_ktx(d);
}

} // namespace rak_test
