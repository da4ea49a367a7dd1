#include <zyk/glsl.vert>

// The whole screen; the fragment stage gets its point in normalised screen
// coordinates, the space the mask's transform starts from.
ZYK_LAYOUT_LOCATION(0) vec2 attrib_pos;
ZYK_OUT(0) vec2 var_screen;

void main()
{
    gl_Position = vec4(attrib_pos, 0.0, 1.0);
    var_screen = attrib_pos;
}
