#pragma once

// What the scene's fuzz targets share for a whole run: a 64x64 surface, the
// video and audio players, quiet logs (ZYK_FUZZ_VERBOSE=1 shows them) and an
// effect folder, known to the resource manager, into which each target
// writes the files its inputs may name.

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/scene/asset_manager_delegate.hpp>
#include <zyk/utils/log_configurator.hpp>
#include <zyk/utils/resource_manager.hpp>
#include <zyk/video_player/video_player.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include <stdlib.h>

namespace zyk::fuzzing {

class small_surface : public zyk::asset_manager_delegate {
public:
    zyk::size surface_size() override { return {64, 64}; }
};

struct effect_environment {
    // Files as (name in the folder, content).
    explicit effect_environment(
        const std::string& prefix, std::initializer_list<std::pair<const char*, const char*>> files = {})
    {
        if (std::getenv("ZYK_FUZZ_VERBOSE") == nullptr) {
            logs.set_severity_filter(static_cast<zyk::severity_level>(100));
        }
        std::string pattern = "/tmp/" + prefix + "_XXXXXX";
        folder = ::mkdtemp(pattern.data());
        for (const auto& [name, content] : files) {
            const std::filesystem::path path = folder + "/" + name;
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << content;
        }
        resources = std::make_unique<zyk::resource_manager>();
        resources->add_scheme_handler("file");
        resources->add_base_url("file://" + folder);
    }

    zyk::log_configurator logs;
    std::string folder;
    std::unique_ptr<zyk::resource_manager> resources;
    small_surface surface;
    zyk::video_player videos;
    zyk::audio_manager audio;
};

} // namespace zyk::fuzzing
