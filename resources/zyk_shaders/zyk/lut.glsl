// Colour lookup tables (weighted LUT images). They are volume textures of
// N x N x N texels, except on WebGL 1, which has no volume textures and
// samples the LUT picture itself: 8 x 8 tiles of 64 x 64 texels, blue
// choosing the tile (a 512 x 512 picture).
//   ZYK_DECLARE_SAMPLER_LUT(t, s, name)      declaration (no ";" at the end)
//   ZYK_DECLARE_SAMPLER_LUT_ARGUMENT(name)   a LUT as a function parameter
//   ZYK_PASS_SAMPLER_ARGUMENT(name)          passing it (samplers.glsl)
//   ZYK_TEXTURE_LUT(name, rgb)               the table's colour for rgb
#include <zyk/dialect.glsl>
#include <zyk/samplers.glsl>

#ifndef ZYK_LUT_GLSL
#define ZYK_LUT_GLSL

// The centre of the texels at both ends of a table of n entries stand for
// 0 and 1.
vec3 zyk_lut_coordinate(vec3 rgb, float n)
{
    return clamp(rgb, 0.0, 1.0) * ((n - 1.0) / n) + 0.5 / n;
}

#if defined(ZYK_VK_1)
#define ZYK_DECLARE_SAMPLER_LUT(t, s, name) layout(set = ZYK_TEXTURE_SET, binding = t) uniform texture3D name; layout(set = ZYK_TEXTURE_SET, binding = s) uniform sampler name##_smp
#define ZYK_DECLARE_SAMPLER_LUT_ARGUMENT(name) texture3D name, sampler name##_smp
#define ZYK_TEXTURE_LUT(name, rgb) texture(sampler3D(name, name##_smp), zyk_lut_coordinate((rgb), float(textureSize(sampler3D(name, name##_smp), 0).x)))
#elif defined(ZYK_GL_ES_1)
#define ZYK_DECLARE_SAMPLER_LUT(t, s, name) uniform sampler2D name
#define ZYK_DECLARE_SAMPLER_LUT_ARGUMENT(name) sampler2D name
#define ZYK_TEXTURE_LUT(name, rgb) zyk_texture_lut_tiles(name, (rgb))

vec4 zyk_texture_lut_tiles(sampler2D lut, vec3 rgb)
{
    vec3 c = clamp(rgb, 0.0, 1.0);
    float blue = c.b * 63.0;
    float low = floor(blue);
    float high = min(low + 1.0, 63.0);
    vec2 inside = c.rg * (63.0 / 512.0) + 0.5 / 512.0;
    vec2 low_tile = vec2(mod(low, 8.0), floor(low / 8.0)) * 0.125;
    vec2 high_tile = vec2(mod(high, 8.0), floor(high / 8.0)) * 0.125;
    return mix(texture2D(lut, low_tile + inside), texture2D(lut, high_tile + inside), blue - low);
}
#else
#define ZYK_DECLARE_SAMPLER_LUT(t, s, name) uniform sampler3D name
#define ZYK_DECLARE_SAMPLER_LUT_ARGUMENT(name) sampler3D name
#define ZYK_TEXTURE_LUT(name, rgb) texture(name, zyk_lut_coordinate((rgb), float(textureSize(name, 0).x)))
#endif

#endif
