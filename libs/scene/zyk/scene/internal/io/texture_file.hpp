#pragma once

// Picture files of textures, decoded to 8 bits per channel.

#include <zyk/scene/internal/types.hpp>
#include <zyk/utils/memory_bounds.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zyk::io {

struct texture_data {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Bytes per pixel: 1, 2 or 4 (a three-channel picture arrives as 4).
    std::uint32_t channels = 0;
    // r8 for one channel, rg8 for two, rgba8 for four.
    pixel_format_code format = pixel_format_code::r8;
    // width x height x channels bytes, first row first.
    std::vector<std::uint8_t> pixels;
};

// Looks at the size of a picture (width, height and the bytes a pixel takes
// once decoded: 1, 2 or 4) before it is decoded; it raises to refuse it.
using texture_size_check = std::function<void(std::uint32_t width, std::uint32_t height, std::uint32_t channels)>;

// Reads the file through the resource manager and decodes it (PNG, JPEG and
// the other formats the decoder knows). Raises "Unable to load texture: "
// and the path when the bytes are not a picture. A picture whose header
// gives a side larger than `largest_side` is refused before it is decoded
// ("... larger than the render back end draws"), and so is one that `check`
// refuses; a damaged one ("...: it is damaged: ...": a JPEG of too many
// scans) before it is decoded too. The decode stops when reads are to stop
// (zyk::decode_pixels).
[[nodiscard]] texture_data load_texture_file(const std::string& path, bool flip_vertically,
    std::uint32_t largest_side = memory_bounds::opengl.largest_side, const texture_size_check& check = {});
// The same for the bytes of the file at `path`, read already.
[[nodiscard]] texture_data decode_texture_file(const std::vector<std::uint8_t>& bytes, const std::string& path,
    bool flip_vertically, std::uint32_t largest_side = memory_bounds::opengl.largest_side,
    const texture_size_check& check = {});

} // namespace zyk::io
