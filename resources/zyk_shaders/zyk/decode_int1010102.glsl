// Packed signed 2-10-10-10 vertex attributes (x in bits 0-9, y 10-19,
// z 20-29, w 30-31). OpenGL and WebGPU read them natively, normalized, so
// decoding gives the value back. WebGL 1 has no packed formats and reads
// the four bytes of the word as unsigned integers: they are unpacked here.
//   vec4 zyk_decode_int1010102(vec4 attribute)       normalized (-1..1)
//   vec4 zyk_decode_int1010102_int(vec4 attribute)   integers (-512..511, -2..1)
// For the integer form, the attribute must be declared as integers
// (non-normalized) on OpenGL and WebGPU.
#include <zyk/dialect.glsl>

#ifndef ZYK_DECODE_INT1010102_GLSL
#define ZYK_DECODE_INT1010102_GLSL

#if defined(ZYK_GL_ES_1)
vec4 zyk_decode_int1010102_int(vec4 bytes)
{
    vec4 b = floor(bytes + 0.5);
    vec4 v;
    v.x = b.x + mod(b.y, 4.0) * 256.0;
    v.y = floor(b.y / 4.0) + mod(b.z, 16.0) * 64.0;
    v.z = floor(b.z / 16.0) + mod(b.w, 64.0) * 16.0;
    v.w = floor(b.w / 64.0);
    v.xyz -= step(512.0, v.xyz) * 1024.0;
    v.w -= step(2.0, v.w) * 4.0;
    return v;
}

vec4 zyk_decode_int1010102(vec4 bytes)
{
    vec4 v = zyk_decode_int1010102_int(bytes);
    return max(v / vec4(511.0, 511.0, 511.0, 1.0), -1.0);
}
#else
vec4 zyk_decode_int1010102_int(vec4 value)
{
    return value;
}

vec4 zyk_decode_int1010102(vec4 value)
{
    return value;
}
#endif

#endif
