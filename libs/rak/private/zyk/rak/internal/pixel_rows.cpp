/*
 * Copies images of four-byte texels into tightly packed rows, either reversing the row order or
 * swapping red and blue. Source rows may be padded, as `source_pitch` gives their distance in
 * bytes. Source and destination must not overlap.
 */
#include <zyk/rak/internal/pixel_rows.hpp>

#include <cstring>

namespace zyk::rak::internal {
namespace {

// One row of BGRA8 words to RGBA8: red and blue trade places, green and
// alpha stay. The compiler turns the loop into vector operations.
void bgra_row_to_rgba(const std::uint8_t* __restrict source, std::uint8_t* __restrict destination, std::uint32_t width)
{
    for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t texel;
        std::memcpy(&texel, source + 4 * std::size_t{x}, 4);
        // Loaded on a little-endian machine, bytes B, G, R, A form 0xAARRGGBB: 0xFF102030 becomes
        // 0xFF302010.
        texel = (texel & 0xFF00FF00u) | ((texel >> 16) & 0xFFu) | ((texel & 0xFFu) << 16);
        std::memcpy(destination + 4 * std::size_t{x}, &texel, 4);
    }
}

} // namespace

void copy_rows_flipped(const std::uint8_t* source,
                       std::size_t source_pitch,
                       std::uint8_t* destination,
                       std::uint32_t width,
                       std::uint32_t height)
{
    const std::size_t row = std::size_t{width} * 4;
    for (std::uint32_t y = 0; y < height; ++y) {
        // With height 3, source row 0 lands in row 2. A height of 0 skips the loop, so height - 1
        // cannot wrap.
        std::memcpy(destination + std::size_t{height - 1 - y} * row, source + std::size_t{y} * source_pitch, row);
    }
}

void bgra_rows_to_rgba(const std::uint8_t* source,
                       std::size_t source_pitch,
                       std::uint8_t* destination,
                       std::uint32_t width,
                       std::uint32_t height)
{
    const std::size_t row = std::size_t{width} * 4;
    for (std::uint32_t y = 0; y < height; ++y) {
        bgra_row_to_rgba(source + std::size_t{y} * source_pitch, destination + std::size_t{y} * row, width);
    }
}

} // namespace zyk::rak::internal
