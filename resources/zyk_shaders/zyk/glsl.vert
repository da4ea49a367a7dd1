// Vertex-stage conventions of effect shaders.
//   ZYK_LAYOUT_LOCATION(n) type name;  a vertex attribute at location n
//   ZYK_IN(n) type name;               the same
//   ZYK_OUT(n) type name;              a value for the fragment stage, slot n
//   ZYK_CENTROID                       centroid sampling of such a value
//   ZYK_DECLARE_SAMPLER_2D(t, s, name), ZYK_SAMPLER_2D(name),
//   ZYK_TEXTURE_2D(name, uv)           pictures (see samplers.glsl)
// The uniforms (zyk_MVP, zyk_PROJ, the effect's parameters) and rak_DrawID
// come from the header the renderer writes before every shader.
#include <zyk/dialect.glsl>

#ifndef ZYK_GLSL_VERT
#define ZYK_GLSL_VERT

#if defined(ZYK_GL_ES_1)
#define ZYK_LAYOUT_LOCATION(n) attribute
#define ZYK_IN(n) attribute
#define ZYK_OUT(n) varying
#else
#define ZYK_LAYOUT_LOCATION(n) layout(location = n) in
#define ZYK_IN(n) layout(location = n) in
#define ZYK_OUT(n) layout(location = n) out
#if defined(ZYK_ANY_QUALIFIER_ORDER)
#else
#endif
#endif

#endif

#include <zyk/samplers.glsl>
