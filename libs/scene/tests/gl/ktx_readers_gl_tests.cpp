// The KTX files the scene writes, read by the OpenGL back end's reader on a
// real context and read back pixel for pixel.

#include "../ktx_test_support.hpp"

#include <zyk/rak/gl/ktx.hpp>
#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>

#include <gmock/gmock.h>

namespace {

using namespace zyk::gl;
using zyk::pixel_format_code;

struct gl_pixel {
    GLenum format;
    GLenum type;
};

gl_pixel read_format(pixel_format_code format)
{
    switch (format) {
    case pixel_format_code::r8: return {GL_RED, GL_UNSIGNED_BYTE};
    case pixel_format_code::rg8: return {GL_RG, GL_UNSIGNED_BYTE};
    case pixel_format_code::rgba16f: return {GL_RGBA, GL_HALF_FLOAT};
    case pixel_format_code::rgba32f: return {GL_RGBA, GL_FLOAT};
    default: return {GL_RGBA, GL_UNSIGNED_BYTE};
    }
}

TEST(ktx_readers_gl, converted_files_load_pixel_for_pixel)
{
    zyk::testing::gl_context::current();
    ASSERT_EQ(load_gl(), 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);

    for (const auto& c : zyk::ktx_test::reader_cases()) {
        SCOPED_TRACE(c.name);
        const auto file = zyk::convert_to_ktx(c.pixels.data(), c.pixels.size(), c.meta);
        rak_gl::ktx_texture texture;
        rak_gl::load_ktx(texture, file.data(), file.size(), GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE,
            GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
        const auto [format, type] = read_format(c.meta.pixel_format);

        if (c.meta.number_of_faces == 6) {
            EXPECT_EQ(texture.target, static_cast<std::uint32_t>(GL_TEXTURE_CUBE_MAP));
            for (std::uint32_t face = 0; face < 6; ++face) {
                std::vector<std::uint8_t> read(c.image_size(), 0xCD);
                glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, format, type, read.data());
                EXPECT_EQ(read, c.image(face)) << "face " << face;
            }
        } else {
            // Every layer or slice of the level at once.
            std::vector<std::uint8_t> read(c.pixels.size(), 0xCD);
            glGetTexImage(texture.target, 0, format, type, read.data());
            EXPECT_EQ(read, c.pixels);
        }
        glDeleteTextures(1, &texture.name);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

} // namespace
