/*
 * Runs the OpenGL device on a live context and checks the pixels, bindings and object state it
 * leaves, and tests the format table and the present rectangle as plain functions. A device test
 * describes resources, creates the device, binds a framebuffer in the caller's role, submits
 * commands with a mask and reads the result. That framebuffer has to be bound before a draw, since
 * the device presents into the one it finds and leaves it bound. Tests that look at targets,
 * textures or pipelines build rak_gl::fx_gpu directly instead of going through make_device.
 */
#include "gl_backend_support.hpp"

#include "known_picture.hpp"
#include "ktx_writer.hpp"

#include <zyk/rak/gl/commands.hpp>
#include <zyk/rak/gl/device.hpp>
#include <zyk/rak/gl/formats.hpp>

#include <gmock/gmock.h>

#include <functional>
#include <stdexcept>
#include <utility>

namespace rak_gl_tests {
namespace {

// The switch of the GL_MESA_pack_invert extension: while it is on, glReadPixels delivers the top
// row first.
constexpr GLenum GL_PACK_INVERT_MESA = 0x8758;

using rak::attachment_format;
using testing::Each;
using testing::ElementsAre;
using testing::ElementsAreArray;

// The known picture of both back ends, with the OpenGL shader texts.
rak::fx_resources known_picture()
{
    return rak_test::known_picture(rak_test::gl_known_picture_shaders());
}

TEST_F(gl_device_test, draws_a_known_picture_reads_it_back_top_row_first_and_presents_only_when_asked)
{
    auto device = make_device(8, 4, known_picture());
    rak_test::feed_known_picture(*device);

    // Made after the device, so that it is the framebuffer bound when drawing starts. Its grey
    // pixels are kept as the reference for "nothing was presented".
    caller_framebuffer caller(8, 4);
    const auto before = caller.pixels();
    std::vector<std::uint8_t> image(8 * 4 * 4);
    device->draw_and_read_pixels(rak_test::known_picture_commands(), ~0ull, image.data());

    const rgba green{0, 255, 0, 255}, white_px{255, 255, 255, 255};
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            EXPECT_EQ(pixel_at(image, 8, x, y), rak_test::known_picture_texel(x, y)) << "at " << x << "," << y;
        }
    }
    // Reading back never presents; the caller's framebuffer stays bound.
    EXPECT_EQ(caller.pixels(), before);
    // Starts at -1 so that a query that writes nothing cannot pass: converted to GLuint, -1 is not
    // the caller's name.
    GLint bound = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), caller.name());

    // A draw without present shows nothing either; with it, the frame
    // appears in the caller's framebuffer, bottom row first.
    device->draw(rak_test::known_picture_commands(), ~0ull, false);
    EXPECT_EQ(caller.pixels(), before);
    device->draw(rak_test::known_picture_commands(), ~0ull, true);
    const auto shown = caller.pixels();
    // Rows run upwards here but downwards in image, so (0, 0) is the lower left corner, row 3 of
    // the known picture, and (7, 3) is its upper right corner.
    EXPECT_EQ(pixel_at(shown, 8, 0, 0), white_px);
    EXPECT_EQ(pixel_at(shown, 8, 7, 3), green);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), caller.name());
    // What is bound for reading is still the frame.
    device->read_pixels(image.data());
    EXPECT_EQ(pixel_at(image, 8, 7, 3), rak_test::known_picture_texel(7, 3));
}

TEST_F(gl_device_test, commands_outside_the_mask_change_nothing)
{
    auto device = make_device(8, 4, known_picture());
    caller_framebuffer caller(8, 4);
    // An odd viewport that no pass in this test would set, so a pass begun by mistake shows in the
    // check below.
    glViewport(1, 1, 3, 2);
    const auto before = caller.pixels();
    // The draw mask is 0b10. The first two commands carry 0b01 and the last two carry 0, so none
    // shares a bit with it and neither pass may be begun.
    device->draw({begin(0, 0b01), draw(0, 0, 0, 0b01), begin(1, 0), draw(1, 1, 0, 0)}, 0b10, false);

    GLint bound = -1;
    GLint viewport[4] = {};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(static_cast<GLuint>(bound), caller.name());
    EXPECT_THAT(viewport, ElementsAre(1, 1, 3, 2));
    EXPECT_EQ(caller.pixels(), before);

    // Constructing it also binds it. Presenting has to cope with having no last pass and leave the
    // grey pixels alone.
    caller_framebuffer other(8, 4);
    const auto other_before = other.pixels();
    device->present_to_framebuffer(other.name(), 8, 4);
    EXPECT_EQ(other.pixels(), other_before) << "no pass was drawn, so there is nothing to present";
}

TEST_F(gl_device_test, reads_rows_top_first_for_odd_and_even_heights)
{
    // Mesa delivers the rows top first itself; without that the device turns
    // them over: both ways give the same picture.
    const std::pair<bool, std::uint32_t> cases[] = {{true, 3}, {true, 4}, {false, 3}, {false, 4}};
    for (const auto& [inverted, height] : cases) {
        rak::fx_resources r;
        // Zero sides and a scale of 1 make the target as large as the frame, so the height given
        // to the device decides the number of rows.
        r.passes_.push_back(pass_of(0, 0, {color_attachment(rak::no_index)}));
        r.passes_[0].scale_ = 1.f;
        // Row k from the top gets red = 10 * k.
        r.shaders_.push_back(shader("rows", fullscreen_vertex,
                                    "#version 430 core\nout vec4 color;\nuniform uint rak_DrawID;\n"
                                    "void main() { float k = float(rak_DrawID) - 1.0 - floor(gl_FragCoord.y);"
                                    " color = vec4(k * 10.0 / 255.0, 0.0, 0.0, 1.0); }\n"));
        r.drawables_.push_back(fullscreen_drawable());
        // Both reading paths are run because turning rows over differs with the height: with 3
        // rows the middle one stays in place, with 4 every row changes places.
        rak_gl::fx_gpu device(2, height, r);
        EXPECT_TRUE(device.reads_rows_inverted()) << "llvmpipe offers GL_MESA_pack_invert";
        device.read_rows_inverted(inverted);
        caller_framebuffer caller(2, static_cast<GLsizei>(height));
        std::vector<std::uint8_t> image(2 * height * 4);
        // The draw id carries the height to the shader as rak_DrawID. With height 3 the bottom
        // fragment row has y = 0 and gets k = 3 - 1 - 0 = 2, red 20, and the top row gets red 0,
        // which is row 0 of the image.
        device.draw_and_read_pixels({begin(0), draw(0, 0, height)}, 1, image.data());
        for (std::uint32_t y = 0; y < height; ++y) {
            EXPECT_EQ(pixel_at(image, 2, 1, y)[0], 10 * y) << "height " << height << " row " << y << " inverted "
                                                           << inverted;
        }
        // If the switch stayed on, later reads with glReadPixels on this context, such as
        // caller.pixels(), would come out upside down.
        GLint invert = -1;
        glGetIntegerv(GL_PACK_INVERT_MESA, &invert);
        EXPECT_EQ(invert, 0) << "the pack state is left as it was";
    }
}

TEST_F(gl_device_test, refuses_bad_render_targets)
{
    // Each make function receives an empty description and adds one defect to it, so a refusal can
    // have only that cause.
    struct bad_case {
        const char* what;
        std::function<void(rak::fx_resources&)> make;
        const char* message;
    };
    const bad_case cases[] = {
        {"five colour attachments",
         [](auto& r) { r.passes_.push_back(pass_of(4, 4, std::vector(5, color_attachment(rak::no_index)))); },
         "Too many color attachments for render pass"},
        {"multisampled texture attachment",
         [](auto& r) {
             r.textures_.resize(1);
             r.passes_.push_back(pass_of(4, 4, {color_attachment(0)}));
             r.passes_[0].samples_ = 4;
         },
         "MSAA not supported for texture attachments"},
        {"samples 0 with a texture attachment",
         [](auto& r) {
             // Zero samples is refused like four, so a check for more than one sample would not be
             // enough.
             r.textures_.resize(1);
             r.passes_.push_back(pass_of(4, 4, {color_attachment(0)}));
             r.passes_[0].samples_ = 0;
         },
         "MSAA not supported for texture attachments"},
        {"multisampled depth texture",
         [](auto& r) {
             // The colour attachment has no texture here, so the depth texture alone has to cause
             // the refusal.
             r.textures_.resize(1);
             r.passes_.push_back(pass_of(4, 4, {color_attachment(rak::no_index)}));
             r.passes_[0].samples_ = 2;
             r.passes_[0].depth_attachment_ = color_attachment(0, {1, 0, 0, 0}, attachment_format::depth24);
         },
         "MSAA not supported for texture attachments"},
        {"one texture in two passes",
         [](auto& r) {
             r.textures_.resize(1);
             r.passes_.push_back(pass_of(4, 4, {color_attachment(0)}));
             r.passes_.push_back(pass_of(4, 4, {color_attachment(0)}));
         },
         "Non-unique texture used as render pass attachment"},
        {"mipmapped attachment texture",
         [](auto& r) {
             r.textures_.resize(1);
             r.textures_[0].mipmaps_ = true;
             r.passes_.push_back(pass_of(4, 4, {color_attachment(0)}));
         },
         "Mipmap generation for render pass attachment textures not supported"},
        {"reserved format",
         [](auto& r) {
             // The empty braces give a clear value of four zeros; only the format is at fault.
             r.passes_.push_back(pass_of(4, 4, {color_attachment(rak::no_index, {}, attachment_format::reserved)}));
         },
         "unknown attachment_format"},
        {"swapchain format",
         [](auto& r) {
             r.passes_.push_back(pass_of(4, 4, {color_attachment(rak::no_index, {}, attachment_format::swapchain)}));
         },
         "unknown attachment_format"},
    };
    for (const auto& c : cases) {
        rak::fx_resources r;
        c.make(r);
        // The text is compared as well as the type. All these refusals throw runtime_error, so a
        // check of the type alone would accept a refusal for the wrong reason.
        try {
            (void)make_device(8, 8, r);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
    }
}

TEST_F(gl_device_test, resolves_a_multisampled_pass_by_a_blit)
{
    rak::fx_resources r;
    r.textures_.resize(1);
    // Samples are allowed here because neither attachment names a texture.
    auto msaa = pass_of(16, 16, {color_attachment(rak::no_index, {0, 0, 0, 1})});
    msaa.samples_ = 4;
    msaa.depth_attachment_ = color_attachment(rak::no_index, {1, 0, 0, 0}, attachment_format::depth24);
    r.passes_.push_back(msaa);
    auto resolved = pass_of(16, 16, {color_attachment(0)});
    // Beginning this pass must keep what the blit wrote. With a clearing load the resolved picture
    // would be lost at begin(1).
    resolved.color_attachments_[0].load_op_ = rak::load_op::load;
    r.passes_.push_back(resolved);
    // A triangle over the lower-left half: the diagonal pixels are partly
    // covered and resolve to in-between values.
    r.shaders_.push_back(shader("half", R"(#version 430 core
void main() {
    const vec2 p[3] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0));
    gl_Position = vec4(p[gl_VertexID], 0.0, 1.0);
}
)",
                                solid_fragment("1.0, 1.0, 1.0, 1.0")));
    r.drawables_.push_back(fullscreen_drawable());
    rak_gl::fx_gpu device(16, 16, r);

    // Asks the renderbuffer itself for its sample count, so the check does not rest on the number
    // in the description.
    GLint samples = 0;
    glBindRenderbuffer(GL_RENDERBUFFER, device.targets()[0].color_renderbuffers[0].get());
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    EXPECT_EQ(samples, 4);

    caller_framebuffer caller(16, 16);
    // The last begin draws nothing. It makes pass 1 the latest pass, so that read_pixels takes the
    // resolved target and not the multisampled one.
    device.draw({begin(0), draw(0, 0), blit(1), begin(1)}, 1, false);
    std::vector<std::uint8_t> image(16 * 16 * 4);
    device.read_pixels(image.data(), 16, 16);
    // The image has its top row first, so (0, 15) is the lower left corner, inside the triangle,
    // and (15, 0) the upper right one, outside it.
    EXPECT_EQ(pixel_at(image, 16, 0, 15), (rgba{255, 255, 255, 255})) << "inside";
    EXPECT_EQ(pixel_at(image, 16, 15, 0), (rgba{0, 0, 0, 255})) << "outside";
    int partial = 0;
    // The slanted edge runs from the top left to the bottom right, which in this image are the
    // pixels with equal x and y. More than half of the 16 must be partly covered, which leaves
    // some room for where the samples lie.
    for (std::uint32_t x = 0; x < 16; ++x) {
        const auto v = pixel_at(image, 16, x, x)[0];
        partial += v > 0 && v < 255 ? 1 : 0;
    }
    EXPECT_GT(partial, 8) << "the edge is antialiased";
}

TEST_F(gl_device_test, depth_textures_compare_with_greater)
{
    rak::fx_resources r;
    r.textures_.resize(2);
    auto p = pass_of(8, 8, {color_attachment(0)});
    p.depth_attachment_ = color_attachment(1, {0.25f, 0, 0, 0}, attachment_format::depth32f);
    // Loading would keep old contents when the pass begins. The test never begins it, so the 0.25
    // read below can come only from the clear at creation.
    p.depth_attachment_->load_op_ = rak::load_op::load;
    r.passes_.push_back(p);
    // Masks left off by an earlier draw must not stop the clears at creation.
    glDepthMask(GL_FALSE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    rak_gl::fx_gpu device(8, 8, r);
    // Colour writes have to be on again for later clears and draws on this context.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    const auto& slot = device.textures()[1];
    // An assertion that stops the test, since the queries below would otherwise run on texture 0.
    ASSERT_NE(slot.bound_name, 0u);
    EXPECT_EQ(slot.bound_name, device.targets()[0].depth_texture.get());
    EXPECT_FALSE(slot.owned) << "the render target owns its textures";
    glBindTexture(GL_TEXTURE_2D, slot.bound_name);
    GLint mode = 0;
    GLint func = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, &mode);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, &func);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(mode, GL_COMPARE_REF_TO_TEXTURE);
    EXPECT_EQ(func, GL_GREATER);

    // The depth was cleared to its clear value at creation.
    GLint read = 0;
    // The depth is read through the target's own framebuffer, so the read binding is saved first
    // and put back afterwards.
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, device.targets()[0].framebuffer.get());
    // -1 lies outside the depth range, so a read that writes nothing fails the comparison.
    float depth = -1.f;
    glReadPixels(3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    EXPECT_FLOAT_EQ(depth, 0.25f);
}

TEST(gl_formats, uploads_and_allocations_have_their_own_columns)
{
    // The upload pair describes the pixels a caller hands over, the allocation pair is used for
    // storage. They differ for the half-float formats, GL_HALF_FLOAT against GL_FLOAT, and for
    // bgra8, GL_BGRA against GL_RGBA. The byte count belongs to the upload pair: rgba16f has four
    // channels of 2 bytes, which makes 8. Depth rows have 0.
    struct row {
        attachment_format format;
        GLenum internal, upload_format, upload_type, allocation_format, allocation_type;
        std::uint32_t bytes;
    };
    const row rows[] = {
        {attachment_format::r8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_RED, GL_UNSIGNED_BYTE, 1},
        {attachment_format::rg8, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, GL_RG, GL_UNSIGNED_BYTE, 2},
        {attachment_format::rgb8, GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, GL_RGB, GL_UNSIGNED_BYTE, 3},
        {attachment_format::rgba8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_RGBA, GL_UNSIGNED_BYTE, 4},
        {attachment_format::bgra8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_RGBA, GL_UNSIGNED_BYTE, 4},
        {attachment_format::r16f, GL_R16F, GL_RED, GL_HALF_FLOAT, GL_RED, GL_FLOAT, 2},
        {attachment_format::rg16f, GL_RG16F, GL_RG, GL_HALF_FLOAT, GL_RG, GL_FLOAT, 4},
        {attachment_format::rgba16f, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, GL_RGBA, GL_FLOAT, 8},
        {attachment_format::rgba32f, GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_RGBA, GL_FLOAT, 16},
        {attachment_format::rgb10a2, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGBA,
         GL_UNSIGNED_INT_2_10_10_10_REV, 4},
        {attachment_format::depth16, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, GL_DEPTH_COMPONENT,
         GL_UNSIGNED_INT, 0},
        {attachment_format::depth24, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, GL_DEPTH_COMPONENT,
         GL_UNSIGNED_INT, 0},
        {attachment_format::depth32f, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, GL_DEPTH_COMPONENT,
         GL_FLOAT, 0},
    };
    for (const auto& r : rows) {
        const auto f = rak_gl::attachment_gl_format(r.format);
        SCOPED_TRACE(static_cast<int>(r.format));
        EXPECT_EQ(f.internal_format, r.internal);
        EXPECT_EQ(f.upload_format, r.upload_format);
        EXPECT_EQ(f.upload_type, r.upload_type);
        EXPECT_EQ(f.allocation_format, r.allocation_format);
        EXPECT_EQ(f.allocation_type, r.allocation_type);
        EXPECT_EQ(f.bytes_per_texel, r.bytes);
    }
    // A reallocated attachment finds its row by its internal format.
    EXPECT_EQ(rak_gl::gl_format_of_internal(GL_RGBA16F).allocation_type, static_cast<GLenum>(GL_FLOAT));
    // Two rows, rgba8 and bgra8, store GL_RGBA8. The lookup has to settle on the first, whose
    // upload format is GL_RGBA.
    EXPECT_EQ(rak_gl::gl_format_of_internal(GL_RGBA8).upload_format, static_cast<GLenum>(GL_RGBA));
}

TEST(gl_present, crops_the_centre_and_keeps_the_aspect_ratio)
{
    using rak_gl::present_source;
    // The full height of 720 is kept and the width becomes 720 * 720 / 1280 = 405. Centred, it
    // starts at (1280 - 405) / 2 = 437.5, rounded to 438, and ends at 438 + 405 = 843. The next
    // row is the same case turned on its side.
    EXPECT_EQ(present_source(1280, 720, 720, 1280), (rak_gl::present_region{438, 0, 843, 720, GL_LINEAR}));
    EXPECT_EQ(present_source(720, 1280, 1280, 720), (rak_gl::present_region{0, 438, 720, 843, GL_LINEAR}));
    EXPECT_EQ(present_source(720, 1280, 720, 1280), (rak_gl::present_region{0, 0, 720, 1280, GL_NEAREST}));
    // Both sides grow by 1.5, so nothing is cropped, yet the filter is linear because the sizes
    // differ.
    EXPECT_EQ(present_source(720, 1280, 1080, 1920), (rak_gl::present_region{0, 0, 720, 1280, GL_LINEAR}));
}

TEST(gl_present, an_empty_rectangle_reads_only_inside_the_target)
{
    // The viewport of a minimised window.
    for (const auto& [w, h] : {std::pair{0, 0}, {0, 720}, {1280, 0}}) {
        // An empty side leaves no usable aspect ratio. Only order and bounds are checked, so a
        // rectangle without area is accepted.
        const auto r = rak_gl::present_source(1280, 720, w, h);
        EXPECT_TRUE(r.x0 >= 0 && r.x0 <= r.x1 && r.x1 <= 1280) << w << "x" << h << ": " << r.x0 << ".." << r.x1;
        EXPECT_TRUE(r.y0 >= 0 && r.y0 <= r.y1 && r.y1 <= 720) << w << "x" << h << ": " << r.y0 << ".." << r.y1;
    }
}

TEST(gl_present, a_target_past_the_glint_range_gives_coordinates_inside_it)
{
    // A pass size saturated at 32 bits: its target was never allocated, but
    // the present rectangle must still be computed without overflow.
    for (const auto& [tw, th] : {std::pair{0xFFFFFFFFu, 720u}, {720u, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu}}) {
        // A coordinate that wrapped round past the GLint range would turn negative, which these
        // comparisons catch. The target's own size is no use as an upper limit here, since it does
        // not fit a GLint.
        const auto r = rak_gl::present_source(tw, th, 720, 1280);
        EXPECT_TRUE(r.x0 >= 0 && r.x0 <= r.x1) << tw << "x" << th << ": " << r.x0 << ".." << r.x1;
        EXPECT_TRUE(r.y0 >= 0 && r.y0 <= r.y1) << tw << "x" << th << ": " << r.y0 << ".." << r.y1;
    }
}

// One frame-sized pass filled by a full-screen draw of `fragment`.
rak::fx_resources full_frame(const char* name, const std::string& fragment)
{
    rak::fx_resources r;
    // The pass takes the frame's size, so the same description serves a device of any size. The
    // fragment text may read the uv that fullscreen_vertex hands on.
    auto frame = pass_of(0, 0, {color_attachment(rak::no_index)});
    frame.scale_ = 1.f;
    r.passes_.push_back(frame);
    r.shaders_.push_back(shader(name, fullscreen_vertex, fragment));
    r.drawables_.push_back(fullscreen_drawable());
    return r;
}

// A landscape frame in three bands, red, green and blue from the left.
rak::fx_resources banded_frame()
{
    // The conversion to int drops the fraction: uv.x = 0.5 gives 1.5 and so band 1, green. On 1280
    // columns the bands change near 427 and 853.
    return full_frame("bands",
                      "#version 430 core\nin vec2 uv;\nout vec4 color;\n"
                      "void main() { int band = int(uv.x * 3.0);"
                      " color = vec4(band == 0, band == 1, band == 2, 1.0); }\n");
}

TEST_F(gl_device_test, presenting_into_a_portrait_window_shows_only_the_centre)
{
    auto device = make_device(1280, 720, banded_frame());
    caller_framebuffer portrait(720, 1280);
    device->draw({begin(0), draw(0, 0)}, 1, true);
    // Source columns 438 to 843 lie inside the green band (427 to 853).
    const auto shown = portrait.pixels();
    // Columns 0 and 719 are the edges of the window, where red or blue would show first if the
    // crop were too wide or off centre.
    for (const std::uint32_t x : {0u, 100u, 360u, 619u, 719u}) {
        for (const std::uint32_t y : {0u, 640u, 1279u}) {
            EXPECT_EQ(pixel_at(shown, 720, x, y), (rgba{0, 255, 0, 255})) << "at " << x << "," << y;
        }
    }

    // A minimised window: nothing to show, the frame itself is intact.
    caller_framebuffer empty(4, 4);
    // Replaces the 4 by 4 viewport set by the constructor. The device must accept the empty one as
    // its present rectangle and still have it in place after the draw.
    glViewport(0, 0, 0, 0);
    std::vector<std::uint8_t> image(1280 * 720 * 4);
    device->draw({begin(0), draw(0, 0)}, 1, true);
    device->read_pixels(image.data());
    GLint viewport[4] = {-1, -1, -1, -1};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_THAT(viewport, ElementsAre(0, 0, 0, 0));
    // Columns 10 and 1270 lie in the red and blue bands that the portrait window cropped away, so
    // the frame kept its full width.
    EXPECT_EQ(pixel_at(image, 1280, 10, 10), (rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixel_at(image, 1280, 1270, 710), (rgba{0, 0, 255, 255}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Alternating black and white columns show the filter: a linear blit mixes
// them, a nearest one does not.
rak::fx_resources striped_frame()
{
    // Pixel centres lie at n + 0.5, so floor gives the column number n: even columns are black and
    // odd ones white.
    return full_frame("stripes",
                      "#version 430 core\nout vec4 color;\n"
                      "void main() { float v = mod(floor(gl_FragCoord.x), 2.0);"
                      " color = vec4(v, v, v, 1.0); }\n");
}

int mixed_pixels(const std::vector<std::uint8_t>& image)
{
    // One channel is enough because the stripes are grey levels. Pure black and pure white do not
    // count, nor does a pixel with red at either limit.
    int mixed = 0;
    for (std::size_t i = 0; i < image.size(); i += 4) {
        mixed += image[i] > 0 && image[i] < 255 ? 1 : 0;
    }
    return mixed;
}

TEST_F(gl_device_test, presents_with_linear_filtering_only_when_scaling)
{
    auto device = make_device(1280, 720, striped_frame());
    {
        // The block destroys this framebuffer before the next one is made; its destructor binds
        // framebuffer 0 and would otherwise unbind the next one.
        caller_framebuffer portrait(720, 1280);
        device->draw({begin(0), draw(0, 0)}, 1, true);
        // 405 source columns are spread over 720, so many window columns fall between a black and
        // a white one. A quarter of the pixels, 230400, is a loose lower limit.
        EXPECT_GT(mixed_pixels(portrait.pixels()), 720 * 1280 / 4);
    }
    {
        caller_framebuffer same(1280, 720);
        device->draw({begin(0), draw(0, 0)}, 1, true);
        // Zero also shows that the blit covered the whole framebuffer, because its grey start
        // would count as mixed.
        EXPECT_EQ(mixed_pixels(same.pixels()), 0);
        caller_framebuffer other(1280, 720);
        // Constructing other bound it. Binding same again shows that presenting switches to the
        // framebuffer it is given and leaves that one bound.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, same.name());
        device->present_to_framebuffer(other.name(), 1280, 720);
        EXPECT_EQ(other.pixels(), same.pixels());
        GLint bound = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), other.name());
    }
}

TEST_F(gl_device_test, blits_between_passes_and_goes_on_drawing_in_the_source)
{
    rak::fx_resources r;
    r.textures_.resize(1);
    // The two passes differ in size and clear colour, so the blit has to scale, and each colour
    // tells where a pixel came from.
    r.passes_.push_back(pass_of(4, 4, {color_attachment(rak::no_index, {1, 0, 0, 1})}));
    r.passes_.push_back(pass_of(8, 8, {color_attachment(0, {0, 0, 1, 1})}));
    r.shaders_.push_back(shader("green", fullscreen_vertex, solid_fragment("0.0, 1.0, 0.0, 1.0")));
    r.drawables_.push_back(fullscreen_drawable());
    rak_gl::fx_gpu device(8, 8, r);
    caller_framebuffer caller(4, 4);
    // Pass 0 is red when blitted into pass 1, then turns green.
    device.draw({begin(0), blit(1), draw(0, 0)}, 1, false);
    std::vector<std::uint8_t> image(4 * 4 * 4);
    // The blit does not make its destination the latest pass, so this reads pass 0 with the green
    // drawn after the blit.
    device.read_pixels(image.data(), 4, 4);
    EXPECT_EQ(pixel_at(image, 4, 2, 2), (rgba{0, 255, 0, 255})) << "drawing continued in the source";
    EXPECT_EQ(device.last_pass(), &device.targets()[0]);

    // Pass 1 holds the red picture, scaled up.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, device.targets()[1].framebuffer.get());
    std::vector<std::uint8_t> copied(8 * 8 * 4);
    glReadPixels(0, 0, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE, copied.data());
    // (5, 5) lies outside the 4 by 4 corner that a copy without scaling would fill, and would
    // still be blue there.
    EXPECT_EQ(pixel_at(copied, 8, 5, 5), (rgba{255, 0, 0, 255}));
}

TEST_F(gl_device_test, framebuffer_relative_targets_follow_resize_and_fixed_ones_do_not)
{
    rak::fx_resources r;
    r.textures_.resize(1);
    auto half = pass_of(0, 0, {color_attachment(0, {0, 1, 0, 1})});
    half.scale_ = 0.5f;
    r.passes_.push_back(half);
    r.passes_.push_back(pass_of(3, 5, {color_attachment(rak::no_index, {1, 0, 0, 1})}));
    r.shaders_.push_back(shader("blue", fullscreen_vertex, solid_fragment("0.0, 0.0, 1.0, 1.0")));
    r.drawables_.push_back(fullscreen_drawable());
    // The half-size pass starts at 10 by 5 and becomes 20 by 8 once the frame is 40 by 16. The
    // pass of 3 by 5 has both sides fixed and must stay untouched.
    rak_gl::fx_gpu device(20, 10, r);
    caller_framebuffer caller(4, 4);
    device.draw({begin(1), draw(0, 0)}, 1, false); // the fixed target turns blue

    device.resize(40, 16);
    EXPECT_EQ(device.targets()[0].width, 20u);
    EXPECT_EQ(device.targets()[0].height, 8u);
    EXPECT_EQ(device.targets()[1].width, 3u);
    EXPECT_EQ(device.targets()[1].height, 5u);

    GLint w = 0;
    // The name is taken from the slot after the resize, since the slot is what samplers go by and
    // has to lead to the resized storage.
    glBindTexture(GL_TEXTURE_2D, device.textures()[0].bound_name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(w, 20) << "the attachment texture was reallocated";

    std::vector<std::uint8_t> px(4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, device.targets()[0].framebuffer.get());
    // The last pixel of the 20 by 8 target, outside the old 10 by 5 area, so it cannot hold a
    // leftover.
    glReadPixels(19, 7, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    EXPECT_THAT(px, ElementsAre(0, 255, 0, 255)) << "cleared to its clear colour";
    glBindFramebuffer(GL_READ_FRAMEBUFFER, device.targets()[1].framebuffer.get());
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    EXPECT_THAT(px, ElementsAre(0, 0, 255, 255)) << "a fixed target keeps its contents";
}

TEST_F(gl_device_test, update_texture_allocates_once_per_format_and_size)
{
    rak::fx_resources r;
    r.textures_.resize(1);
    rak_gl::fx_gpu device(4, 4, r);
    // 72 bytes, enough for the largest upload below that is accepted.
    std::vector<std::uint8_t> pixels(6 * 3 * 4, 200);

    GLint alignment = 0;
    // Asks the texture bound to GL_TEXTURE_2D, so it relies on update_texture leaving the updated
    // texture bound.
    const auto allocated_height = [&] {
        GLint h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        return h;
    };
    device.update_texture(0, attachment_format::rgba8, 6, 3, pixels.data());
    EXPECT_EQ(device.textures()[0].width, 6u);
    EXPECT_EQ(allocated_height(), 3);
    device.update_texture(0, attachment_format::rgba8, 6, 2, pixels.data());
    EXPECT_EQ(allocated_height(), 2) << "a changed height reallocates";

    // RGB8 rows of 18 bytes need an unpack alignment of 1, restored to 4.
    device.update_texture(0, attachment_format::rgb8, 6, 3, pixels.data());
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4);
    // Read back as RGBA, a row has 24 bytes and needs no padding. RGB8 stores no alpha, so alpha
    // comes back as 255.
    std::vector<std::uint8_t> back(6 * 3 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    EXPECT_THAT(pixel_at(back, 6, 5, 2), ElementsAre(200, 200, 200, 255)) << "the last row arrived intact";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    EXPECT_THROW(device.update_texture(0, attachment_format::reserved, 1, 1, pixels.data()), std::runtime_error);
    try {
        device.update_texture(0, static_cast<attachment_format>(14), 1, 1, pixels.data());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unknown attachment_format");
    }
}

TEST_F(gl_device_test, samples_file_textures_takes_new_pixels_for_them_and_passes_their_errors_on)
{
    rak_test::ktx_description file;
    file.width = 2;
    file.height = 1;
    // Two texels side by side, red on the left and blue on the right.
    file.levels = {{{{255, 0, 0, 255, 0, 0, 255, 255}}, std::nullopt}};

    rak::fx_resources r;
    r.textures_.resize(1);
    r.textures_[0].data_ = rak_test::write_ktx(file);
    r.textures_[0].mipmaps_ = true;
    r.passes_.push_back(pass_of(0, 0, {color_attachment(rak::no_index)}));
    r.passes_[0].scale_ = 1.f;
    // Level 0 is asked for explicitly, so the result does not depend on the choice of a mipmap
    // level. The uniform's name has to match the sampler entry below.
    auto s = shader("file", fullscreen_vertex,
                    "#version 430 core\nuniform sampler2D picture;\nin vec2 uv;\nout vec4 color;\n"
                    "void main() { color = textureLod(picture, uv, 0.0); }\n");
    s.sampler_textures_ = {{"picture", {0}, false, 0}};
    r.shaders_.push_back(s);
    r.drawables_.push_back(fullscreen_drawable());
    {
        rak_gl::fx_gpu device(4, 2, r);
        EXPECT_EQ(device.textures()[0].target, static_cast<GLenum>(GL_TEXTURE_2D));
        // A file texture is owned by its slot, unlike an attachment texture, which belongs to its
        // render target.
        EXPECT_EQ(device.textures()[0].owned.get(), device.textures()[0].bound_name);
        caller_framebuffer caller(4, 2);
        device.draw({begin(0), draw(0, 0)}, 1, false);
        std::vector<std::uint8_t> image(4 * 2 * 4);
        device.read_pixels(image.data(), 4, 2);
        EXPECT_EQ(pixel_at(image, 4, 0, 0), (rgba{255, 0, 0, 255}));
        EXPECT_EQ(pixel_at(image, 4, 3, 1), (rgba{0, 0, 255, 255}));

        // New pixels of another size replace the file's fixed storage.
        const std::uint8_t green[] = {0, 255, 0, 255};
        device.update_texture(0, attachment_format::rgba8, 1, 1, green);
        device.draw({begin(0), draw(0, 0)}, 1, false);
        device.read_pixels(image.data(), 4, 2);
        EXPECT_EQ(pixel_at(image, 4, 0, 0), (rgba{0, 255, 0, 255}));
        EXPECT_EQ(pixel_at(image, 4, 3, 1), (rgba{0, 255, 0, 255}));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Forty bytes end inside the KTX header. Only the word KTX is looked for in the message, so
    // its remaining wording may change.
    r.textures_[0].data_.resize(40);
    try {
        (void)make_device(4, 2, r);
        ADD_FAILURE() << "a cut file was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr("KTX"));
    }
}


// The known picture, top row first; with `late_texture`, the late texture's
// texels on top.
void expect_known_picture(const std::vector<std::uint8_t>& image, bool late_texture)
{
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            // The expected texel follows late_texture too, so one loop serves the picture before
            // and after the late texture arrives.
            const auto expected = rak_test::known_picture_texel(x, y, late_texture);
            EXPECT_THAT(pixel_at(image, 8, x, y), ElementsAreArray(expected)) << "at " << x << "," << y;
        }
    }
}

// Made from part of its description, the device takes the rest later and
// draws the whole picture; a texture made later is drawn once a sampler has
// it among its candidates.
TEST_F(gl_device_test, takes_what_its_description_gains_and_draws_it)
{
    const auto whole = known_picture();
    // Starts from a part of the description. add_resources then takes the whole description again,
    // not just the entries that are missing.
    rak_gl::fx_gpu device(8, 4, rak_test::known_picture_start(whole));
    device.add_resources(whole);
    // Feeding comes after the addition, because updates are refused for indices the device does
    // not hold yet.
    rak_test::feed_known_picture(device);
    std::vector<std::uint8_t> image(8 * 4 * 4);
    device.draw_and_read_pixels(rak_test::known_picture_commands(), ~0ull, image.data());
    expect_known_picture(image, false);

    // This description lists more than whole does, so handing whole over again further down would
    // take entries away, and that is refused. The same commands are drawn as before; the texture
    // and its place among a sampler's candidates make the difference.
    device.add_resources(rak_test::known_picture_with_late_texture(whole));
    rak_test::feed_late_texture(device);
    device.draw_and_read_pixels(rak_test::known_picture_commands(), ~0ull, image.data());
    expect_known_picture(image, true);

    // What the device holds stays listed.
    EXPECT_THROW(device.add_resources(whole), std::logic_error);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Entries that cannot be made (a target, a file texture, a program) are left
// empty and draw nothing; the rest is made, and the first error is raised.
TEST_F(gl_device_test, entries_added_that_cannot_be_made_draw_nothing_and_raise_the_first_error)
{
    rak::fx_resources r;
    r.passes_.push_back(pass_of(2, 2, {color_attachment(rak::no_index, {1, 0, 0, 1})}));
    r.shaders_.push_back(shader("green", fullscreen_vertex, solid_fragment("0.0, 1.0, 0.0, 1.0")));
    r.drawables_.push_back(fullscreen_drawable());
    rak_gl::fx_gpu device(2, 2, r);

    // A copy keeps the existing entries in front, so their indices stay valid and the additions
    // follow them.
    auto later = r;
    later.textures_.resize(2);
    // Three bytes cannot be a texture file, so this entry fails as well. The error expected below
    // is the pass's, which means that targets have to be made before file textures.
    later.textures_[0].data_ = {1, 2, 3};
    // Texture 1 is used twice within one pass, which is refused like its use in two passes.
    later.passes_.push_back(pass_of(2, 2, {color_attachment(1), color_attachment(1)}));
    later.passes_.push_back(pass_of(1u << 20, 1u << 20, {color_attachment(rak::no_index)}));
    later.shaders_.push_back(shader("broken", fullscreen_vertex, "#version 430 core\nnot a shader\n"));
    later.drawables_.push_back(fullscreen_drawable());
    try {
        device.add_resources(later);
        ADD_FAILURE() << "the errors were not raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Non-unique texture used as render pass attachment");
    }
    // Failed entries keep their places, so the indices still agree with the description: 2
    // textures, 3 targets and 2 pipelines, working or not.
    EXPECT_EQ(device.textures().size(), 2u);
    EXPECT_EQ(device.targets().size(), 3u);
    EXPECT_FALSE(device.targets()[2].framebuffer) << "a target larger than the device holds is not made";
    EXPECT_EQ(device.pipelines().size(), 2u);
    EXPECT_EQ(device.textures()[1].owned.get(), device.textures()[1].bound_name)
        << "the failed target left its texture, a dynamic one now";

    std::vector<std::uint8_t> image(2 * 2 * 4);
    // Shader 1 is the broken one. The pass still begins, so its red clear colour is what remains.
    device.draw_and_read_pixels({begin(0), draw(1, 1)}, ~0ull, image.data());
    EXPECT_EQ(pixel_at(image, 2, 0, 0), (rgba{255, 0, 0, 255})) << "the broken program drew nothing";
    // Pass 1 failed, so its begin is passed over. The draw after it names a working shader and a
    // valid drawable and must not raise an error either.
    device.draw({begin(0), draw(0, 0), begin(1), draw(0, 1)}, ~0ull, false);
    EXPECT_EQ(device.last_pass(), &device.targets()[0]) << "the failed target was not begun";
    const std::uint8_t texel[] = {1, 2, 3, 4};
    // Texture 0 failed as a file but its slot remains, and it takes pixels like a texture without
    // data.
    device.update_texture(0, attachment_format::rgba8, 1, 1, texel);
    try {
        // The buffer holds only four bytes, so the size has to be refused before any pixels are
        // read from it.
        device.update_texture(0, attachment_format::r8, 1u << 20, 1, texel);
        ADD_FAILURE() << "pixels larger than the device holds were taken";
    } catch (const std::runtime_error& e) {
        // The message ends with the largest size the device holds, which depends on the driver, so
        // only the part before it is compared.
        EXPECT_THAT(e.what(), testing::HasSubstr("A texture of 1048576 x 1 is larger than the device holds: at most "));
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// An index that names none of the device's resources is refused, in the
// update operations and in the commands of a frame.
TEST_F(gl_device_test, refuses_indices_outside_its_resources)
{
    rak::fx_resources r;
    r.textures_.resize(1);
    r.passes_.push_back(pass_of(2, 2, {color_attachment(rak::no_index)}));
    r.shaders_.push_back(shader("green", fullscreen_vertex, solid_fragment("0.0, 1.0, 0.0, 1.0")));
    r.drawables_.push_back(fullscreen_drawable());
    // One entry of each kind, and no vertex sources at all, so index 1 is just past the end and
    // vertex source 0 is already outside.
    r.parameters_ = {{"p", rak::parameter_type::vec4}};
    rak_gl::fx_gpu device(2, 2, r);
    const std::uint8_t bytes[64] = {};
    // The text names the call in a failure and is also the start of the expected message. The
    // draws with a bad shader or drawable begin pass 0 first, so the bad index is the only thing
    // wrong with them.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"texture 4294967295", [&] { device.update_texture(rak::no_index, attachment_format::r8, 1, 1, bytes); }},
        {"texture 1", [&] { device.set_native_texture(1, 0); }},
        {"vertex source 0", [&] { device.update_vertex_buffer(0, bytes); }},
        {"parameter 1", [&] { device.update_parameters(1, bytes); }},
        {"shader 1", [&] { device.set_shader_texture(1, 0, 0); }},
        {"pass 1", [&] { device.draw({begin(1)}, ~0ull, false); }},
        {"shader 2", [&] { device.draw({begin(0), draw(2, 0)}, ~0ull, false); }},
        {"drawable 1", [&] { device.draw({begin(0), draw(0, 1)}, ~0ull, false); }},
    };
    for (const auto& [what, call] : calls) {
        // Only out_of_range is caught. Another exception type leaves the loop and fails the test.
        try {
            call();
            ADD_FAILURE() << what << " was taken";
        } catch (const std::out_of_range& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr(std::string(what) + " is not one of the device's "));
        }
    }
}

} // namespace
} // namespace rak_gl_tests
