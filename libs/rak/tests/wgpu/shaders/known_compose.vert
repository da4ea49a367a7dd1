#version 450
// A full-screen triangle from the vertex index; uv (0, 0) at the top left.
layout(location = 0) out vec2 uv;
void main()
{
    const vec2 p[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    gl_Position = vec4(p[gl_VertexIndex], 0.0, 1.0);
    uv = vec2(p[gl_VertexIndex].x * 0.5 + 0.5, p[gl_VertexIndex].y * -0.5 + 0.5);
}
