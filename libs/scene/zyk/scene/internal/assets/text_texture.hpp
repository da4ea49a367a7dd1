#pragma once

#include <zyk/scene/internal/assets/image.hpp>
#include <zyk/utils/data.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zyk::assets {

// Text drawn with a TrueType font into a coverage bitmap (one byte a pixel,
// 0 transparent to 255 covered); the material that samples it gives the
// colour. Once built, every change draws the text again at once and leaves
// the pixels waiting for the images updater. Fonts are parsed and drawn by
// FreeType: the font comes with the effect and is not trusted.
class text_texture
    : public image
    , public interfaces::text_texture
    , public std::enable_shared_from_this<text_texture> {
public:
    using image::image;

    [[nodiscard]] interfaces::image_type get_type() override { return interfaces::image_type::text_texture; }
    [[nodiscard]] std::shared_ptr<interfaces::text_texture> as_text_texture() override { return shared_from_this(); }
    // Draws the text and registers a one-channel flat texture over it.
    void build() override;
    // Its text, its font's name and bytes (one of the text textures that
    // share them counts them), and its pixels.
    [[nodiscard]] std::size_t held_bytes() const override;

    [[nodiscard]] std::uint32_t get_width() override { return m_width; }
    [[nodiscard]] std::uint32_t get_height() override { return m_height; }
    void set_width(std::int32_t width) override;
    void set_height(std::int32_t height) override;
    void set_text(const std::string& text) override;
    [[nodiscard]] std::string get_text() override { return m_text; }
    // The resource name of the font, read through the resource manager; an
    // effect's font comes confined to its folder (assets::effect_file_url).
    void set_font(const std::string& path) override;
    [[nodiscard]] std::string get_font() override { return m_font_path; }

    // The pixels were drawn again after the build and wait for upload.
    [[nodiscard]] bool is_updated() const noexcept { return m_updated; }
    void set_updated(bool updated) noexcept { m_updated = updated; }
    // A view of the pixels, width x height bytes, top row first.
    [[nodiscard]] data_t get_data() const { return data_t::create_non_owning(m_pixels.data(), m_pixels.size()); }
    [[nodiscard]] const std::vector<std::uint8_t>& get_pixels() const noexcept { return m_pixels; }

    // Lays the text out (line feeds, word wrapping, kerning, a scale at which
    // all lines fill the height) and adds the glyphs' coverage into the
    // width x height bytes of `pixels`, cleared first. Alignment below 0 is
    // left, 0 centred, above 0 right.
    static void render_text(const std::vector<std::uint8_t>& font, const char* text, std::size_t length,
        std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int alignment);

    // Reads the font unless it was read already, and draws the text;
    // nothing while a side is 0.
    void redraw();

private:
    // Stores the value, and once built draws again.
    void changed();
    void check_side(const char* side, std::int32_t pixels) const;

    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::string m_text;
    std::string m_font_path;
    held_share<resource_manager::shared_bytes> m_font;
    // The name the font's bytes were read from.
    std::string m_font_read;
    std::vector<std::uint8_t> m_pixels;
    bool m_updated = false;
    bool m_built = false;
};

} // namespace zyk::assets
