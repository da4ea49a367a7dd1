#include <zyk/glsl.frag>

ZYK_IN(0) vec3 pos_static;

void main()
{
    zyk_FragColor = vec4(pos_static, 1.0);
}
