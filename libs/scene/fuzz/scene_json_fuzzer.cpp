// Reads arbitrary bytes as an effect's scene document into a scene over a
// recording render engine, builds what was read and runs the reader's
// deferred tasks, as activation does. Every failure must be an exception;
// nothing may crash, leak or read out of bounds.

#include "recording_render_engine.hpp"

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/asset_manager_delegate.hpp>
#include <zyk/scene/internal/scene.hpp>
#include <zyk/scene/internal/scene_json_deserializer.hpp>
#include <zyk/scene/internal/scripting/script_engine.hpp>
#include <zyk/utils/log_configurator.hpp>
#include <zyk/utils/resource_manager.hpp>
#include <zyk/video_player/video_player.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

class small_surface : public zyk::asset_manager_delegate {
public:
    zyk::size surface_size() override { return {64, 64}; }
};

// An effect folder with a few files that documents may name, known to the
// resource manager for the whole run.
struct environment {
    environment()
    {
        logs.set_severity_filter(static_cast<zyk::severity_level>(100));
        char pattern[] = "/tmp/zyk_scene_json_fuzz_XXXXXX";
        folder = ::mkdtemp(pattern);
        std::filesystem::create_directories(folder + "/shaders");
        std::ofstream(folder + "/shaders/a.vert") << "void main() {}\n";
        std::ofstream(folder + "/shaders/a.frag") << "void main() {}\n";
        std::ofstream(folder + "/main.js") << "var loaded = 1;\n";
        // A sound that cannot be decoded: the media section logs and skips it.
        std::ofstream(folder + "/music.ogg") << "not a sound";
        resources = std::make_unique<zyk::resource_manager>();
        resources->add_scheme_handler("file");
        resources->add_base_url("file://" + folder);
    }

    zyk::log_configurator logs;
    std::unique_ptr<zyk::resource_manager> resources;
    std::string folder;
    small_surface surface;
    zyk::video_player videos;
    zyk::audio_manager audio;
};

environment& env()
{
    static auto* e = new environment();
    return *e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& e = env();
    const auto document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded()) {
        return 0;
    }
    auto assets = std::make_shared<zyk::asset_manager>(e.surface, e.videos, e.audio);
    auto scene = std::make_shared<zyk::scene>("fuzz", assets, std::make_unique<recording_render_engine>());
    zyk::scene_json_deserializer::deferred_task_list tasks;
    zyk::scene_json_deserializer::script_engine_slot script_engine;
    {
        zyk::scene_json_deserializer reader(64, 64);
        try {
            reader.deserialize("file://" + e.folder + "/", document, scene, &tasks, &script_engine);
            scene->setup_rendering(nullptr);
            for (auto task = tasks.rbegin(); task != tasks.rend(); ++task) {
                (*task)();
            }
        } catch (const std::exception& error) {
            // A refused document or file: what activation reports.
            if (std::getenv("ZYK_FUZZ_VERBOSE") != nullptr) {
                std::fprintf(stderr, "refused: %s\n", error.what());
            }
        }
        tasks.clear();
    }
    script_engine.reset();
    return 0;
}
