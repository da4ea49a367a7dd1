#pragma once

// Reading back the KTX files the scene writes: header words and the image
// data of each level.

#include <zyk/scene/internal/render/rak_renderer/misc/ktx_conversion.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zyk::ktx_test {

inline std::uint32_t word(const std::vector<std::uint8_t>& file, std::size_t offset)
{
    return std::uint32_t{file.at(offset)} | std::uint32_t{file.at(offset + 1)} << 8 |
           std::uint32_t{file.at(offset + 2)} << 16 | std::uint32_t{file.at(offset + 3)} << 24;
}

// Bytes numbered 1, 2, 3, ... so that misplaced pixels show.
inline std::vector<std::uint8_t> counting_bytes(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    }
    return bytes;
}


// A picture the converter wraps and a GPU reader must give back unchanged.
struct reader_case {
    std::string name;
    ktx_meta meta;
    // Tightly packed, as the converter takes them.
    std::vector<std::uint8_t> pixels;

    // The pixels of one image (an array element or a cube face, with every
    // depth slice) of level 0.
    [[nodiscard]] std::vector<std::uint8_t> image(std::uint32_t index) const
    {
        const std::size_t size = image_size();
        return {pixels.begin() + static_cast<std::ptrdiff_t>(index * size),
            pixels.begin() + static_cast<std::ptrdiff_t>((index + 1) * size)};
    }
    [[nodiscard]] std::size_t image_size() const
    {
        return std::size_t{meta.width} * meta.height * meta.depth * ktx_bytes_per_pixel(meta.pixel_format);
    }
    [[nodiscard]] std::uint32_t images() const { return meta.number_of_array_elements * meta.number_of_faces; }
};

// Pixel values every format keeps exactly: counting bytes for 8-bit
// channels, 1.0, 1.0 + 2^-10, ... for half floats and 1, 2, ... for floats.
inline std::vector<std::uint8_t> exact_pixels(pixel_format_code format, std::size_t count)
{
    std::vector<std::uint8_t> out(count * ktx_bytes_per_pixel(format));
    if (format == pixel_format_code::rgba16f) {
        for (std::size_t i = 0; i < out.size() / 2; ++i) {
            const auto half = static_cast<std::uint16_t>(0x3C00 + i);
            std::memcpy(out.data() + 2 * i, &half, 2);
        }
    } else if (format == pixel_format_code::rgba32f) {
        for (std::size_t i = 0; i < out.size() / 4; ++i) {
            const float value = 1.0f + static_cast<float>(i);
            std::memcpy(out.data() + 4 * i, &value, 4);
        }
    } else {
        out = counting_bytes(out.size());
    }
    return out;
}

// Odd row lengths (padded in the file), every format, cube maps, arrays and
// volumes.
inline std::vector<reader_case> reader_cases()
{
    const auto make = [](std::string name, pixel_format_code format, std::uint32_t width, std::uint32_t height,
                          std::uint32_t depth = 1, std::uint32_t faces = 1, std::uint32_t elements = 1) {
        reader_case c;
        c.name = std::move(name);
        c.meta.pixel_format = format;
        c.meta.width = width;
        c.meta.height = height;
        c.meta.depth = depth;
        c.meta.number_of_faces = faces;
        c.meta.number_of_array_elements = elements;
        c.pixels = exact_pixels(format, std::size_t{width} * height * depth * faces * elements);
        return c;
    };
    return {
        make("r8 3x3", pixel_format_code::r8, 3, 3),
        make("rg8 5x2", pixel_format_code::rg8, 5, 2),
        make("rgba8 2x2", pixel_format_code::rgba8, 2, 2),
        make("rgba16f 3x2", pixel_format_code::rgba16f, 3, 2),
        make("rgba32f 1x3", pixel_format_code::rgba32f, 1, 3),
        make("r8 cube 3x3", pixel_format_code::r8, 3, 3, 1, 6),
        make("rgba8 cube 1x1", pixel_format_code::rgba8, 1, 1, 1, 6),
        make("rg8 array 3x2 of 3", pixel_format_code::rg8, 3, 2, 1, 1, 3),
        make("r8 volume 3x2x2", pixel_format_code::r8, 3, 2, 2),
    };
}

} // namespace zyk::ktx_test
