#include <zyk/glsl.frag>

// The strip coloured by its texture coordinates: red across, green up.
ZYK_IN(0) vec2 var_uv;

void main()
{
    zyk_FragColor = vec4(var_uv, 0.5, 1.0);
}
