#include <zyk/glsl.vert>

// The badge beside the face, in the tracked face's space, through the face's model-view and
// the camera's projection.
ZYK_LAYOUT_LOCATION(0) vec3 attrib_pos;
ZYK_IN(3) vec2 attrib_uv;
ZYK_OUT(0) vec2 var_uv;

void main()
{
    gl_Position = zyk_MVP * vec4(attrib_pos, 1.0);
    var_uv = attrib_uv;
}
