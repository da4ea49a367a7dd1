#pragma once

#include <zyk/scene/internal/assets/image.hpp>

namespace zyk::assets {

// One plane of the camera picture, uploaded every frame.
class camera_texture
    : public image
    , public interfaces::camera_texture
    , public std::enable_shared_from_this<camera_texture> {
public:
    using image::image;

    [[nodiscard]] interfaces::image_type get_type() override { return interfaces::image_type::camera_texture; }
    [[nodiscard]] std::shared_ptr<interfaces::camera_texture> as_camera_texture() override { return shared_from_this(); }
    void build() override { register_texture(basic_description()); }
};

} // namespace zyk::assets
