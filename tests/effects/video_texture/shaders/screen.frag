#include <zyk/glsl.frag>

// The video's current picture over the top half of the frame.
ZYK_IN(0) vec2 var_uv;
ZYK_DECLARE_SAMPLER_2D(0, 1, tex_video);

void main()
{
    if (var_uv.y > 0.5) {
        discard;
    }
    zyk_FragColor = vec4(ZYK_TEXTURE_2D(tex_video, vec2(var_uv.x, var_uv.y * 2.0)).rgb, 1.0);
}
