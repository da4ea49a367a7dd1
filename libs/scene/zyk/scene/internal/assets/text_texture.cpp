#include <zyk/scene/internal/assets/text_texture.hpp>

#include <zyk/scene/internal/assets/glyph_rasteriser.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <stdexcept>

namespace zyk::assets {

void text_texture::render_text(const std::vector<std::uint8_t>& font, const char* text, std::size_t length,
    std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int alignment)
{
    draw_text(font, text, length, pixels, width, height, alignment);
}

void text_texture::redraw()
{
    if (m_width == 0 || m_height == 0) {
        return;
    }
    m_pixels.clear();
    // The font is read once, when it is named, against the load budget of
    // the thread: every drawing of the text after that uses it as it is.
    // Text textures of one font, under any name, hold one copy of it.
    if (m_font_read != m_font_path || m_font_path.empty()) {
        m_font.reset();
        m_font_read.clear();
        // The path is an effect file that the scene JSON reader (or a
        // script) confined to the effect folder.
        const auto font = m_font_path.empty() ? nullptr : resource_manager::instance().get_resource(m_font_path, false);
        ZYK_ASSERT_MSG(font != nullptr, "invalid font path.");
        m_font.reset(resource_manager::instance().read_shared(m_font_path));
        m_font_read = m_font_path;
    }
    m_pixels.resize(static_cast<std::size_t>(m_width) * m_height);
    render_text(m_font->bytes, m_text.data(), m_text.size(), m_pixels.data(), m_width, m_height, 0);
}

std::size_t text_texture::held_bytes() const
{
    return image::held_bytes() + m_text.size() + m_font_path.size() + m_font.counted() + m_pixels.size();
}

void text_texture::changed()
{
    m_updated = true;
    if (m_built) {
        redraw();
    }
}

void text_texture::check_side(const char* side, std::int32_t pixels) const
{
    // The largest side of every back end: WebGPU's, the smallest.
    constexpr std::uint32_t largest = memory_bounds::webgpu.largest_side;
    if (pixels > 0 && !memory_bounds::sides_fit(static_cast<std::uint32_t>(pixels), 1, largest)) {
        ZYK_THROW(std::runtime_error, "The " << side << " of text texture " << m_name << ", " << pixels
                                             << " pixels, is above the largest side, " << largest << " pixels.");
    }
}

void text_texture::set_width(std::int32_t width)
{
    if (width <= 0 || static_cast<std::uint32_t>(width) == m_width) {
        return;
    }
    check_side("width", width);
    m_width = static_cast<std::uint32_t>(width);
    changed();
}

void text_texture::set_height(std::int32_t height)
{
    if (height <= 0 || static_cast<std::uint32_t>(height) == m_height) {
        return;
    }
    check_side("height", height);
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
