#pragma once

// The glyph rasteriser of the text texture: lays a UTF-8 text out in a
// TrueType (or other FreeType) font and draws its coverage. Fonts come with
// effects and are not trusted: FreeType parses them, and drawing touches
// only the pixels of the bitmap.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zyk::assets {

// Clears the width x height bytes of `pixels` and, unless the text is empty,
// lays it out (line feeds; wrapping at the last space that fits, else before
// the glyph that overflows; kerning; the fewest lines that fit, scaled so
// that they fill the height) and adds each glyph's anti-aliased coverage,
// saturating where glyphs overlap. Alignment below 0 is left, 0 centred,
// above 0 right. A font that is not accepted (not a scalable font, or a line
// height that is not above 0) raises std::runtime_error "stbtt_InitFont
// failed".
void draw_text(const std::vector<std::uint8_t>& font, const char* text, std::size_t length, std::uint8_t* pixels,
    std::uint32_t width, std::uint32_t height, int alignment);

} // namespace zyk::assets
