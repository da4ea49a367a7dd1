#version 450
layout(location = 0) in vec4 c;
layout(location = 0) out vec4 color;
layout(set = 0, binding = 0) uniform u_global_data { vec4 tint; mat4 unused; vec4 add; };
void main()
{
    color = c * tint;
}
