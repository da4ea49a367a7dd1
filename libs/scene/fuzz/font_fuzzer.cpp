// Draws a few texts with arbitrary bytes as the font, as the text texture
// draws an effect's font: a line feed, wrapping at spaces and between glyphs,
// code points the font may lack, glyphs that overlap and sizes from a few
// pixels up. A font that is not accepted is refused with a runtime error;
// nothing may crash, hang, leak or read out of bounds.

#include <zyk/scene/internal/assets/glyph_rasteriser.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    struct drawing {
        std::string text;
        std::uint32_t width;
        std::uint32_t height;
        int alignment;
    };
    static const std::vector<drawing> drawings = {
        {"Aj\nfi WAVE", 48, 24, 0},
        {"The quick brown fox jumps over the lazy dog", 16, 64, -1},
        {"\xE2\x96\x88\xCC\xB6 \xC4\x80\xC5\xBD\xF0\x9F\x98\x80\xFF", 7, 3, 1},
    };
    const std::vector<std::uint8_t> font(data, data + size);
    for (const auto& d : drawings) {
        std::vector<std::uint8_t> pixels(std::size_t{d.width} * d.height);
        try {
            zyk::assets::draw_text(font, d.text.data(), d.text.size(), pixels.data(), d.width, d.height, d.alignment);
        } catch (const std::runtime_error&) {
            return 0; // not a font that is accepted
        }
    }
    return 0;
}
