#pragma once

#include "log_capture.hpp"
#include "recording_render_engine.hpp"

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/asset_manager_delegate.hpp>
#include <zyk/video_player/video_player.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

class fixed_surface : public zyk::asset_manager_delegate {
public:
    zyk::size surface_size() override { return {720, 1280}; }
};

// A folder of its own below the temporary folder, removed at the end.
class temp_folder {
public:
    temp_folder()
    {
        std::random_device rd;
        m_path = std::filesystem::temp_directory_path() / ("zyk_scene_" + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    ~temp_folder() { std::filesystem::remove_all(m_path); }

    void write(const std::string& relative, const std::string& text) const
    {
        const auto file = m_path / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    [[nodiscard]] std::string str() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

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
