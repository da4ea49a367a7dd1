// The KTX files the scene writes, loaded by the OpenGL device and shown
// texel for texel.

#include "../ktx_test_support.hpp"

#include <zyk/rak/zyk_fx_gpu.hpp>
#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>

#include <gmock/gmock.h>

#include <cstdlib>

namespace {

// Row 0 of the picture at the top of the frame, which OpenGL reads back
// top row first.
const char* const vertex = R"(#version 430 core
void main() {
    const vec2 p[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    gl_Position = vec4(p[gl_VertexID], 0.0, 1.0);
}
)";
const char* const fragment = R"(#version 430 core
uniform sampler2D picture;
out vec4 color;
void main() {
    ivec2 size = textureSize(picture, 0);
    color = texelFetch(picture, ivec2(gl_FragCoord.x, size.y - 1 - int(gl_FragCoord.y)), 0);
}
)";

TEST(ktx_readers_gl, the_device_shows_converted_pictures_texel_for_texel)
{
    zyk::testing::gl_context::current();
    ASSERT_EQ(zyk::gl::load_gl(), 1);

    for (const auto& c : zyk::ktx_test::reader_cases()) {
        SCOPED_TRACE(c.name);
        const auto file = zyk::convert_to_ktx(c.pixels.data(), c.pixels.size(), c.meta);
        ::rak::shader_info shader;
        shader.vertex_code_ = vertex;
        shader.fragment_code_ = fragment;
        auto device = zyk::rak::fx_gpu::create(zyk::rak::gapi_type::opengl, c.meta.width, c.meta.height,
            zyk::ktx_test::showing(file, shader, ::rak::attachment_format::rgba8));
        std::vector<std::uint8_t> frame(c.shown.size(), 0xCD);
        device->draw_and_read_pixels(zyk::ktx_test::show_commands(), ~0ull, frame.data());
        ASSERT_EQ(frame.size(), c.shown.size());
        for (std::size_t i = 0; i < frame.size(); ++i) {
            EXPECT_LE(std::abs(frame[i] - c.shown[i]), 1) << "byte " << i;
        }
    }
}

} // namespace
