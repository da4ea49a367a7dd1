/*
 * Describes a render target surface by its size, type, filtering and the operations of its pass.
 * The setters only store values; `build` reads the filtering when it registers the texture, so a
 * filtering set later does not change that registration. The clear colour has no field of its own
 * but lives in the operations, so `set_operations` also replaces a colour set before it.
 */
#pragma once

#include <zyk/scene/internal/assets/image.hpp>

#include <array>

namespace zyk::assets {

// One colour or depth surface of a render target. Its texture has no
// contents of its own: the pass that draws into it provides them.
class attachment
    : public image
    , public interfaces::attachment
    , public std::enable_shared_from_this<attachment> {
public:
    // What happens to the surface at the start and end of a pass.
    struct operations {
        load_operation load = load_operation::dont_care;
        store_operation store = store_operation::store;
        pixel_format_code format = pixel_format_code::r8;
        // RGBA. The default has alpha 0, while `set_clear_color` always writes alpha 1.
        std::array<float, 4> clear_color{0, 0, 0, 0};

        // Compares each field, with float equality for the clear colour, so a NaN component makes
        // operations unequal even to themselves.
        friend bool operator==(const operations&, const operations&) = default;
    };

    using image::image;

    [[nodiscard]] interfaces::image_type get_type() override { return interfaces::image_type::attachment; }
    [[nodiscard]] std::shared_ptr<interfaces::attachment> as_attachment() override { return shared_from_this(); }
    void build() override;

    [[nodiscard]] interfaces::attachment_type get_attachment_type() override { return m_type; }
    void set_clear_color(const interfaces::vec3& color) override;
    [[nodiscard]] interfaces::vec3 get_clear_color() override;
    // Signed in the interface, unsigned in the field, with no range check: -1 is kept as
    // 4294967295 and read back as -1.
    void set_width(std::int32_t width) override { m_width = static_cast<std::uint32_t>(width); }
    void set_height(std::int32_t height) override { m_height = static_cast<std::uint32_t>(height); }
    [[nodiscard]] std::int32_t get_width() override { return static_cast<std::int32_t>(m_width); }
    [[nodiscard]] std::int32_t get_height() override { return static_cast<std::int32_t>(m_height); }
    void set_filtering(std::int32_t filtering) override
    {
        m_filtering = static_cast<interfaces::texture_filtering_mode>(filtering);
    }
    [[nodiscard]] std::int32_t get_filtering() override { return static_cast<std::int32_t>(m_filtering); }

    void set_attachment_type(interfaces::attachment_type type) noexcept { m_type = type; }
    void set_operations(const operations& ops) noexcept { m_operations = ops; }
    [[nodiscard]] const operations& get_operations() const noexcept { return m_operations; }

private:
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    interfaces::attachment_type m_type = interfaces::attachment_type::color;
    operations m_operations;
    interfaces::texture_filtering_mode m_filtering = interfaces::texture_filtering_mode::linear;
};

} // namespace zyk::assets
