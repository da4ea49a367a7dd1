#pragma once

// Plain value records shared by the scene, the renderer and scripts. All
// floats are 32-bit and stored in field order.

// eyes_status comes with the frame data's records.
#include <zyk/types/interfaces/eyes_status.hpp>

namespace zyk::interfaces {

struct vec3 {
    float x = 0;
    float y = 0;
    float z = 0;

    friend bool operator==(const vec3&, const vec3&) = default;
};

struct vec4 {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;

    friend bool operator==(const vec4&, const vec4&) = default;
};

struct mat2x4 {
    float m11 = 0, m12 = 0, m13 = 0, m14 = 0;
    float m21 = 0, m22 = 0, m23 = 0, m24 = 0;

    friend bool operator==(const mat2x4&, const mat2x4&) = default;
};

struct mat3x4 {
    float m11 = 0, m12 = 0, m13 = 0, m14 = 0;
    float m21 = 0, m22 = 0, m23 = 0, m24 = 0;
    float m31 = 0, m32 = 0, m33 = 0, m34 = 0;

    friend bool operator==(const mat3x4&, const mat3x4&) = default;
};

struct mat4x4 {
    float m11 = 0, m12 = 0, m13 = 0, m14 = 0;
    float m21 = 0, m22 = 0, m23 = 0, m24 = 0;
    float m31 = 0, m32 = 0, m33 = 0, m34 = 0;
    float m41 = 0, m42 = 0, m43 = 0, m44 = 0;

    friend bool operator==(const mat4x4&, const mat4x4&) = default;
};

} // namespace zyk::interfaces
