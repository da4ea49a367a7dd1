/*
 * Turns the stored records of a frame's tracked faces into what the interfaces return. The camera
 * block, the face box and the transform go out as copied values, while the faces themselves go out
 * as pointers into the result.
 */
#include <zyk/types/results/ftk.hpp>

#include <zyk/types/not_owning_shared.hpp>

namespace zyk {

interfaces::camera_position face_data::get_camera_position() const
{
    const camera_pos_t& c = camera_pos;
    interfaces::camera_position p;
    p.valid = c.valid;
    p.left = c.left;
    p.right = c.right;
    p.top = c.top;
    p.bottom = c.bottom;
    p.z_near = c.z_near;
    p.z_far = c.z_far;
    p.rotation_x = c.rotation_x;
    p.rotation_y = c.rotation_y;
    p.rotation_z = c.rotation_z;
    p.translation_x = c.translation_x;
    p.translation_y = c.translation_y;
    p.translation_z = c.translation_z;
    p.engine_values[0] = c.engine_values[0];
    p.engine_values[1] = c.engine_values[1];
    p.model_view.assign(c.model_view.begin(), c.model_view.end());
    p.projection.assign(c.projection.begin(), c.projection.end());
    return p;
}

interfaces::pixel_rect face_data::get_face_rect() const
{
    const face_box& b = face_rect;
    // The size is truncated after the subtraction: x0 = 10.6 and x2 = 20.4 give left 10 and width
    // 9 (from 9.8), not 20 - 10.
    return {static_cast<std::int32_t>(b.x0), static_cast<std::int32_t>(b.y0), static_cast<std::int32_t>(b.x2 - b.x0),
        static_cast<std::int32_t>(b.y2 - b.y0)};
}

ftk_recognition_result::ftk_recognition_result()
    : faces(1)
{
}

std::vector<std::shared_ptr<interfaces::face_data>> ftk_recognition_result::get_faces() const
{
    std::vector<std::shared_ptr<interfaces::face_data>> list;
    list.reserve(faces.size());
    for (const face_data& face : faces) {
        // The pointer refers to an element of `faces`, so it dangles once that vector reallocates
        // or this result is destroyed.
        list.push_back(not_owning_shared<interfaces::face_data>(const_cast<face_data*>(&face)));
    }
    return list;
}

interfaces::ftk_transform ftk_recognition_result::get_transform() const
{
    interfaces::ftk_transform t;
    t.matrix = basis_transform.get_matrix();
    t.x = frame_rect.x;
    t.y = frame_rect.y;
    t.width = frame_rect.width;
    t.height = frame_rect.height;
    return t;
}

} // namespace zyk
