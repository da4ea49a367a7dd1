/*
 * Turns 4x4 blocks of ETC2 and EAC texture data into RGBA bytes or 16-bit channel values.
 * load_be64 reads eight bytes into a word whose bit 63 is the top bit of the first byte, and the
 * field positions below count that way. For colour, select_mode has to run first: it classifies
 * the word, the caller's masks may refuse it, and the chosen mode decoder then relies on the
 * result, for instance that base plus delta stays within five bits. The functions share constant
 * tables but no mutable state, and the caller's buffer must hold all 16 texels.
 */
#include <zyk/rak/internal/etc_decoder.hpp>

#include <array>
#include <cstring>

namespace rak {
namespace {

// Intensity modifiers of the individual and differential modes, by table
// codeword and texel index (msb << 1 | lsb).
constexpr int etc1_modifiers[8][4] = {
    {2, 8, -2, -8},       {5, 17, -5, -17},     {9, 29, -9, -29},     {13, 42, -13, -42},
    {18, 60, -18, -60},   {24, 80, -24, -80},   {33, 106, -33, -106}, {47, 183, -47, -183},
};

// Punch-through blocks with the opaque bit clear: index 0 has no modifier and
// index 2 is transparent.
constexpr int punchthrough_modifiers[8][4] = {
    {0, 8, 0, -8},     {0, 17, 0, -17},   {0, 29, 0, -29},   {0, 42, 0, -42},
    {0, 60, 0, -60},   {0, 80, 0, -80},   {0, 106, 0, -106}, {0, 183, 0, -183},
};

// Distances of the T and H modes.
constexpr int th_distances[8] = {3, 6, 11, 16, 23, 32, 41, 64};

// EAC modifiers by table index and 3-bit texel index.
constexpr int eac_modifiers[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8},
};

// Clamping to 0..255 by lookup. Every channel value computed below lies in
// -256..511: base colours with the largest modifier reach -183..438, the
// planar extrapolation -127..383.
constexpr int clamp_offset = 256;
// Built at compile time. Entry i holds i - 256 clamped: entry 248 (-8) is 0, entry 356 (100) is
// 100, entry 556 (300) is 255.
constexpr auto clamp_table = [] {
    std::array<std::uint8_t, 768> table{};
    for (int i = 0; i < 768; ++i) {
        const int v = i - clamp_offset;
        table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    return table;
}();

// There is no range check: a value outside -256..511 would index past the table, so a new caller
// or a larger modifier must keep to that range.
inline std::uint8_t clamp255(int v)
{
    return clamp_table[static_cast<std::size_t>(v + clamp_offset)];
}

// Assembles the word byte by byte, so the result does not depend on the host's byte order or on
// the alignment of `p`.
inline std::uint64_t load_be64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Extracts `count` bits whose lowest is bit `low`. The mask needs `count` below 64; callers here
// take at most 8, so the result fits an int and is never negative.
inline int bits(std::uint64_t word, int low, int count)
{
    return static_cast<int>((word >> low) & ((std::uint64_t{1} << count) - 1));
}

// Sign extension of a 3-bit two's complement delta.
inline int delta3(int v)
{
    // The patterns 4..7 stand for -4..-1, so 7 gives -1 while 3 stays 3.
    return v >= 4 ? v - 8 : v;
}

// The expand functions widen a channel to 8 bits by repeating its top bits at the bottom, so that
// 0 stays 0 and the maximum reaches 255: expand5(31) is 248 | 7 = 255, expand5(16) is 128 | 4 =
// 132.
inline int expand4(int c) { return c * 17; }
inline int expand5(int c) { return (c << 3) | (c >> 2); }
inline int expand6(int c) { return (c << 2) | (c >> 4); }
inline int expand7(int c) { return (c << 1) | (c >> 6); }

// The 2-bit index of texel (x, y): its bits sit at position x * 4 + y of the
// low half of the block, the msb 16 positions above the lsb.
inline int texel_index(std::uint64_t word, int x, int y)
{
    // Indices run down the columns, unlike the row order of the output: texel (1, 2) has i = 6 and
    // takes bits 22 and 6.
    const int i = x * 4 + y;
    return static_cast<int>(((word >> (16 + i)) & 1) << 1 | ((word >> i) & 1));
}

// Writes one texel at its row-order place, (1, 2) at byte 36. All four bytes are overwritten,
// alpha included, which matters to decode_etc2_rgba8_block.
inline void store_texel(std::uint8_t* rgba, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                        std::uint8_t a)
{
    const std::uint8_t texel[4] = {r, g, b, a};
    std::uint32_t word;
    std::memcpy(&word, texel, 4);
    std::memcpy(rgba + (y * 4 + x) * 4, &word, 4);
}

// Channels are ints because paint colours may leave 0..255 until clamp255 is applied at the store.
struct rgb {
    int r, g, b;
};

// These values are plain ordinals, not the mask bits of etc_mode; mode_bit translates between
// them.
enum class etc2_mode { individual, differential, t, h, planar };

// The mode of a block whose differential (or opaque) bit is `diff`: the
// overflow of the red, green or blue base plus its delta selects T, H or
// planar.
etc2_mode select_mode(std::uint64_t word, bool diff)
{
    if (!diff) {
        return etc2_mode::individual;
    }
    // `base_low` is the lowest bit of a 5-bit base, with its 3-bit delta directly below. Base 30
    // with delta 3 gives 33 and overflows, as does base 1 with delta -4.
    const auto overflows = [&](int base_low) {
        const int v = bits(word, base_low, 5) + delta3(bits(word, base_low - 3, 3));
        return v < 0 || v > 31;
    };
    // The order decides: a red overflow means T whatever green and blue hold, because those bits
    // then carry T fields. Green is likewise tested before blue.
    if (overflows(59)) {
        return etc2_mode::t;
    }
    if (overflows(51)) {
        return etc2_mode::h;
    }
    if (overflows(43)) {
        return etc2_mode::planar;
    }
    return etc2_mode::differential;
}

std::uint32_t mode_bit(etc2_mode mode)
{
    switch (mode) {
    case etc2_mode::individual: return etc_mode::individual;
    case etc2_mode::differential: return etc_mode::differential;
    case etc2_mode::t: return etc_mode::t;
    case etc2_mode::h: return etc_mode::h;
    case etc2_mode::planar: return etc_mode::planar;
    }
    // Reached only for a value outside the enumerators; 0 matches no mask, so the block would be
    // refused.
    return 0;
}

// Individual and differential modes, shared by ETC1 and ETC2 RGB8; with
// `punchthrough` the opaque bit takes the differential bit's place and a
// clear opaque bit selects the punch-through modifiers.
void decode_etc1_block(std::uint64_t word, bool punchthrough, std::uint8_t* rgba)
{
    const bool diff_or_opaque = (word >> 33) & 1;
    const bool flip = (word >> 32) & 1;
    const bool differential = punchthrough || diff_or_opaque;
    // Only a punch-through block with bit 33 clear can have transparent texels; without
    // `punchthrough` the same bit selects how the bases are stored.
    const bool transparent_allowed = punchthrough && !diff_or_opaque;

    rgb base[2];
    if (differential) {
        const int r = bits(word, 59, 5);
        const int g = bits(word, 51, 5);
        const int b = bits(word, 43, 5);
        base[0] = {expand5(r), expand5(g), expand5(b)};
        // The sums need no clamp: select_mode reports the differential mode only when all three
        // lie in 0..31.
        base[1] = {expand5(r + delta3(bits(word, 56, 3))), expand5(g + delta3(bits(word, 48, 3))),
                   expand5(b + delta3(bits(word, 40, 3)))};
    } else {
        // Without deltas each colour byte holds two independent 4-bit values, the high half for
        // the first sub-block and the low half for the second.
        base[0] = {expand4(bits(word, 60, 4)), expand4(bits(word, 52, 4)), expand4(bits(word, 44, 4))};
        base[1] = {expand4(bits(word, 56, 4)), expand4(bits(word, 48, 4)), expand4(bits(word, 40, 4))};
    }
    const int codewords[2] = {bits(word, 37, 3), bits(word, 34, 3)};
    const auto& table = transparent_allowed ? punchthrough_modifiers : etc1_modifiers;

    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // With `flip` the sub-blocks are the top and bottom halves, otherwise the left and
            // right halves.
            const int sub = flip ? (y >= 2) : (x >= 2);
            const int index = texel_index(word, x, y);
            if (transparent_allowed && index == 2) {
                store_texel(rgba, x, y, 0, 0, 0, 0);
                continue;
            }
            // One modifier shifts all three channels: a base of 132 with codeword 2 and index 3
            // gives 132 - 29 = 103.
            const int m = table[codewords[sub]][index];
            const rgb& c = base[sub];
            store_texel(rgba, x, y, clamp255(c.r + m), clamp255(c.g + m), clamp255(c.b + m), 255);
        }
    }
}

// T and H modes; with `transparent_allowed` (punch-through, opaque bit
// clear) index 2 is transparent.
void decode_etc2_th_block(std::uint64_t word, etc2_mode mode, bool transparent_allowed, std::uint8_t* rgba)
{
    rgb paint[4];
    if (mode == etc2_mode::t) {
        // Red is split around bit 58, which with bits 61..63 is free to force the red overflow
        // that marks a T block. Parts 2 and 1 join to 9, expanded to 153.
        const rgb c1{expand4(bits(word, 59, 2) << 2 | bits(word, 56, 2)), expand4(bits(word, 52, 4)),
                     expand4(bits(word, 48, 4))};
        const rgb c2{expand4(bits(word, 44, 4)), expand4(bits(word, 40, 4)), expand4(bits(word, 36, 4))};
        // The distance index skips bit 33, the differential or opaque bit.
        const int d = th_distances[bits(word, 34, 2) << 1 | bits(word, 32, 1)];
        paint[0] = c1;
        paint[1] = {c2.r + d, c2.g + d, c2.b + d};
        paint[2] = c2;
        paint[3] = {c2.r - d, c2.g - d, c2.b - d};
    } else {
        const rgb c1{expand4(bits(word, 59, 4)), expand4(bits(word, 56, 3) << 1 | bits(word, 52, 1)),
                     expand4(bits(word, 51, 1) << 3 | bits(word, 47, 3))};
        const rgb c2{expand4(bits(word, 43, 4)), expand4(bits(word, 39, 4)), expand4(bits(word, 35, 4))};
        const int first = c1.r << 16 | c1.g << 8 | c1.b;
        const int second = c2.r << 16 | c2.g << 8 | c2.b;
        // The lowest index bit is not stored but follows from the order of the two colours,
        // equality counting as 1. Bits 34 = 1 and 32 = 0 with first >= second give index 5,
        // distance 32. Swapping the colours would change the distance.
        const int d =
            th_distances[bits(word, 34, 1) << 2 | bits(word, 32, 1) << 1 | (first >= second ? 1 : 0)];
        paint[0] = {c1.r + d, c1.g + d, c1.b + d};
        paint[1] = {c1.r - d, c1.g - d, c1.b - d};
        paint[2] = {c2.r + d, c2.g + d, c2.b + d};
        paint[3] = {c2.r - d, c2.g - d, c2.b - d};
    }
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const int index = texel_index(word, x, y);
            if (transparent_allowed && index == 2) {
                store_texel(rgba, x, y, 0, 0, 0, 0);
                continue;
            }
            const rgb& c = paint[index];
            store_texel(rgba, x, y, clamp255(c.r), clamp255(c.g), clamp255(c.b), 255);
        }
    }
}

// Planar blocks have no texel indices, since the low bits hold colours. Three colours span a
// gradient: `o` at texel (0, 0), `h` at x = 4 and `v` at y = 4, the last two just outside the
// block. Alpha is 255 throughout.
void decode_etc2_planar_block(std::uint64_t word, std::uint8_t* rgba)
{
    const rgb o{expand6(bits(word, 57, 6)), expand7(bits(word, 56, 1) << 6 | bits(word, 49, 6)),
                expand6(bits(word, 48, 1) << 5 | bits(word, 43, 2) << 3 | bits(word, 39, 3))};
    const rgb h{expand6(bits(word, 34, 5) << 1 | bits(word, 32, 1)), expand7(bits(word, 25, 7)),
                expand6(bits(word, 19, 6))};
    const rgb v{expand6(bits(word, 13, 6)), expand7(bits(word, 6, 7)), expand6(bits(word, 0, 6))};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const auto channel = [&](int co, int ch, int cv) {
                // Interpolates in quarters, the 2 rounding to nearest: co = 0, ch = 255 at x = 3,
                // y = 0 gives 767 >> 2 = 191.
                return clamp255((x * (ch - co) + y * (cv - co) + 4 * co + 2) >> 2);
            };
            store_texel(rgba, x, y, channel(o.r, h.r, v.r), channel(o.g, h.g, v.g), channel(o.b, h.b, v.b), 255);
        }
    }
}

void decode_etc2_punchthrough_differential_block(std::uint64_t word, std::uint8_t* rgba)
{
    // Passing true makes bit 33 the opaque bit, so the bases are read with deltas even when it is
    // clear.
    decode_etc1_block(word, true, rgba);
}

void decode_etc2_punchthrough_th_block(std::uint64_t word, etc2_mode mode, std::uint8_t* rgba)
{
    decode_etc2_th_block(word, mode, ((word >> 33) & 1) == 0, rgba);
}

// One 8-byte EAC block into 16 values of 11 bits widened to 16, written at
// `values[start + stride * (y * 4 + x)]`.
void decode_eac_channel(std::uint64_t word, std::uint16_t* values, int start, int stride)
{
    const int base = bits(word, 56, 8);
    const int multiplier = bits(word, 52, 4);
    const int* modifiers = eac_modifiers[bits(word, 48, 4)];
    // A multiplier of 0 still applies the modifier, at one eighth of the step of multiplier 1.
    const int m = multiplier != 0 ? multiplier * 8 : 1;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Selectors start at bits 45..47 and run down the columns. Base 128, multiplier 2 and
            // modifier 5 give 1024 + 4 + 80 = 1108.
            int v = base * 8 + 4 + modifiers[bits(word, 45 - 3 * (x * 4 + y), 3)] * m;
            v = v < 0 ? 0 : (v > 2047 ? 2047 : v);
            // Repeating the top bits maps 2047 to 65535 and keeps 0 at 0; 1108 becomes 35456 | 17
            // = 35473.
            values[start + stride * (y * 4 + x)] = static_cast<std::uint16_t>(v << 5 | v >> 6);
        }
    }
}

} // namespace

bool decode_etc2_rgb8_block(const std::uint8_t* block, std::uint32_t modes, std::uint32_t /*flags*/,
                            std::uint8_t* rgba)
{
    const std::uint64_t word = load_be64(block);
    const etc2_mode mode = select_mode(word, (word >> 33) & 1);
    // Tested before decoding, so a refused mode leaves `rgba` untouched.
    if ((modes & mode_bit(mode)) == 0) {
        return false;
    }
    switch (mode) {
    case etc2_mode::individual:
    case etc2_mode::differential: decode_etc1_block(word, false, rgba); break;
    case etc2_mode::t:
    case etc2_mode::h: decode_etc2_th_block(word, mode, false, rgba); break;
    case etc2_mode::planar: decode_etc2_planar_block(word, rgba); break;
    }
    return true;
}

bool decode_etc2_punchthrough_block(const std::uint8_t* block, std::uint32_t modes, std::uint32_t flags,
                                    std::uint8_t* rgba)
{
    const std::uint64_t word = load_be64(block);
    const bool opaque = (word >> 33) & 1;
    // There is no individual mode: the bases always carry deltas.
    const etc2_mode mode = select_mode(word, true);
    if ((modes & mode_bit(mode)) == 0) {
        return false;
    }
    if ((flags & etc_flag::reject_transparent_punchthrough) != 0 && !opaque) {
        return false;
    }
    // Planar blocks count as opaque whatever bit 33 says, as their decoder writes alpha 255. With
    // both reject flags set, every block is refused.
    if ((flags & etc_flag::reject_opaque_punchthrough) != 0 && (opaque || mode == etc2_mode::planar)) {
        return false;
    }
    switch (mode) {
    case etc2_mode::t:
    case etc2_mode::h: decode_etc2_punchthrough_th_block(word, mode, rgba); break;
    case etc2_mode::planar: decode_etc2_planar_block(word, rgba); break;
    default: decode_etc2_punchthrough_differential_block(word, rgba); break;
    }
    return true;
}

bool decode_etc2_rgba8_block(const std::uint8_t* block, std::uint32_t modes, std::uint32_t flags,
                             std::uint8_t* rgba)
{
    // Colour comes first because it stores alpha 255 in each texel, which the loop below replaces;
    // the reverse order would lose the decoded alpha.
    if (!decode_etc2_rgb8_block(block + 8, modes, flags, rgba)) {
        return false;
    }
    const std::uint64_t word = load_be64(block);
    const int base = bits(word, 56, 8);
    const int multiplier = bits(word, 52, 4);
    if ((flags & etc_flag::reject_zero_alpha_multiplier) != 0 && multiplier == 0) {
        return false;
    }
    const int* modifiers = eac_modifiers[bits(word, 48, 4)];
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // The sum lies in -225..465, inside clamp255's range. Unlike in decode_eac_channel, a
            // multiplier of 0 here gives every texel the base alpha.
            rgba[(y * 4 + x) * 4 + 3] = clamp255(base + modifiers[bits(word, 45 - 3 * (x * 4 + y), 3)] * multiplier);
        }
    }
    return true;
}

bool decode_eac_r11_block(const std::uint8_t* block, std::uint32_t /*modes*/, std::uint32_t /*flags*/,
                          std::uint16_t* values)
{
    decode_eac_channel(load_be64(block), values, 0, 1);
    return true;
}

bool decode_eac_rg11_block(const std::uint8_t* block, std::uint32_t /*modes*/, std::uint32_t /*flags*/,
                           std::uint16_t* values)
{
    // Stride 2 with starts 0 and 1 interleaves the channels, so neither call overwrites the
    // other's values.
    decode_eac_channel(load_be64(block), values, 0, 2);
    decode_eac_channel(load_be64(block + 8), values, 1, 2);
    return true;
}

} // namespace rak
