// Bit-level behaviour of the ETC2/EAC decoders that the comparison with the
// OpenGL driver cannot pin down on its own: mode selection, the mode mask and
// flags, transparency, EAC clamping and widening, and the block walker.

#include "etc_blocks.hpp"

#include <zyk/rak/internal/etc_decoder.hpp>
#include <zyk/rak/wgpu/ktx.hpp>

#include <gmock/gmock.h>

#include <random>
#include <vector>

namespace {

using rak_test::differential_block;
using rak_test::etc_block;
namespace mode = rak::etc_mode;

// One block and the single mode bit each decoder should pick for it. The two differ where the
// differential bit is clear: RGB8 then reads individual mode, which punch-through lacks.
struct mode_case {
    const char* name;
    etc_block block;
    std::uint32_t rgb8_mode;
    std::uint32_t punchthrough_mode;
};

// Finds the chosen mode without looking at texels: decoding must succeed when the mask holds just
// the expected mode and fail when it holds all the others.
TEST(etc_decoder, selects_the_mode_from_the_differential_bit_and_base_overflows)
{
    // A channel overflows when base + delta leaves 0..31. Red is tested first and gives T, then
    // green gives H, then blue gives planar; the "green 31 + 3" row overflows in blue too, yet
    // must be H. In the first row the 4-bit reds 15 and 0 read as a 5-bit base 30 with delta 0, so
    // punch-through sees no overflow.
    const mode_case cases[] = {
        {"differential bit clear", etc_block{}.set(60, 4, 15).set(56, 4, 0), mode::individual, mode::differential},
        {"no overflow", differential_block(10, 1, 10, 0, 10, -1), mode::differential, mode::differential},
        // Red decides first, whatever green and blue do.
        {"red 31 + 1", differential_block(31, 1, 31, 1, 31, 1), mode::t, mode::t},
        {"red 0 - 1", differential_block(0, -1, 5, 0, 5, 0), mode::t, mode::t},
        {"green 31 + 3", differential_block(31, 0, 31, 3, 0, -4), mode::h, mode::h},
        {"blue 0 - 4", differential_block(0, 3, 31, -4, 0, -4), mode::planar, mode::planar},
        {"blue 30 + 2", differential_block(16, 0, 16, 0, 30, 2), mode::planar, mode::planar},
    };
    std::uint8_t out[64];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = c.block.bytes();
        EXPECT_TRUE(rak::decode_etc2_rgb8_block(bytes.data(), c.rgb8_mode, 0, out));
        EXPECT_FALSE(rak::decode_etc2_rgb8_block(bytes.data(), mode::all & ~c.rgb8_mode, 0, out));

        // The punch-through decoder reads the same bases whatever its opaque
        // bit says: it has no individual mode.
        for (int opaque = 0; opaque < 2; ++opaque) {
            // Bit 33 is the differential bit for RGB8 and the opaque bit for punch-through. It is
            // set on a copy because set() changes the block it is called on.
            const auto pt = etc_block(c.block).set(33, 1, static_cast<std::uint64_t>(opaque)).bytes();
            EXPECT_TRUE(rak::decode_etc2_punchthrough_block(pt.data(), c.punchthrough_mode, 0, out));
            EXPECT_FALSE(rak::decode_etc2_punchthrough_block(pt.data(), mode::all & ~c.punchthrough_mode, 0, out));
        }
    }
}

// The block stores indices column by column, while the output is row by row with 4 bytes per
// texel; a single odd texel shows whether the decoder transposes correctly.
TEST(etc_decoder, writes_texels_row_by_row_from_column_ordered_indices)
{
    // Individual mode, flip clear: the left half uses base 1 (red 8 -> 136)
    // with codeword 0, the right half base 2 (red 1 -> 17) with codeword 7.
    // Only texel x = 1, y = 2 has index 1 (+8 instead of +2).
    etc_block block;
    block.set(60, 4, 8).set(56, 4, 1).set(37, 3, 0).set(34, 3, 7);
    // Texel (x, y) has its low index bit at x * 4 + y, here bit 6; its high bit, 16 places up,
    // stays 0, which gives index 1. Read row by row, the same bit would land at x = 2, y = 1, in
    // the other half.
    block.set(1 * 4 + 2, 1, 1);
    const auto bytes = block.bytes();
    std::uint8_t out[64];
    ASSERT_TRUE(rak::decode_etc2_rgb8_block(bytes.data(), mode::all, 0, out));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Index 0 adds 2 with codeword 0 and 47 with codeword 7, so the right half is 17 + 47
            // = 64.
            const int expected = x < 2 ? (x == 1 && y == 2 ? 136 + 8 : 136 + 2) : 17 + 47;
            EXPECT_EQ(out[(y * 4 + x) * 4], expected) << "x " << x << " y " << y;
            EXPECT_EQ(out[(y * 4 + x) * 4 + 3], 255);
        }
    }

    // With the flip bit the halves are the top and the bottom.
    const auto flipped = etc_block(block).set(32, 1, 1).bytes();
    ASSERT_TRUE(rak::decode_etc2_rgb8_block(flipped.data(), mode::all, 0, out));
    // These two corners change halves with the flip: the top right goes from 64 to 138, the bottom
    // left from 138 to 64.
    EXPECT_EQ(out[(0 * 4 + 3) * 4], 136 + 2);
    EXPECT_EQ(out[(3 * 4 + 0) * 4], 17 + 47);
}

TEST(etc_decoder, punchthrough_index_2_is_transparent_black_when_the_opaque_bit_is_clear)
{
    // One block per mode that has transparent texels: 31 + 1 overflows red for T, 31 + 1 in green
    // gives H, and the first stays in range everywhere.
    const etc_block blocks[] = {
        differential_block(20, 1, 3, 0, 28, -2),  // differential
        differential_block(31, 1, 12, 0, 7, 0),   // T
        differential_block(12, 0, 31, 1, 7, 0),   // H
    };
    std::uint8_t out[64];
    for (const auto& b : blocks) {
        // The helper sets bit 33, so it has to be cleared here for index 2 to mean transparent.
        const auto transparent = etc_block(b).set(33, 1, 0).all_indices(2).bytes();
        ASSERT_TRUE(rak::decode_etc2_punchthrough_block(transparent.data(), mode::all, 0, out));
        // Checks the colour bytes as well as alpha: a transparent texel must be black, not the
        // base colour with alpha 0.
        EXPECT_THAT(out, ::testing::Each(0));

        // Other indices stay opaque.
        const auto kept = etc_block(b).set(33, 1, 0).all_indices(1).bytes();
        ASSERT_TRUE(rak::decode_etc2_punchthrough_block(kept.data(), mode::all, 0, out));
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(out[i * 4 + 3], 255);
        }
    }

    // Planar blocks are opaque whatever the opaque bit says.
    const auto planar = differential_block(16, 0, 16, 0, 0, -4).set(33, 1, 0).all_indices(2).bytes();
    ASSERT_TRUE(rak::decode_etc2_punchthrough_block(planar.data(), mode::all, 0, out));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i * 4 + 3], 255);
    }
}

// With bit 33 set both formats describe the same texels, so the RGB8 decoder serves as the
// reference for the punch-through one.
TEST(etc_decoder, opaque_punchthrough_blocks_decode_like_rgb8)
{
    // A fixed seed gives the same 2000 blocks on every run; a failure prints the block word in hex
    // so that it can be decoded alone.
    std::mt19937_64 random(7);
    std::uint8_t expected[64];
    std::uint8_t out[64];
    for (int i = 0; i < 2000; ++i) {
        // Bit 33 is forced after the random fill. Left clear, RGB8 would read individual mode and
        // punch-through would allow transparency, and the two would rightly differ.
        const auto block = etc_block{}.set(0, 64, random()).set(33, 1, 1);
        const auto bytes = block.bytes();
        ASSERT_TRUE(rak::decode_etc2_rgb8_block(bytes.data(), mode::all, 0, expected));
        ASSERT_TRUE(rak::decode_etc2_punchthrough_block(bytes.data(), mode::all, 0, out));
        ASSERT_THAT(out, ::testing::ElementsAreArray(expected)) << std::hex << block.word();
    }
}

// The mask allows every mode in the flag checks, so a refusal there can only come from the flag.
TEST(etc_decoder, flags_exclude_blocks)
{
    std::uint8_t out[64];
    const auto opaque = differential_block(10, 0, 10, 0, 10, 0).bytes();
    const auto transparent = differential_block(10, 0, 10, 0, 10, 0).set(33, 1, 0).bytes();
    // Planar with bit 33 set, as the helper leaves it, so it counts as opaque below.
    const auto planar = differential_block(16, 0, 16, 0, 0, -4).bytes();
    using namespace rak::etc_flag;
    EXPECT_FALSE(
        rak::decode_etc2_punchthrough_block(transparent.data(), mode::all, reject_transparent_punchthrough, out));
    EXPECT_TRUE(rak::decode_etc2_punchthrough_block(opaque.data(), mode::all, reject_transparent_punchthrough, out));
    EXPECT_FALSE(rak::decode_etc2_punchthrough_block(opaque.data(), mode::all, reject_opaque_punchthrough, out));
    EXPECT_FALSE(rak::decode_etc2_punchthrough_block(planar.data(), mode::all, reject_opaque_punchthrough, out));
    EXPECT_TRUE(rak::decode_etc2_punchthrough_block(transparent.data(), mode::all, reject_opaque_punchthrough, out));

    // An RGBA8 block is 8 bytes of alpha followed by 8 bytes of ETC2 colour, hence the copy to
    // offset 8.
    std::uint8_t rgba8[16] = {};
    const auto colour = differential_block(10, 0, 10, 0, 10, 0).bytes();
    std::copy(colour.begin(), colour.end(), rgba8 + 8);
    // Byte 0 is the alpha base. With multiplier 0 the modifiers vanish and all texels get 77,
    // unlike the 11-bit channels, where multiplier 0 still adds the modifier.
    rgba8[0] = 77; // alpha base, multiplier 0
    EXPECT_FALSE(rak::decode_etc2_rgba8_block(rgba8, mode::all, reject_zero_alpha_multiplier, out));
    ASSERT_TRUE(rak::decode_etc2_rgba8_block(rgba8, mode::all, 0, out));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i * 4 + 3], 77);
    }
    // A colour block outside the mode mask fails the whole block.
    EXPECT_FALSE(rak::decode_etc2_rgba8_block(rgba8, mode::all & ~mode::differential, 0, out));
}

// The fields of an EAC block and the 11-bit value each texel should get, after clamping and before
// widening.
struct eac_case {
    const char* name;
    int base, multiplier, table, index;
    int value11;
};

TEST(etc_decoder, eac_channels_clamp_to_11_bits_and_widen_to_16)
{
    // The value is base * 8 + 4 + modifier * multiplier * 8, clamped to 0..2047; with multiplier 0
    // the modifier is added unscaled. The first row gives 2044 + 1680 = 3724, cut to 2047, the
    // second 4 - 1800, raised to 0, and the last 804 + 32 = 836.
    const eac_case cases[] = {
        {"clamped high", 255, 15, 0, 7, 2047},        // 2044 + 14 * 120
        {"clamped low", 0, 15, 0, 3, 0},               // 4 - 15 * 120
        {"multiplier 0 adds the modifier itself", 128, 0, 0, 7, 128 * 8 + 4 + 14},
        {"multiplier 0, negative", 128, 0, 13, 3, 128 * 8 + 4 - 10},
        {"scaled modifier", 100, 2, 5, 4, 100 * 8 + 4 + 2 * 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto block = etc_block{}
                               .set(56, 8, static_cast<std::uint64_t>(c.base))
                               .set(52, 4, static_cast<std::uint64_t>(c.multiplier))
                               .set(48, 4, static_cast<std::uint64_t>(c.table))
                               .all_eac_indices(c.index)
                               .bytes();
        std::uint16_t values[16];
        ASSERT_TRUE(rak::decode_eac_r11_block(block.data(), mode::all, 0, values));
        // Widening repeats the top five bits below the value, so 0 stays 0 and 2047 becomes 65535.
        // For 836 it gives 26752 + 13 = 26765.
        const auto widened = static_cast<std::uint16_t>(c.value11 << 5 | c.value11 >> 6);
        EXPECT_THAT(values, ::testing::Each(widened));

        std::uint8_t narrowed[16];
        ASSERT_TRUE(rak_wgpu::decode_r11_to_r8(block.data(), mode::all, 0, narrowed));
        // Division by 257 rounded up: 26765 gives 105, and 65535, being exactly 255 * 257, gives
        // 255 without overflowing the byte.
        EXPECT_THAT(narrowed, ::testing::Each((widened + 256) / 257));
    }

    // The extremes map onto the full 16- and 8-bit ranges.
    const auto top = etc_block{}.set(56, 8, 255).set(52, 4, 15).all_eac_indices(7).bytes();
    std::uint16_t values[16];
    std::uint8_t narrowed[16];
    rak::decode_eac_r11_block(top.data(), mode::all, 0, values);
    rak_wgpu::decode_r11_to_r8(top.data(), mode::all, 0, narrowed);
    EXPECT_EQ(values[0], 65535);
    EXPECT_EQ(narrowed[0], 255);
}

TEST(etc_decoder, rg11_interleaves_red_and_green)
{
    std::uint8_t block[16];
    // Multiplier and table are left at 0, so the plain modifiers +2 and -3 apply and the channels
    // become 86 and 1601, far enough apart to reveal a swap.
    const auto red = etc_block{}.set(56, 8, 10).all_eac_indices(4).bytes();   // 10 * 8 + 4 + 2
    const auto green = etc_block{}.set(56, 8, 200).all_eac_indices(0).bytes(); // 200 * 8 + 4 - 3
    std::copy(red.begin(), red.end(), block);
    std::copy(green.begin(), green.end(), block + 8);
    std::uint16_t values[32];
    ASSERT_TRUE(rak::decode_eac_rg11_block(block, mode::all, 0, values));
    for (int i = 0; i < 16; ++i) {
        // Each texel takes two neighbouring values, red first. Here they are 2753 and 51257, which
        // narrow to 11 and 200 below.
        EXPECT_EQ(values[2 * i], 86 << 5 | 86 >> 6);
        EXPECT_EQ(values[2 * i + 1], 1601 << 5 | 1601 >> 6);
    }
    std::uint8_t rg8[32];
    ASSERT_TRUE(rak_wgpu::decode_rg11_to_rg8(block, mode::all, 0, rg8));
    EXPECT_EQ(rg8[0], ((86 << 5 | 86 >> 6) + 256) / 257);
    EXPECT_EQ(rg8[1], ((1601 << 5 | 1601 >> 6) + 256) / 257);
}

// A decoder that makes the walk visible: texel i of the block whose first
// byte is k becomes k * 16 + i.
bool numbering_decoder(const std::uint8_t* block, std::uint32_t, std::uint32_t, std::uint8_t* out)
{
    for (int i = 0; i < 16; ++i) {
        // Block numbers reach 3 at most in the test below, so the largest value is 63: it fits a
        // byte and cannot be mistaken for the guard 0xAA.
        out[i] = static_cast<std::uint8_t>(block[0] * 16 + i);
    }
    return true;
}

TEST(etc_decoder, block_walker_keeps_the_covered_texels_of_edge_blocks)
{
    struct walk_case {
        std::uint32_t width, height, blocks;
    };
    // 5 x 3 is cut on both sides, 1 x 1 keeps one texel of a block, 8 x 5 needs a second row of
    // blocks for one line, and 4 x 4 is not cut at all.
    for (const auto c : {walk_case{5, 3, 2}, walk_case{1, 1, 1}, walk_case{8, 5, 4}, walk_case{4, 4, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        // The spare block of 0xEE at the end would show up as texels from 0xE0 on if the walker
        // read one block too many.
        std::vector<std::uint8_t> source(c.blocks * 8 + 8, 0xEE);
        for (std::uint32_t k = 0; k < c.blocks; ++k) {
            source[k * 8] = static_cast<std::uint8_t>(k);
        }
        // One guard texel after the image.
        std::vector<std::uint8_t> image(c.width * c.height + 1, 0xAA);
        // 8 is the distance between blocks in `source`, and 1 the bytes numbering_decoder writes
        // per texel.
        rak_wgpu::decode_blocks(numbering_decoder, 8, c.width, c.height, 1, source.data(), image.data());
        const std::uint32_t blocks_per_row = (c.width + 3) / 4;
        for (std::uint32_t y = 0; y < c.height; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                // For 5 x 3, the texel at x = 4, y = 2 lies in block 1, at column 0 of its row 2,
                // so 16 + 8 + 0 = 24 is expected.
                const std::uint32_t k = (y / 4) * blocks_per_row + x / 4;
                EXPECT_EQ(image[y * c.width + x], k * 16 + (y % 4) * 4 + x % 4) << x << "," << y;
            }
        }
        // Copying a whole edge block instead of its covered part would run past the image and
        // overwrite the guard.
        EXPECT_EQ(image.back(), 0xAA);
    }
}

} // namespace
