/*
 * Creates the GL objects and host buffers once, in the constructor, so that run() does only the
 * per-frame work and can be repeated. The source planes never change, so each run() uploads and
 * draws the same near-grey picture and overwrites the buffer that pixels() exposes. The GL names
 * held here belong to the context that was current at construction, so that context must be
 * current for run() and for destruction too.
 */
#pragma once

// The floor of a camera frame on OpenGL: what any renderer must do to show
// a two-plane camera picture and read it back, written with bare GL calls.
// Per frame: the Y plane (R8) and the UV plane (RG8, half size) are uploaded
// into textures allocated once, one full-screen quad converts them to RGBA8
// in an offscreen target, and glReadPixels copies the target into host
// memory. The engine's camera frame is measured against it.
//
// Needs a current OpenGL 4.3 core context with the entry points loaded.

#include <zyk/renderer_common/gl/gl_functions.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zyk::benchmarks {

class gl_floor_frame {
public:
    // At 720x1280 the Y plane takes 921600 bytes, the UV plane 360 * 640 * 2 = 460800 and the
    // read-back buffer 3686400. Width and height should be even, since the UV plane has half of
    // each.
    gl_floor_frame(std::uint32_t width, std::uint32_t height)
        : m_width(static_cast<GLsizei>(width))
        , m_height(static_cast<GLsizei>(height))
        , m_y(std::size_t{width} * height, 100)
        , m_uv(std::size_t{width} * height / 2, 128)
        , m_pixels(std::size_t{width} * height * 4)
    {
        using namespace zyk::gl;
        m_program = link(vertex_text, fragment_text);
        // glUniform1i writes to the program in use, so the program is bound first. The units 0 and
        // 1 set here must match the units run() binds the planes to.
        glUseProgram(m_program);
        glUniform1i(glGetUniformLocation(m_program, "tex_y"), 0);
        glUniform1i(glGetUniformLocation(m_program, "tex_uv"), 1);
        // A core context draws only with a vertex array bound, even though this one has no
        // attributes.
        glGenVertexArrays(1, &m_vertex_array);

        glGenTextures(3, m_textures);
        allocate(m_textures[0], GL_R8, m_width, m_height);
        allocate(m_textures[1], GL_RG8, m_width / 2, m_height / 2);
        allocate(m_textures[2], GL_RGBA8, m_width, m_height);
        glGenFramebuffers(1, &m_framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_textures[2], 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            throw std::runtime_error("the floor's target is incomplete");
        }
    }

    ~gl_floor_frame()
    {
        using namespace zyk::gl;
        // Leaves the context on the default framebuffer rather than on the one being deleted.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &m_framebuffer);
        glDeleteTextures(3, m_textures);
        glDeleteVertexArrays(1, &m_vertex_array);
        glDeleteProgram(m_program);
    }

    // The object owns its GL names; a copy would delete them a second time.
    gl_floor_frame(const gl_floor_frame&) = delete;
    gl_floor_frame& operator=(const gl_floor_frame&) = delete;

    // One frame: upload, draw, read back.
    void run()
    {
        using namespace zyk::gl;
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, m_textures[0]);
        // The planes are tightly packed, while GL by default expects rows to start at multiples of
        // 4 bytes. The two agree when the width is a multiple of 4: at 720, Y rows are 720 bytes
        // and UV rows 360 * 2 = 720.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_width, m_height, GL_RED, GL_UNSIGNED_BYTE, m_y.data());
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, m_textures[1]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_width / 2, m_height / 2, GL_RG, GL_UNSIGNED_BYTE, m_uv.data());

        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glViewport(0, 0, m_width, m_height);
        glUseProgram(m_program);
        glBindVertexArray(m_vertex_array);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

        // With a host pointer as its target, this call returns only once the drawing is finished
        // and copied, so a timed run() includes the GPU's work. The bottom row comes first.
        glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, m_pixels.data());
    }

    [[nodiscard]] const std::vector<std::uint8_t>& pixels() const noexcept { return m_pixels; }

private:
    // Makes the corners from the vertex number alone: 0 to 3 give (0,0), (1,0), (0,1) and (1,1),
    // which as a triangle strip cover the target. No vertex buffer is needed.
    static constexpr const char* vertex_text = R"(#version 430 core
out vec2 uv;
void main() {
    vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
    uv = p;
}
)";

    // Chroma is centred on zero before the conversion. The constant input Y = 100, U = V = 128
    // leaves a chroma of 0.5 / 255, so a pixel comes out as about (101, 99, 101, 255).
    static constexpr const char* fragment_text = R"(#version 430 core
in vec2 uv;
out vec4 color;
uniform sampler2D tex_y;
uniform sampler2D tex_uv;
void main() {
    float y = texture(tex_y, uv).x;
    vec2 c = texture(tex_uv, uv).xy - 0.5;
    color = vec4(y + 1.4 * c.y, y - 0.343 * c.x - 0.711 * c.y, y + 1.765 * c.x, 1.0);
}
)";

    // Returns a shader the caller must delete. On failure the exception carries at most 511
    // characters of the driver's log.
    static GLuint compile(GLenum stage, const char* text)
    {
        using namespace zyk::gl;
        const GLuint shader = glCreateShader(stage);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok == 0) {
            char log[512] = {};
            glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
            throw std::runtime_error(std::string("the floor's shader does not compile: ") + log);
        }
        return shader;
    }

    static GLuint link(const char* vertex, const char* fragment)
    {
        using namespace zyk::gl;
        const GLuint program = glCreateProgram();
        const GLuint v = compile(GL_VERTEX_SHADER, vertex);
        const GLuint f = compile(GL_FRAGMENT_SHADER, fragment);
        glAttachShader(program, v);
        glAttachShader(program, f);
        glLinkProgram(program);
        // An attached shader is only marked for deletion here; it lives on until the program is
        // deleted.
        glDeleteShader(v);
        glDeleteShader(f);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok == 0) {
            throw std::runtime_error("the floor's program does not link");
        }
        return program;
    }

    // Gives the texture fixed storage of one level, so later uploads can replace its contents but
    // not its size. Linear filtering smooths the half-size UV plane up to full size, and clamping
    // keeps opposite edges from mixing.
    static void allocate(GLuint texture, GLenum format, GLsizei width, GLsizei height)
    {
        using namespace zyk::gl;
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, format, width, height);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }

    GLsizei m_width;
    GLsizei m_height;
    std::vector<std::uint8_t> m_y;
    std::vector<std::uint8_t> m_uv;
    std::vector<std::uint8_t> m_pixels;
    GLuint m_program = 0;
    GLuint m_vertex_array = 0;
    // Y plane, UV plane and render target, in that order.
    GLuint m_textures[3] = {};
    GLuint m_framebuffer = 0;
};

} // namespace zyk::benchmarks
