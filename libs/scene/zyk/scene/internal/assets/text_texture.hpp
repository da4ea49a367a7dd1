#pragma once

#include <zyk/scene/internal/assets/image.hpp>

namespace zyk::assets {

// Text rendered into a texture.
class text_texture
    : public image
    , public interfaces::text_texture
    , public std::enable_shared_from_this<text_texture> {
public:
    using image::image;

    [[nodiscard]] interfaces::image_type get_type() override { return interfaces::image_type::text_texture; }
    [[nodiscard]] std::shared_ptr<interfaces::text_texture> as_text_texture() override { return shared_from_this(); }
    void build() override { register_texture(basic_description()); }
};

} // namespace zyk::assets
