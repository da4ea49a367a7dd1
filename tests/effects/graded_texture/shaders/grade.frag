#include <zyk/glsl.frag>
#include <zyk/lut.glsl>

// The camera picture drawn into the render target, graded by the lookup
// table and tinted by the picture (left half warm, right half cool).
ZYK_IN(0) vec2 var_uv;
ZYK_DECLARE_SAMPLER_2D(0, 1, tex_frame);
ZYK_DECLARE_SAMPLER_2D(2, 3, tex_tint);
ZYK_DECLARE_SAMPLER_LUT(4, 5, tex_lut);

void main()
{
    vec3 graded = ZYK_TEXTURE_LUT(tex_lut, ZYK_TEXTURE_2D(tex_frame, var_uv).rgb).rgb;
    zyk_FragColor = vec4(graded * ZYK_TEXTURE_2D(tex_tint, var_uv).rgb, 1.0);
}
