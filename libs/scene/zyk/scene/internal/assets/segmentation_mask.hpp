/*
 * An image with a mask type fixed at construction; its build registers a texture from the basic
 * description, and no pixels are set here.
 */
#pragma once

#include <zyk/scene/internal/assets/image.hpp>

namespace zyk::assets {

// An image whose pixels come from the recognizer's mask of its type.
class segmentation_mask
    : public image
    , public interfaces::segmentation_mask
    , public std::enable_shared_from_this<segmentation_mask> {
public:
    segmentation_mask(std::string name, render_engine* engine, interfaces::segmentation_mask_type type)
        : image(std::move(name), engine)
        , m_mask_type(type)
    {
    }

    [[nodiscard]] interfaces::image_type get_type() override { return interfaces::image_type::segmentation_mask; }
    // shared_from_this needs the mask to be owned by a shared_ptr already; on any other object it
    // throws std::bad_weak_ptr.
    [[nodiscard]] std::shared_ptr<interfaces::segmentation_mask> as_segmentation_mask() override { return shared_from_this(); }
    void build() override { register_texture(basic_description()); }

    [[nodiscard]] interfaces::segmentation_mask_type get_mask_type() const noexcept { return m_mask_type; }

private:
    interfaces::segmentation_mask_type m_mask_type;
};

} // namespace zyk::assets
