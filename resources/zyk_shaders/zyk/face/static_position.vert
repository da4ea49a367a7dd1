// The built-in face mesh drawn in texture space: every texel of the face
// (and of its skirt) receives the static position of the point there.
#include <zyk/glsl.vert>

ZYK_LAYOUT_LOCATION(0) vec3 attrib_pos;
ZYK_LAYOUT_LOCATION(1) vec2 attrib_uv;
ZYK_OUT(0) vec3 pos_static;

void main()
{
    vec2 p = attrib_uv * 2.0 - 1.0;
    gl_Position = vec4(p.x, -p.y, 0.0, 1.0);
    pos_static = attrib_pos;
}
