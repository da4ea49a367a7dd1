#pragma once

#include <zyk/types/events.hpp>
#include <zyk/types/interfaces/ftk_recognition_result.hpp>

namespace zyk {

// The face-tracking result event of a frame. `basis_transform` relates the
// result's coordinate frame (`frame_rect`) to the camera picture.
class ftk_recognition_result : public transformable_event<ftk_recognition_result>,
                               public interfaces::ftk_recognition_result {
};

} // namespace zyk
