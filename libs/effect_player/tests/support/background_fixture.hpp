#pragma once

// The background fixture effect (tests/effects/background) drawn by a whole
// player over the astronaut: the effect's background mask makes the player
// ask its recognizer for the background segmentation, the recognizer runs it
// on the adapted model, and the effect's shader reads the mask through its
// transform and meta blocks and paints the background a flat colour. The
// picture is compared with the fixture's reference like the scene's fixture
// effects (effect_fixtures.hpp of the scene's tests). Shared by the OpenGL
// and the WebGPU test programs.

#include "effect_folder.hpp"
#include "effect_fixtures.hpp"

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/types/full_image.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zyk::testing::background_fixture {

namespace fixtures = zyk::testing::effect_fixtures;

inline constexpr char name[] = "background";
// The astronaut (512 x 512) is averaged down four times: the mask network
// still sees her clearly and the reference stays small.
inline constexpr std::uint32_t side = 128;
inline constexpr std::uint32_t shrink = 4;

inline const fixtures::fixture& fixture()
{
    static const fixtures::fixture f{name, {side, side}};
    return f;
}

inline std::string astronaut_path() { return std::string(ZYK_DEPS_DIR) + "/images/astronaut.png"; }
inline std::string background_model_path() { return std::string(ZYK_DEPS_DIR) + "/flow/bg_desktop_vert.tflite"; }

// Why the fixture cannot be drawn here, or empty when it can.
inline std::string missing_files()
{
    for (const auto& path : {astronaut_path(), background_model_path()}) {
        if (!std::filesystem::exists(path)) {
            return path + " is missing (scripts/setup.sh and a build)";
        }
    }
    return {};
}

// The astronaut averaged down to side x side, RGB.
inline full_image_t astronaut()
{
    const auto stored = fixtures::load_png(astronaut_path());
    if (stored.width != static_cast<int>(side * shrink) || stored.height != static_cast<int>(side * shrink)) {
        ADD_FAILURE() << astronaut_path() << " is " << stored.width << "x" << stored.height;
        return full_image_t(bpc8_image_t(image_format(side, side),
            color_plane_vector(std::vector<std::uint8_t>(std::size_t{side} * side * 3)), interfaces::pixel_format::rgb));
    }
    std::vector<std::uint8_t> rgb(std::size_t{side} * side * 3);
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            for (std::uint32_t c = 0; c < 3; ++c) {
                unsigned sum = 0;
                for (std::uint32_t dy = 0; dy < shrink; ++dy) {
                    for (std::uint32_t dx = 0; dx < shrink; ++dx) {
                        const std::size_t at = (std::size_t{y * shrink + dy} * side * shrink + x * shrink + dx) * 4 + c;
                        sum += stored.rgba[at];
                    }
                }
                rgb[(std::size_t{y} * side + x) * 3 + c] =
                    static_cast<std::uint8_t>((sum + shrink * shrink / 2) / (shrink * shrink));
            }
        }
    }
    return full_image_t(bpc8_image_t(image_format(side, side), color_plane_vector(std::move(rgb)),
        interfaces::pixel_format::rgb));
}

// A player (OpenGL unless the process chose WebGPU before) whose resources
// find the SDK's shaders and the adapted models.
class player_fixture : public effect_folder_fixture {
protected:
    player_fixture()
    {
        resources.add_base_url(std::string("file://") + ZYK_SDK_RESOURCES);
        resources.add_base_url(std::string("file://") + ZYK_DEPS_DIR);
    }

    // The astronaut processed by a player with the fixture effect, on
    // `surface` (the native window for WebGPU, null for OpenGL); RGBA rows
    // top to bottom.
    std::vector<std::uint8_t> draw(void* surface)
    {
        auto player = effect_player::create({static_cast<std::int32_t>(side), static_cast<std::int32_t>(side), 0, 2,
            false, true});
        if (surface != nullptr) {
            player->effect_manager()->set_render_surface(surface);
        }
        player->surface_created(static_cast<std::int32_t>(side), static_cast<std::int32_t>(side));
        std::vector<std::uint8_t> out;
        if (player->effect_manager()->load(fixtures::folder(name)) == nullptr) {
            ADD_FAILURE() << "the fixture effect did not load";
        } else {
            const data_t drawn = player->process_image(astronaut(), interfaces::pixel_format::rgba, {});
            out.assign(drawn.data(), drawn.data() + drawn.size());
        }
        player->surface_destroyed();
        return out;
    }

    // Draws the fixture and compares it with its reference (or rewrites the
    // reference, where `may_rewrite`); on a failure the log's warnings and
    // errors are shown.
    void draw_and_check(void* surface, bool may_rewrite)
    {
        const auto drawn = draw(surface);
        ASSERT_EQ(drawn.size(), std::size_t{side} * side * 4);
        fixtures::check_reference(fixture(), 0, drawn, may_rewrite);
        if (::testing::Test::HasFailure()) {
            for (const auto& record : logs.at_least(severity_level::warning)) {
                std::cout << record.channel << ": " << record.message << "\n";
            }
        }
    }
};

} // namespace zyk::testing::background_fixture
