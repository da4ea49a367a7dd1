#pragma once

// A player drawing the repository's camera effect on a 640x480 OpenGL
// surface, with the SDK's shaders found through the resource manager.

#include "../support/effect_folder.hpp"

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/utils/event_manager.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zyk::testing {

class camera_effect_player : public effect_folder_fixture, public ::testing::Test {
protected:
    void SetUp() override
    {
        gl_context::current();
        ASSERT_EQ(gl::load_gl(), 1);
        resources.add_base_url(std::string("file://") + ZYK_SDK_RESOURCES);
        player = effect_player::create({640, 480, 0, 2, false, true});
        player->surface_created(640, 480);
        ASSERT_NE(player->effect_manager()->load(std::string(ZYK_EFFECTS_DIR) + "/camera"), nullptr);
    }

    void TearDown() override
    {
        player->surface_destroyed();
        player.reset();
    }

    std::shared_ptr<effect_player> player;
};

} // namespace zyk::testing
