#version 450
// One triangle covering the screen, from the vertex index alone; texture
// coordinate (0, 0) at the top left.
layout(location = 0) out vec2 v_uv;
void main()
{
    const int i = gl_VertexIndex;
    const vec2 p = vec2(-1.0 + 4.0 * float(i & 1), -1.0 + 2.0 * float(i & 2));
    v_uv = vec2(p.x * 0.5 + 0.5, p.y * -0.5 + 0.5);
    gl_Position = vec4(p, 0.5, 1.0);
}
