/*
 * Runs a real asset manager against a recording engine and captured logs, so a test can check both
 * what was built and what was said. The constructor hands the same engine to the manager in two
 * roles, asset builder and parameter writer, before the test body creates an asset.
 */
#pragma once

#include "recording_render_engine.hpp"

#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/temp_folder.hpp>

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/asset_manager_delegate.hpp>
#include <zyk/video_player/video_player.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

class fixed_surface : public zyk::asset_manager_delegate {
public:
    // Width and height differ, so a test that sees them swapped fails.
    zyk::size surface_size() override { return {720, 1280}; }
};

using zyk::testing::log_capture;
using zyk::testing::temp_folder;

// Checks a one-layer flat single-channel texture with linear filtering and
// nothing else set: what the camera texture, the masks and the text build.
inline void expect_flat_linear_r8(const zyk::texture_description& d, std::uint32_t width, std::uint32_t height)
{
    EXPECT_EQ((std::array{d.width, d.height, d.depth, d.layers}), (std::array<std::uint32_t, 4>{width, height, 1, 1}));
    EXPECT_EQ(d.kind, zyk::texture_kind::flat);
    EXPECT_EQ(d.pixel_format, zyk::pixel_format_code::r8);
    EXPECT_EQ(d.filtering, zyk::interfaces::texture_filtering_mode::linear);
    EXPECT_FALSE(d.tiling || d.mips || d.ktx || d.spare);
}

// An asset manager over a recording render engine.
class asset_manager_test : public ::testing::Test {
protected:
    asset_manager_test()
    {
        assets.set_asset_builder(&engine);
        assets.set_parameter_writer(&engine);
    }

    std::vector<log_capture::record> info_lines() const
    {
        // Selected by channel, not by severity: a warning on this channel is listed too and then
        // fails a comparison with an info record.
        std::vector<log_capture::record> out;
        for (const auto& r : logs.all()) {
            if (r.channel == "asset_manager" && r.message != "construct" && r.message != "destruct") {
                out.push_back(r);
            }
        }
        return out;
    }

    // The manager is declared last, so it is destroyed first, while the logs, engine, surface and
    // players it was given still exist.
    log_capture logs;
    recording_render_engine engine;
    fixed_surface surface;
    zyk::video_player videos;
    zyk::audio_manager audio;
    zyk::asset_manager assets{surface, videos, audio};
};
