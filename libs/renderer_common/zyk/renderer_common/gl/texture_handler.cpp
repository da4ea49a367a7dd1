/*
 * Creates, configures and deletes a single 2D texture through the loaded function pointers, so
 * load_gl must have succeeded and a suitable context must be current for construction, each setter
 * and destruction alike.
 */
#include <zyk/renderer_common/gl/texture_handler.hpp>

#include <zyk/renderer_common/gl/context_info.hpp>
#include <zyk/renderer_common/gl/gl_functions.hpp>

using namespace zyk::gl;

namespace zyk::renderer_common::gl {

texture_handler::texture_handler()
{
    glGenTextures(1, &texture_id); ZYK_GL_CHECK();
    glBindTexture(GL_TEXTURE_2D, texture_id); ZYK_GL_CHECK();
    // OpenGL's default minification filter expects mipmaps; without this, a texture given only its
    // base level would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST); ZYK_GL_CHECK();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR); ZYK_GL_CHECK();
    glBindTexture(GL_TEXTURE_2D, 0); ZYK_GL_CHECK();
}

texture_handler::~texture_handler()
{
    glDeleteTextures(1, &texture_id); ZYK_GL_CHECK();
}

void texture_handler::set_clamp_to_edge()
{
    // Parameters are stored in the texture object, so they outlast the unbinding below.
    glBindTexture(GL_TEXTURE_2D, texture_id); ZYK_GL_CHECK();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE); ZYK_GL_CHECK();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE); ZYK_GL_CHECK();
    glBindTexture(GL_TEXTURE_2D, 0); ZYK_GL_CHECK();
}

void texture_handler::set_linear_filtering()
{
    glBindTexture(GL_TEXTURE_2D, texture_id); ZYK_GL_CHECK();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR); ZYK_GL_CHECK();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR); ZYK_GL_CHECK();
    glBindTexture(GL_TEXTURE_2D, 0); ZYK_GL_CHECK();
}

} // namespace zyk::renderer_common::gl
