/*
 * Checks the state of a newly created player and how its factory treats configuration values at
 * and past their bounds: a negative size throws, while a bad script time limit only leaves a
 * warning. The log checks read what the fixture captured during create().
 */
#include "support/effect_folder.hpp"

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/effect_player/internal/effect_player_impl.hpp>
#include <zyk/effect_player/utility.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <stdexcept>

namespace {

using zyk::interfaces::effect_player_configuration;
using zyk::interfaces::effect_player_playback_state;

class effect_player_test : public zyk::testing::effect_folder_fixture, public ::testing::Test {};

TEST_F(effect_player_test, a_new_player_plays_without_a_surface)
{
    const auto player = zyk::effect_player::create({720, 1280, 0, 2, false, false});
    EXPECT_EQ(player->get_playback_state(), effect_player_playback_state::playing);
    EXPECT_TRUE(player->recognizer().get_stored_flag());
    EXPECT_NE(player->effect_manager(), nullptr);
    // Two calls must give the same object, not a new one each time.
    EXPECT_EQ(player->debug_interface(), player->debug_interface());
}

TEST_F(effect_player_test, negative_effect_sizes_are_refused)
{
    // Each configuration has just one negative size, so neither refusal can hide a missing check
    // of the other.
    for (const auto& config : {effect_player_configuration{-1, 1280, 0, 2, false, false},
             effect_player_configuration{720, -1, 0, 2, false, false}}) {
        try {
            (void)zyk::effect_player::create(config);
            ADD_FAILURE() << "created";
        } catch (const std::exception& e) {
            // The handler takes any standard exception, so the exact text is what ties the failure
            // to the size conversion.
            EXPECT_STREQ(e.what(), "bad numeric conversion: negative overflow");
        }
    }
}

// A script time limit past what the configuration takes (0 for the
// player's own, or whole milliseconds up to a day) is ignored with a
// warning.
TEST_F(effect_player_test, a_script_time_limit_out_of_range_is_ignored_with_a_warning)
{
    // Both accepted ends and the first value past each: 86'400'000 ms is 24 * 60 * 60 * 1000.
    const struct {
        std::int32_t milliseconds;
        bool warned;
    } rows[] = {{0, false}, {86'400'000, false}, {-1, true}, {86'400'001, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.milliseconds);
        // Without this, the warning for -1 would still be there when the 86'400'001 row expects
        // exactly one.
        logs.clear();
        effect_player_configuration config{720, 1280, 0, 2, false, false};
        config.script_time_limit_ms = r.milliseconds;
        (void)zyk::effect_player::create(config);
        const auto warnings = logs.messages(zyk::severity_level::warning, "script_time_limit_ms");
        if (r.warned) {
            EXPECT_THAT(warnings, testing::ElementsAre("script_time_limit_ms is not from 0 to 86400000: "
                + std::to_string(r.milliseconds) + "; scripts keep the limit of 500 ms"));
        } else {
            EXPECT_THAT(warnings, testing::IsEmpty());
        }
    }
}

TEST(render_backend, is_opengl_until_set)
{
    // The getter takes no player, so a test that set another backend earlier in this process would
    // break this one.
    EXPECT_EQ(zyk::get_render_backend_type(), static_cast<std::int32_t>(zyk::interfaces::render_backend_type::opengl));
}

} // namespace
