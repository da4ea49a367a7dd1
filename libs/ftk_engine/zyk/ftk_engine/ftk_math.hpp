#pragma once

// Small geometry helpers of the tracking engine: unit quaternions stored
// (w, x, y, z), row-major 4 x 4 matrices and the camera record of a head pose.

#include <array>

namespace lbf {

using Quaternion = std::array<float, 4>; // w, x, y, z
using Matrix4 = std::array<float, 16>; // row-major

// A pinhole camera looking at a head: rotation and translation of the head,
// the frustum, and the focal scales.
struct CameraRecord {
    std::array<float, 9> R{}; // row-major rotation
    std::array<float, 3> T{};
    float near_plane = 0.0F;
    float far_plane = 0.0F;
    float left = 0.0F;
    float right = 0.0F;
    float bottom = 0.0F;
    float top = 0.0F;
    float fx = 0.0F;
    float fy = 0.0F;
    float cx = 0.0F;
    float cy = 0.0F;
};

// (w, x, y, z) scaled to unit length; a zero quaternion is left as it is.
[[nodiscard]] Quaternion make_quaternion(float w, float x, float y, float z);
[[nodiscard]] Quaternion normalized(const Quaternion& q);

// The Hamilton product a * b scaled to unit length (a zero product is left
// unscaled).
[[nodiscard]] Quaternion quaternion_multiply(const Quaternion& a, const Quaternion& b);

// Half-angle rotations about the z, y and x axes (the half-angle cosine and
// sine are taken in double precision).
[[nodiscard]] Quaternion quaternion_z(double angle);
[[nodiscard]] Quaternion quaternion_y(double angle);
[[nodiscard]] Quaternion quaternion_x(double angle);

// Rotation matrix (row-major) of a unit quaternion.
[[nodiscard]] std::array<float, 9> quaternion_to_matrix(const Quaternion& q);

// Angles of a quaternion: about z (roll), about x (pitch) and about y
// (yaw, its sine argument clamped to -1..1).
[[nodiscard]] float quaternion_angle_z(const Quaternion& q);
[[nodiscard]] float quaternion_angle_x(const Quaternion& q);
[[nodiscard]] float quaternion_angle_y(const Quaternion& q);

// out = a * b; returns out.
Matrix4& ftk_transform_points4(Matrix4& out, const Matrix4& a, const Matrix4& b);

// The projection matrix of a camera record's frustum.
[[nodiscard]] Matrix4 ftk_projection_matrix(const CameraRecord& camera);

// Resets a camera record: identity rotation, everything else 0.
void ftk_identity_transform(CameraRecord& camera);

} // namespace lbf
