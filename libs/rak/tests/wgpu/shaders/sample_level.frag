#version 450
// Samples the mip level named by the draw id.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
layout(set = 0, binding = 1) uniform u_draw_id { uint rak_DrawID; };
layout(set = 1, binding = 0) uniform texture2D tex0;
layout(set = 1, binding = 1) uniform sampler smp0;
void main()
{
    o_color = textureLod(sampler2D(tex0, smp0), v_uv, float(rak_DrawID));
}
