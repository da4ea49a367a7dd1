#pragma once

#include <zyk/types/events.hpp>
#include <zyk/types/interfaces/frame_data.hpp>

#include <cstdint>
#include <utility>
#include <vector>

namespace zyk {

// Faces that the host tracked by its own means, supplied with a frame.
class external_faces_data : public base_event<external_faces_data, 6> {
public:
    external_faces_data() = default;
    external_faces_data(std::int32_t count, std::vector<external_face> items)
        : face_count(count)
        , faces(std::move(items))
    {
    }

    std::int32_t face_count = 0;
    std::vector<external_face> faces;
};

} // namespace zyk
