#pragma once

#include <zyk/scene/interfaces/render_target.hpp>
#include <zyk/scene/internal/types.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace zyk {
class gpu_asset_builder;

inline constexpr std::uint32_t max_color_attachments = 3;
inline constexpr std::uint32_t max_depth_attachments = 1;
} // namespace zyk

namespace zyk::assets {

// An off-screen drawing target; its build registers a render pass.
class render_target
    : public interfaces::render_target
    , public std::enable_shared_from_this<render_target> {
public:
    using extent = std::pair<std::uint32_t, std::uint32_t>;
    using image_ptr = std::shared_ptr<interfaces::image>;

    // Slot of the depth attachment; slots before it hold colour attachments.
    static constexpr std::size_t depth_slot = max_color_attachments;

    render_target(float scale, std::uint32_t width, std::uint32_t height, extent current_size, extent base_size,
        std::string name, gpu_asset_builder* builder);

    [[nodiscard]] std::string get_name() override;
    void set_samples_count(std::int32_t count) override { m_samples = count; }
    [[nodiscard]] std::int32_t get_samples_count() override { return m_samples; }
    void set_extent(std::int32_t width, std::int32_t height) override;
    [[nodiscard]] std::int32_t get_width() override { return m_width; }
    [[nodiscard]] std::int32_t get_height() override { return m_height; }
    void set_scale(float scale) override { m_scale = scale; }
    [[nodiscard]] float get_scale() override { return m_scale; }
    void add_attachment(const image_ptr& attachment) override;
    void remove_attachment(const image_ptr& attachment) override;
    [[nodiscard]] std::vector<image_ptr> get_attachments() override;

    // Describes the pass from the attachments as they are now.
    void build();
    // The bytes of what scripts can make it keep: its name and the pixels
    // of its surfaces (four bytes each, one surface at least) at its size.
    // A size that no back end draws (a side above OpenGL's largest while no
    // context is known, the largest of any back end: memory_bounds.hpp)
    // makes no surface: the device refuses it, so it holds no pixels.
    [[nodiscard]] std::size_t held_bytes() const noexcept;
    [[nodiscard]] std::uint32_t get_pass_id() const noexcept { return m_pass_id; }
    [[nodiscard]] extent get_current_size() const noexcept { return m_current_size; }
    [[nodiscard]] extent get_base_size() const noexcept { return m_base_size; }
    [[nodiscard]] std::uint32_t get_color_attachment_count() const noexcept { return m_color_attachments; }
    [[nodiscard]] std::uint32_t get_depth_attachment_count() const noexcept { return m_depth_attachments; }

private:
    std::array<image_ptr, max_color_attachments + max_depth_attachments> m_attachments;
    std::string m_name;
    float m_scale;
    std::int32_t m_width;
    std::int32_t m_height;
    extent m_current_size;
    extent m_base_size;
    std::int32_t m_samples = 1;
    std::uint32_t m_color_attachments = 0;
    std::uint32_t m_depth_attachments = 0;
    std::uint32_t m_pass_id = invalid_id;
    gpu_asset_builder* m_builder;
};

} // namespace zyk::assets
