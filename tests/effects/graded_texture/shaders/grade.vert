#include <zyk/glsl.vert>

ZYK_LAYOUT_LOCATION(0) vec2 attrib_pos;
ZYK_OUT(0) vec2 var_uv;

void main()
{
    gl_Position = vec4(attrib_pos, 0.0, 1.0);
    var_uv = attrib_pos * 0.5 + 0.5;
#ifdef ZYK_VK_1
    var_uv.y = 1.0 - var_uv.y;
#endif
}
