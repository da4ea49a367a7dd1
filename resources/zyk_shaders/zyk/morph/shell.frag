// The offset of a morph shell, into the two channels of the warp field.
#include <zyk/glsl.frag>

ZYK_CENTROID ZYK_IN(0) vec2 var_c;

void main()
{
    zyk_FragColor = vec4(var_c.x, var_c.y, 0.0, 0.0);
}
