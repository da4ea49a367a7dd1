// One triangle over the whole target; the draw id goes to the fragment
// stage (the blur passes tell their direction by it).
#include <zyk/glsl.vert>

ZYK_LAYOUT_LOCATION(0) vec2 attrib_v;
ZYK_OUT(0) vec2 var_uv;
ZYK_OUT(1) vec2 var_draw_id;

void main()
{
    gl_Position = vec4(attrib_v, 0.0, 1.0);
    var_uv = attrib_v * 0.5 + 0.5;
#if defined(ZYK_VK_1)
    var_uv.y = 1.0 - var_uv.y;
#endif
    var_draw_id = vec2(float(rak_DrawID), 0.0);
}
