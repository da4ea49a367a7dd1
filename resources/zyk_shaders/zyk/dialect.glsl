// Tells the shader dialects apart and defines the switch of the one in use:
//   ZYK_GL       desktop OpenGL ("#version 410 core")
//   ZYK_VK_1     SPIR-V for WebGPU ("#version 450", compiled for Vulkan)
//   ZYK_GL_ES_1  WebGL 1 / OpenGL ES 2 ("#version 100")
//   ZYK_GL_ES_3  OpenGL ES 3 ("#version 300 es")
// Included by the other files of this folder; safe to include again.
#ifndef ZYK_DIALECT_GLSL
#define ZYK_DIALECT_GLSL

#if defined(VULKAN)
#define ZYK_VK_1
#elif defined(GL_ES) && __VERSION__ < 300
#define ZYK_GL_ES_1
#elif defined(GL_ES)
#define ZYK_GL_ES_3
#else
#define ZYK_GL
#endif

// Centroid sampling of a value passed between the stages, written before
// its ZYK_IN or ZYK_OUT. Before GLSL 4.20 (and in GLSL ES) qualifiers follow
// a strict order with the layout first, which that spelling cannot give:
// there the value is sampled as usual.
#if defined(ZYK_VK_1) || (defined(ZYK_GL) && __VERSION__ >= 420)
#define ZYK_CENTROID centroid
#else
#define ZYK_CENTROID
#endif

// Textures of a shader are bound as (texture, sampler) slot pairs of this
// descriptor set on WebGPU; set 0 holds the uniform blocks.
#define ZYK_TEXTURE_SET 1

#endif
