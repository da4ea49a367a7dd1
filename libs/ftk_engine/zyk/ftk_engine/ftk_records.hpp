#pragma once

// Plain records exchanged with the engine's callers.

extern "C" {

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
