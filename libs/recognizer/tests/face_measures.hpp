#pragma once

// Frames for the measures of the first face: one face result with a face in
// the engine frame and the tracking planes, painted by the test.

#include <zyk/types/events.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/rect.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/ftk_planes.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zyk::test {

// One face record, present unless said otherwise, with `points` landmarks
// all at (200, 300), in a result whose frame is the engine frame.
inline ftk_recognition_result& add_face(frame_data& frame, std::size_t points, bool present = true)
{
    auto result = allocate_unique<ftk_recognition_result>();
    result->faces.resize(1);
    face_data& face = result->faces[0];
    face.face_rect.valid = present ? 1 : 0;
    for (std::size_t i = 0; i < points; ++i) {
        face.landmarks.push_back(200.0f);
        face.landmarks.push_back(300.0f);
    }
    result->frame_rect = rect{0, 0, 480, 640};
    auto& added = *result;
    frame.add_event(std::move(result));
    return added;
}

inline void set_landmark(face_data& face, std::size_t i, point2d p)
{
    face.landmarks[2 * i] = p.x;
    face.landmarks[2 * i + 1] = p.y;
}

// The engine frame's point (x, y) lies on plane row 479 - x, column y.
inline std::size_t luma_index(point2d p)
{
    return static_cast<std::size_t>(479 - static_cast<int>(p.x)) * 640 + (static_cast<std::size_t>(p.y) & ~std::size_t{1});
}

inline ftk_y_plane& add_luma(frame_data& frame, std::uint8_t value)
{
    auto plane = allocate_unique<ftk_y_plane>();
    plane->bytes.fill(value);
    auto& added = *plane;
    frame.add_event(std::move(plane));
    return added;
}

inline ftk_uv_plane& add_chroma(frame_data& frame, std::uint8_t u, std::uint8_t v)
{
    auto plane = allocate_unique<ftk_uv_plane>();
    for (std::size_t i = 0; i < plane->bytes.size(); i += 2) {
        plane->bytes[i] = u;
        plane->bytes[i + 1] = v;
    }
    auto& added = *plane;
    frame.add_event(std::move(plane));
    return added;
}

} // namespace zyk::test
