#include <zyk/scene/internal/assets/text_texture.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace zyk::assets {

namespace {

// A relative path that stays inside the folder it is read from: no scheme,
// no root and no "..".
bool inside_folder(const std::string& path)
{
    if (path.empty() || path.find(':') != std::string::npos) {
        return false;
    }
    std::string forward = path;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    const std::filesystem::path p(forward);
    if (p.has_root_path()) {
        return false;
    }
    return std::none_of(p.begin(), p.end(), [](const auto& part) { return part == ".."; });
}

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

std::uint32_t big_endian(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t count)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | bytes[at + i];
    }
    return value;
}

// The font parser trusts the table directory; a file whose directory or
// tables reach past its end is not handed to it.
bool tables_inside(const std::vector<std::uint8_t>& font)
{
    constexpr std::size_t header = 12;
    constexpr std::size_t entry = 16;
    if (font.size() < header) {
        return false;
    }
    const std::size_t tables = big_endian(font, 4, 2);
    if (font.size() < header + tables * entry) {
        return false;
    }
    for (std::size_t i = 0; i < tables; ++i) {
        const auto at = header + i * entry;
        const std::uint64_t offset = big_endian(font, at + 8, 4);
        const std::uint64_t length = big_endian(font, at + 12, 4);
        if (offset + length > font.size()) {
            return false;
        }
    }
    return true;
}

struct line {
    std::size_t begin;
    std::size_t end;
    int width;
};

} // namespace

void text_texture::render_text(const std::vector<std::uint8_t>& font, const char* text, std::size_t length,
    std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int alignment)
{
    std::fill_n(pixels, static_cast<std::size_t>(width) * height, std::uint8_t{0});
    if (length == 0) {
        return;
    }
    stbtt_fontinfo info;
    if (!tables_inside(font) || stbtt_InitFont(&info, font.data(), 0) == 0) {
        throw std::runtime_error("stbtt_InitFont failed");
    }
    int ascent = 0;
    int descent = 0;
    int line_gap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &line_gap);
    const int line_height = ascent - descent + line_gap;
    const auto advance = [&](std::uint32_t c) {
        int value = 0;
        int bearing = 0;
        stbtt_GetCodepointHMetrics(&info, static_cast<int>(c), &value, &bearing);
        return value;
    };
    const auto kerning = [&](std::uint32_t a, std::uint32_t b) {
        return stbtt_GetCodepointKernAdvance(&info, static_cast<int>(a), static_cast<int>(b));
    };
    const int space = advance(' ');

    const auto cps = code_points(text, length);
    std::size_t planned = static_cast<std::size_t>(std::count(cps.begin(), cps.end(), std::uint32_t{'\n'})) + 1;

    std::vector<line> lines;
    float scale = 0.0f;
    for (;; ++planned) {
        scale = static_cast<float>(height) / (static_cast<float>(line_height) * static_cast<float>(planned));
        const int max_width = static_cast<int>(static_cast<float>(width) / scale) - space;
        lines.clear();
        std::size_t begin = 0;
        int line_width = 0;
        // The last space of the line and the width before it.
        std::optional<std::pair<std::size_t, int>> break_at;
        bool fits = true;
        std::size_t i = 0;
        while (i < cps.size()) {
            const auto c = cps[i];
            if (c == '\n') {
                lines.push_back({begin, i, line_width});
                if (lines.size() + 1 > planned) {
                    fits = false;
                    break;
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
            const int glyph = advance(c);
            if (line_width + glyph > max_width) {
                if (lines.size() + 2 > planned) {
                    fits = false;
                    break;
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
                line_width += kerning(c, cps[i + 1]);
            }
            ++i;
        }
        if (fits) {
            lines.push_back({begin, cps.size(), line_width});
            break;
        }
    }

    const auto count = static_cast<float>(lines.size());
    int baseline = static_cast<int>(
        (static_cast<float>(height) - count * static_cast<float>(line_height) * scale) * 0.5f
        + static_cast<float>(ascent) * scale);
    const int step = static_cast<int>(static_cast<float>(line_height) * scale + 0.49999997f);
    const auto w = static_cast<int>(width);
    const auto h = static_cast<int>(height);
    for (const auto& l : lines) {
        float x = 0.0f;
        if (alignment < 0) {
            x = static_cast<float>(space) * 0.5f * scale;
        } else if (alignment == 0) {
            x = (static_cast<float>(width) - static_cast<float>(l.width) * scale) * 0.5f;
        } else {
            x = static_cast<float>(width) - (static_cast<float>(space) * 0.5f + static_cast<float>(l.width)) * scale;
        }
        for (std::size_t i = l.begin; i < l.end; ++i) {
            const auto c = cps[i];
            int bw = 0;
            int bh = 0;
            int ox = 0;
            int oy = 0;
            auto* bitmap = stbtt_GetCodepointBitmapSubpixel(
                &info, scale, scale, x - std::floor(x), 0.0f, static_cast<int>(c), &bw, &bh, &ox, &oy);
            for (int row = 0; row < bh; ++row) {
                const int y = baseline + oy + row;
                if (y < 0 || y >= h) {
                    continue;
                }
                for (int col = 0; col < bw; ++col) {
                    const int px = static_cast<int>(x) + ox + col;
                    if (px < 0 || px >= w) {
                        continue;
                    }
                    // Overlapping glyphs saturate instead of wrapping round.
                    auto& target = pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(px)];
                    target = static_cast<std::uint8_t>(std::min(255, target + bitmap[row * bw + col]));
                }
            }
            stbtt_FreeBitmap(bitmap, nullptr);
            x += static_cast<float>(advance(c)) * scale;
            if (i + 1 < l.end) {
                x += static_cast<float>(kerning(c, cps[i + 1])) * scale;
            }
        }
        baseline += step;
    }
}

void text_texture::redraw()
{
    if (m_width == 0 || m_height == 0) {
        return;
    }
    m_font.clear();
    m_pixels.clear();
    std::shared_ptr<resource> font;
    if (inside_folder(m_font_path)) {
        font = resource_manager::instance().get_resource(m_font_path, false);
    }
    const auto* f = font.get();
    ZYK_ASSERT_MSG(f != nullptr, "invalid font path.");
    m_font = resource_manager::instance().read_binary(m_font_path);
    m_pixels.resize(static_cast<std::size_t>(m_width) * m_height);
    render_text(m_font, m_text.data(), m_text.size(), m_pixels.data(), m_width, m_height, 0);
}

void text_texture::changed()
{
    m_updated = true;
    if (m_built) {
        redraw();
    }
}

void text_texture::set_width(std::int32_t width)
{
    if (width <= 0 || static_cast<std::uint32_t>(width) == m_width) {
        return;
    }
    m_width = static_cast<std::uint32_t>(width);
    changed();
}

void text_texture::set_height(std::int32_t height)
{
    if (height <= 0 || static_cast<std::uint32_t>(height) == m_height) {
        return;
    }
    m_height = static_cast<std::uint32_t>(height);
    changed();
}

void text_texture::set_text(const std::string& text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    changed();
}

void text_texture::set_font(const std::string& path)
{
    if (path == m_font_path) {
        return;
    }
    m_font_path = path;
    changed();
}

void text_texture::build()
{
    redraw();
    auto description = basic_description();
    description.width = m_width;
    description.height = m_height;
    description.filtering = interfaces::texture_filtering_mode::linear;
    description.data = get_data();
    register_texture(description);
    m_updated = false;
    m_built = true;
}

} // namespace zyk::assets
