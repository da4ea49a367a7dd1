#pragma once

// The tracked faces of a frame as code outside the recognizer reads them.

#include <cstdint>
#include <memory>
#include <vector>

namespace zyk::interfaces {

// A face's camera: the frustum on the near plane, the head's rotation
// (radians) and position in camera space, two values of the tracking engine
// and the head's model-view and projection matrices (16 floats each,
// column-major).
struct camera_position {
    std::int32_t valid = 0;
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
    float z_near = 0.0f;
    float z_far = 0.0f;
    float rotation_x = 0.0f;
    float rotation_y = 0.0f;
    float rotation_z = 0.0f;
    float translation_x = 0.0f;
    float translation_y = 0.0f;
    float translation_z = 0.0f;
    float engine_values[2] = {0.0f, 0.0f};
    std::vector<float> model_view;
    std::vector<float> projection;
};

struct pixel_rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const pixel_rect&, const pixel_rect&) = default;
};

// The result's coordinate frame: the nine values (row by row) of the
// transformation to the camera picture, and the frame's rectangle.
struct ftk_transform {
    std::vector<float> matrix;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// One tracked face. Every getter returns a copy.
class face_data {
public:
    virtual ~face_data() = default;
    [[nodiscard]] virtual std::vector<float> get_landmarks() const = 0;
    [[nodiscard]] virtual std::vector<float> get_latents() const = 0;
    [[nodiscard]] virtual std::vector<float> get_vertices() const = 0;
    [[nodiscard]] virtual camera_position get_camera_position() const = 0;
    [[nodiscard]] virtual bool has_face() const = 0;
    [[nodiscard]] virtual pixel_rect get_face_rect() const = 0;
};

class ftk_recognition_result {
public:
    virtual ~ftk_recognition_result() = default;
    // One entry per face slot, faces without a face included. The pointers
    // do not own: they are valid while the result lives.
    [[nodiscard]] virtual std::vector<std::shared_ptr<face_data>> get_faces() const = 0;
    [[nodiscard]] virtual std::vector<float> get_aux_vector() const = 0;
    [[nodiscard]] virtual std::vector<std::int32_t> get_triangles() const = 0;
    [[nodiscard]] virtual ftk_transform get_transform() const = 0;
};

} // namespace zyk::interfaces
