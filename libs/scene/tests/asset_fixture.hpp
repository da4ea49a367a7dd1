#pragma once

#include "recording_render_engine.hpp"

#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/temp_folder.hpp>

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/asset_manager_delegate.hpp>
#include <zyk/video_player/video_player.hpp>

#include <gtest/gtest.h>

class fixed_surface : public zyk::asset_manager_delegate {
public:
    zyk::size surface_size() override { return {720, 1280}; }
};

using zyk::testing::log_capture;
using zyk::testing::temp_folder;

// An asset manager over a recording render engine.
class asset_manager_test : public ::testing::Test {
protected:
    asset_manager_test() { assets.set_render_engine(&engine); }

    std::vector<log_capture::record> info_lines() const
    {
        std::vector<log_capture::record> out;
        for (const auto& r : logs.all()) {
            if (r.channel == "asset_manager" && r.message != "construct" && r.message != "destruct") {
                out.push_back(r);
            }
        }
        return out;
    }

    log_capture logs;
    recording_render_engine engine;
    fixed_surface surface;
    zyk::video_player videos;
    zyk::audio_manager audio;
    zyk::asset_manager assets{surface, videos, audio};
};
