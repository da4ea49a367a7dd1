#include <zyk/glsl.vert>

// A full-screen triangle; the text's first row (a loaded picture's first
// row) at the top of the frame on both back ends.
ZYK_LAYOUT_LOCATION(0) vec2 attrib_pos;
ZYK_OUT(0) vec2 var_uv;

void main()
{
    gl_Position = vec4(attrib_pos, 0.0, 1.0);
    var_uv = vec2(attrib_pos.x * 0.5 + 0.5, 0.5 - attrib_pos.y * 0.5);
}
