#include <zyk/glsl.frag>

// The face mesh painted with a picture of cyan and yellow checks, opaque,
// laid on by the mesh's texture coordinates.
ZYK_IN(0) vec2 var_uv;
ZYK_DECLARE_SAMPLER_2D(0, 1, tex_checks);

void main()
{
    zyk_FragColor = vec4(ZYK_TEXTURE_2D(tex_checks, var_uv).rgb, 1.0);
}
