/*
 * Draws 2x2 scenes through rak_gl::fx_gpu on a live GL context and checks the resulting bytes,
 * plus the GL state that draws and uploads leave behind. A test fills a rak::fx_resources, whose
 * entries refer to one another by list index, and only then builds the device from it. Changing
 * vertex and texture contents are uploaded to the finished device, and a caller_framebuffer is set
 * up before a list of begin and draw commands runs. Results come back through read_pixels, the
 * caller's pixels or plain GL queries, so some checks depend on what is bound at that moment.
 */
#include "gl_backend_support.hpp"

#include <zyk/rak/gl/device.hpp>

#include <gmock/gmock.h>

#include <algorithm>
#include <utility>

namespace rak_gl_tests {
namespace {

using testing::ElementsAre;

// The pixels of one colour attachment of a target, bottom row first.
std::vector<std::uint8_t> attachment_pixels(const rak_gl::render_target& target, GLenum attachment)
{
    // The first factor is widened to std::size_t so that the whole product is computed in that
    // type. Four bytes per pixel also keep each row a multiple of 4, which fits GL's default pack
    // alignment.
    std::vector<std::uint8_t> out(std::size_t{target.width} * target.height * 4);
    // The target stays bound as the read framebuffer after the return, so a caller that reads from
    // another framebuffer has to bind it first.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer.get());
    glReadBuffer(attachment);
    glReadPixels(0, 0, static_cast<GLsizei>(target.width), static_cast<GLsizei>(target.height), GL_RGBA,
                 GL_UNSIGNED_BYTE, out.data());
    // The read buffer is stored in the framebuffer object itself. Without this reset, a later read
    // from the same target would still see the attachment chosen here.
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    return out;
}

TEST_F(gl_device_test, a_pass_with_three_colour_attachments_draws_into_all_three)
{
    rak::fx_resources r;
    r.textures_.resize(2);
    // Two attachments are backed by textures 0 and 1, the third by no texture of the description.
    // It must still exist in the target and receive its output like the others.
    r.passes_.push_back(pass_of(2, 2, {color_attachment(0), color_attachment(1), color_attachment(rak::no_index)}));
    // Each output writes a different primary colour, so a swapped, missing or repeated draw buffer
    // shows up as a wrong channel in one of the three checks.
    r.shaders_.push_back(shader("three", fullscreen_vertex,
                                "#version 430 core\n"
                                "layout(location = 0) out vec4 a;\nlayout(location = 1) out vec4 b;\n"
                                "layout(location = 2) out vec4 c;\n"
                                "void main() { a = vec4(1, 0, 0, 1); b = vec4(0, 1, 0, 1); c = vec4(0, 0, 1, 1); }\n"));
    r.drawables_.push_back(fullscreen_drawable());
    rak_gl::fx_gpu device(2, 2, r);
    caller_framebuffer caller(2, 2);
    device.draw({begin(0), draw(0, 0)}, 1, false);

    const auto& target = device.targets()[0];
    EXPECT_EQ(pixel_at(attachment_pixels(target, GL_COLOR_ATTACHMENT0), 2, 1, 1), (rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixel_at(attachment_pixels(target, GL_COLOR_ATTACHMENT1), 2, 1, 1), (rgba{0, 255, 0, 255}));
    EXPECT_EQ(pixel_at(attachment_pixels(target, GL_COLOR_ATTACHMENT2), 2, 1, 1), (rgba{0, 0, 255, 255}));
}

// Seven vertices: 3, 4 and 5 form a full-screen triangle of red 51; the
// others also cover the screen but with red 0, so a wrong first vertex or
// index offset shows. Locations run over the dynamic list (0, 1) and go on
// over the static one (2).
TEST_F(gl_device_test, attributes_and_ranges_reach_the_shader)
{
    rak::fx_resources r;
    r.passes_.push_back(pass_of(2, 2, {color_attachment(rak::no_index)}));
    r.shaders_.push_back(shader("attributes",
                                "#version 430 core\n"
                                "layout(location = 0) in uvec4 bytes;\nlayout(location = 1) in vec2 shorts;\n"
                                "layout(location = 2) in vec2 position;\nout vec4 c;\n"
                                "void main() { c = vec4(float(bytes.x) / 255.0, shorts.x, float(bytes.w) / 255.0, 1.0);"
                                " gl_Position = vec4(position, 0.0, 1.0); }\n",
                                "#version 430 core\nin vec4 c;\nout vec4 color;\nvoid main() { color = c; }\n"));
    rak::vertex_source source;
    // The dynamic stride is 4 bytes for ubyte4 plus 4 for ushort2_norm, which gives the 8 bytes
    // per vertex used in the size below and in the offsets of the upload.
    source.dynamic_attributes_ = {rak::attrib_type::ubyte4, rak::attrib_type::ushort2_norm};
    source.dynamic_vb_size_ = 8 * 7;
    source.static_attributes_ = {rak::attrib_type::float2};
    const float positions[] = {-1, -1, 3, -1, -1, 3, -1, -1, 3, -1, -1, 3, -1, -1};
    source.static_data_.resize(sizeof(positions));
    std::memcpy(source.static_data_.data(), positions, sizeof(positions));
    r.vertex_sources_.push_back(source);
    rak::index_source indices;
    indices.uint32_ = true;
    // Vertex 2 is left out, so index positions and vertex numbers differ. Starting at position 2
    // gives vertices 3, 4 and 5, whereas starting at 0 would give 0, 1 and 3.
    const std::uint32_t index_data[] = {0, 1, 3, 4, 5, 6};
    indices.data_.resize(sizeof(index_data));
    std::memcpy(indices.data_.data(), index_data, sizeof(index_data));
    r.index_sources_.push_back(indices);
    // The last two values are the count and the first element. For an indexed drawable the first
    // element counts indices, not bytes: 2 means byte 8 of the 32-bit index data.
    r.drawables_.push_back({0, 0, 3, 2});            // indices 2, 3, 4
    r.drawables_.push_back({0, rak::no_index, 3, 3}); // vertices 3, 4, 5
    rak_gl::fx_gpu device(2, 2, r);

    std::vector<std::uint8_t> dynamic(8 * 7, 0);
    // Byte 0 becomes red and byte 3 blue, read as integers and divided by 255 in the shader. The
    // 16-bit value at byte 4 is normalised by GL instead: 32768 / 65535 is just over 0.5, so green
    // comes out near 128.
    for (std::size_t v = 3; v <= 5; ++v) {
        dynamic[v * 8 + 0] = 51;
        dynamic[v * 8 + 3] = 204;
        const std::uint16_t half = 32768;
        std::memcpy(&dynamic[v * 8 + 4], &half, 2);
    }
    // No length is passed along, so the array has to hold the full dynamic_vb_size_ of 56 bytes.
    device.update_vertex_buffer(0, dynamic.data());

    caller_framebuffer caller(2, 2);
    // Both drawables must give the same picture: 0 reaches vertices 3 to 5 through the index list,
    // 1 reaches them directly. The pass begins anew for each one, so the second cannot pass on the
    // first one's pixels.
    for (const std::uint32_t drawable : {0u, 1u}) {
        std::vector<std::uint8_t> image(2 * 2 * 4);
        device.draw({begin(0), draw(0, drawable)}, 1, false);
        device.read_pixels(image.data(), 2, 2);
        const auto px = pixel_at(image, 2, 1, 1);
        EXPECT_EQ(px[0], 51) << "drawable " << drawable;
        EXPECT_NEAR(px[1], 128, 1) << "drawable " << drawable;
        EXPECT_EQ(px[2], 204) << "drawable " << drawable;
    }
}

// Leaves the texture bound to GL_TEXTURE_2D on the active unit, which replaces whatever was bound
// there before.
GLint texture_parameter(GLuint texture, GLenum name)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    return value;
}

TEST_F(gl_device_test, dynamic_textures_take_their_sampling_and_pixel_order_from_the_description)
{
    rak::fx_resources r;
    r.textures_.resize(2);
    auto& mipmapped = r.textures_[0];
    mipmapped.min_filter_ = rak::filter::linear;
    mipmapped.mip_filter_ = rak::filter::linear;
    mipmapped.mag_filter_ = rak::filter::linear;
    // Only the s direction is set, so the checks below can tell the two directions apart: s has to
    // repeat while t keeps the clamping default.
    mipmapped.wrap_s_ = 1;
    mipmapped.mipmaps_ = true;
    // Asks for a linear mip filter but has no mipmaps, so that part must be dropped. The
    // magnification filter is not set and is expected to come out as nearest.
    auto& plain = r.textures_[1];
    plain.min_filter_ = rak::filter::linear;
    plain.mip_filter_ = rak::filter::linear;
    rak_gl::fx_gpu device(2, 2, r);

    const auto first = device.textures()[0].bound_name;
    const auto second = device.textures()[1].bound_name;
    EXPECT_EQ(texture_parameter(first, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(texture_parameter(first, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(texture_parameter(first, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(texture_parameter(first, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(texture_parameter(first, GL_TEXTURE_MAX_LEVEL), 1000) << "left at its default with mipmaps";
    EXPECT_EQ(texture_parameter(second, GL_TEXTURE_MIN_FILTER), GL_LINEAR) << "no mipmap part without mipmaps";
    EXPECT_EQ(texture_parameter(second, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    // With the maximum level at 0 the single uploaded level already makes the texture complete.
    EXPECT_EQ(texture_parameter(second, GL_TEXTURE_MAX_LEVEL), 0);

    const std::uint8_t bgra[] = {10, 20, 30, 40};
    device.update_texture(1, rak::attachment_format::bgra8, 1, 1, bgra);
    std::uint8_t back[4] = {};
    // Reads whatever is bound to GL_TEXTURE_2D, which has to be texture 1 at this point. Asking
    // for RGBA order turns blue 10, green 20, red 30 into 30, 20, 10.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
    EXPECT_THAT(back, ElementsAre(30, 20, 10, 40)) << "bgra8 pixels are given blue first";

    // Rows of 3 bytes: tightly packed.
    const std::uint8_t red[] = {1, 2, 3, 4, 5, 6};
    // Under GL's default unpack alignment of 4 the second row would be taken from byte 4 instead
    // of byte 3, giving 5, 6 and a byte past the end of the array.
    device.update_texture(1, rak::attachment_format::r8, 3, 2, red);
    std::uint8_t red_back[6] = {};
    // The same applies to reading back: with an alignment of 4 the second row would start at byte
    // 4 and end one byte past the 6-byte array. The default is restored right after.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, red_back);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    EXPECT_THAT(red_back, ElementsAre(1, 2, 3, 4, 5, 6));

    const std::vector<std::uint8_t> grey(64 * 64 * 4, 77);
    device.update_texture(0, rak::attachment_format::rgba8, 64, 64, grey.data());
    GLint level_width = 0;
    // The test itself last bound the second texture, so this query relies on update_texture
    // leaving texture 0 bound. Level 3 of a 64 pixel wide texture is 64 / 8 = 8 pixels wide, and
    // it would have width 0 if no mipmaps had been made.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 3, GL_TEXTURE_WIDTH, &level_width);
    EXPECT_EQ(level_width, 8) << "mipmaps are generated after the upload";
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(gl_device_test, beginning_a_pass_again_clears_it_and_a_draw_before_any_pass_goes_to_the_caller)
{
    rak::fx_resources r;
    auto red_pass = pass_of(2, 2, {color_attachment(rak::no_index, {1, 0, 0, 1})});
    // Even with a store op of discard, the cleared colour has to remain available to read_pixels
    // and to the caller's framebuffer after the draw call.
    red_pass.color_attachments_[0].store_op_ = rak::store_op::discard;
    r.passes_.push_back(red_pass);
    r.shaders_.push_back(shader("green", fullscreen_vertex, solid_fragment("0.0, 1.0, 0.0, 1.0")));
    r.drawables_.push_back(fullscreen_drawable());
    rak_gl::fx_gpu device(2, 2, r);

    caller_framebuffer caller(2, 2);
    // The green draw lies between two begins of the same pass, so red in the result proves that
    // the second begin cleared again. The final argument is true here, and the caller's
    // framebuffer is expected to receive the picture as well.
    device.draw({begin(0), draw(0, 0), begin(0)}, 1, true);
    std::vector<std::uint8_t> image(2 * 2 * 4);
    device.read_pixels(image.data(), 2, 2);
    EXPECT_EQ(pixel_at(image, 2, 0, 0), (rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixel_at(caller.pixels(), 2, 0, 0), (rgba{255, 0, 0, 255}));

    caller_framebuffer other(2, 2);
    // This list has no begin. The pass of the previous call must not carry over: green lands in
    // the framebuffer bound now, and last_pass is null again.
    device.draw({draw(0, 0)}, 1, false);
    EXPECT_EQ(pixel_at(other.pixels(), 2, 0, 0), (rgba{0, 255, 0, 255}));
    EXPECT_EQ(device.last_pass(), nullptr);
}

TEST_F(gl_device_test, blend_modes_combine_as_their_factors_say)
{
    // Alpha scales the source by 0.5 and the target by 1 - 0.5, in the alpha channel too: red is
    // 0.5 + 0.25 = 0.75, or 191, and alpha is 0.25 + 0.5 = 0.75. Premultiplied alpha leaves the
    // source unscaled, so green is 0.25 + 0.25 = 0.5, or 128. Screen gives green 0.25 + 0.5 * 0.75
    // = 0.625, or 159. Sums above 1 are clamped to 255.
    struct blend_case {
        rak::blend_mode mode;
        rgba expected;
    };
    // Source (1, 0.25, 0, 0.5) over a pass cleared to (0.5, 0.5, 0.5, 1).
    const blend_case cases[] = {
        {rak::blend_mode::off, {255, 64, 0, 128}},
        {rak::blend_mode::alpha, {191, 96, 64, 191}},
        {rak::blend_mode::premul_alpha, {255, 128, 64, 255}},
        {rak::blend_mode::screen, {255, 159, 128, 255}},
        {rak::blend_mode::add, {255, 191, 128, 255}},
        {rak::blend_mode::multiply, {128, 32, 0, 128}},
        {rak::blend_mode::min, {128, 64, 0, 128}},
        {rak::blend_mode::max, {255, 128, 128, 255}},
    };
    for (const auto& c : cases) {
        rak::fx_resources r;
        r.passes_.push_back(pass_of(2, 2, {color_attachment(rak::no_index, {0.5f, 0.5f, 0.5f, 1})}));
        auto s = shader("blend", fullscreen_vertex, solid_fragment("1.0, 0.25, 0.0, 0.5"));
        s.blend_ = c.mode;
        r.shaders_.push_back(s);
        r.drawables_.push_back(fullscreen_drawable());
        rak_gl::fx_gpu device(2, 2, r);
        caller_framebuffer caller(2, 2);
        std::vector<std::uint8_t> image(2 * 2 * 4);
        device.draw({begin(0), draw(0, 0)}, 1, false);
        device.read_pixels(image.data(), 2, 2);
        const auto px = pixel_at(image, 2, 0, 0);
        // The clear value 0.5 has no exact 8-bit form, since it falls between 127 and 128, so a
        // difference of one step is accepted.
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(px[k], c.expected[k], 1) << "blend mode " << static_cast<int>(c.mode) << " channel " << k;
        }
    }
}

// A sampler without candidates samples an empty (transparent black)
// texture, in an effect without textures and in one whose texture 0 is red:
// neither that texture nor what the draw before left on its unit.
TEST_F(gl_device_test, a_sampler_without_candidates_in_an_effect_without_textures_samples_nothing)
{
    for (const bool red_texture_0 : {false, true}) {
        SCOPED_TRACE(red_texture_0 ? "red texture 0" : "no textures");
        rak::fx_resources r;
        r.textures_.resize(red_texture_0 ? 1 : 0);
        r.passes_.push_back(pass_of(2, 2, {color_attachment(rak::no_index)}));
        // The shader adds opaque green to its sample. Transparent black leaves pure green, while a
        // red texture on the unit would turn the result yellow.
        auto s = shader("lonely", fullscreen_vertex,
                        "#version 430 core\nuniform sampler2D picture;\nout vec4 color;\n"
                        "void main() { color = texture(picture, vec2(0.5)) + vec4(0.0, 1.0, 0.0, 1.0); }\n");
        s.sampler_textures_ = {{"picture", {}, false, 0}};
        r.shaders_.push_back(s);
        r.drawables_.push_back(fullscreen_drawable());
        rak_gl::fx_gpu device(2, 2, r);
        // No candidate means no texture at all, not a fallback to texture 0, which exists and is
        // red in the second round.
        EXPECT_EQ(device.pipelines()[0].selected_textures[0], rak::no_index);
        const std::uint8_t red[4] = {255, 0, 0, 255};
        if (red_texture_0) {
            device.update_texture(0, rak::attachment_format::rgba8, 1, 1, red);
        }

        caller_framebuffer caller(2, 2);
        GLuint other = 0;
        glGenTextures(1, &other);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, other);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, red);
        // The default minification filter needs mipmaps, and without them this texture would be
        // incomplete and sample as black. A leftover binding would then go unnoticed, because the
        // result would still be green.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        device.draw({begin(0), draw(0, 0)}, 1, false);
        GLint bound = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_NE(bound, static_cast<GLint>(other));
        std::vector<std::uint8_t> image(2 * 2 * 4);
        device.read_pixels(image.data(), 2, 2);
        EXPECT_EQ(pixel_at(image, 2, 0, 0), (rgba{0, 255, 0, 255}));
        glDeleteTextures(1, &other);
    }
}

// Samplers the program declares but was not given, of every target, each
// sample an empty (transparent black) texture on a unit of its own: the
// given sampler's unit 0 is sampled once, and the cube sampler, left on unit
// 0 with the 2d one, would have failed the draw.
TEST_F(gl_device_test, samplers_never_given_sample_empty_textures_on_units_of_their_own)
{
    rak::fx_resources r;
    r.textures_.resize(1);
    r.passes_.push_back(pass_of(2, 2, {color_attachment(rak::no_index)}));
    auto s = shader("undeclared", fullscreen_vertex,
                    "#version 430 core\nuniform sampler2D picture;\nuniform sampler2D never;\n"
                    "uniform samplerCube never_cube;\nuniform sampler3D never_3d;\n"
                    "uniform sampler2DArray never_array[2];\nuniform sampler1D never_1d;\nout vec4 color;\n"
                    "void main() { color = texture(picture, vec2(0.5)) + texture(never, vec2(0.5)) +\n"
                    "  texture(never_cube, vec3(1.0, 0.0, 0.0)) + texture(never_3d, vec3(0.5)) +\n"
                    "  texture(never_array[0], vec3(0.5)) + texture(never_array[1], vec3(0.5)) +\n"
                    "  texture(never_1d, 0.5); }\n");
    s.sampler_textures_ = {{"picture", {0}, false, 0}};
    r.shaders_.push_back(s);
    r.drawables_.push_back(fullscreen_drawable());
    rak_gl::fx_gpu device(2, 2, r);
    // Red 100 leaves room below 255, so if one more 2d sampler read the same unit the result would
    // be 200 and not hide behind clamping.
    const std::uint8_t red_100[4] = {100, 0, 0, 255};
    device.update_texture(0, rak::attachment_format::rgba8, 1, 1, red_100);

    std::vector<std::pair<GLuint, GLenum>> units;
    for (const auto& empty : device.pipelines()[0].empty_units) {
        units.emplace_back(empty.unit, empty.target);
    }
    // The entries come in no promised order, so they are sorted by unit and the targets are
    // compared without regard to order. Six are expected because the array of two samplers needs a
    // unit for each element.
    std::sort(units.begin(), units.end());
    ASSERT_EQ(units.size(), 6u);
    std::vector<GLenum> targets;
    for (std::size_t k = 0; k < units.size(); ++k) {
        EXPECT_EQ(units[k].first, k + 1) << "units follow the given sampler's";
        targets.push_back(units[k].second);
    }
    EXPECT_THAT(targets, testing::UnorderedElementsAre(GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_3D,
                                                       GL_TEXTURE_2D_ARRAY, GL_TEXTURE_2D_ARRAY, GL_TEXTURE_1D));

    caller_framebuffer caller(2, 2);
    // Empties the queue of earlier GL errors, so that the check after the draw reports only what
    // the draw itself caused.
    while (glGetError() != GL_NO_ERROR) {
    }
    device.draw({begin(0), draw(0, 0)}, 1, false);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    std::vector<std::uint8_t> image(2 * 2 * 4);
    device.read_pixels(image.data(), 2, 2);
    EXPECT_EQ(pixel_at(image, 2, 0, 0), (rgba{100, 0, 0, 255}));
}

} // namespace
} // namespace rak_gl_tests
