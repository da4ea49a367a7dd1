#pragma once

#include <zyk/scene/internal/assets/image.hpp>
#include <zyk/utils/data.hpp>

namespace zyk::assets {

// One plane of the camera picture: the images updater hands it the plane of
// every frame and the renderer uploads it.
class camera_texture
    : public image
    , public interfaces::camera_texture
    , public std::enable_shared_from_this<camera_texture> {
public:
    using image::image;

    [[nodiscard]] interfaces::image_type get_type() override { return interfaces::image_type::camera_texture; }
    [[nodiscard]] std::shared_ptr<interfaces::camera_texture> as_camera_texture() override { return shared_from_this(); }
    // A flat, linearly filtered texture without pixels; frames fill it.
    void build() override;

    [[nodiscard]] interfaces::camera_texture_format get_format() override { return m_format; }
    void set_format(interfaces::camera_texture_format format) override { m_format = format; }

    // Releases the previous bytes through their own deleter and takes over
    // `data` (left empty) and the plane's size.
    void set_frame_data(data_t data, size frame_size);
    [[nodiscard]] size get_frame_size() const noexcept { return m_frame_size; }
    [[nodiscard]] const data_t& get_frame_data() const noexcept { return m_frame_data; }
    // zyk::pixel_format_code of the plane: 0 for y, 1 for uv, 2 for rgba.
    [[nodiscard]] std::uint32_t get_pixel_format() const noexcept { return static_cast<std::uint32_t>(m_format); }

private:
    interfaces::camera_texture_format m_format = interfaces::camera_texture_format::y;
    data_t m_frame_data;
    size m_frame_size;
};

} // namespace zyk::assets
