#version 450
// Two interleaved attributes, the global block and the draw id.
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec4 a_color;
layout(location = 0) out vec4 v_color;
layout(location = 1) out vec2 v_uv;
layout(set = 0, binding = 0) uniform u_global_data { vec4 tint; };
layout(set = 0, binding = 1) uniform u_draw_id { uint rak_DrawID; };
void main()
{
    v_color = a_color * tint + vec4(float(rak_DrawID) / 255.0, 0.0, 0.0, 0.0);
    v_uv = a_position * 0.5 + 0.5;
    gl_Position = vec4(a_position, 0.5, 1.0);
}
