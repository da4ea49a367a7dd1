/*
 * Asks the current OpenGL context for two size limits and returns the smaller one as an unsigned
 * number.
 */
#include <zyk/renderer_common/texture_limits.hpp>

#include <zyk/renderer_common/gl/gl_functions.hpp>

#include <algorithm>

namespace zyk::renderer_common {

std::uint32_t gl_largest_texture_side()
{
    if (zyk::gl::glGetIntegerv == nullptr) {
        return 0;
    }
    // Both start at 0 because a failed query leaves its argument unwritten.
    GLint texture_side = 0;
    GLint renderbuffer_side = 0;
    zyk::gl::glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture_side);
    zyk::gl::glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer_side);
    const GLint side = std::min(texture_side, renderbuffer_side);
    return side > 0 ? static_cast<std::uint32_t>(side) : 0U;
}

} // namespace zyk::renderer_common
