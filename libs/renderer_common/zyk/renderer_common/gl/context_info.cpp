/*
 * Reads a few limits of the current OpenGL context once, at construction, and turns queued OpenGL
 * errors into warnings. A check drains the queue and passes each code on to be logged with its
 * name and the caller's location.
 */
#include <zyk/renderer_common/gl/context_info.hpp>

#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/utils/error.hpp>

namespace zyk::gl {

// Returns string literals, so the result stays valid and is never freed.
const char* error_name(std::uint32_t code) noexcept
{
    switch (code) {
    case GL_INVALID_ENUM:
        return "INVALID_ENUM";
    case GL_INVALID_VALUE:
        return "INVALID_VALUE";
    case GL_INVALID_OPERATION:
        return "INVALID_OPERATION";
    case GL_STACK_OVERFLOW:
        return "STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW:
        return "STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY:
        return "OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
        return "INVALID_FRAMEBUFFER_OPERATION";
    default:
        return "UNKNOWN";
    }
}

context_info::context_info()
    : zyk::logged_object("OpenGL")
{
    // A query the context does not answer leaves the field as it is.
    glGetIntegerv(GL_MAJOR_VERSION, &major_version);
    glGetIntegerv(GL_MINOR_VERSION, &minor_version);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size);
    initialised = true;
}

void context_info::check_error(const char* file, std::int32_t line)
{
    // OpenGL can hold several errors, and each call returns and clears one, so a single call could
    // leave some to be blamed on a later check.
    for (GLenum code = glGetError(); code != GL_NO_ERROR; code = glGetError()) {
        log_gl_error(code, file, line);
    }
}

void context_info::log_gl_error(std::uint32_t code, const char* file, std::int32_t line)
{
    ZYK_LOG_WARNING(get_logger()) << "glGetError: " << error_name(code) << " | " << zyk::detail::repo_path(file) << " (" << line << ") ";
}

} // namespace zyk::gl
