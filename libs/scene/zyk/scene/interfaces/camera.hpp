/*
 * Passes a projection's settings as one plain value through an abstract camera, set whole and read
 * back as a copy.
 */
#pragma once

#include <cstdint>

namespace zyk::interfaces {

enum class projection_type : std::int32_t {
    orthographic = 0,
    perspective = 1,
};

struct camera_parameters {
    projection_type projection = projection_type::perspective;
    float z_near = 0;
    float z_far = 0;
    float fov = 55;  // vertical, in degrees
    std::int32_t frame_width = 640;
    std::int32_t frame_height = 480;

    // Floats compare exactly, so a NaN in one field makes a value unequal even to itself.
    friend bool operator==(const camera_parameters&, const camera_parameters&) = default;
};

// The scene's camera: its parameters are stored and reported.
class camera {
public:
    virtual ~camera() = default;

    // To change one field, start from get_parameters; a fresh struct brings the defaults, such as
    // fov 55, along.
    virtual void set_parameters(const camera_parameters& parameters) = 0;
    [[nodiscard]] virtual camera_parameters get_parameters() const = 0;
};

} // namespace zyk::interfaces
