#pragma once

// Software decoding of ETC2 and EAC blocks, for back ends that cannot sample
// these formats themselves.
//
// A block covers 4x4 texels. Decoded texels are stored row by row (the four
// texels of y = 0 first); colour texels are four bytes red, green, blue,
// alpha, EAC texels unsigned 16-bit values (11 bits widened to 16).
//
// Every decoder returns false, leaving its output unspecified, when the
// block's mode is not in `modes` or `flags` exclude the block. The GPU layer
// passes `etc_mode::all` and no flags.

#include <cstdint>

namespace rak {

namespace etc_mode {
inline constexpr std::uint32_t individual = 1;
inline constexpr std::uint32_t differential = 2;
inline constexpr std::uint32_t t = 4;
inline constexpr std::uint32_t h = 8;
inline constexpr std::uint32_t planar = 16;
inline constexpr std::uint32_t all = 0xFFFFFFFFu;
} // namespace etc_mode

namespace etc_flag {
// ETC2 RGBA8: refuse an alpha block whose multiplier is 0.
inline constexpr std::uint32_t reject_zero_alpha_multiplier = 1;
// Punch-through: refuse blocks whose opaque bit is clear.
inline constexpr std::uint32_t reject_transparent_punchthrough = 2;
// Punch-through: refuse blocks whose opaque bit is set, and planar blocks.
inline constexpr std::uint32_t reject_opaque_punchthrough = 4;
} // namespace etc_flag

// 8-byte ETC2 RGB8 block -> 16 RGBA texels, alpha 255.
bool decode_etc2_rgb8_block(const std::uint8_t* block, std::uint32_t modes, std::uint32_t flags,
                            std::uint8_t* rgba);

// 8-byte ETC2 RGB8A1 block -> 16 RGBA texels; transparent texels are all 0.
bool decode_etc2_punchthrough_block(const std::uint8_t* block, std::uint32_t modes, std::uint32_t flags,
                                    std::uint8_t* rgba);

// 16-byte ETC2 RGBA8 block (EAC alpha, then ETC2 colour) -> 16 RGBA texels.
bool decode_etc2_rgba8_block(const std::uint8_t* block, std::uint32_t modes, std::uint32_t flags,
                             std::uint8_t* rgba);

// 8-byte unsigned EAC R11 block -> 16 values.
bool decode_eac_r11_block(const std::uint8_t* block, std::uint32_t modes, std::uint32_t flags,
                          std::uint16_t* values);

// 16-byte unsigned EAC RG11 block (red block, then green) -> 32 values,
// red and green interleaved per texel.
bool decode_eac_rg11_block(const std::uint8_t* block, std::uint32_t modes, std::uint32_t flags,
                           std::uint16_t* values);

} // namespace rak
