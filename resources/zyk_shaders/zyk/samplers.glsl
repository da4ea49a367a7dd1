// Pictures. A sampler is declared with two slots, the texture's and the
// filter's, which WebGPU binds separately (set ZYK_TEXTURE_SET); OpenGL
// binds the combined sampler by its name and ignores the slots.
//   ZYK_DECLARE_SAMPLER_2D(t, s, name)   declaration (no ";" at the end)
//   ZYK_SAMPLER_2D(name)                 the sampler, for texture functions
//   ZYK_TEXTURE_2D(name, uv)             the colour at uv
//   ZYK_TEXTURE_2D_LOD(name, uv, lod)    the colour at uv in level lod
//   ZYK_DECLARE_SAMPLER_2D_ARGUMENT(name), ZYK_PASS_SAMPLER_ARGUMENT(name)
//                                        a picture as a function parameter
#include <zyk/dialect.glsl>

#ifndef ZYK_SAMPLERS_GLSL
#define ZYK_SAMPLERS_GLSL

#if defined(ZYK_VK_1)
#define ZYK_DECLARE_SAMPLER_2D(t, s, name) layout(set = ZYK_TEXTURE_SET, binding = t) uniform texture2D name; layout(set = ZYK_TEXTURE_SET, binding = s) uniform sampler name##_smp
#define ZYK_SAMPLER_2D(name) sampler2D(name, name##_smp)
#define ZYK_DECLARE_SAMPLER_2D_ARGUMENT(name) texture2D name, sampler name##_smp
#define ZYK_PASS_SAMPLER_ARGUMENT(name) name, name##_smp
#else
#define ZYK_DECLARE_SAMPLER_2D(t, s, name) uniform sampler2D name
#define ZYK_SAMPLER_2D(name) name
#define ZYK_DECLARE_SAMPLER_2D_ARGUMENT(name) sampler2D name
#define ZYK_PASS_SAMPLER_ARGUMENT(name) name
#endif

#if defined(ZYK_GL_ES_1)
#define ZYK_TEXTURE_2D(name, uv) texture2D(name, uv)
#define ZYK_TEXTURE_2D_LOD(name, uv, lod) texture2DLodEXT(name, uv, lod)
#else
#define ZYK_TEXTURE_2D(name, uv) texture(ZYK_SAMPLER_2D(name), uv)
#define ZYK_TEXTURE_2D_LOD(name, uv, lod) textureLod(ZYK_SAMPLER_2D(name), uv, lod)
#endif

#endif
