#version 450
// A position and a colour per vertex, tinted by the first parameter.
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec4 a_color;
layout(location = 0) out vec4 v_color;
layout(set = 0, binding = 0) uniform u_global_data { vec4 u_tint; };
void main()
{
    v_color = a_color * u_tint;
    gl_Position = vec4(a_position, 0.5, 1.0);
}
