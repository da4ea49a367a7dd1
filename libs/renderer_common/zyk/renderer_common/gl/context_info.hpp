#pragma once

// Facts of the OpenGL context on which it is first used, and the error check
// of the renderer-common code: each queued OpenGL error becomes a warning on
// the "OpenGL" channel naming the error and the calling source location.
// Errors are reported, never thrown.

#include <zyk/utils/logging.hpp>
#include <zyk/utils/scoped_singleton.hpp>

#include <cstdint>

namespace zyk::gl {

// "INVALID_ENUM", ..., "INVALID_FRAMEBUFFER_OPERATION"; "UNKNOWN" for any
// other code.
[[nodiscard]] const char* error_name(std::uint32_t code) noexcept;

class context_info : public zyk::singleton<context_info>, public zyk::logged_object {
public:
    // Drains the error queue of the current context, one warning per error.
    void check_error(const char* file, std::int32_t line);
    // "glGetError: <name> | <file> (<line>) "
    void log_gl_error(std::uint32_t code, const char* file, std::int32_t line);

    std::int32_t max_texture_size = 1024;
    bool initialised = false;
    std::int32_t major_version = 0;
    std::int32_t minor_version = 0;

private:
    friend class zyk::singleton<context_info>;
    // Queries the context current on the calling thread.
    context_info();
};

} // namespace zyk::gl

// Checks the OpenGL calls made just before it, on the same source line.
#define ZYK_GL_CHECK() ::zyk::gl::context_info::instance().check_error(__FILE__, __LINE__)
