#include <zyk/scene/internal/io/texture_file.hpp>

#include <zyk/types/full_image.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <stb_image.h>

#include <stdexcept>

namespace zyk::io {

texture_data load_texture_file(
    const std::string& path, bool flip_vertically, std::uint32_t largest_side, const texture_size_check& check)
{
    const auto bytes = resource_manager::instance().read_binary(path);
    return decode_texture_file(bytes, path, flip_vertically, largest_side, check);
}

texture_data decode_texture_file(const std::vector<std::uint8_t>& bytes, const std::string& path,
    bool flip_vertically, std::uint32_t largest_side, const texture_size_check& check)
{
    // The decoder's flip setting is process-wide; every caller passes the
    // same value, on the thread that loads the effect.
    stbi_set_flip_vertically_on_load(flip_vertically ? 1 : 0);

    // The file's bytes are held while its pixels are decoded.
    const load_budget::held file_bytes(bytes.size());
    // A picture no back end draws, or one the caller refuses, is refused by
    // its header, before its pixels take any memory or time. (The header of
    // a JPEG whose tables the header reader would write past is not read:
    // the decode refuses it as damaged.)
    if (const auto stored = read_picture_header(bytes.data(), bytes.size())) {
        if (const std::string refusal = memory_bounds::sides_refusal(stored->width, stored->height, largest_side);
            !refusal.empty()) {
            ZYK_THROW(std::runtime_error, "Unable to load texture: " << path << ": " << refusal);
        }
        if (check) {
            check(stored->width, stored->height, stored->channels >= 3 ? 4U : stored->channels);
        }
    }
    if (!png_pixels_fit_their_size(bytes.data(), bytes.size())) {
        ZYK_THROW(std::runtime_error, "Unable to load texture: " << path << ": its pixels hold more than its size calls for");
    }

    const decoded_pixels decoded = decode_pixels(bytes.data(), bytes.size(), 0);
    if (decoded.damaged) {
        ZYK_THROW(std::runtime_error, "Unable to load texture: " << path << ": " << decoded.failure);
    }
    if (!decoded.pixels || decoded.channels < 1 || decoded.channels > 4) {
        ZYK_THROW(std::runtime_error, "Unable to load texture: " << path);
    }
    const auto width = decoded.width;
    const auto height = decoded.height;
    auto channels = decoded.channels;
    const auto pixel_count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    texture_data result;
    result.width = width;
    result.height = height;
    if (channels == 3) {
        // Three-channel pictures are widened to four with an opaque alpha.
        result.pixels.resize(pixel_count * 4);
        const std::uint8_t* source = decoded.pixels.get();
        std::uint8_t* target = result.pixels.data();
        for (std::size_t i = 0; i < pixel_count; ++i, source += 3, target += 4) {
            target[0] = source[0];
            target[1] = source[1];
            target[2] = source[2];
            target[3] = 255;
        }
        channels = 4;
    } else {
        result.pixels.assign(decoded.pixels.get(), decoded.pixels.get() + pixel_count * channels);
    }
    result.channels = channels;
    result.format = channels == 1   ? pixel_format_code::r8
        : channels == 2 ? pixel_format_code::rg8
                        : pixel_format_code::rgba8;
    return result;
}

} // namespace zyk::io
