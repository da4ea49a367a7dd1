#include <zyk/scene/internal/assets/glyph_rasteriser.hpp>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

namespace zyk::assets {

namespace {

// UTF-8 to code points; a cut-off sequence or a byte that starts none gives
// code point 0.
std::vector<std::uint32_t> code_points(const char* text, std::size_t length)
{
    std::vector<std::uint32_t> out;
    std::size_t i = 0;
    while (i < length) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t count = 0;
        std::uint32_t value = 0;
        if (lead < 0x80) {
            count = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            count = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            count = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            count = 4;
            value = lead & 0x07;
        }
        if (count == 0) {
            out.push_back(0);
            ++i;
            continue;
        }
        if (i + count > length) {
            out.push_back(0);
            break;
        }
        for (std::size_t k = 1; k < count; ++k) {
            value = (value << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
        }
        out.push_back(value);
        i += count;
    }
    return out;
}

// FreeType and one face over the font bytes (which must outlive it). A font
// that FreeType does not take, or one it cannot scale or lay out (no
// outlines, no units per em, a line height that is not above 0), is refused
// with the message of the font parser this replaced.
class font_face {
public:
    explicit font_face(const std::vector<std::uint8_t>& bytes)
    {
        if (FT_Init_FreeType(&m_library) != 0) {
            throw std::bad_alloc();
        }
        if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<FT_Long>::max()) ||
            FT_New_Memory_Face(m_library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &m_face) != 0 ||
            !FT_IS_SCALABLE(m_face) || m_face->units_per_EM == 0 || m_face->height <= 0) {
            release();
            throw std::runtime_error("stbtt_InitFont failed");
        }
        m_has_kerning = FT_HAS_KERNING(m_face);
    }
    font_face(const font_face&) = delete;
    font_face& operator=(const font_face&) = delete;
    ~font_face() { release(); }

    // Font units, from the horizontal header: the ascent and the line height
    // (ascent - descent + line gap).
    [[nodiscard]] int ascent() const noexcept { return m_face->ascender; }
    [[nodiscard]] int line_height() const noexcept { return m_face->height; }

    [[nodiscard]] FT_UInt glyph(std::uint32_t code_point) const { return FT_Get_Char_Index(m_face, code_point); }
    // The advance width in font units; 0 for a glyph the font cannot give.
    [[nodiscard]] std::int64_t advance(FT_UInt glyph) const
    {
        FT_Fixed value = 0;
        return FT_Get_Advance(m_face, glyph, FT_LOAD_NO_SCALE, &value) == 0 ? value : 0;
    }
    [[nodiscard]] std::int64_t kerning(FT_UInt left, FT_UInt right) const
    {
        FT_Vector delta{0, 0};
        if (!m_has_kerning || FT_Get_Kerning(m_face, left, right, FT_KERNING_UNSCALED, &delta) != 0) {
            return 0;
        }
        return delta.x;
    }

    // Adds the anti-aliased coverage of the glyph, scaled by `scale` pixels
    // per font unit with its origin at (x, baseline) (y down), into the
    // pixels, saturating; only the pixels of the bitmap are rasterised.
    void draw(FT_UInt glyph, double scale, double x, double baseline, std::uint8_t* pixels, int width, int height) const
    {
        if (FT_Load_Glyph(m_face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
            m_face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
            return;
        }
        FT_Outline& outline = m_face->glyph->outline;
        // To 26.6 pixels, y up from the bottom row as the rasteriser counts.
        // A point is held within a range far beyond the bitmap, which keeps
        // the rasteriser's arithmetic in range for any font.
        const auto to_26_6 = [](double pixels) {
            constexpr double limit = 1 << 20;
            return static_cast<FT_Pos>(std::lround(std::clamp(pixels, -limit, limit) * 64.0));
        };
        for (short i = 0; i < outline.n_points; ++i) {
            FT_Vector& p = outline.points[i];
            const double px = x + static_cast<double>(p.x) * scale;
            const double py = static_cast<double>(height) - baseline + static_cast<double>(p.y) * scale;
            p.x = to_26_6(px);
            p.y = to_26_6(py);
        }
        canvas target{pixels, width, height};
        FT_Raster_Params params{};
        params.source = &outline;
        params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
        params.gray_spans = &canvas::add_spans;
        params.user = &target;
        params.clip_box = {0, 0, width, height};
        FT_Outline_Render(m_library, &outline, &params);
    }

private:
    struct canvas {
        std::uint8_t* pixels;
        int width;
        int height;

        // Rows come bottom up; overlapping glyphs saturate instead of
        // wrapping round.
        static void add_spans(int y, int count, const FT_Span* spans, void* user)
        {
            const auto& c = *static_cast<const canvas*>(user);
            const int row = c.height - 1 - y;
            if (row < 0 || row >= c.height) {
                return;
            }
            std::uint8_t* line = c.pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(c.width);
            for (int i = 0; i < count; ++i) {
                const int begin = std::max(0, static_cast<int>(spans[i].x));
                const int end = std::min(c.width, static_cast<int>(spans[i].x) + static_cast<int>(spans[i].len));
                for (int px = begin; px < end; ++px) {
                    line[px] = static_cast<std::uint8_t>(std::min(255, line[px] + spans[i].coverage));
                }
            }
        }
    };

    void release() noexcept
    {
        if (m_face != nullptr) {
            FT_Done_Face(m_face);
            m_face = nullptr;
        }
        if (m_library != nullptr) {
            FT_Done_FreeType(m_library);
            m_library = nullptr;
        }
    }

    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
    bool m_has_kerning = false;
};

struct line {
    std::size_t begin;
    std::size_t end;
    std::int64_t width;
};

// One attempt at laying the text out on at most `planned` lines at the scale
// that lets that many fill the height; nothing when it needs more.
std::optional<std::vector<line>> lay_out(const font_face& font, const std::vector<std::uint32_t>& cps,
    const std::vector<FT_UInt>& glyphs, std::uint32_t width, std::uint32_t height, std::size_t planned)
{
    const double scale = static_cast<double>(height) / (static_cast<double>(font.line_height()) * static_cast<double>(planned));
    const std::int64_t space = font.advance(font.glyph(' '));
    // Held in range: a tiny scale makes the line as wide as any text.
    const double units = std::min(static_cast<double>(width) / scale, 1e15);
    const std::int64_t max_width = static_cast<std::int64_t>(units) - space;
    std::vector<line> lines;
    std::size_t begin = 0;
    std::int64_t line_width = 0;
    // The last space of the line and the width before it.
    std::optional<std::pair<std::size_t, std::int64_t>> break_at;
    std::size_t i = 0;
    while (i < cps.size()) {
        const auto c = cps[i];
        if (c == '\n') {
            lines.push_back({begin, i, line_width});
            if (lines.size() + 1 > planned) {
                return std::nullopt;
            }
            begin = i + 1;
            line_width = 0;
            break_at.reset();
            ++i;
            continue;
        }
        if (c == ' ') {
            break_at = std::pair{i, line_width};
        }
        const std::int64_t glyph = font.advance(glyphs[i]);
        if (line_width + glyph > max_width) {
            if (lines.size() + 2 > planned) {
                return std::nullopt;
            }
            if (break_at) {
                // Everything after the space is laid out again.
                lines.push_back({begin, break_at->first, break_at->second});
                i = break_at->first + 1;
                begin = i;
                line_width = 0;
                break_at.reset();
                continue;
            }
            lines.push_back({begin, i, line_width});
            begin = i;
            line_width = glyph;
        } else {
            line_width += glyph;
        }
        if (i + 1 < cps.size()) {
            line_width += font.kerning(glyphs[i], glyphs[i + 1]);
        }
        ++i;
    }
    lines.push_back({begin, cps.size(), line_width});
    return lines;
}

// Pixels to a whole column or row, held in the range of int.
int whole_pixels(double value)
{
    constexpr double limit = 1 << 30;
    return static_cast<int>(std::clamp(value, -limit, limit));
}

} // namespace

void draw_text(const std::vector<std::uint8_t>& font, const char* text, std::size_t length, std::uint8_t* pixels,
    std::uint32_t width, std::uint32_t height, int alignment)
{
    std::fill_n(pixels, static_cast<std::size_t>(width) * height, std::uint8_t{0});
    if (length == 0) {
        return;
    }
    const font_face face(font);
    const int ascent = face.ascent();
    const int line_height = face.line_height();
    const std::int64_t space = face.advance(face.glyph(' '));

    const auto cps = code_points(text, length);
    std::vector<FT_UInt> glyphs(cps.size());
    std::transform(cps.begin(), cps.end(), glyphs.begin(), [&](std::uint32_t c) { return face.glyph(c); });

    // The fewest lines, from one per line feed up, at whose scale the text
    // fits. Each attempt walks the whole text; past the first few the count
    // doubles and is then narrowed down by halves, so that a long text in a
    // narrow texture is not laid out once for every line it needs.
    const std::size_t first = static_cast<std::size_t>(std::count(cps.begin(), cps.end(), std::uint32_t{'\n'})) + 1;
    constexpr std::size_t tried_one_by_one = 32;
    std::size_t planned = first;
    auto lines = lay_out(face, cps, glyphs, width, height, planned);
    while (!lines && planned < first + tried_one_by_one) {
        lines = lay_out(face, cps, glyphs, width, height, ++planned);
    }
    if (!lines) {
        std::size_t too_few = planned;
        std::size_t enough = planned;
        while (!lines) {
            too_few = enough;
            enough *= 2;
            lines = lay_out(face, cps, glyphs, width, height, enough);
        }
        while (enough - too_few > 1) {
            const std::size_t middle = too_few + (enough - too_few) / 2;
            if (auto fitted = lay_out(face, cps, glyphs, width, height, middle)) {
                enough = middle;
                lines = std::move(fitted);
            } else {
                too_few = middle;
            }
        }
        planned = enough;
    }
    const double scale = static_cast<double>(height) / (static_cast<double>(line_height) * static_cast<double>(planned));

    const auto count = static_cast<double>(lines->size());
    int baseline = whole_pixels((static_cast<double>(height) - count * line_height * scale) * 0.5 + ascent * scale);
    const int step = whole_pixels(line_height * scale + 0.49999997);
    const auto w = static_cast<int>(width);
    const auto h = static_cast<int>(height);
    for (const auto& l : *lines) {
        double x = 0.0;
        if (alignment < 0) {
            x = static_cast<double>(space) * 0.5 * scale;
        } else if (alignment == 0) {
            x = (static_cast<double>(width) - static_cast<double>(l.width) * scale) * 0.5;
        } else {
            x = static_cast<double>(width) - (static_cast<double>(space) * 0.5 + static_cast<double>(l.width)) * scale;
        }
        for (std::size_t i = l.begin; i < l.end; ++i) {
            // The whole column of the pen (toward 0) plus its fraction
            // above the column to its left.
            const double origin = whole_pixels(x) + (x - std::floor(x));
            face.draw(glyphs[i], scale, origin, baseline, pixels, w, h);
            x += static_cast<double>(face.advance(glyphs[i])) * scale;
            if (i + 1 < l.end) {
                x += static_cast<double>(face.kerning(glyphs[i], glyphs[i + 1])) * scale;
            }
        }
        baseline += step;
    }
}

} // namespace zyk::assets
