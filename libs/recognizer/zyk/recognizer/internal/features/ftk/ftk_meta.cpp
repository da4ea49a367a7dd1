#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>

#include <zyk/recognizer/internal/algorithms/landmark_geometry.hpp>

namespace zyk::features {

rect face_box_rect(const face_box& box)
{
    return rect{static_cast<std::int32_t>(box.x0), static_cast<std::int32_t>(box.y0),
        static_cast<std::int32_t>(box.x2 - box.x0), static_cast<std::int32_t>(box.y2 - box.y0)};
}

face_box make_present_box(const rect& r)
{
    return to_face_box(nn::helpers::make_face_box(r));
}

template<>
constinit const feature_rule basic_ftk_meta<ftk_default_stages>::rule
    = feature_rule::of<basic_ftk_meta<ftk_default_stages>>({
        .name = "ftk_meta",
        .public_id = interfaces::feature_id::face_tracking,
    });

} // namespace zyk::features
