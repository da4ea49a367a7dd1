/*
 * Checks against a real OpenGL context that decoded pictures arrive in the texture byte for byte.
 * The fixture makes a context current and loads the GL functions before each test. A test then
 * decodes a picture, uploads it with `update_texture`, and compares what `read_back` gets from the
 * texture with the pixels of `current_frame`. The check of `glGetError` at the end catches an
 * error left by the GL calls before it.
 */
#include "clips.hpp"
#include "texture_read_back.hpp"

#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/video_player/video_texture_impl.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace zyk::gl;
namespace clips = zyk::video_testing;
using zyk::video_testing::read_back;

class video_texture_gl : public ::testing::Test {
protected:
    void SetUp() override
    {
        zyk::testing::gl_context::current();
        // Loading needs the context made current just above. A failed assertion here keeps the
        // test body from running with GL functions that were not loaded.
        ASSERT_EQ(load_gl(), 1);
    }

    // Asks OpenGL for the size of level 0 and leaves no 2D texture bound, whatever was bound
    // before.
    static GLint level_size(std::uint32_t id, GLenum which)
    {
        GLint value = 0;
        glBindTexture(GL_TEXTURE_2D, id);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, which, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        return value;
    }
};

TEST_F(video_texture_gl, uploads_each_decoded_picture)
{
    zyk::video_texture_impl texture(clips::pattern_clip());
    // Before any picture: a texture of the stream's size, and nothing to upload.
    const std::uint32_t id = texture.texture_id();
    ASSERT_NE(id, 0U);
    EXPECT_EQ(level_size(id, GL_TEXTURE_WIDTH), 320);
    EXPECT_EQ(level_size(id, GL_TEXTURE_HEIGHT), 180);
    texture.update_texture();
    EXPECT_EQ(texture.texture_id(), id);

    texture.play(0, 0, false);
    for (int picture = 0; picture < 3; ++picture) {
        SCOPED_TRACE(picture);
        texture.decode_frame_at(-1);
        texture.update_texture();
        std::vector<std::uint8_t> expected;
        {
            // The frame is held only inside this block: a held frame blocks decoding, so keeping
            // it would hang the next turn's `decode_frame_at` on this same thread.
            const auto frame = texture.current_frame();
            ASSERT_NE(frame, nullptr);
            expected.assign(frame->view().data, frame->view().data + 320 * 180 * 4);
        }
        EXPECT_EQ(read_back(id, 320, 180), expected);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A width whose rows the decoder pads (8 more than a multiple of 16) is
// uploaded row by row, without the padding.
TEST_F(video_texture_gl, uploads_padded_rows_without_their_padding)
{
    zyk::video_texture_impl texture(
        clips::clip("pattern_360.mp4", "-f lavfi -i testsrc=size=360x48:rate=10 -t 0.3 -c:v mpeg4"));
    const std::uint32_t id = texture.texture_id();
    texture.play(0, 0, false);
    texture.decode_frame_at(-1);
    texture.update_texture();
    std::vector<std::uint8_t> expected;
    {
        const auto frame = texture.current_frame();
        ASSERT_NE(frame, nullptr);
        const auto& view = frame->view();
        // Makes sure that the clip really has padding, since 360 pixels take 1440 bytes; without
        // it the test would prove nothing about leaving it out.
        ASSERT_GT(view.stride, 360U * 4);
        for (std::uint32_t y = 0; y < view.height; ++y) {
            expected.insert(expected.end(), view.data + y * view.stride, view.data + y * view.stride + 360 * 4);
        }
    }
    EXPECT_EQ(read_back(id, 360, 48), expected);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// With no stream there is neither a size nor a picture, yet asking for the name and updating must
// leave no GL error.
TEST_F(video_texture_gl, a_texture_without_a_file_still_has_a_name)
{
    zyk::video_texture_impl texture((clips::clip_folder() / "missing.mp4").string());
    EXPECT_NE(texture.texture_id(), 0U);
    texture.update_texture();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
