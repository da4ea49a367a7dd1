// Moves the frame's pixels by the smoothed warp field.
#include <zyk/glsl.frag>

ZYK_IN(0) vec2 var_uv;
ZYK_IN(1) vec2 var_draw_id;
ZYK_DECLARE_SAMPLER_2D(0, 1, tex_warp);
ZYK_DECLARE_SAMPLER_2D(2, 3, tex_frame);

void main()
{
    vec2 o = ZYK_TEXTURE_2D(tex_warp, var_uv).xy;
#if defined(ZYK_VK_1)
    o.y = -o.y;
#endif
    zyk_FragColor = ZYK_TEXTURE_2D(tex_frame, var_uv + o);
}
