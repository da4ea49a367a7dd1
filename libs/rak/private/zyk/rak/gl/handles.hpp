/*
 * One class template holds a single GL name, and a stateless deleter type picks the call that
 * releases it, so each kind of object gets its own handle type and a buffer cannot be assigned
 * where a texture is expected. Destruction, move assignment and explicit replacement all go
 * through reset, the one place where a deleter runs. Deleters issue GL calls, so a handle that
 * still owns a name needs a current context when it dies.
 */
#pragma once

// Move-only owners of OpenGL object names: the name is deleted with the
// matching call when the handle is destroyed and the name is not 0; moving
// leaves 0 behind.

#include <zyk/renderer_common/gl/gl_functions.hpp>

#include <utility>

namespace rak_gl {

template<typename Deleter>
class gl_handle {
public:
    gl_handle() noexcept = default;
    explicit gl_handle(GLuint name) noexcept : m_name(name) {}
    gl_handle(gl_handle&& other) noexcept : m_name(std::exchange(other.m_name, 0)) {}
    gl_handle& operator=(gl_handle&& other) noexcept
    {
        if (this != &other) {
            // The source is emptied before reset runs, so the incoming name never has two owners.
            reset(std::exchange(other.m_name, 0));
        }
        return *this;
    }
    gl_handle(const gl_handle&) = delete;
    gl_handle& operator=(const gl_handle&) = delete;
    ~gl_handle() { reset(); }

    [[nodiscard]] GLuint get() const noexcept { return m_name; }
    explicit operator bool() const noexcept { return m_name != 0; }

    // Takes ownership of the given name, which must not be the one already held, because the held
    // name is deleted first.
    void reset(GLuint name = 0) noexcept
    {
        if (m_name != 0) {
            Deleter{}(m_name);
        }
        m_name = name;
    }

private:
    GLuint m_name = 0;
};

struct texture_deleter {
    void operator()(GLuint n) const noexcept { zyk::gl::glDeleteTextures(1, &n); }
};
struct buffer_deleter {
    void operator()(GLuint n) const noexcept { zyk::gl::glDeleteBuffers(1, &n); }
};
struct framebuffer_deleter {
    void operator()(GLuint n) const noexcept { zyk::gl::glDeleteFramebuffers(1, &n); }
};
struct renderbuffer_deleter {
    void operator()(GLuint n) const noexcept { zyk::gl::glDeleteRenderbuffers(1, &n); }
};
struct vertex_array_deleter {
    void operator()(GLuint n) const noexcept { zyk::gl::glDeleteVertexArrays(1, &n); }
};
struct program_deleter {
    void operator()(GLuint n) const noexcept { zyk::gl::glDeleteProgram(n); }
};

using texture_handle = gl_handle<texture_deleter>;
using buffer_handle = gl_handle<buffer_deleter>;
using framebuffer_handle = gl_handle<framebuffer_deleter>;
using renderbuffer_handle = gl_handle<renderbuffer_deleter>;
using vertex_array_handle = gl_handle<vertex_array_deleter>;
using program_handle = gl_handle<program_deleter>;

} // namespace rak_gl
