#include <zyk/glsl.frag>

// The text's coverage as the opacity of a warm yellow.
ZYK_IN(0) vec2 var_uv;
ZYK_DECLARE_SAMPLER_2D(0, 1, tex_text);

void main()
{
    zyk_FragColor = vec4(1.0, 0.8, 0.2, ZYK_TEXTURE_2D(tex_text, var_uv).r);
}
