#version 450
// A position per vertex; the texture coordinate follows it (0,0 top left).
layout(location = 0) in vec2 a_position;
layout(location = 0) out vec2 v_uv;
void main()
{
    v_uv = vec2(a_position.x * 0.5 + 0.5, a_position.y * -0.5 + 0.5);
    gl_Position = vec4(a_position, 0.5, 1.0);
}
