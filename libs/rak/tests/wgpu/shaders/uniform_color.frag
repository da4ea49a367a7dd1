#version 450
// The first parameter's colour.
layout(location = 0) out vec4 o_color;
layout(set = 0, binding = 0) uniform u_global_data { vec4 u_color; };
void main()
{
    o_color = u_color;
}
