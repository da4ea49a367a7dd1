/*
 * Two GLSL sources kept as raw strings, to be run through a back end's shader processor as stage 0
 * and stage 1. Their varyings pair by location, 0 for the UV and 1 for the centroid normal, so a
 * change to one declaration needs the same change in the other text.
 */
#pragma once

// A vertex and a fragment shader that use every name the shader include
// files promise effects, so that one compile per back end checks them all.

namespace zyk::testing {

// A term multiplied by 0.0 puts a name through the compiler while adding nothing to the result, as
// with zyk_decode_int1010102_int and the fourth column of the transposed zyk_PROJ.
inline const char* const contract_vertex = R"(#include <zyk/glsl.vert>
#include <zyk/matrix_operations.glsl>
#include <zyk/decode_int1010102.glsl>

ZYK_LAYOUT_LOCATION(0) vec3 attrib_pos;
ZYK_IN(1) vec4 attrib_normal;
ZYK_OUT(0) vec2 var_uv;
ZYK_CENTROID ZYK_OUT(1) vec3 var_normal;
ZYK_DECLARE_SAMPLER_2D(0, 1, tex_offsets);

void main()
{
    vec3 normal = zyk_decode_int1010102(attrib_normal).xyz + zyk_decode_int1010102_int(attrib_normal).xyz * 0.0;
    mat3 rotation = zyk_inverse(zyk_transpose(zyk_mat3(zyk_MV))) * zyk_quat_to_mat3(zyk_QUAT);
    var_normal = zyk_quat_rotate(zyk_QUAT, rotation * normal);
    vec4 offset = ZYK_TEXTURE_2D(tex_offsets, vec2(zyk_ANIMKEY, 0.5));
    var_uv = attrib_pos.xy * 0.5 + 0.5 + zyk_ANIM.yz;
    gl_Position = zyk_MVP * vec4(attrib_pos + offset.xyz, 1.0) + zyk_transpose(zyk_PROJ)[3] * 0.0;
}
)";

// GLSL ES 1.00 has texture2D but no overloaded texture(), hence the two branches. The samplers
// also travel as function arguments, so the declaring and passing macros must agree on how many
// arguments a sampler becomes.
inline const char* const contract_fragment = R"(#include <zyk/glsl.frag>
#include <zyk/lut.glsl>

ZYK_IN(0) vec2 var_uv;
ZYK_CENTROID ZYK_IN(1) vec3 var_normal;
ZYK_DECLARE_SAMPLER_2D(0, 1, tex_picture);
ZYK_DECLARE_SAMPLER_LUT(2, 3, tex_grading);

vec4 graded(vec4 colour, ZYK_DECLARE_SAMPLER_LUT_ARGUMENT(lut))
{
    return vec4(ZYK_TEXTURE_LUT(lut, colour.rgb).rgb, colour.a);
}

vec4 picture_at(ZYK_DECLARE_SAMPLER_2D_ARGUMENT(picture), vec2 uv)
{
    return ZYK_TEXTURE_2D(picture, uv);
}

void main()
{
    vec4 colour = picture_at(ZYK_PASS_SAMPLER_ARGUMENT(tex_picture), var_uv);
#if defined(ZYK_GL_ES_1)
    colour += texture2D(ZYK_SAMPLER_2D(tex_picture), var_uv) * 0.0;
#else
    colour += texture(ZYK_SAMPLER_2D(tex_picture), var_uv) * 0.0;
#endif
#if defined(ZYK_GL) || defined(ZYK_VK_1) || defined(ZYK_GL_ES_1) || defined(ZYK_GL_ES_3)
    zyk_FragColor = graded(colour, ZYK_PASS_SAMPLER_ARGUMENT(tex_grading)) * vec4(normalize(var_normal), 1.0)
        * zyk_SCREEN;
#endif
}
)";

} // namespace zyk::testing
