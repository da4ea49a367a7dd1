#pragma once

// Shader texts that OpenGL tests and benchmarks share.

namespace zyk::testing {

// A full-screen triangle drawn from gl_VertexID alone (three vertices, no
// vertex buffers); passes `uv` in 0..1 over the screen.
inline constexpr const char* fullscreen_vertex = R"(#version 430 core
out vec2 uv;
void main() {
    const vec2 p[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    gl_Position = vec4(p[gl_VertexID], 0.0, 1.0);
    uv = p[gl_VertexID] * 0.5 + 0.5;
}
)";

} // namespace zyk::testing
