// Matrix and rotation helpers that every dialect has (GLSL ES 1.00 has no
// transpose() or inverse()).
//   mat3 zyk_mat3(mat4 m)                    the upper-left 3 x 3 part
//   mat3 zyk_transpose(mat3 m), mat4 zyk_transpose(mat4 m)
//   mat3 zyk_inverse(mat3 m)                 m must be invertible
//   mat3 zyk_quat_to_mat3(vec4 q)            rotation of a unit quaternion (x, y, z, w)
//   vec3 zyk_quat_rotate(vec4 q, vec3 v)     v rotated by q
#include <zyk/dialect.glsl>

#ifndef ZYK_MATRIX_OPERATIONS_GLSL
#define ZYK_MATRIX_OPERATIONS_GLSL

mat3 zyk_mat3(mat4 m)
{
    return mat3(m[0].xyz, m[1].xyz, m[2].xyz);
}

mat3 zyk_transpose(mat3 m)
{
    return mat3(vec3(m[0].x, m[1].x, m[2].x),
                vec3(m[0].y, m[1].y, m[2].y),
                vec3(m[0].z, m[1].z, m[2].z));
}

mat4 zyk_transpose(mat4 m)
{
    return mat4(vec4(m[0].x, m[1].x, m[2].x, m[3].x),
                vec4(m[0].y, m[1].y, m[2].y, m[3].y),
                vec4(m[0].z, m[1].z, m[2].z, m[3].z),
                vec4(m[0].w, m[1].w, m[2].w, m[3].w));
}

mat3 zyk_inverse(mat3 m)
{
    vec3 a = m[0];
    vec3 b = m[1];
    vec3 c = m[2];
    vec3 r0 = cross(b, c);
    vec3 r1 = cross(c, a);
    vec3 r2 = cross(a, b);
    float det = dot(a, r0);
    return zyk_transpose(mat3(r0, r1, r2)) * (1.0 / det);
}

mat3 zyk_quat_to_mat3(vec4 q)
{
    vec3 q2 = q.xyz * 2.0;
    float xx = q.x * q2.x;
    float yy = q.y * q2.y;
    float zz = q.z * q2.z;
    float xy = q.x * q2.y;
    float xz = q.x * q2.z;
    float yz = q.y * q2.z;
    float wx = q.w * q2.x;
    float wy = q.w * q2.y;
    float wz = q.w * q2.z;
    return mat3(vec3(1.0 - yy - zz, xy + wz, xz - wy),
                vec3(xy - wz, 1.0 - xx - zz, yz + wx),
                vec3(xz + wy, yz - wx, 1.0 - xx - yy));
}

vec3 zyk_quat_rotate(vec4 q, vec3 v)
{
    vec3 t = 2.0 * cross(q.xyz, v);
    return v + q.w * t + cross(q.xyz, t);
}

#endif
