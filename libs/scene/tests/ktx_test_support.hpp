#pragma once

// Reading back the KTX files the scene writes: header words, and pictures
// that a GPU device shows after loading them.

#include <zyk/scene/internal/render/rak_renderer/misc/ktx_conversion.hpp>

#include <zyk/rak/fx_resources.hpp>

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


// A picture the converter wraps and a GPU device must show unchanged.
struct reader_case {
    std::string name;
    ktx_meta meta;
    // Tightly packed, as the converter takes them.
    std::vector<std::uint8_t> pixels;
    // The picture as an RGBA8 frame shows it: missing channels 0, alpha 255.
    std::vector<std::uint8_t> shown;
};

inline std::uint16_t half_of(float value)
{
    // Only normal values and 0 occur here.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    if (value == 0.0f) {
        return 0;
    }
    const auto exponent = static_cast<std::uint32_t>(static_cast<std::int32_t>((bits >> 23) & 0xFF) - 127 + 15);
    return static_cast<std::uint16_t>((exponent << 10) | ((bits >> 13) & 0x3FF));
}

// Channel values 0 to 255 (as 8-bit values, or as n / 256 in the float
// formats, which halves keep exactly), numbered through the picture so that
// misplaced rows show.
inline reader_case make_case(pixel_format_code format, std::uint32_t width, std::uint32_t height)
{
    const std::uint32_t components = format == pixel_format_code::r8 ? 1 : format == pixel_format_code::rg8 ? 2 : 4;
    const std::size_t texels = std::size_t{width} * height;
    reader_case c;
    c.name = std::to_string(static_cast<int>(format)) + " " + std::to_string(width) + "x" + std::to_string(height);
    c.meta.pixel_format = format;
    c.meta.width = width;
    c.meta.height = height;
    c.shown.assign(texels * 4, 0);
    for (std::size_t t = 0; t < texels; ++t) {
        c.shown[t * 4 + 3] = 255;
        for (std::uint32_t k = 0; k < components; ++k) {
            const auto n = static_cast<std::uint8_t>((t * components + k) * 37 + 11);
            const float value = static_cast<float>(n) / 256.0f;
            if (format == pixel_format_code::rgba16f) {
                const std::uint16_t half = half_of(value);
                const auto* b = reinterpret_cast<const std::uint8_t*>(&half);
                c.pixels.insert(c.pixels.end(), b, b + 2);
            } else if (format == pixel_format_code::rgba32f) {
                const auto* b = reinterpret_cast<const std::uint8_t*>(&value);
                c.pixels.insert(c.pixels.end(), b, b + 4);
            } else {
                c.pixels.push_back(n);
            }
            const bool is_float = format == pixel_format_code::rgba16f || format == pixel_format_code::rgba32f;
            c.shown[t * 4 + k] = is_float ? static_cast<std::uint8_t>(value * 255.0f + 0.5f) : n;
        }
    }
    return c;
}

// Every format, with rows of odd byte counts (padded in the file).
inline std::vector<reader_case> reader_cases()
{
    return {make_case(pixel_format_code::r8, 3, 3), make_case(pixel_format_code::r8, 5, 2),
        make_case(pixel_format_code::rg8, 3, 2), make_case(pixel_format_code::rgba8, 2, 2),
        make_case(pixel_format_code::rgba16f, 3, 2), make_case(pixel_format_code::rgba32f, 1, 3)};
}

// One frame-sized pass that draws a full-screen triangle with `shader`,
// which shows texel (x, y) of texture 0 (the file) at (x, y), top row first.
inline ::rak::fx_resources showing(const std::vector<std::uint8_t>& file, ::rak::shader_info shader,
    ::rak::attachment_format frame_format)
{
    ::rak::fx_resources r;
    r.textures_.resize(1);
    r.textures_[0].data_ = file;
    ::rak::pass_info frame;
    ::rak::attachment_info attachment;
    attachment.format_ = frame_format;
    attachment.texture_idx_ = ::rak::no_index;
    frame.color_attachments_ = {attachment};
    r.passes_.push_back(frame);
    shader.name_ = "show";
    shader.sampler_textures_ = {{"picture", {0}, false, 0}};
    r.shaders_.push_back(std::move(shader));
    r.drawables_.push_back({::rak::no_index, ::rak::no_index, 3, 0});
    return r;
}

inline std::vector<::rak::render_command> show_commands()
{
    return {{~0ull, ::rak::command_type::begin_pass, 0, 0, ::rak::no_index},
        {~0ull, ::rak::command_type::draw, 0, 0, 0}};
}

// A KTX file of plain RGBA8 texels of the given size, one level; six faces
// for a cube map.
inline std::string ktx_file(std::uint32_t width, std::uint32_t height, std::uint32_t faces = 1)
{
    ktx_meta meta;
    meta.width = width;
    meta.height = height;
    meta.number_of_faces = faces;
    const auto pixels = counting_bytes(std::size_t{width} * height * 4 * faces);
    const auto file = convert_to_ktx(pixels.data(), pixels.size(), meta);
    return {file.begin(), file.end()};
}

// The header of a KTX file of ETC2 RGB8 blocks (eight bytes for 4 x 4
// texels, which decode into 64 bytes), one level, and none of its data.
inline std::string etc2_ktx_header(std::uint32_t width, std::uint32_t height, std::uint32_t faces = 1)
{
    std::string out("\xABKTX 11\xBB\r\n\x1A\n", 12);
    for (const std::uint32_t v : {0x04030201u, 0u, 1u, 0u, 0x9274u, 0x1907u, width, height, 0u, 0u, faces, 1u, 0u}) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<char>(v >> (8 * i)));
        }
    }
    return out;
}

// A whole KTX file of ETC2 RGB8 blocks, one level, whose blocks are all 0.
inline std::string etc2_ktx_file(std::uint32_t width, std::uint32_t height, std::uint32_t faces = 1)
{
    const std::uint32_t face_bytes = ((width + 3) / 4) * ((height + 3) / 4) * 8;
    std::string out = etc2_ktx_header(width, height, faces);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>(face_bytes >> (8 * i)));
    }
    return out + std::string(std::size_t{face_bytes} * faces, '\0');
}

} // namespace zyk::ktx_test
