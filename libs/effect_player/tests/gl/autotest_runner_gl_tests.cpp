// Autotests that process images through a player drawing the repository's
// camera effect on OpenGL: photo timing along the still-image path, image
// timing, and the mock image standing in for the input.

#include "camera_effect_player.hpp"

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/effect_player/interfaces/effect_manager.hpp>
#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/utils/event_manager.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;

const std::string picture = ZYK_SOURCE_DIR "/tests/effects/camera/reference.png";

// Draw, the runner's events and the listeners all run on the test thread.
struct effect_events : zyk::interfaces::effect_event_listener {
    std::vector<std::pair<std::string, std::unordered_map<std::string, std::string>>> events;
    std::function<void(const std::string&)> also;

    void on_effect_event(const std::string& name, const std::unordered_map<std::string, std::string>& parameters) override
    {
        events.emplace_back(name, parameters);
        if (also) {
            also(name);
        }
    }

    [[nodiscard]] std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& event : events) {
            result.push_back(event.first);
        }
        return result;
    }

    [[nodiscard]] json result(std::size_t index) const { return json::parse(events.at(index).second.at("result")); }
};

class autotest_gl : public zyk::testing::camera_effect_player {
protected:
    void SetUp() override
    {
        camera_effect_player::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        player->effect_manager()->add_effect_event_listener(events);
    }

    void start(const std::vector<json>& commands)
    {
        events->events.clear();
        player->debug_interface()->set_autotest_config(json{{"commands", commands}}.dump());
    }

    std::shared_ptr<effect_events> events = std::make_shared<effect_events>();
};

// A host that answers the photo request by processing a picture at once,
// inside the request (so inside the running command), gets the timing and
// the next command on the next draw.
TEST_F(autotest_gl, a_photo_processed_inside_the_request_is_timed)
{
    events->also = [&](const std::string& name) {
        if (name == "autotest_take_photo_please") {
            (void)player->process_image(zyk::full_image_t::load(picture, false), zyk::interfaces::pixel_format::rgba, {});
        }
    };
    start({{{"name", "take_photo"}}, {{"name", "process_image"}, {"value", picture}, {"count", 2}}});
    player->draw();
    ASSERT_THAT(events->names(), ElementsAre("autotest_take_photo_please", "autotest_result"));
    const auto photo = events->result(1);
    EXPECT_EQ(photo.at("cmd"), (json{{"name", "take_photo"}}));
    EXPECT_GE(photo.at("elapsed_ms_total"), photo.at("elapsed_ms_native"));
    EXPECT_EQ(photo.at("effect_name"), "camera");

    player->draw();
    ASSERT_THAT(events->names(),
        ElementsAre("autotest_take_photo_please", "autotest_result", "autotest_result", "autotest_completed"));
    const auto processed = events->result(2);
    EXPECT_EQ(processed.at("elapsed_times").size(), 2U);
    EXPECT_EQ(processed.at("mock_file"), picture);
    EXPECT_FALSE(processed.contains("error"));
}

TEST_F(autotest_gl, the_mock_image_stands_in_for_an_empty_path)
{
    start({{{"name", "mock_img"}, {"value", picture}}, {{"name", "process_image"}, {"value", ""}}});
    player->draw();
    player->draw();
    ASSERT_THAT(events->names(), ElementsAre("autotest_result", "autotest_completed"));
    const auto result = events->result(0);
    EXPECT_EQ(result.at("mock_file"), picture);
    EXPECT_EQ(result.at("elapsed_times").size(), 1U);
}

} // namespace
