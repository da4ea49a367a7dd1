#pragma once

// Plain records exchanged with the engine's callers.

#include <cstdint>

extern "C" {

// What the engine reports about itself at creation.
struct ftk_info {
    std::int32_t landmark_n;
    std::int32_t latents_n;
    std::int32_t width;
    std::int32_t height;
    std::int32_t fov_degrees;
};

// One face slot of the caller's box array: a presence word and the corners
// top-left, top-right, bottom-right, bottom-left in engine coordinates.
struct ftk_face_box {
    std::int32_t valid;
    float x0, y0;
    float x1, y1;
    float x2, y2;
    float x3, y3;
};

// The pose of one face as ftk_get_results reports it.
struct ftk_face_pose {
    std::int32_t valid;
    float pose[12]; // frustum (6), Euler angles (3), translation (3)
    float origin[2]; // key point 0: the projected head origin
    float matrices[32]; // model-view and projection, 4 x 4 each
    float key_points[16]; // key points 1 to 8
};

// A pose estimate handed in with a face rectangle.
struct ftk_face_prior {
    float yaw; // about the vertical y axis, radians
    float pitch; // about the x axis
    float roll; // about the viewing z axis
    float tx; // translation in the head model's camera frame
    float ty;
    float scale; // linear head scale
};

} // extern "C"

static_assert(sizeof(ftk_info) == 20);
static_assert(sizeof(ftk_face_box) == 36);
static_assert(sizeof(ftk_face_pose) == 63 * 4);
