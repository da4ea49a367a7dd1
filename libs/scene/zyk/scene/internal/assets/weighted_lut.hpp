#pragma once

#include <zyk/scene/internal/assets/image.hpp>

namespace zyk::assets {

// A colour lookup table blended by a weight.
class weighted_lut
    : public image
    , public std::enable_shared_from_this<weighted_lut> {
public:
    using image::image;

    [[nodiscard]] interfaces::image_type get_type() override { return interfaces::image_type::weighted_lut; }
    void build() override { register_texture(basic_description()); }
};

} // namespace zyk::assets
