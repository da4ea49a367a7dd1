#pragma once

#include <zyk/scene/internal/assets/image.hpp>

namespace zyk::assets {

// A picture file of the effect.
class texture
    : public image
    , public std::enable_shared_from_this<texture> {
public:
    using image::image;

    [[nodiscard]] interfaces::image_type get_type() override { return interfaces::image_type::texture; }
    void build() override { register_texture(basic_description()); }
};

} // namespace zyk::assets
