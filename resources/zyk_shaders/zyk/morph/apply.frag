// Moves the frame's pixels by the smoothed warp field.
#include <zyk/glsl.frag>

ZYK_IN(0) vec2 var_uv;
ZYK_IN(1) vec2 var_draw_id;
ZYK_DECLARE_SAMPLER_2D(0, 1, tex_warp);
ZYK_DECLARE_SAMPLER_2D(2, 3, tex_frame);

// The frame at uv, blended between its four nearest texels whatever filter
// the frame's attachment was given: a warp moves most pixels by a fraction
// of a pixel, which a point-filtered read would round away.
vec4 zyk_frame_linear(vec2 uv)
{
#if defined(ZYK_GL_ES_1)
    // Neither texelFetch nor textureSize: the attachment's own filter reads.
    return ZYK_TEXTURE_2D(tex_frame, uv);
#else
    ivec2 size = textureSize(ZYK_SAMPLER_2D(tex_frame), 0);
    vec2 texel = uv * vec2(size) - 0.5;
    vec2 low = floor(texel);
    vec2 f = texel - low;
    ivec2 last = size - ivec2(1);
    ivec2 a = clamp(ivec2(low), ivec2(0), last);
    ivec2 b = clamp(ivec2(low) + ivec2(1), ivec2(0), last);
    vec4 row_a = mix(texelFetch(ZYK_SAMPLER_2D(tex_frame), a, 0),
        texelFetch(ZYK_SAMPLER_2D(tex_frame), ivec2(b.x, a.y), 0), f.x);
    vec4 row_b = mix(texelFetch(ZYK_SAMPLER_2D(tex_frame), ivec2(a.x, b.y), 0),
        texelFetch(ZYK_SAMPLER_2D(tex_frame), b, 0), f.x);
    return mix(row_a, row_b, f.y);
#endif
}

void main()
{
    vec2 o = ZYK_TEXTURE_2D(tex_warp, var_uv).xy;
#if defined(ZYK_VK_1)
    o.y = -o.y;
#endif
    zyk_FragColor = zyk_frame_linear(var_uv + o);
}
