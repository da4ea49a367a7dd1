/*
 * Gives the scene its vector arithmetic, and builds, combines, applies and inverts its transforms.
 * Everything works on plain values and returns new ones, so no state is shared and results can be
 * chained freely. Transforms are built by translation and rotation, joined with multiply and
 * applied to points with transform_point; the translation sits in elements 12 to 14, which
 * get_translation reads back.
 */
#pragma once

// Small fixed-size vector and matrix helpers of the scene. Matrices are 4x4
// floats in column-major order: the element of row r and column c is
// m[c * 4 + r]. In a product a * b, b applies to a column vector first.

#include <array>
#include <cmath>

namespace zyk::math {

struct float3 {
    float x = 0;
    float y = 0;
    float z = 0;

    // Exact comparison per component, with no tolerance: 0 equals -0, and a NaN makes two vectors
    // unequal.
    friend bool operator==(const float3&, const float3&) = default;
};

inline float3 operator+(float3 a, float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline float3 operator-(float3 a, float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float3 operator-(float3 a) { return {-a.x, -a.y, -a.z}; }
inline float3 operator*(float3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
// The right side is taken by value, so adding a vector to itself works.
inline float3& operator+=(float3& a, float3 b) { return a = a + b; }
inline float3& operator-=(float3& a, float3 b) { return a = a - b; }

inline float dot(float3 a, float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Follows the right-hand rule: (1, 0, 0) cross (0, 1, 0) gives (0, 0, 1). Swapping the arguments
// flips the sign, and parallel vectors give zero.
inline float3 cross(float3 a, float3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The squares are summed before the root, so a component above about 1.8e19 overflows to infinity.
inline float length(float3 a) { return std::sqrt(dot(a, a)); }

using mat4 = std::array<float, 16>;

inline constexpr mat4 identity()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

inline mat4 multiply(const mat4& a, const mat4& b)
{
    // The product is gathered in a separate matrix, so a caller may assign the result to one of
    // its own arguments.
    mat4 r{};
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            float s = 0;
            for (int k = 0; k < 4; ++k) {
                // Row of a times column of b. For two translations by t and u, element 12 becomes
                // 1 * u.x + t.x * 1, the sum of both shifts.
                s += a[k * 4 + row] * b[c * 4 + k];
            }
            r[c * 4 + row] = s;
        }
    }
    return r;
}

inline mat4 translation(float3 t)
{
    mat4 m = identity();
    // Column 3 is multiplied by the 1 that transform_point assumes as a point's fourth component,
    // so these elements are added to the point.
    m[12] = t.x;
    m[13] = t.y;
    m[14] = t.z;
    return m;
}

inline float3 get_translation(const mat4& m) { return {m[12], m[13], m[14]}; }

// Right-handed rotation by `angle` radians about `axis` (normalised here).
inline mat4 rotation(float angle, float3 axis)
{
    const float len = length(axis);
    // The axis may have any length but zero: a zero axis would give 0 times infinity, and so NaN
    // in the matrix.
    const float3 u = axis * (1.0f / len);
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float k = 1.0f - c;
    // Each source line below is one column. A quarter turn about (0, 0, 1) has c = 0, s = 1 and k
    // = 1, so the first column is (0, 1, 0) and x turns onto y.
    return {
        c + k * u.x * u.x, k * u.x * u.y + s * u.z, k * u.x * u.z - s * u.y, 0,
        k * u.x * u.y - s * u.z, c + k * u.y * u.y, k * u.y * u.z + s * u.x, 0,
        k * u.x * u.z + s * u.y, k * u.y * u.z - s * u.x, c + k * u.z * u.z, 0,
        0, 0, 0, 1,
    };
}

// m * (p, 1), without a division by w.
inline float3 transform_point(const mat4& m, float3 p)
{
    // Row 3 of the matrix is ignored, so the result is exact only for matrices whose last row is
    // (0, 0, 0, 1).
    return {
        m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
        m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
        m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14],
    };
}

// The full 4x4 inverse by cofactors; a singular matrix gives non-finite values.
inline mat4 inverse(const mat4& m)
{
    mat4 inv{};
    // The cofactors are stored already transposed, which makes inv the adjugate; only the division
    // by the determinant is left for the end.
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];

    // Column 0 of m times row 0 of the adjugate is the determinant, so no further cofactors are
    // needed. Scaling x, y and z by 2 gives det = 8 and inv[0] = 4, which ends as 0.5.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    const float inv_det = 1.0f / det;
    for (float& v : inv) {
        v *= inv_det;
    }
    return inv;
}

} // namespace zyk::math
