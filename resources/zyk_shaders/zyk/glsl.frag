// Fragment-stage conventions of effect shaders.
//   ZYK_IN(n) type name;               a value from the vertex stage, slot n
//   ZYK_OUT(n) type name;              a colour output at location n
//   ZYK_CENTROID                       centroid sampling of an input
//   zyk_FragColor                      the colour written (location 0)
//   ZYK_DECLARE_SAMPLER_2D(t, s, name), ZYK_SAMPLER_2D(name),
//   ZYK_TEXTURE_2D(name, uv)           pictures (see samplers.glsl)
// The uniforms and rak_DrawID come from the header the renderer writes
// before every shader.
#include <zyk/dialect.glsl>

#ifndef ZYK_GLSL_FRAG
#define ZYK_GLSL_FRAG

#if defined(ZYK_GL_ES_1)
#define ZYK_IN(n) varying
#define zyk_FragColor gl_FragColor
#else
#define ZYK_IN(n) layout(location = n) in
#define ZYK_OUT(n) layout(location = n) out
layout(location = 0) out vec4 zyk_FragColor;
#endif

#endif

#include <zyk/samplers.glsl>
