#include <zyk/glsl.vert>

// The 120-unit square of the badge mesh as the whole frame, placed by the
// entity's transformation in clip space; the picture's first row at the
// top on both back ends.
ZYK_LAYOUT_LOCATION(0) vec3 attrib_pos;
ZYK_IN(3) vec2 attrib_uv;
ZYK_OUT(0) vec2 var_uv;

void main()
{
    vec4 placed = zyk_MV * vec4(attrib_pos.xy / 60.0, 0.0, 1.0);
    gl_Position = vec4(placed.xy, 0.0, 1.0);
    var_uv = vec2(attrib_uv.x, 1.0 - attrib_uv.y);
}
