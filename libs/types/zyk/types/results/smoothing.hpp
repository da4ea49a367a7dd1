#pragma once

// The results of skin and neck smoothing and the region masks they are cut
// by: an RGBA picture of the camera picture's size whose colours are the
// smoothed picture (0 outside the face square) and whose alpha is the
// region, for an effect to blend over the picture.

#include <zyk/types/events.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/transformation.hpp>

namespace zyk {

namespace result_kind {

// Region masks of the face square, made by the smoothing features' own
// segmentations.
inline constexpr int face_skin_mask = 372;
inline constexpr int neck_mask = 373;

} // namespace result_kind

using face_skin_mask_event = transformed_mask_event<byte_vector, result_kind::face_skin_mask>;
using neck_mask_event = transformed_mask_event<byte_vector, result_kind::neck_mask>;

// Both results refuse a bitmap that is not rgba.
class skin_smooth_half_stuff_result : public transformable_event<skin_smooth_half_stuff_result> {
public:
    skin_smooth_half_stuff_result(const transformation& basis, bpc8_image_t bitmap);

    bpc8_image_t result_bitmap;
};

class neck_smooth_half_stuff_result : public transformable_event<neck_smooth_half_stuff_result> {
public:
    neck_smooth_half_stuff_result(const transformation& basis, bpc8_image_t bitmap);

    bpc8_image_t result_bitmap;
};

} // namespace zyk
