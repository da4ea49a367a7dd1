#include <zyk/glsl.vert>

// The face mesh at the positions of the tracking record (the dynamic
// buffer's attribute comes first), in the face's space.
ZYK_LAYOUT_LOCATION(0) vec3 attrib_pos;
ZYK_IN(2) vec2 attrib_uv;
ZYK_OUT(0) vec2 var_uv;

void main()
{
    gl_Position = zyk_MVP * vec4(attrib_pos, 1.0);
    var_uv = attrib_uv;
}
