// Separable Gaussian blur of the warp field: 9 taps folded into 5 bilinear
// samples. Draw id 0 blurs horizontally, any other vertically.
// zyk_MORPH_BLUR_PASS_HEIGHT: the height of the blur passes in pixels.
#include <zyk/glsl.frag>

ZYK_IN(0) vec2 var_uv;
ZYK_IN(1) vec2 var_draw_id;
ZYK_DECLARE_SAMPLER_2D(0, 1, s_color_source);

void main()
{
    int d = int(var_draw_id.x);
    const float s0 = 0.20236;
    const float s1 = 0.124009 + 0.179044;
    const float s2 = 0.028532 + 0.067234;
    float step_size = 1.0 / zyk_MORPH_BLUR_PASS_HEIGHT;
    vec2 axis = vec2(0.0, 1.0);
    if (d == 0) {
        step_size *= zyk_SCREEN.y / zyk_SCREEN.x;
        axis = vec2(1.0, 0.0);
    }
    vec2 o1 = axis * (step_size * (1.0 + 0.179044 / s1));
    vec2 o2 = axis * (step_size * (3.0 + 0.067234 / s2));
    vec2 result = s0 * ZYK_TEXTURE_2D(s_color_source, var_uv).xy
        + s1 * (ZYK_TEXTURE_2D(s_color_source, var_uv + o1).xy + ZYK_TEXTURE_2D(s_color_source, var_uv - o1).xy)
        + s2 * (ZYK_TEXTURE_2D(s_color_source, var_uv + o2).xy + ZYK_TEXTURE_2D(s_color_source, var_uv - o2).xy);
    zyk_FragColor = vec4(result.x, result.y, 0.0, 1.0);
}
