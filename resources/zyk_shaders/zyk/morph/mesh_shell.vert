// A mesh morph's warp mesh: a skinned face-like mesh moved by the faces'
// UV-morph texture and weighted by the morph's weight (MORPH_WEIGHT).
#include <zyk/glsl.vert>
#include <zyk/morph/shell.glsl>

ZYK_LAYOUT_LOCATION(0) vec3 attrib_pos;
#if defined(ZYK_VK_1)
ZYK_LAYOUT_LOCATION(1) uint attrib_n;
ZYK_LAYOUT_LOCATION(2) uint attrib_t;
#else
ZYK_LAYOUT_LOCATION(1) vec4 attrib_n;
ZYK_LAYOUT_LOCATION(2) vec4 attrib_t;
#endif
ZYK_LAYOUT_LOCATION(3) vec2 attrib_uv;
#if defined(ZYK_GL_ES_3) || defined(ZYK_VK_1)
ZYK_LAYOUT_LOCATION(4) uvec4 attrib_bones;
#else
ZYK_LAYOUT_LOCATION(4) vec4 attrib_bones;
#endif
ZYK_LAYOUT_LOCATION(5) vec4 attrib_weights;

ZYK_DECLARE_SAMPLER_2D(0, 1, zyk_UVMORPH);
ZYK_DECLARE_SAMPLER_2D(2, 3, zyk_STATICPOS);

// The UV-morph texture maps translations of +-40 units to 0 ... 1.
#define ZYK_MORPH_TRANSLATION_RANGE 40.0

void main()
{
    vec3 translation = ZYK_TEXTURE_2D(zyk_UVMORPH, smoothstep(0.0, 1.0, attrib_uv)).xyz
            * (2.0 * ZYK_MORPH_TRANSLATION_RANGE) - ZYK_MORPH_TRANSLATION_RANGE;
    vec3 p = attrib_pos + translation;
    vec2 uv = attrib_uv;
#if !defined(ZYK_VK_1)
    uv.y = 1.0 - uv.y;
#endif
    vec3 unmorphed = ZYK_TEXTURE_2D(zyk_STATICPOS, uv).xyz + translation;
    zyk_shell(p, unmorphed, zyk_shell_scale() * 0.5 * MORPH_WEIGHT);
}
