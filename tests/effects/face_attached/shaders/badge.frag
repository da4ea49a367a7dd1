#include <zyk/glsl.frag>

// Four coloured quarters, so that a turn or a mirror of the badge shows.
ZYK_IN(0) vec2 var_uv;

void main()
{
    vec2 quarter = step(vec2(0.5), var_uv);
    zyk_FragColor = vec4(0.2 + 0.8 * quarter.x, 0.2 + 0.8 * quarter.y, 0.9 - 0.7 * quarter.x * quarter.y, 1.0);
}
