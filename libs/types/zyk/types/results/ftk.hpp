#pragma once

#include <zyk/types/events.hpp>
#include <zyk/types/interfaces/ftk_recognition_result.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace zyk {

// A face outline: a presence word and four corners (x, y), clockwise from
// the top-left one.
struct face_box {
    std::int32_t valid = 0;
    std::array<float, 8> corners{};
};

// The pose and camera of one tracked face. Matrices are column-major.
struct camera_pos_t {
    std::int32_t valid = 0;
    float left = 0;
    float right = 0;
    float top = 0;
    float bottom = 0;
    float z_near = 0;
    float z_far = 0;
    float rotation_x = 0;
    float rotation_y = 0;
    float rotation_z = 0;
    float translation_x = 0;
    float translation_y = 0;
    float translation_z = 0;
    std::array<float, 2> engine_values{};
    std::array<float, 16> model_view{};
    std::array<float, 16> projection{};
    std::array<float, 16> engine_matrix{};
};

static_assert(sizeof(camera_pos_t) == 252);

// One face slot of a tracking result; `face_rect.valid` says whether a face
// is there.
struct face_data {
    face_box face_rect;
    camera_pos_t camera_pos;
    // 2D points, x and y interleaved, in the result's frame.
    std::vector<float> landmarks;
    std::vector<float> latents;
    // Mesh vertices, x, y and z interleaved, in the built-in face mesh's order.
    std::vector<float> vertices;
    std::vector<float> emotions;
    std::int32_t model_kind = 0;
};

// The face-tracking result event of a frame. `basis_transform` relates the
// result's coordinate frame (`frame_rect`) to the camera picture. A new
// result holds one empty face slot.
class ftk_recognition_result : public transformable_event<ftk_recognition_result>,
                               public interfaces::ftk_recognition_result {
public:
    std::vector<face_data> faces = std::vector<face_data>(1);
};

} // namespace zyk
