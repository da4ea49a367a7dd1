#version 450
// The draw's id in red.
layout(location = 0) out vec4 o_color;
layout(set = 0, binding = 1) uniform u_draw_id { uint rak_DrawID; };
void main()
{
    o_color = vec4(float(rak_DrawID) / 255.0, 0.0, 0.0, 1.0);
}
