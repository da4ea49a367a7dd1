// Reading GPU masks back into memory on a real context: textures the test
// fills, the component a mask names, the byte conversion and its limits, and
// the read-back's life with the host's context.

#include <zyk/recognizer/internal/features/segmentation/mask2cpu.hpp>

#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/testing/log_capture.hpp>
#include <zyk/types/frame_data.hpp>

#include <gtest/gtest.h>

#include <boost/numeric/conversion/cast.hpp>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace zyk::features {
namespace {

using namespace zyk::gl;

// The place the refusals must come from, as EXPECT_LOCATED_THROW checks it.
constexpr const char* source = "libs/recognizer/zyk/recognizer/internal/features/segmentation/mask2cpu";

// Gives each test a current GL context, an egl_context that reports one as present, and a list of
// textures to delete. A test that provokes GL errors must clear them itself, since TearDown fails
// on any left over.
class mask_readback : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The context comes first, because GL functions are loaded for the one that is current.
        zyk::testing::gl_context::current();
        ASSERT_EQ(load_gl(), 1);
        // Any non-null pointer announces a context here; the GL calls themselves run on the test
        // context made current above.
        context.set_context(std::make_shared<int>(0));
    }

    void TearDown() override
    {
        glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // A float RGBA texture of width x height, row 0 first.
    GLuint texture(int width, int height, const std::vector<float>& rgba)
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // Float storage keeps values below 0 and above 1. A normalised byte format would clamp
        // them and leave the range checks nothing to refuse.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, rgba.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        textures.push_back(name);
        return name;
    }

    // Only describes a texture: size and channel are taken as given and need not fit what it
    // holds, which the refusal tests rely on.
    static transformed_mask<std::uint32_t> mask_of(GLuint name, int width, int height, int channel)
    {
        transformed_mask<std::uint32_t> m;
        m.width = width;
        m.height = height;
        m.channel = channel;
        m.mask = name;
        return m;
    }

    egl_context context;
    std::vector<GLuint> textures;
};

TEST_F(mask_readback, reads_the_named_component_as_bytes_row_by_row)
{
    // Two by two; each pixel's components differ, alpha holds the mask.
    const std::vector<float> rgba{
        0.1f, 0.2f, 0.3f, 1.0f, //
        0.0f, 0.0f, 0.0f, -0.002f, //
        1.0f, 1.0f, 1.0f, 0.5f, //
        0.0f, 0.0f, 0.0f, 0.25f, //
    };
    mask2cpu_impl reader(context);
    ASSERT_NE(reader.framebuffer(), 0U);
    auto m = mask_of(texture(2, 2, rgba), 2, 2, 3);
    m.inverse = true;
    m.basis_transform = transformation(transformation::matrix_t{2, 0, 1, 0, 3, 4, 0, 0, 1});
    const transformed_mask<byte_vector> bytes = reader.read(m);
    // Values are multiplied by 255 and cut off, not rounded: 0.5 gives 127.5 and so 127, 0.25
    // gives 63.75 and so 63. -0.002 gives -0.51, which is cut to 0 and still accepted.
    EXPECT_EQ(bytes.mask, (byte_vector{255, 0, 127, 63}));
    EXPECT_EQ(bytes.width, 2);
    EXPECT_EQ(bytes.height, 2);
    // The result holds one byte per pixel, so the source's channel 3 no longer applies.
    EXPECT_EQ(bytes.channel, 0);
    EXPECT_TRUE(bytes.inverse);
    EXPECT_EQ(bytes.basis_transform.get_matrix(), m.basis_transform.get_matrix());

    m.channel = 0;
    // Red of the same pixels, through the same reader: 0.1 gives 25.5 and so 25.
    EXPECT_EQ(reader.read(m).mask, (byte_vector{25, 0, 255, 0}));
}

TEST_F(mask_readback, refuses_a_value_out_of_byte_range_and_unusable_masks)
{
    mask2cpu_impl reader(context);
    // 1.01 * 255 = 257.55, and from 256 on a value no longer fits a byte.
    const GLuint over = texture(1, 1, {1.01f, 0, 0, 0});
    // -0.004 * 255 = -1.02; only what lies above -1 is cut to 0.
    const GLuint under = texture(1, 1, {-0.004f, 0, 0, 0});
    // The inner catch checks the text and throws on, so that the macro can still check the type.
    EXPECT_THROW(
        {
            try {
                static_cast<void>(reader.read(mask_of(over, 1, 1, 0)));
            } catch (const boost::numeric::positive_overflow& e) {
                EXPECT_STREQ(e.what(), "bad numeric conversion: positive overflow");
                throw;
            }
        },
        boost::numeric::positive_overflow);
    EXPECT_THROW(
        {
            try {
                static_cast<void>(reader.read(mask_of(under, 1, 1, 0)));
            } catch (const boost::numeric::negative_overflow& e) {
                EXPECT_STREQ(e.what(), "bad numeric conversion: negative overflow");
                throw;
            }
        },
        boost::numeric::negative_overflow);
    EXPECT_LOCATED_THROW(static_cast<void>(reader.read(mask_of(invalid_texture, 1, 1, 0))), zyk::runtime_error, source,
        "Invalid texture ID");
    // A component past alpha or a negative size would read outside the
    // read-back buffer.
    EXPECT_LOCATED_THROW(static_cast<void>(reader.read(mask_of(over, 1, 1, 4))), zyk::runtime_error, source,
        "Invalid mask 1x1 channel 4");
    EXPECT_LOCATED_THROW(static_cast<void>(reader.read(mask_of(over, -1, 1, 0))), zyk::runtime_error, source,
        "Invalid mask -1x1 channel 0");

    // Losing the context drops the framebuffer, and even a mask that fits its texture is refused
    // from here on.
    context.set_context(nullptr);
    EXPECT_EQ(reader.framebuffer(), 0U);
    EXPECT_LOCATED_THROW(
        static_cast<void>(reader.read(mask_of(over, 1, 1, 0))), zyk::runtime_error, source, "Invalid egl context");
}

TEST_F(mask_readback, a_mask_is_bounded_by_what_its_texture_holds)
{
    mask2cpu_impl reader(context);
    // All components are 0.5, so every byte read from it is 127.
    const GLuint small = texture(2, 3, std::vector<float>(4 * 2 * 3, 0.5f));
    GLuint no_storage = 0;
    // The name is never bound, so there is no image behind it and its size counts as 0x0.
    glGenTextures(1, &no_storage);
    textures.push_back(no_storage);
    GLuint cube = 0;
    glGenTextures(1, &cube);
    // The first bind fixes the kind of a texture, so this one can no longer be bound as a 2D
    // texture.
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    textures.push_back(cube);
    GLuint depth = 0;
    glGenTextures(1, &depth);
    glBindTexture(GL_TEXTURE_2D, depth);
    // It has a real size and gets past the size check, but a depth format cannot be a colour
    // attachment, so the framebuffer status refuses it.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, 1, 1, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    textures.push_back(depth);

    struct row {
        GLuint name;
        int width;
        int height;
        std::string error; // empty: read
    };
    const auto n = [](GLuint name) { return std::to_string(name); };
    // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits; that row shows that an oversized mask is
    // caught even when its area would wrap.
    const row rows[] = {
        {small, 2, 3, ""},
        {small, 1, 2, ""}, // a corner of the texture
        {small, 3, 3, "The mask declares 3x3 but its texture " + n(small) + " holds 2x3"},
        {small, 65536, 65536, "The mask declares 65536x65536 but its texture " + n(small) + " holds 2x3"},
        {no_storage, 1, 1, "The mask declares 1x1 but its texture " + n(no_storage) + " holds 0x0"},
        {cube, 1, 1, "The mask declares 1x1 but its texture " + n(cube) + " holds 0x0"},
        {4242, 1, 1, "The mask declares 1x1 but its texture 4242 holds 0x0"}, // no texture at all
        {depth, 1, 1, "The texture " + n(depth) + " cannot be read (framebuffer status 0x8cd6)"},
    };
    for (const row& r : rows) {
        const auto m = mask_of(r.name, r.width, r.height, 0);
        if (r.error.empty()) {
            const transformed_mask<byte_vector> bytes = reader.read(m);
            // Only rows without an error get here, so the int product stays small: 6 or 2.
            EXPECT_EQ(bytes.mask, byte_vector(static_cast<std::size_t>(r.width * r.height), 127)) << r.width;
        } else {
            EXPECT_LOCATED_THROW(static_cast<void>(reader.read(m)), zyk::runtime_error, source, r.error);
        }
    }
    // The read-back leaves the host's bindings as they were (binding the
    // cube map as a 2D texture was refused with an error).
    while (glGetError() != GL_NO_ERROR) {
    }
    // Starts at -1 so that a query that writes nothing cannot pass for an unbound texture.
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);

    // Pack settings the host left behind would spread the rows past the
    // buffer: the read packs tightly and puts them back.
    glPixelStorei(GL_PACK_ROW_LENGTH, 64);
    // With these settings a plain read would start 5 * 64 = 320 pixels into a buffer meant for 6.
    glPixelStorei(GL_PACK_SKIP_ROWS, 5);
    EXPECT_EQ(reader.read(mask_of(small, 2, 3, 0)).mask, byte_vector(6, 127));
    GLint row_length = 0;
    GLint skip_rows = 0;
    glGetIntegerv(GL_PACK_ROW_LENGTH, &row_length);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &skip_rows);
    EXPECT_EQ(row_length, 64);
    EXPECT_EQ(skip_rows, 5);
    // Pack settings belong to the GL context, not to the fixture, so they would outlast this test.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
}

TEST_F(mask_readback, a_read_back_made_before_the_context_has_no_framebuffer_until_it_comes)
{
    // Declared before the reader and so destroyed after it, since the reader listens to it for the
    // context's coming and going.
    egl_context later;
    mask2cpu_impl reader(later);
    EXPECT_EQ(reader.framebuffer(), 0U);
    later.set_context(std::make_shared<int>(0));
    EXPECT_NE(reader.framebuffer(), 0U);
    later.set_context(nullptr);
    EXPECT_EQ(reader.framebuffer(), 0U);

    // Without a context, making it current only says so.
    zyk::testing::log_capture logs;
    later.ensure_current();
    // The capture begins after the context changes above, so the single entry comes from
    // ensure_current.
    EXPECT_EQ(logs.at_least(severity_level::debug, "egl_context").size(), 1U);
}

TEST_F(mask_readback, a_destroyed_read_back_is_never_called_again)
{
    {
        // The inner block ends this reader while the context lives on, so its destructor has to
        // take its listener off.
        mask2cpu_impl gone(context);
        EXPECT_NE(gone.framebuffer(), 0U);
    }
    // The context goes and comes: were the listener of the destroyed reader
    // still called, the address sanitizer would stop here.
    context.set_context(nullptr);
    context.set_context(std::make_shared<int>(0));
    // A second reader shows that listeners are still told of changes after an earlier one has
    // left.
    mask2cpu_impl live(context);
    context.set_context(nullptr);
    EXPECT_EQ(live.framebuffer(), 0U);
}

TEST_F(mask_readback, the_features_add_the_memory_mask_and_read_the_left_eye_first)
{
    const GLuint t = texture(1, 1, {0.5f, 0, 0, 0});

    mask2cpu<hair_mask_gpu_event> hair(context);
    frame_data nothing;
    // A frame without a GPU mask is a normal case: nothing is thrown and nothing is added.
    hair.process_impl(nothing);
    EXPECT_EQ(nothing.find_event<hair_mask_event>(), nullptr);

    frame_data with_gpu;
    auto gpu = allocate_unique<hair_mask_gpu_event>();
    // Assigns only the mask part of the event, because mask_of returns a plain mask.
    static_cast<transformed_mask<std::uint32_t>&>(*gpu) = mask_of(t, 1, 1, 0);
    with_gpu.add_event(std::move(gpu));
    hair.process_impl(with_gpu);
    const auto* cpu = with_gpu.find_event<hair_mask_event>();
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->mask, byte_vector{127});

    // Left invalid, right over range: the left one's error comes.
    mask2cpu<eyes_mask_gpu> eyes(context);
    const GLuint over = texture(1, 1, {2.0f, 0, 0, 0});
    frame_data f;
    auto both = allocate_unique<eyes_mask_gpu>();
    both->left = mask_of(invalid_texture, 1, 1, 0);
    both->right = mask_of(over, 1, 1, 0);
    f.add_event(std::move(both));
    EXPECT_LOCATED_THROW(eyes.process_impl(f), zyk::runtime_error, source, "Invalid texture ID");
    // One failed eye leaves the frame without the event, so a lone eye is never passed on.
    EXPECT_EQ(f.find_event<eyes_mask>(), nullptr);

    frame_data g;
    auto good = allocate_unique<eyes_mask_gpu>();
    good->left = mask_of(t, 1, 1, 0);
    // Green is 0 here while red is 2.0, which would overflow. The read succeeds only because each
    // eye uses its own channel and the other components are not converted.
    good->right = mask_of(over, 1, 1, 1);
    g.add_event(std::move(good));
    eyes.process_impl(g);
    const auto* read = g.find_event<eyes_mask>();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->left.mask, byte_vector{127});
    EXPECT_EQ(read->right.mask, byte_vector{0});
}

} // namespace
} // namespace zyk::features
