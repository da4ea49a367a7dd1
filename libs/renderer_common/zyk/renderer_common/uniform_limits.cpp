/*
 * Asks the current OpenGL context for one limit and returns it unsigned.
 */
#include <zyk/renderer_common/uniform_limits.hpp>

#include <zyk/renderer_common/gl/gl_functions.hpp>

namespace zyk::renderer_common {

std::uint32_t gl_largest_uniform_block()
{
    if (zyk::gl::glGetIntegerv == nullptr) {
        return 0;
    }
    // Remains 0 if the query fails.
    GLint size = 0;
    zyk::gl::glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &size);
    return size > 0 ? static_cast<std::uint32_t>(size) : 0U;
}

} // namespace zyk::renderer_common
