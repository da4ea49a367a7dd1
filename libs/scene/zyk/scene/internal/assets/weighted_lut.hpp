#pragma once

#include <zyk/scene/internal/assets/image.hpp>

namespace zyk::assets {

// A colour lookup table blended by a weight.
class weighted_lut
    : public image
    , public interfaces::weighted_lut
    , public std::enable_shared_from_this<weighted_lut> {
public:
    using image::image;

    [[nodiscard]] interfaces::image_type get_type() override { return interfaces::image_type::weighted_lut; }
    [[nodiscard]] std::shared_ptr<interfaces::weighted_lut> as_weighted_lut() override { return shared_from_this(); }
    void build() override { register_texture(basic_description()); }
};

} // namespace zyk::assets
