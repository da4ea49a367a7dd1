// Draws the built-in camera material with OpenGL (llvmpipe under Xvfb) and
// reads the colours back. The shader folder's headers are not part of this
// repository, so the test puts minimal desktop GL definitions of the macros
// and the parameters in place of the include line.

#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/assets/material.hpp>
#include <zyk/testing/gl_context.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

using namespace zyk::gl;

namespace {

// GLSL allows only comments and white space before "#version", so the include line this text
// replaces must come before any code in the material's source.
const char* const vertex_prelude = R"(#version 430 core
#define ZYK_LAYOUT_LOCATION(n) layout(location = n) in
#define ZYK_OUT(n) layout(location = n) out
uniform vec4 zyk_camera_orientation;
uniform vec4 zyk_camera_scale;
)";

// The sampler macro drops its first two arguments, so a sampler gets no binding from the shader
// text; the test assigns the texture units by name after linking.
const char* const fragment_prelude = R"(#version 430 core
#define ZYK_IN(n) layout(location = n) in
#define ZYK_DECLARE_SAMPLER_2D(a, b, name) uniform sampler2D name
#define ZYK_TEXTURE_2D(name, uv) texture(name, uv)
layout(location = 0) out vec4 zyk_FragColor;
uniform vec4 zyk_camera_orientation;
uniform vec4 zyk_camera_scale;
)";

// Replaces the first occurrence in its own copy of the source. A missing include line is recorded
// as a failure, and the source comes back unchanged.
std::string with_prelude(std::string source, const std::string& include, const std::string& prelude)
{
    const auto at = source.find(include);
    EXPECT_NE(at, std::string::npos) << include;
    if (at != std::string::npos) {
        source.replace(at, include.size(), prelude);
    }
    return source;
}

// A compile error is recorded with its log, cut to 2047 characters, but does not end the test: the
// shader is returned all the same and the link check then fails too.
GLuint compile(GLenum stage, const std::string& text)
{
    const GLuint shader = glCreateShader(stage);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == 0) {
        std::array<char, 2048> log{};
        glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
        ADD_FAILURE() << log.data();
    }
    return shader;
}

// Makes a 1 x 1 texture, so every coordinate inside the picture reads the same colour. It stays
// bound to whichever unit is active; the caller binds it again to its own unit.
GLuint one_texel(GLenum internal_format, GLenum format, const std::uint8_t* texel)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal_format), 1, 1, 0, format, GL_UNSIGNED_BYTE, texel);
    // The default minifying filter needs mipmaps. With level 0 alone the texture would be
    // incomplete and would sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return texture;
}

TEST(camera_material_gl, mid_grey_yuv_becomes_grey_and_outside_the_picture_is_black)
{
    zyk::testing::gl_context::current();
    ASSERT_EQ(load_gl(), 1);

    // The material serves only as a holder of shader texts: it is filled, read through its getters
    // and never built.
    zyk::assets::material material("camera", nullptr, "", "");
    zyk::asset_manager::make_camera_material(material);
    ASSERT_EQ(material.get_variant_define(), zyk::asset_manager::camera_rgba_define);
    // The YUV program, or the RGBA one built with the variant define.
    const auto link = [&](bool rgba) {
        // The define is appended to the prelude, not put before it, so that "#version" stays
        // first.
        const std::string define = rgba ? "#define " + material.get_variant_define() + "\n" : "";
        const GLuint program = glCreateProgram();
        glAttachShader(program, compile(GL_VERTEX_SHADER,
            with_prelude(material.get_vertex_source(), "#include <zyk/glsl.vert>", vertex_prelude)));
        glAttachShader(program, compile(GL_FRAGMENT_SHADER,
            with_prelude(material.get_fragment_source(), "#include <zyk/glsl.frag>", fragment_prelude + define)));
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        EXPECT_NE(linked, 0) << (rgba ? "rgba" : "yuv");
        // glUniform calls act on the program in use, so this must precede them. The values are
        // kept in each program, and switching programs later needs no second setup.
        glUseProgram(program);
        // The picture twice as wide as the screen maps to the middle half of
        // the target; the outer quarters fall outside it.
        glUniform4f(glGetUniformLocation(program, "zyk_camera_orientation"), 1, 0, 0, 1);
        glUniform4f(glGetUniformLocation(program, "zyk_camera_scale"), 2, 0, 0, 1);
        const char* const samplers[3] = {"tex_y", "tex_uv", "tex_rgb"};
        for (int i = 0; i < 3; ++i) {
            // The sampler's place in the list is its texture unit. A program that does not use one
            // of the names gives location -1, which glUniform1i ignores, so one loop serves both
            // programs.
            glUniform1i(glGetUniformLocation(program, samplers[i]), i);
        }
        return program;
    };
    const GLuint yuv_program = link(false);
    const GLuint rgba_program = link(true);

    // Equal luma and chroma of 128 stand for a colourless mid grey. Stored in bytes, 128 reads as
    // 128/255, about 0.502, so a conversion that subtracts 0.5 leaves a slight tint; the check
    // below allows 2 levels for it.
    const std::uint8_t y = 128;
    const std::uint8_t uv[2] = {128, 128};
    // Pure red cannot be mistaken for the grey of the other two textures, so it shows which
    // picture a program sampled.
    const std::uint8_t rgb[4] = {255, 0, 0, 255};
    const GLuint textures[3] = {one_texel(GL_R8, GL_RED, &y), one_texel(GL_RG8, GL_RG, uv),
        one_texel(GL_RGBA8, GL_RGBA, rgb)};
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, textures[i]);
    }

    constexpr int size = 8;
    GLuint target = 0;
    // The loop above leaves unit 2 active; binding the target there would put it in place of the
    // RGBA picture and make the shader read what it draws to.
    glActiveTexture(GL_TEXTURE3);  // units 0 to 2 hold the camera pictures
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, size, size);

    const auto triangle = zyk::asset_manager::make_full_screen_triangle(false);
    GLuint vao = 0;
    GLuint buffer = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(triangle.vertices.bytes.size()),
        triangle.vertices.bytes.data(), GL_STATIC_DRAW);
    // Each vertex is two floats, hence the stride of 8 bytes, read as attribute 0.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glEnableVertexAttribArray(0);

    const auto draw = [&] {
        // A pixel the triangle misses keeps 0.2 * 255 = 51 in all four channels. That is neither
        // the grey nor the opaque black expected below, so the checks also prove that the shader
        // wrote the pixel.
        glClearColor(0.2f, 0.2f, 0.2f, 0.2f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        std::array<std::uint8_t, size * size * 4> pixels{};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    };
    // Four bytes a pixel, row by row from the bottom as glReadPixels returns them: x 4 in row 4
    // starts at (4 * 8 + 4) * 4 = 144. The channels become int so that a failure prints numbers,
    // not characters.
    const auto at = [](const auto& pixels, int x, int row) {
        const auto* p = &pixels[static_cast<std::size_t>((row * size + x) * 4)];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };

    glUseProgram(yuv_program);
    auto pixels = draw();
    // Of the 8 columns the picture covers 2 to 5. Columns 3 and 4 lie on either side of the
    // centre, clear of its edges.
    for (const int x : {3, 4}) {
        const auto c = at(pixels, x, 4);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(c[static_cast<std::size_t>(k)], 128, 2) << "x " << x << " channel " << k;
        }
        EXPECT_EQ(c[3], 255);
    }
    // The outermost columns are well outside the picture, and black there is exact, so no
    // tolerance is given.
    for (const int x : {0, 7}) {
        EXPECT_EQ(at(pixels, x, 4), (std::array<int, 4>{0, 0, 0, 255})) << "x " << x;
    }

    // An RGBA camera is sampled as it is by the RGBA program.
    glUseProgram(rgba_program);
    // Only the program changes: the textures, the triangle and the framebuffer are still bound
    // from the first draw.
    pixels = draw();
    EXPECT_EQ(at(pixels, 4, 4), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(at(pixels, 0, 4), (std::array<int, 4>{0, 0, 0, 255}));

    // A program in use would only be marked for deletion, so it is released first.
    glUseProgram(0);
    glDeleteProgram(yuv_program);
    glDeleteProgram(rgba_program);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The context is shared by the whole test program: later tests start
    // from the default pixel-store state.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // GL keeps an error until it is read, so this one check covers the calls before it.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
