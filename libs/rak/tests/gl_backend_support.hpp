/*
 * Turns a few arguments into passes, attachments, shaders and commands, and supplies a framebuffer
 * that plays the caller's part. The fixture makes the context current and loads the entry points
 * before each test, which must precede any device or caller_framebuffer. A test then describes its
 * resources, creates a device, binds a caller_framebuffer by constructing it, submits commands and
 * compares pixels.
 */
#pragma once

// Shared by the OpenGL back-end tests: the test context with the entry
// points loaded, small resource builders and a caller framebuffer.

#include <zyk/rak/zyk_fx_gpu.hpp>
#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/testing/gl_shaders.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace rak_gl_tests {

using namespace zyk::gl;

using zyk::testing::fullscreen_vertex;

// The text is pasted into a vec4 constructor, so it has to be valid GLSL there, such as "0.0, 1.0,
// 0.0, 1.0".
inline std::string solid_fragment(const char* rgba)
{
    return std::string("#version 430 core\nout vec4 color;\nvoid main() { color = vec4(") + rgba + "); }\n";
}

inline rak::shader_info shader(std::string name, std::string vertex, std::string fragment)
{
    rak::shader_info s;
    s.name_ = std::move(name);
    s.vertex_code_ = std::move(vertex);
    s.fragment_code_ = std::move(fragment);
    return s;
}

// With rak::no_index the attachment has no texture entry. For a depth format the first clear
// component is the depth.
inline rak::attachment_info color_attachment(std::uint32_t texture_idx,
                                             std::array<float, 4> clear = {0, 0, 0, 1},
                                             rak::attachment_format format = rak::attachment_format::rgba8)
{
    rak::attachment_info a;
    a.format_ = format;
    std::copy(clear.begin(), clear.end(), a.clear_value_);
    a.texture_idx_ = texture_idx;
    return a;
}

// Pass 0 for both sides to follow the frame; the caller then sets scale_ itself.
inline rak::pass_info pass_of(std::uint32_t width, std::uint32_t height, std::vector<rak::attachment_info> colors)
{
    rak::pass_info p;
    p.width_ = width;
    p.height_ = height;
    p.color_attachments_ = std::move(colors);
    return p;
}

// A drawable of three vertices without vertex buffers (a full-screen
// triangle with fullscreen_vertex).
inline rak::drawable fullscreen_drawable()
{
    rak::drawable d;
    d.count_ = 3;
    return d;
}

// The fourth field holds a pass here and a drawable in draw(), so these initialisers depend on the
// field order of render_command. The default mask runs under any non-zero draw mask.
inline rak::render_command begin(std::uint32_t pass, std::uint64_t mask = ~0ull)
{
    return {mask, rak::command_type::begin_pass, 0, pass, rak::no_index};
}
inline rak::render_command draw(std::uint32_t shader_idx, std::uint32_t drawable, std::uint32_t draw_id = 0,
                                std::uint64_t mask = ~0ull)
{
    return {mask, rak::command_type::draw, shader_idx, drawable, draw_id};
}
// The index names the destination; the source is the pass begun before it.
inline rak::render_command blit(std::uint32_t pass, std::uint64_t mask = ~0ull)
{
    return {mask, rak::command_type::blit, 0, pass, rak::no_index};
}

using rgba = std::array<std::uint8_t, 4>;

inline rgba pixel_at(const std::vector<std::uint8_t>& image, std::uint32_t width, std::uint32_t x, std::uint32_t y)
{
    const auto* p = image.data() + (std::size_t{y} * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// A framebuffer of the caller's, with one RGBA8 texture.
class caller_framebuffer {
public:
    // Leaves the framebuffer bound for drawing and reading, with a viewport of its own size. The
    // grey start shows whether anything was presented.
    caller_framebuffer(GLsizei width, GLsizei height) : m_width(width), m_height(height)
    {
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &m_framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
        const GLfloat grey[4] = {0.5f, 0.5f, 0.5f, 1.f};
        glClearBufferfv(GL_COLOR, 0, grey);
        glViewport(0, 0, width, height);
    }
    // Binds framebuffer 0, not the one bound before construction, so an outer instance must be
    // bound again by hand.
    ~caller_framebuffer()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &m_framebuffer);
        glDeleteTextures(1, &m_texture);
    }
    caller_framebuffer(const caller_framebuffer&) = delete;
    caller_framebuffer& operator=(const caller_framebuffer&) = delete;

    [[nodiscard]] GLuint name() const { return m_framebuffer; }

    // Its pixels, bottom row first as OpenGL stores them.
    [[nodiscard]] std::vector<std::uint8_t> pixels() const
    {
        // Rows are a multiple of four bytes, so the default pack alignment adds no padding.
        std::vector<std::uint8_t> out(static_cast<std::size_t>(m_width) * m_height * 4);
        GLint read = 0;
        // Saved and put back so that a check does not disturb what the device left bound for
        // reading.
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer);
        glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
        return out;
    }

private:
    GLsizei m_width;
    GLsizei m_height;
    GLuint m_texture = 0;
    GLuint m_framebuffer = 0;
};

class gl_device_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The context has to be current before load_gl, because entry points are looked up for it.
        zyk::testing::gl_context::current();
        ASSERT_EQ(zyk::gl::load_gl(), 1);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    static std::unique_ptr<zyk::rak::fx_gpu> make_device(std::uint32_t width,
                                                         std::uint32_t height,
                                                         const rak::fx_resources& resources)
    {
        return zyk::rak::fx_gpu::create(zyk::rak::gapi_type::opengl, width, height, resources);
    }
};

} // namespace rak_gl_tests
