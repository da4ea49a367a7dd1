// The read-back row copies: rows of any width (the vector loops' tails
// included) from a padded pitch into tightly packed rows.

#include <zyk/rak/internal/pixel_rows.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using zyk::rak::internal::bgra_rows_to_rgba;
using zyk::rak::internal::copy_rows_flipped;

// Texel (x, y) of a source with rows `pitch` bytes apart holds the bytes
// {x, y, 100 + x, 200 + y}; the padding between rows is 0xEE.
std::vector<std::uint8_t> source_rows(std::uint32_t width, std::uint32_t height, std::size_t pitch)
{
    std::vector<std::uint8_t> rows(pitch * height, 0xEE);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* t = rows.data() + y * pitch + x * 4;
            t[0] = static_cast<std::uint8_t>(x);
            t[1] = static_cast<std::uint8_t>(y);
            t[2] = static_cast<std::uint8_t>(100 + x);
            t[3] = static_cast<std::uint8_t>(200 + y);
        }
    }
    return rows;
}

TEST(pixel_rows, copy_every_width_from_a_padded_pitch)
{
    for (const std::uint32_t width : {1u, 3u, 4u, 5u, 17u, 64u}) {
        SCOPED_TRACE(width);
        const std::uint32_t height = 3;
        const std::size_t pitch = (width * 4 + 255) / 256 * 256;
        const auto source = source_rows(width, height, pitch);

        std::vector<std::uint8_t> flipped(std::size_t{width} * height * 4 + 1, 0x55);
        copy_rows_flipped(source.data(), pitch, flipped.data(), width, height);
        std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4 + 1, 0x55);
        bgra_rows_to_rgba(source.data(), pitch, rgba.data(), width, height);

        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t* from = source.data() + y * pitch + x * 4;
                const std::uint8_t* f = flipped.data() + ((height - 1 - y) * width + x) * 4;
                EXPECT_EQ(std::vector<int>(f, f + 4), std::vector<int>(from, from + 4)) << x << "," << y;
                const std::uint8_t* r = rgba.data() + (y * width + x) * 4;
                EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>{from[2], from[1], from[0], from[3]}))
                    << x << "," << y;
            }
        }
        EXPECT_EQ(flipped.back(), 0x55) << "nothing written past the rows";
        EXPECT_EQ(rgba.back(), 0x55) << "nothing written past the rows";
    }
}

} // namespace
