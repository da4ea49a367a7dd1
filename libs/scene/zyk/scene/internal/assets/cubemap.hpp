#pragma once

#include <zyk/scene/internal/assets/image.hpp>

namespace zyk::assets {

// A cube texture read from a KTX file.
class cubemap
    : public image
    , public std::enable_shared_from_this<cubemap> {
public:
    using image::image;

    [[nodiscard]] interfaces::image_type get_type() override { return interfaces::image_type::cubemap; }
    void build() override { register_texture(basic_description()); }
};

} // namespace zyk::assets
