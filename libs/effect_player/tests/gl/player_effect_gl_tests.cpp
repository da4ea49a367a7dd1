// Playback and the media switches of a player whose effect is on screen (the
// effect's scene is built with the OpenGL render engine).

#include "../support/effect_folder.hpp"

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/effect_player/internal/effect_player_impl.hpp>
#include <zyk/effect_player/utility.hpp>
#include <zyk/scene/interfaces/asset_manager.hpp>
#include <zyk/scene/interfaces/audio_track.hpp>
#include <zyk/scene/interfaces/media.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/utils/event_manager.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using state = zyk::interfaces::effect_player_playback_state;

// A tenth of a second of silence: 16-bit mono PCM at 8000 Hz.
std::string silent_wav()
{
    // 800 samples at 8000 per second last 0.1 s, and at two bytes each they make 1600 bytes of
    // data.
    const std::uint32_t samples = 800;
    const std::uint32_t data_size = samples * 2;
    std::string wav;
    // Writes a number with its lowest byte first, as WAV requires, whatever the machine's own
    // order: 8000 is 0x1F40 and with four bytes becomes 40 1F 00 00.
    const auto put = [&wav](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            wav.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    wav += "RIFF";
    // The size counts what follows this field: 4 bytes "WAVE", 24 of the format chunk, 8 of the
    // data chunk's header and the samples, here 36 + 1600 = 1636.
    put(36 + data_size, 4);
    wav += "WAVEfmt ";
    put(16, 4);
    put(1, 2);        // PCM
    put(1, 2);        // mono
    put(8000, 4);     // sample rate
    put(8000 * 2, 4); // byte rate
    put(2, 2);        // block align
    put(16, 2);       // bits
    wav += "data";
    put(data_size, 4);
    wav.append(data_size, '\0');
    return wav;
}

// The constructor already creates the surface, after making a context current, so the destructor
// can destroy it without asking whether it is alive.
class player_with_effect : public zyk::testing::effect_folder_fixture, public ::testing::Test {
protected:
    player_with_effect()
    {
        zyk::testing::gl_context::current();
        zyk::utility::load_gl_functions();
        player = zyk::effect_player::create({64, 64, 0, 2, false, false});
        player->surface_created(64, 64);
    }

    ~player_with_effect() override { player->surface_destroyed(); }

    // An effect whose scene holds one looped sound, loaded and on screen.
    std::shared_ptr<zyk::interfaces::media> load_effect_with_a_sound()
    {
        write("sound/config.json", R"({"scene": "sound",
            "assets": {"attachments": {}, "images": {}, "materials": {}, "meshes": {},
                       "media": {"tune": {"type": "audio", "file_name": "tune.wav", "looped": true}}},
            "render_targets": {}, "layers": {}, "components": {}, "entities": {}, "hierarchy": {},
            "render_list": {"default": []}})");
        // Both files have to be in the folder before the load below reads it.
        write("sound/tune.wav", silent_wav());
        // The blocking load is used, so the scene can be asked for on the next line without a draw
        // in between.
        player->effect_manager()->load(folder.str() + "/sound");
        const auto scene = player->current_scene();
        // ADD_FAILURE does not leave the function, and ASSERT cannot be used in one that returns a
        // value. Callers therefore get null and stop at their own ASSERT_NE.
        if (!scene) {
            ADD_FAILURE() << "no scene";
            return nullptr;
        }
        return scene->get_asset_manager()->find_audio_track("tune")->as_media();
    }

    [[nodiscard]] std::vector<std::string> playback_lines() const
    {
        return logs.messages(zyk::severity_level::info, "Playback ");
    }

    std::shared_ptr<zyk::effect_player> player;
};

TEST_F(player_with_effect, pause_stop_and_play_reach_the_effects_media_and_are_logged)
{
    const auto tune = load_effect_with_a_sound();
    ASSERT_NE(tune, nullptr);
    // Started by hand, so that the pause has a playing sound to act on.
    tune->play();
    ASSERT_TRUE(tune->is_playing());

    player->playback_pause();
    EXPECT_FALSE(tune->is_playing());
    player->playback_play();
    EXPECT_TRUE(tune->is_playing());
    player->playback_stop();
    EXPECT_FALSE(tune->is_playing());
    // Adds the fourth line to the log; the list below checks the order and that a second 'play' is
    // logged again.
    player->playback_play();
    EXPECT_EQ(playback_lines(),
        (std::vector<std::string>{"Playback 'pause'", "Playback 'play'", "Playback 'stop'", "Playback 'play'"}));
}

TEST_F(player_with_effect, the_current_scene_is_the_effects_and_the_media_switches_reach_it)
{
    // Without a loaded effect there is no scene, although the surface exists already.
    EXPECT_EQ(player->current_scene(), nullptr);
    const auto tune = load_effect_with_a_sound();
    ASSERT_NE(tune, nullptr);
    const auto track = player->current_scene()->get_asset_manager()->find_audio_track("tune");

    // 0.25 has an exact binary form, so the volume can be compared for equality.
    player->set_effect_volume(0.25F);
    EXPECT_EQ(track->get_volume(), 0.25F);
    // A recording of the effect's media starts: the effect mutes its sounds.
    player->update_effect_media();
    EXPECT_EQ(track->get_volume(), 0.0F);
}

} // namespace
