/*
 * Builds, multiplies and converts the rotations and matrices with which head_model.cpp places a
 * head before its camera. Products go through make_quaternion, which brings them back to unit
 * length, and the matrix and angle conversions count on that length. No state is kept between
 * calls.
 */
#include <zyk/ftk_engine/ftk_math.hpp>

#include <algorithm>
#include <cmath>

namespace lbf {

Quaternion make_quaternion(float w, float x, float y, float z)
{
    const float sum = w * w + x * x + y * y + z * z;
    // Dividing by a zero length would turn all four parts into NaN.
    if (sum == 0.0F) {
        return {w, x, y, z};
    }
    const float length = std::sqrt(sum);
    return {w / length, x / length, y / length, z / length};
}

Quaternion normalized(const Quaternion& q)
{
    return make_quaternion(q[0], q[1], q[2], q[3]);
}

Quaternion quaternion_multiply(const Quaternion& a, const Quaternion& b)
{
    return make_quaternion(a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
                           a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
                           a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
                           a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]);
}

Quaternion quaternion_z(double angle)
{
    // A quaternion acts on a vector from both sides, hence the half angle: 90 degrees gives about
    // (0.707, 0, 0, 0.707).
    return {static_cast<float>(std::cos(angle / 2)), 0.0F, 0.0F, static_cast<float>(std::sin(angle / 2))};
}

Quaternion quaternion_y(double angle)
{
    return {static_cast<float>(std::cos(angle / 2)), 0.0F, static_cast<float>(std::sin(angle / 2)), 0.0F};
}

Quaternion quaternion_x(double angle)
{
    return {static_cast<float>(std::cos(angle / 2)), static_cast<float>(std::sin(angle / 2)), 0.0F, 0.0F};
}

std::array<float, 9> quaternion_to_matrix(const Quaternion& q)
{
    const float w = q[0];
    const float x = q[1];
    const float y = q[2];
    const float z = q[3];
    // An input of length L would give the rotation times L squared, scaling the head as well as
    // turning it.
    return {w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y),
            2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x),
            2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z};
}

float quaternion_angle_z(const Quaternion& q)
{
    return std::atan2(2 * (q[0] * q[3] + q[1] * q[2]), 1 - 2 * (q[2] * q[2] + q[3] * q[3]));
}

float quaternion_angle_x(const Quaternion& q)
{
    return std::atan2(2 * (q[0] * q[1] + q[2] * q[3]), 1 - 2 * (q[1] * q[1] + q[2] * q[2]));
}

float quaternion_angle_y(const Quaternion& q)
{
    // Rounding can push the sine just past 1, where asin returns NaN.
    return std::asin(std::clamp(2 * (q[0] * q[2] - q[1] * q[3]), -1.0F, 1.0F));
}

Matrix4& ftk_transform_points4(Matrix4& out, const Matrix4& a, const Matrix4& b)
{
    // Collected apart from `out`, so that `out` may be one of the factors, as in ProjectionMatrix.
    Matrix4 product{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0F;
            for (int k = 0; k < 4; ++k) {
                sum += a[r * 4 + k] * b[k * 4 + c];
            }
            product[r * 4 + c] = sum;
        }
    }
    out = product;
    return out;
}

Matrix4 ftk_projection_matrix(const CameraRecord& camera)
{
    const float n = camera.near_plane;
    const float f = camera.far_plane;
    // The camera looks down -z: after division by w, z = -near becomes -1 and z = -far becomes 1.
    // The planes must differ.
    return {camera.fx, 0, 0, 0, //
            0, camera.fy, 0, 0, //
            0, 0, -(f + n) / (f - n), -2 * f * n / (f - n), //
            0, 0, -1, 0};
}

void ftk_identity_transform(CameraRecord& camera)
{
    camera = CameraRecord{};
    camera.R = {1, 0, 0, 0, 1, 0, 0, 0, 1};
}

} // namespace lbf
