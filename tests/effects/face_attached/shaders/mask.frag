#include <zyk/glsl.frag>

// Half-covering face paint, red across the face and green up it.
ZYK_IN(0) vec2 var_uv;

void main()
{
    zyk_FragColor = vec4(var_uv, 0.6, 0.5);
}
