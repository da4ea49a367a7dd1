#include <zyk/glsl.frag>

ZYK_IN(0) vec3 translation;

void main()
{
    zyk_FragColor = vec4(translation, 1.0);
}
