#pragma once

// Reads an RGBA8 OpenGL texture back into memory; needs a current context
// with the GL functions loaded.

#include <zyk/renderer_common/gl/gl_functions.hpp>

#include <cstdint>
#include <vector>

namespace zyk::video_testing {

inline std::vector<std::uint8_t> read_back(std::uint32_t id, int width, int height)
{
    using namespace zyk::gl;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

} // namespace zyk::video_testing
