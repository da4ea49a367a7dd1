// A video's pictures reach its OpenGL texture through the player.

#include "../../../video_player/tests/clips.hpp"
#include "../../../video_player/tests/texture_read_back.hpp"

#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/scene/internal/assets/video.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/utils/resource_manager.hpp>
#include <zyk/video_player/video_player.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace zyk::gl;

namespace {

using zyk::video_testing::read_back;

// Copies stride * height bytes, so padding at the end of rows would be included. The result is a
// copy of its own that can be compared after the player has moved on, and it is empty when the
// video has no frame.
std::vector<std::uint8_t> current_picture(zyk::assets::video& video)
{
    const auto frame = video.get_current_frame();
    if (!frame) {
        return {};
    }
    const auto& v = frame->view();
    return {v.data, v.data + static_cast<std::size_t>(v.stride) * v.height};
}

TEST(video_gl, the_native_handler_holds_the_current_picture)
{
    zyk::testing::gl_context::current();
    ASSERT_EQ(load_gl(), 1);
    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_base_url("file:///");
    zyk::video_player player;
    player.stop();

    auto video = std::make_shared<zyk::assets::video>("clip", nullptr);
    video->set_player(player);
    video->load(zyk::video_testing::pattern_clip());
    const std::uint32_t id = video->get_native_handler();
    ASSERT_NE(id, 0u);
    const auto loaded = current_picture(*video);
    EXPECT_EQ(read_back(id, 320, 180), loaded);

    video->play();
    player.advance(0);
    const auto playing = current_picture(*video);
    // The picture has to differ from the loaded one, or the read-back below would also pass for a
    // texture that was never updated.
    ASSERT_NE(playing, loaded);
    // The new picture goes into the same texture, so an id taken earlier stays usable.
    EXPECT_EQ(video->get_native_handler(), id);
    EXPECT_EQ(read_back(id, 320, 180), playing);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    video.reset();
}

} // namespace
