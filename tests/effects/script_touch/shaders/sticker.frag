#include <zyk/glsl.frag>

// The picture, tinted by the material's parameter.
ZYK_IN(0) vec2 var_uv;
ZYK_DECLARE_SAMPLER_2D(0, 1, tex_picture);

void main()
{
    zyk_FragColor = vec4(ZYK_TEXTURE_2D(tex_picture, var_uv).rgb * tint.rgb, 1.0);
}
